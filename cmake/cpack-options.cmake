# SPDX-License-Identifier: MIT
# Read by CPack for each generator: the binary packages install under /usr,
# while the source tarball keeps the tree as it is.
if(CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()

# SPDX-License-Identifier: MIT
# Read by CPack for each generator: the binary packages install under /usr,
# while the source tarball keeps the tree as it is.
if(CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
if(CPACK_GENERATOR STREQUAL "RPM" AND NOT CPACK_RPM_DEBUGINFO_PACKAGE)
  message(STATUS "RPM without loadpulse-debuginfo: the source or build path is too short for its"
      " rewrite into ${CPACK_RPM_BUILD_SOURCE_DIRS_PREFIX}/src_N; build from a longer path for it")
endif()

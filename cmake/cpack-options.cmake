# SPDX-License-Identifier: MIT
# Read by CPack for each generator: the binary packages install under /usr,
# while the source tarball keeps the tree as it is.
if(CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
# A builder's own date wins; rpmbuild and dpkg-deb, run from here, read it.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_LOADPULSE_RELEASE_EPOCH})
endif()
# Without its debuginfo package the RPM still ships the programs stripped,
# as the .deb does.
if(CPACK_GENERATOR STREQUAL "RPM" AND NOT CPACK_RPM_DEBUGINFO_PACKAGE)
  message(STATUS "RPM without loadpulse-debuginfo, its programs stripped: the debuginfo needs the build"
      " configured with -DLOADPULSE_MAP_PATHS=OFF, from source and build paths of at least 30 characters")
  set(CPACK_STRIP_FILES TRUE)
endif()

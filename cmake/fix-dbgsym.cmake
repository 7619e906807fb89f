# SPDX-License-Identifier: MIT
# Run by CPack after it has built the packages.  Its dbgsym package lists
# the build tree's absolute paths in md5sums, where dpkg wants the paths
# inside the package, and has no documentation directory: both are mended
# here, and the package rebuilt, the doc directory a link to loadpulse's,
# which the dbgsym package depends on exactly.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.ddeb$")
    continue()
  endif()
  get_filename_component(name ${package} NAME_WE)
  string(REGEX REPLACE "_.*" "" name "${name}")
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/mended-${name})
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/md5sums sums)
  string(REGEX REPLACE "  [^\n]*/(usr/lib/debug/)" "  \\1" sums "${sums}")
  file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
  file(MAKE_DIRECTORY ${tree}/usr/share/doc)
  file(CREATE_LINK ${CPACK_PACKAGE_NAME} ${tree}/usr/share/doc/${name} SYMBOLIC)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${package}
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()

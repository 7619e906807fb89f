# SPDX-License-Identifier: MIT
# What is installed beyond the programs, and the packages made of it: Debian
# and RPM, each with its debug symbols in a package of its own, and the
# source tarball.
include(${CMAKE_CURRENT_LIST_DIR}/changelogs.cmake)

set(LOADPULSE_MAINTAINER "loadpulse maintainers <maintainers@localhost>"
    CACHE STRING "Maintainer named in the packages and their changelogs; packagers set theirs")
set(LOADPULSE_HOMEPAGE "" CACHE STRING "Home page named in the packages, where they are published")

# Compressed once, here, as both package formats want them.
set(package_dir ${PROJECT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${package_dir})
function(gzip_file from to)
  execute_process(COMMAND gzip -9n -c ${from} OUTPUT_FILE ${to} COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${from})
endfunction()

foreach(page loadpulse loadpulse-calibrate)
  gzip_file(${PROJECT_SOURCE_DIR}/${page}.1 ${package_dir}/${page}.1.gz)
  install(FILES ${package_dir}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

write_package_changelogs(${PROJECT_SOURCE_DIR}/CHANGELOG.md "${LOADPULSE_MAINTAINER}"
    ${package_dir}/changelog ${package_dir}/rpm-changelog)
# One date for a release, the newest entry of the changelog, where the
# builder sets none: the packages and the image carry it, not the time of
# the build.  deploy/build-image reads it from here.
set(CPACK_LOADPULSE_RELEASE_EPOCH ${release_epoch})
file(WRITE ${PROJECT_BINARY_DIR}/release-epoch "${release_epoch}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
gzip_file(${package_dir}/changelog ${package_dir}/changelog.gz)
install(FILES ${package_dir}/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Not enabled: systemctl start loadpulse@CPU.  It names /usr/bin/loadpulse, as packaged.
install(FILES ${PROJECT_SOURCE_DIR}/deploy/systemd/loadpulse@.service DESTINATION lib/systemd/system)
# For the users' Prometheus and Grafana to load: the rules, alerts and dashboard.
install(FILES ${PROJECT_SOURCE_DIR}/deploy/prometheus/loadpulse.rules.yaml
    ${PROJECT_SOURCE_DIR}/deploy/prometheus/loadpulse.alerts.yaml
    ${PROJECT_SOURCE_DIR}/deploy/prometheus/loadpulse.dashboard.json
    DESTINATION ${CMAKE_INSTALL_DATADIR}/loadpulse/prometheus)

set(CPACK_PACKAGE_NAME loadpulse)
set(CPACK_PACKAGE_VENDOR "The loadpulse authors")
set(CPACK_PACKAGE_CONTACT "${LOADPULSE_MAINTAINER}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-options.cmake)
set(CPACK_GENERATOR DEB)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_HOMEPAGE_URL "${LOADPULSE_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "periodic CPU load generator")
set(CPACK_PACKAGE_DESCRIPTION "loadpulse puts a steady, periodic pattern of idle and busy time on one
CPU: it sleeps for an interval, runs a fixed amount of CPU-bound
arithmetic, and does that again until a signal ends it. It is meant for
testing what watches or shares out CPU time: monitoring, profilers,
schedulers, CPU quotas and autoscalers. loadpulse-calibrate finds the
arguments for a chosen busy share on the CPU it runs on.")

# Stripped programs, their debug information in loadpulse-dbgsym.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/fix-dbgsym.cmake)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_SUMMARY "Periodic CPU load generator")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_CHANGELOG_FILE ${package_dir}/rpm-changelog)
# Short, so that the rewritten source paths fit where the build's were.
set(CPACK_RPM_BUILD_SOURCE_DIRS_PREFIX /usr/src/debug/loadpulse)
# The debug package rewrites the source and build paths in place into the
# prefix and /src_N: it finds no path where they are mapped away, and a
# shorter one cannot hold the new.  There is no debug package then, rather
# than a bare CPack error at the end.
set(CPACK_RPM_DEBUGINFO_PACKAGE ON)
if(LOADPULSE_MAP_PATHS)
  message(STATUS "RPM: the build's paths are mapped away, so the RPM is made without loadpulse-debuginfo;"
      " configure with -DLOADPULSE_MAP_PATHS=OFF for it")
  set(CPACK_RPM_DEBUGINFO_PACKAGE OFF)
endif()
string(LENGTH "${CPACK_RPM_BUILD_SOURCE_DIRS_PREFIX}/src_0" rewritten)
foreach(dir "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}")
  string(LENGTH "${dir}" length)
  if(length LESS rewritten AND CPACK_RPM_DEBUGINFO_PACKAGE)
    message(STATUS "RPM: ${dir} is ${length} characters long, shorter than the ${rewritten} of the path"
        " the debuginfo package rewrites it to; the RPM is made without loadpulse-debuginfo."
        " Build from a longer path for it.")
    set(CPACK_RPM_DEBUGINFO_PACKAGE OFF)
  endif()
endforeach()
# Build time and host from the release, and no file newer than it.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _buildhost loadpulse
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/lib/systemd /usr/lib/systemd/system /usr/share/man /usr/share/man/man1)

# The release tarball: `cmake --build build --target dist`.
add_custom_target(dist
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/dist.sh ${PROJECT_SOURCE_DIR}
        ${PROJECT_BINARY_DIR}/loadpulse-${PROJECT_VERSION}.tar.gz ${PROJECT_VERSION} ${release_epoch}
    COMMENT "loadpulse-${PROJECT_VERSION}.tar.gz: what git tracks, dated to the release"
    VERBATIM)

# CPack's own source package, kept for those who use it: the sources alone,
# nothing git ignores (.gitignore: /build/), no .git.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME loadpulse-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/\\\\.git$" "^${PROJECT_SOURCE_DIR}/build/")
include(CPack)

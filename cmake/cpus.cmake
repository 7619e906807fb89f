# SPDX-License-Identifier: MIT
# The CPUs the timing tests share out, one test a set of its own: a
# resource file for CTest in the build tree, of the CPUs this configure
# may run on, read from the kernel as the tests will read theirs.  On four
# CPUs or more one or two stay out of the pool, for the builds and for the
# tests that take none.
file(STRINGS /proc/self/status allowed REGEX "^Cpus_allowed_list:")
string(REGEX REPLACE "^Cpus_allowed_list:[ \t]*" "" allowed "${allowed}")
set(cpus "")
string(REPLACE "," ";" ranges "${allowed}")
foreach(range IN LISTS ranges)
  if(range MATCHES "^([0-9]+)-([0-9]+)$")
    foreach(cpu RANGE ${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
      list(APPEND cpus ${cpu})
    endforeach()
  elseif(range MATCHES "^[0-9]+$")
    list(APPEND cpus ${range})
  endif()
endforeach()
if(NOT cpus)
  set(cpus 0)
endif()
list(LENGTH cpus count)
if(count GREATER_EQUAL 8)
  list(REMOVE_AT cpus 0 1)
elseif(count GREATER_EQUAL 4)
  list(REMOVE_AT cpus 0)
endif()
list(LENGTH cpus LOADPULSE_TEST_CPUS)
set(units "")
foreach(cpu IN LISTS cpus)
  string(APPEND units "${sep}{\"id\":\"${cpu}\",\"slots\":1}")
  set(sep ",")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/resources.json
    "{\"version\":{\"major\":1,\"minor\":0},\"local\":[{\"cpus\":[${units}]}]}\n")
# Every ctest in this tree reads it, from the CTestTestfile; the test
# presets name it too.
set(CTEST_RESOURCE_SPEC_FILE ${PROJECT_BINARY_DIR}/resources.json)

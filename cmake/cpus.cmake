# SPDX-License-Identifier: MIT
# The CPUs the timing tests share out, one test a set of its own: a
# resource file for CTest in the build tree, of the CPUs this configure
# may run on, read from the kernel as the tests will read theirs.  On four
# CPUs or more one or two stay out of the pool, for the builds and for the
# tests that take none, which run there (LOADPULSE_TEST_SPARE, "id:0,id:1"
# much as CTest names a test's CPUs; empty where none stay out).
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
set(spare "")
if(count GREATER_EQUAL 4)
  list(GET cpus 0 spare)
  list(REMOVE_AT cpus 0)
endif()
if(count GREATER_EQUAL 8)
  list(GET cpus 0 second)
  list(APPEND spare ${second})
  list(REMOVE_AT cpus 0)
endif()
# On a VM whose host has fewer CPUs to give than it lends, every CPU busy
# at once is when it takes most: on 15, the timing tier side by side on 13
# saw 11% steal and two tests failed, on 8 at once 5%, on 4 1%, with an
# idle host at 0.  So on eight CPUs or more the pool is half of what is
# left, and the rest stays idle.
if(count GREATER_EQUAL 8)
  list(LENGTH cpus left)
  math(EXPR idle "${left} - (${count} + 1) / 2")
  if(idle GREATER 0)
    list(SUBLIST cpus ${idle} -1 cpus)
  endif()
endif()
set(LOADPULSE_TEST_SPARE "")
foreach(cpu IN LISTS spare)
  string(APPEND LOADPULSE_TEST_SPARE "${spare_sep}id:${cpu}")
  set(spare_sep ",")
endforeach()
# The same as taskset takes it, for what is not a test program.
string(REPLACE ";" "," LOADPULSE_TEST_SPARE_LIST "${spare}")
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

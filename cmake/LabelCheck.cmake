# Every test of a build carries a label (tests/CMakeLists.txt says which):
# CTest lists the tests whose labels match nothing, which are the tests
# without one; there must be none.
#
#   cmake -DCTEST=ctest -DBUILD=<build folder> -P LabelCheck.cmake
execute_process(COMMAND ${CTEST} --test-dir ${BUILD} --show-only=json-v1 -LE .
                OUTPUT_VARIABLE json RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed (${status}): ${err}")
endif()
string(JSON count LENGTH "${json}" tests)
if(count EQUAL 0)
  return()
endif()
set(names "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" tests ${i} name)
  string(APPEND names "\n  ${name}")
endforeach()
message(FATAL_ERROR "${count} test(s) without a label (give the folder or the program one in tests/CMakeLists.txt):${names}")

# Run by CTest: with panelsim's include path, the headers panel-sim shares
# with the tool compile, and no other header of the tool (protocol/,
# session/, ...) can be found.
#   cmake -DCXX=... -DINCLUDES="a|b|c" -DSRC=src -DWORK=dir -P BoundaryCheck.cmake
string(REPLACE "|" ";" dirs "${INCLUDES}")
set(flags -std=c++20 -fsyntax-only)
foreach(d ${dirs})
  list(APPEND flags -I${d})
endforeach()

file(GLOB_RECURSE tool_headers RELATIVE ${SRC} ${SRC}/*.h)
list(FILTER tool_headers EXCLUDE REGEX "^platform/[^/]*\\.h$|^protocol/Patterns\\.h$|^starter/EmulatorImage\\.h$")
list(LENGTH tool_headers count)
if(count LESS 10)
  message(FATAL_ERROR "only ${count} tool headers found under ${SRC}")
endif()

string(CONCAT probe "#include \"platform/Clock.h\"\n#include \"platform/SerialPort.h\"\n"
                    "#include \"protocol/Patterns.h\"\n#include \"starter/EmulatorImage.h\"\n"
                    "#include \"VirtualLink.h\"\n")
foreach(header ${tool_headers})
  string(APPEND probe "#if __has_include(\"${header}\")\n#error ${header} is reachable from panel-sim\n#endif\n")
endforeach()
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/probe.cpp "${probe}")
execute_process(COMMAND ${CXX} ${flags} ${WORK}/probe.cpp RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "panel-sim's include path:\n${err}")
endif()
message(STATUS "panel-sim sees only its own interface (${count} tool headers out of reach)")

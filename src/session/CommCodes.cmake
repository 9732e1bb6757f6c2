# The default communication codes of the codes restart: for each panel group
# code A (2 bytes) and code B (3 bytes), written as "AAAA:BBBBBB" in hex
# digits, bytes in the order they are written into the panel. Only
# session/CommCodes.cpp is compiled with them.

set(VELMOR_COMM_CODES_GROUP0 "1111:111111" CACHE STRING "Communication codes A:B of panel group 0 (CORVANT A1)")
set(VELMOR_COMM_CODES_GROUP1 "2222:222222" CACHE STRING "Communication codes A:B of panel group 1 (CORVANT A2)")
set(VELMOR_COMM_CODES_GROUP2 "3333:333333" CACHE STRING "Communication codes A:B of panel group 2 (CORVANT A3, B3)")
set(VELMOR_COMM_CODES_GROUP3 "4444:444444" CACHE STRING "Communication codes A:B of panel group 3 (CORVANT A4, B4)")
set(VELMOR_COMM_CODES_GROUP4 "5555:555555" CACHE STRING
    "Communication codes A:B of panel group 4 (CORVANT A4-GSM S, A4-GSM L)")
set(VELMOR_COMM_CODES_GROUP8 "8888:888888" CACHE STRING "Communication codes A:B of panel group 8 (CORVANT B5)")

set(_velmor_comm_codes "")
foreach(g 0 1 2 3 4 8)
  set(_v "${VELMOR_COMM_CODES_GROUP${g}}")
  if(NOT _v MATCHES "^[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]:[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$")
    message(FATAL_ERROR "VELMOR_COMM_CODES_GROUP${g} must read AAAA:BBBBBB (code A 4 hex digits, code B 6), not \"${_v}\"")
  endif()
  string(REPLACE ":" "" _v "${_v}")
  string(REGEX MATCHALL ".." _bytes "${_v}")
  foreach(b ${_bytes})
    string(APPEND _velmor_comm_codes "0x${b},")
  endforeach()
endforeach()
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/CommCodes.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             "VELMOR_COMM_CODES=${_velmor_comm_codes}")

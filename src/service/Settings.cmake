# Build settings of the service facilities: the service mode marker, the
# session log folder, the service mode code and the values the tool shares
# with the permission server (tools/permission-server).
#
# Secrets (the permission word, the message key, the check seed and the
# built-in server address) never go on a compiler command line, where build
# logs would show them: they are written into a generated header in the build
# tree (owner-readable only) that only the service sources and the permission
# server include. The other settings are plain compile definitions.
#
# Network safety: the built-in server address is loopback unless the build is
# configured with -DVELMOR_RELEASE=ON (product builds only; tests, benchmarks
# and demos are refused in that configuration). A non-loopback address in any
# other build stops the configure step.

option(VELMOR_RELEASE "Product build: the built-in permission server is the private-network address" OFF)

if(WIN32)
  set(_velmor_marker_default "c:\\windows\\test.cfg")
  set(_velmor_log_default "C:\\VELMOR_LOG\\")
else()
  set(_velmor_marker_default "/etc/velmor/test.cfg")
  set(_velmor_log_default "/var/log/velmor/")
endif()

set(VELMOR_MARKER_PATH "${_velmor_marker_default}" CACHE STRING "Service mode marker file")
set(VELMOR_LOG_FOLDER "${_velmor_log_default}" CACHE STRING "Session log folder (ends with a separator)")
set(VELMOR_SERVICE_MODE_CODE "Mode 93\\r\\n" CACHE STRING
    "Service mode code: 9 bytes, written as a C string body (\\r, \\n allowed)")
set(VELMOR_PERMISSION_PORT "60789" CACHE STRING "TCP port of the built-in permission server")

set(VELMOR_PERMISSION_WORD "PERMIT:CVT93" CACHE STRING "Permission word, 12 printable characters (secret)")
set(VELMOR_MESSAGE_KEY "5A1C7E3B92D046" CACHE STRING "Message key, 7 bytes as 14 hex digits (secret)")
set(VELMOR_CHECK_SEED "6D2B79F5" CACHE STRING "Check seed, 32 bits as 8 hex digits (secret)")
set(VELMOR_PERMISSION_HOST "" CACHE STRING
    "Built-in permission server address (secret); empty: 127.0.0.1, or the release address with VELMOR_RELEASE")
set(VELMOR_RELEASE_PERMISSION_HOST "192.168.1.60" CACHE STRING
    "Private-network address of the permission server in product builds (secret)")
mark_as_advanced(VELMOR_PERMISSION_WORD VELMOR_MESSAGE_KEY VELMOR_CHECK_SEED
                 VELMOR_PERMISSION_HOST VELMOR_RELEASE_PERMISSION_HOST)

# --- checks (messages never repeat a secret) -------------------------------
if(NOT VELMOR_PERMISSION_WORD MATCHES "^[ -~]+$" OR VELMOR_PERMISSION_WORD MATCHES "[\"\\\\]")
  message(FATAL_ERROR "VELMOR_PERMISSION_WORD: printable characters only, no quote or backslash")
endif()
string(LENGTH "${VELMOR_PERMISSION_WORD}" _len)
if(NOT _len EQUAL 12)
  message(FATAL_ERROR "VELMOR_PERMISSION_WORD must have 12 characters")
endif()
# The setting `name` holds `value`: exactly `digits` hexadecimal digits.
function(velmor_require_hex name value digits)
  string(LENGTH "${value}" len)
  if(NOT value MATCHES "^[0-9A-Fa-f]+$" OR NOT len EQUAL ${digits})
    message(FATAL_ERROR "${name} must be ${digits} hexadecimal digits")
  endif()
endfunction()
velmor_require_hex(VELMOR_MESSAGE_KEY "${VELMOR_MESSAGE_KEY}" 14)
# The check seed may start with 0x.
string(REGEX REPLACE "^0[xX]" "" _velmor_seed "${VELMOR_CHECK_SEED}")
velmor_require_hex(VELMOR_CHECK_SEED "${_velmor_seed}" 8)
if(NOT VELMOR_PERMISSION_PORT MATCHES "^[0-9]+$" OR VELMOR_PERMISSION_PORT LESS 1 OR VELMOR_PERMISSION_PORT GREATER 65535)
  message(FATAL_ERROR "VELMOR_PERMISSION_PORT must be a number from 1 to 65535")
endif()
if(VELMOR_MARKER_PATH MATCHES "\"" OR VELMOR_LOG_FOLDER MATCHES "\"" OR VELMOR_SERVICE_MODE_CODE MATCHES "\"")
  message(FATAL_ERROR "VELMOR_MARKER_PATH, VELMOR_LOG_FOLDER, VELMOR_SERVICE_MODE_CODE: no quotes")
endif()

if(VELMOR_PERMISSION_HOST STREQUAL "")
  if(VELMOR_RELEASE)
    set(_velmor_host "${VELMOR_RELEASE_PERMISSION_HOST}")
  else()
    set(_velmor_host "127.0.0.1")
  endif()
else()
  set(_velmor_host "${VELMOR_PERMISSION_HOST}")
endif()
if(NOT _velmor_host MATCHES "^[A-Za-z0-9.:-]+$")
  message(FATAL_ERROR "The permission server address may hold letters, digits, '.', ':' and '-' only")
endif()
if(VELMOR_RELEASE)
  if(NOT VELMOR_CORE_ONLY AND (VELMOR_BUILD_TESTS OR VELMOR_BUILD_BENCH))
    message(FATAL_ERROR "VELMOR_RELEASE builds the product only: add -DVELMOR_BUILD_TESTS=OFF -DVELMOR_BUILD_BENCH=OFF")
  endif()
elseif(NOT _velmor_host MATCHES "^(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|::1)$")
  message(FATAL_ERROR "Only a loopback permission server address is allowed without VELMOR_RELEASE=ON")
endif()

# --- the generated secrets header ------------------------------------------
string(REGEX MATCHALL ".." _velmor_key_bytes "${VELMOR_MESSAGE_KEY}")
set(VELMOR_MESSAGE_KEY_BYTES "")
foreach(b ${_velmor_key_bytes})
  string(APPEND VELMOR_MESSAGE_KEY_BYTES "0x${b}, ")
endforeach()
set(VELMOR_CHECK_SEED_HEX "0x${_velmor_seed}")
set(VELMOR_PERMISSION_HOST_VALUE "${_velmor_host}")
set(_velmor_gen ${CMAKE_BINARY_DIR}/generated/velmor-secrets)
configure_file(${CMAKE_CURRENT_LIST_DIR}/PermissionSecrets.h.in ${_velmor_gen}/service/PermissionSecrets.h
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE)

# --- the interface both the core and the permission server use --------------
string(REPLACE "\\" "\\\\" _velmor_marker_c "${VELMOR_MARKER_PATH}")
string(REPLACE "\\" "\\\\" _velmor_log_c "${VELMOR_LOG_FOLDER}")
add_library(velmor_service_settings INTERFACE)
target_include_directories(velmor_service_settings INTERFACE ${_velmor_gen})
target_compile_definitions(velmor_service_settings INTERFACE
  "VELMOR_MARKER_PATH=\"${_velmor_marker_c}\""
  "VELMOR_LOG_FOLDER=\"${_velmor_log_c}\""
  "VELMOR_SERVICE_MODE_CODE=\"${VELMOR_SERVICE_MODE_CODE}\""
  "VELMOR_PERMISSION_PORT=${VELMOR_PERMISSION_PORT}")
target_link_libraries(velmor_core PRIVATE velmor_service_settings)

# The core's tests as Windows executables.
#
# A MinGW-w64 cross build of the core (VELMOR_CORE_ONLY=ON with
# cmake/mingw-w64.cmake) configured with -DVELMOR_WINDOWS_TESTS=ON also
# builds GoogleTest and GoogleMock from Debian's source package for the
# target, the companion libraries the tests use (cax_lib, panelsim) and every
# test folder that needs no Qt. CTest runs each test executable once, under
# wine, through ${CMAKE_BINARY_DIR}/wine-run (wine's prefix lives in the build
# folder; see tests/windows/wine-run.in). scripts/test does all of this.
#
# What is left out of this build, and why, is written where it is left out
# (tests/CMakeLists.txt and the test folders, under if(WIN32)).

option(VELMOR_WINDOWS_TESTS "Cross builds: build the core's tests for Windows and run them under wine" OFF)
if(NOT VELMOR_WINDOWS_TESTS)
  return()
endif()
if(NOT WIN32 OR NOT CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "VELMOR_WINDOWS_TESTS is for the Windows cross build (cmake/mingw-w64.cmake)")
endif()
if(VELMOR_RELEASE)
  message(FATAL_ERROR "VELMOR_RELEASE builds the product only: leave VELMOR_WINDOWS_TESTS off")
endif()

# --- wine --------------------------------------------------------------------
find_program(VELMOR_WINE NAMES wine wine64 DOC "wine, which runs the Windows tests")
find_program(VELMOR_WINEBOOT NAMES wineboot DOC "wineboot, wine's first start")
find_program(VELMOR_WINESERVER NAMES wineserver wineserver64 PATHS /usr/lib/wine DOC "wine's server")
if(NOT VELMOR_WINE OR NOT VELMOR_WINEBOOT OR NOT VELMOR_WINESERVER)
  message(FATAL_ERROR "VELMOR_WINDOWS_TESTS needs wine (Debian packages wine and wine64; scripts/setup installs them)")
endif()
set(VELMOR_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
set(VELMOR_WINE_INIT_TIMEOUT 300 CACHE STRING "Seconds wine's first start may take before it counts as failed")
configure_file(${PROJECT_SOURCE_DIR}/tests/windows/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
# add_test(COMMAND <target>) runs the target through this.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# --- GoogleTest and GoogleMock, built from source for the target -------------
set(VELMOR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest sources (Debian package googletest) built for the Windows tests")
if(NOT EXISTS ${VELMOR_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${VELMOR_GOOGLETEST_SOURCE} (Debian package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${VELMOR_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

# --- header-only libraries of the build machine --------------------------------
# nlohmann/json (panel-sim's report) and CLI11 (the companion tools' command
# lines, defined but not built here) are plain headers. A copy of their folder
# goes into the build tree: /usr/include itself must not reach the cross
# compiler, whose C library headers are its own.
function(velmor_host_headers target folder package)
  if(NOT IS_DIRECTORY /usr/include/${folder})
    message(FATAL_ERROR "VELMOR_WINDOWS_TESTS needs /usr/include/${folder} (Debian package ${package})")
  endif()
  file(COPY /usr/include/${folder} DESTINATION ${CMAKE_BINARY_DIR}/host-headers)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/host-headers)
endfunction()
if(NOT TARGET nlohmann_json::nlohmann_json)  # src/ made it for the core already
  velmor_host_headers(nlohmann_json::nlohmann_json nlohmann nlohmann-json3-dev)
endif()
velmor_host_headers(CLI11::CLI11 CLI libcli11-dev)

# --- the companion libraries and the tests -------------------------------------
# Only what the tests link is built (the tools' executables stay out).
add_subdirectory(${PROJECT_SOURCE_DIR}/tools/cax ${CMAKE_BINARY_DIR}/tools/cax EXCLUDE_FROM_ALL)
add_subdirectory(${PROJECT_SOURCE_DIR}/tools/panel-sim ${CMAKE_BINARY_DIR}/tools/panel-sim EXCLUDE_FROM_ALL)
# No OpenSSL for MinGW-w64 in Debian: here the report's SHA-256 comes from
# Windows itself (CNG); tools/panel-sim leaves its OpenSSL source out.
target_sources(panelsim PRIVATE ${PROJECT_SOURCE_DIR}/tests/windows/PanelSimSha256.cpp)
target_link_libraries(panelsim PRIVATE bcrypt)

# velmor-batch, the companion the Windows zip ships (CreateProcessW side).
add_subdirectory(${PROJECT_SOURCE_DIR}/tools/velmor-batch ${CMAKE_BINARY_DIR}/tools/velmor-batch)

enable_testing()
# Every test of this build runs under wine (or checks what runs there): the
# label windows, on this folder and all below it.
set_property(DIRECTORY PROPERTY LABELS windows)
add_subdirectory(${PROJECT_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/tests)
# The Windows peers of the platform interfaces (velmor_win32), serial port on
# pseudo-terminals included.
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows-platform ${CMAKE_BINARY_DIR}/tests/windows-platform)
# The Win32 windows (velmor_win32_gui), drawn into pictures without a screen.
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows-gui ${CMAKE_BINARY_DIR}/tests/windows-gui)
# The executables velmor-fr.exe and velmor-nl.exe: their imports, unattended
# runs against the panel emulator, and the main window drawn into pictures.
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows-app ${CMAKE_BINARY_DIR}/tests/windows-app)
# The Win32 windows on a screen (Xvfb), in a wine prefix of their own.
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows-window ${CMAKE_BINARY_DIR}/tests/windows-window)

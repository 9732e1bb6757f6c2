# The Starter images each edition carries, built into velmor_core as constant
# data (one generated source per edition in the build tree).
#
# VELMOR_STARTER_IMAGES_DIR names the folder of the real images. It holds 20
# files of 8448 bytes, ten per edition:
#
#   starter-<edition>-<chip>-<variant>.bin
#     <edition>  fr | nl
#     <chip>     5 | 6 | 7 | 8 | 9   (flash chip code)
#     <variant>  std                 panel type codes 0-7
#                b5                  panel type code 8 (CORVANT B5)
#
#   e.g. starter-fr-7-b5.bin, starter-nl-5-std.bin
#
# Layout checked when the images are embedded: REG record "REG" + FF x 8 +
# 0xAA at 0x10, image check value (0x3ABC + bytes 0x0000-0x1FFF, low byte
# first) at 0x2000, 0xFF from 0x2002 on.
#
# Without the folder the build generates emulator images for panel-sim
# (tools/starter-images, layout in src/starter/EmulatorImage.h); such a build
# shows " - EMULATOR STARTER IMAGES" in its window caption and a line in its
# About box. A folder whose images carry the emulator descriptor counts as
# emulator images too.
#
# VELMOR_RELEASE=ON refuses to configure without the folder, with a file
# missing or of the wrong size, or with an emulator image in it; the embed
# step refuses emulator images again.
#
# In script mode this file runs the folder check only (used by the tests):
#   cmake -DVELMOR_RELEASE=ON -DVELMOR_STARTER_IMAGES_DIR=<dir> -P cmake/StarterImages.cmake

set(_velmor_starter_editions fr nl)
set(_velmor_starter_chips 5 6 7 8 9)
set(_velmor_starter_variants std b5)
set(_velmor_starter_image_size 8448)
# "EMU-STARTER" at offset 0x20 (src/starter/EmulatorImage.h).
set(_velmor_starter_emulator_magic "454d552d53544152544552")

# Checks the image folder `dir`. Sets `out_emulator` in the caller's scope to
# TRUE when any image carries the emulator descriptor.
function(velmor_check_starter_images_dir dir release out_emulator)
  if(dir STREQUAL "")
    if(release)
      message(FATAL_ERROR
        "VELMOR_RELEASE=ON needs the real Starter images: set VELMOR_STARTER_IMAGES_DIR to their folder "
        "(files starter-<fr|nl>-<5..9>-<std|b5>.bin, see cmake/StarterImages.cmake).")
    endif()
    set(${out_emulator} TRUE PARENT_SCOPE)
    return()
  endif()
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "VELMOR_STARTER_IMAGES_DIR: \"${dir}\" is not a folder.")
  endif()
  set(emulator FALSE)
  foreach(ed ${_velmor_starter_editions})
    foreach(chip ${_velmor_starter_chips})
      foreach(var ${_velmor_starter_variants})
        set(f "${dir}/starter-${ed}-${chip}-${var}.bin")
        if(NOT EXISTS "${f}" OR IS_DIRECTORY "${f}")
          message(FATAL_ERROR "VELMOR_STARTER_IMAGES_DIR: Starter image ${f} is missing.")
        endif()
        file(SIZE "${f}" size)
        if(NOT size EQUAL _velmor_starter_image_size)
          message(FATAL_ERROR
            "VELMOR_STARTER_IMAGES_DIR: Starter image ${f} has ${size} bytes, an image has ${_velmor_starter_image_size}.")
        endif()
        file(READ "${f}" magic OFFSET 32 LIMIT 11 HEX)
        if(magic STREQUAL _velmor_starter_emulator_magic)
          if(release)
            message(FATAL_ERROR
              "VELMOR_STARTER_IMAGES_DIR: ${f} is an emulator Starter image; "
              "VELMOR_RELEASE=ON takes the real images only.")
          endif()
          set(emulator TRUE)
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(${out_emulator} ${emulator} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT DEFINED VELMOR_STARTER_IMAGES_DIR)
    set(VELMOR_STARTER_IMAGES_DIR "")
  endif()
  velmor_check_starter_images_dir("${VELMOR_STARTER_IMAGES_DIR}" "${VELMOR_RELEASE}" emulator)
  message(STATUS "Starter images: emulator=${emulator}")
  return()
endif()

set(VELMOR_STARTER_IMAGES_DIR "" CACHE PATH
    "Folder of the real Starter images (starter-<fr|nl>-<5..9>-<std|b5>.bin); empty: emulator images")

velmor_check_starter_images_dir("${VELMOR_STARTER_IMAGES_DIR}" "${VELMOR_RELEASE}" _velmor_starter_emulator)

# --- the generator, always built for the build machine ----------------------
set(_velmor_gen_sources ${PROJECT_SOURCE_DIR}/tools/starter-images/main.cpp)
set(_velmor_gen_headers ${PROJECT_SOURCE_DIR}/src/starter/EmulatorImage.h)
if(CMAKE_CROSSCOMPILING)
  # The cross compiler's programs do not run here: compile the generator with
  # the build machine's compiler.
  find_program(VELMOR_HOST_CXX NAMES c++ g++ clang++
               DOC "C++20 compiler of the build machine (builds the Starter image generator)")
  if(NOT VELMOR_HOST_CXX)
    message(FATAL_ERROR "Cross build: no C++ compiler for the build machine found; set VELMOR_HOST_CXX.")
  endif()
  set(_velmor_gen_exe ${CMAKE_BINARY_DIR}/host/velmor-starter-images)
  add_custom_command(
    OUTPUT ${_velmor_gen_exe}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
    COMMAND ${VELMOR_HOST_CXX} -std=c++20 -O2 -Wall -Wextra -I${PROJECT_SOURCE_DIR}/src ${_velmor_gen_sources} -o ${_velmor_gen_exe}
    DEPENDS ${_velmor_gen_sources} ${_velmor_gen_headers}
    COMMENT "Building the Starter image generator for the build machine"
    VERBATIM)
  set(_velmor_gen_cmd ${_velmor_gen_exe})
  set(_velmor_gen_dep ${_velmor_gen_exe})
else()
  add_executable(velmor-starter-images ${_velmor_gen_sources})
  target_include_directories(velmor-starter-images PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_features(velmor-starter-images PRIVATE cxx_std_20)
  target_link_libraries(velmor-starter-images PRIVATE velmor_warnings)
  set_target_properties(velmor-starter-images PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  # A sanitizer build runs it under ASan; leak checks need ptrace, which a
  # build sandbox may not allow.
  set(_velmor_gen_cmd ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:velmor-starter-images>)
  set(_velmor_gen_dep velmor-starter-images)
endif()

# --- the images: the folder's, or emulator images made by the generator ------
set(_velmor_starter_out ${CMAKE_BINARY_DIR}/generated/starter-images)
if(VELMOR_STARTER_IMAGES_DIR STREQUAL "")
  set(_velmor_images_dir ${CMAKE_BINARY_DIR}/starter-images)
  set(_velmor_image_files)
  foreach(ed ${_velmor_starter_editions})
    foreach(chip ${_velmor_starter_chips})
      foreach(var ${_velmor_starter_variants})
        list(APPEND _velmor_image_files ${_velmor_images_dir}/starter-${ed}-${chip}-${var}.bin)
      endforeach()
    endforeach()
  endforeach()
  add_custom_command(
    OUTPUT ${_velmor_image_files}
    COMMAND ${_velmor_gen_cmd} generate ${_velmor_images_dir}
    DEPENDS ${_velmor_gen_dep}
    COMMENT "Generating the emulator Starter images"
    VERBATIM)
  message(STATUS "Starter images: EMULATOR images (no VELMOR_STARTER_IMAGES_DIR); never for a real panel")
else()
  set(_velmor_images_dir ${VELMOR_STARTER_IMAGES_DIR})
  if(_velmor_starter_emulator)
    message(STATUS "Starter images: ${_velmor_images_dir} holds EMULATOR images; never for a real panel")
  else()
    message(STATUS "Starter images: ${_velmor_images_dir}")
  endif()
endif()

set(_velmor_embed_release)
if(VELMOR_RELEASE)
  set(_velmor_embed_release --release)
endif()
foreach(ed ${_velmor_starter_editions})
  set(files)
  foreach(chip ${_velmor_starter_chips})
    foreach(var ${_velmor_starter_variants})
      list(APPEND files ${_velmor_images_dir}/starter-${ed}-${chip}-${var}.bin)
    endforeach()
  endforeach()
  string(SUBSTRING ${ed} 0 1 first)
  string(TOUPPER ${first} first)
  string(SUBSTRING ${ed} 1 -1 rest)
  set(out ${_velmor_starter_out}/StarterImages${first}${rest}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_velmor_starter_out}
    COMMAND ${_velmor_gen_cmd} embed ${ed} ${_velmor_images_dir} ${out} ${_velmor_embed_release}
    DEPENDS ${_velmor_gen_dep} ${files}
    COMMENT "Embedding the ${ed} Starter images"
    VERBATIM)
  target_sources(velmor_core PRIVATE ${out})
endforeach()

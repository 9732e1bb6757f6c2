# Layers point down: a file of src/ may include headers of its own folder and
# of the folders below it, never of one above. Run by CTest:
#   cmake -DSRC=<src folder> -P cmake/LayerCheck.cmake
# The order, bottom to top. The qt/ and win32/ parts of a folder rank with
# the shells, above every core folder; apps/ is the top. A posix/ part (the
# POSIX side of a platform header, built into the core) ranks with its own
# folder, so platform/posix includes nothing but platform/; and no file
# outside a posix/ part includes it: the others reach it through its folder's
# headers, as they reach the win32/ side, which the Windows build puts there.
set(order platform base firmware editions components protocol link service starter session shell apps)
set(shell_rank 10)  # the rank of shell: the gui parts of link/, components/, shell/, platform/
set(apps_rank 11)

# The rank of a folder name as written in an include ("session", "link/qt").
function(layer_rank name out)
  if(name MATCHES "^[a-z0-9_]+/(qt|win32)$")
    set(${out} ${shell_rank} PARENT_SCOPE)
    return()
  endif()
  if(name MATCHES "^([a-z0-9_]+)/posix$")
    set(name ${CMAKE_MATCH_1})
  endif()
  list(FIND order "${name}" r)
  set(${out} ${r} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
set(count 0)
set(violations "")
foreach(f ${files})
  # The file's own folder: the first part of its path, with qt/, win32/ or posix/.
  if(f MATCHES "^([a-z0-9_]+/(qt|win32|posix))/")
    set(own ${CMAKE_MATCH_1})
  elseif(f MATCHES "^([a-z0-9_]+)/")
    set(own ${CMAKE_MATCH_1})
  else()
    continue()
  endif()
  layer_rank(${own} own_rank)
  if(own_rank LESS 0)
    string(APPEND violations "  ${f}: the folder ${own} has no place in the layer order (cmake/LayerCheck.cmake)\n")
    continue()
  endif()
  math(EXPR count "${count} + 1")
  file(STRINGS ${SRC}/${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z0-9_]+/")
  foreach(line ${includes})
    if(NOT line MATCHES "\"([a-z0-9_]+)/(([a-z0-9_]+)/)?")
      continue()
    endif()
    set(target ${CMAKE_MATCH_1})
    if(CMAKE_MATCH_3 STREQUAL "qt" OR CMAKE_MATCH_3 STREQUAL "win32" OR CMAKE_MATCH_3 STREQUAL "posix")
      set(target "${CMAKE_MATCH_1}/${CMAKE_MATCH_3}")
    endif()
    if(NOT IS_DIRECTORY ${SRC}/${CMAKE_MATCH_1})
      continue()  # a header of a library (gtest/, nlohmann/, ...)
    endif()
    layer_rank(${target} target_rank)
    if(target MATCHES "/posix$" AND NOT target STREQUAL own)
      string(STRIP "${line}" line)
      string(APPEND violations "  ${f} (${own}) includes a posix/ part from outside it: ${line}\n")
    elseif(target_rank LESS 0 OR target_rank GREATER own_rank)
      string(STRIP "${line}" line)
      string(APPEND violations "  ${f} (${own}) includes a folder above its own: ${line}\n")
    endif()
  endforeach()
endforeach()

if(count LESS 50)
  message(FATAL_ERROR "only ${count} files found under ${SRC}")
endif()
if(violations)
  message(FATAL_ERROR "Layers point down (platform < base < firmware < editions < components < protocol < "
                      "link < service < starter < session < shells < apps):\n${violations}")
endif()
message(STATUS "layers point down in all ${count} files of ${SRC}")

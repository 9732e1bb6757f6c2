# The link at line speed: page writes and block checks through the real
# serial device against panel-sim on a pseudo-terminal with line timing.
add_executable(bench_link ${CMAKE_CURRENT_LIST_DIR}/LinkBench.cpp)
target_link_libraries(bench_link PRIVATE velmor_gui benchmark::benchmark nlohmann_json::nlohmann_json)
target_compile_definitions(bench_link PRIVATE VELMOR_BUILD_DIR="${CMAKE_BINARY_DIR}")
if(TARGET panel-sim)
  add_dependencies(bench_link panel-sim)
endif()

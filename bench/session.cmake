# A whole update of an emulated panel: one session through the real serial
# device against panel-sim on a pseudo-terminal with line timing.
add_executable(bench_session ${CMAKE_CURRENT_LIST_DIR}/SessionBench.cpp)
target_link_libraries(bench_session PRIVATE velmor_gui cax_lib benchmark::benchmark nlohmann_json::nlohmann_json)
target_include_directories(bench_session PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench_session PRIVATE VELMOR_BUILD_DIR="${CMAKE_BINARY_DIR}")
if(TARGET panel-sim)
  add_dependencies(bench_session panel-sim)
endif()

# Loading and checking firmware files through OpenFile.
add_executable(bench_openfile ${CMAKE_CURRENT_LIST_DIR}/OpenFileBench.cpp)
target_link_libraries(bench_openfile PRIVATE velmor_core cax_lib benchmark::benchmark)

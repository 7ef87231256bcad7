# Page API machinery: one page call from on_message to its completion text, and the
# background thread's throughput.
add_executable(bench_api ${CMAKE_CURRENT_LIST_DIR}/api_bench.cpp)
target_link_libraries(bench_api PRIVATE kelvor_api benchmark::benchmark)

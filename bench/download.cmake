# Download of a URL to a file: our URL request and file client against curl (bench/run-download.sh).
add_executable(bench_download ${CMAKE_CURRENT_LIST_DIR}/download_once.cpp)
target_link_libraries(bench_download PRIVATE kelvor_api)

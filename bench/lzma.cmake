# LZMA2 decoding: our decoder against liblzma on the same raw stream.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBLZMA REQUIRED IMPORTED_TARGET liblzma)
add_executable(bench_lzma ${CMAKE_CURRENT_LIST_DIR}/lzma_decode.cpp)
target_link_libraries(bench_lzma PRIVATE kelvor_patch PkgConfig::LIBLZMA benchmark::benchmark)

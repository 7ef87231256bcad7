# Patch codecs: bsdiff application, bzip2 and deflate entries against the
# reference tools and libraries (bench/run-patch.sh).
add_executable(bench_patch_tool ${CMAKE_CURRENT_LIST_DIR}/patch_tool.cpp)
target_link_libraries(bench_patch_tool PRIVATE kelvor_patch)

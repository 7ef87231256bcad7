# Growth with size and time (bench/run-scale.sh): the patch engine alone on a whole archive.
add_executable(bench_patch_archive ${CMAKE_CURRENT_LIST_DIR}/patch_archive.cpp)
target_link_libraries(bench_patch_archive PRIVATE kelvor_patch)
add_custom_target(bench_scale DEPENDS bench_patch_archive bench_torrent_scale_bare browser_bare browser_bare_ext kelvor_launcher)

# The launcher page's apply of an archive against the patch engine alone (bench/run-page-apply.sh).
add_executable(bench_page_apply_engine ${CMAKE_CURRENT_LIST_DIR}/page_apply_engine.cpp)
target_link_libraries(bench_page_apply_engine PRIVATE kelvor_patch kelvor_os)

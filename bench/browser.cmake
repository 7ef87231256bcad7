# The browser layer against a bare WebKitGTK program: start-up to the first load end and the
# page-call rates (bench/run-browser.sh runs them).
pkg_check_modules(BENCH_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(BENCH_WEBKIT_EXT REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
add_executable(browser_bare ${CMAKE_CURRENT_LIST_DIR}/browser_bare.cpp)
target_link_libraries(browser_bare PRIVATE PkgConfig::BENCH_WEBKIT)
add_library(browser_bare_ext MODULE ${CMAKE_CURRENT_LIST_DIR}/browser_bare_ext.cpp)
target_link_libraries(browser_bare_ext PRIVATE PkgConfig::BENCH_WEBKIT_EXT)
set_target_properties(browser_bare_ext PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/bare-webext)
add_library(browser_load_end_probe MODULE ${CMAKE_CURRENT_LIST_DIR}/browser_load_end_probe.c)
target_link_libraries(browser_load_end_probe PRIVATE ${CMAKE_DL_LIBS})
add_custom_target(bench_browser DEPENDS browser_bare browser_bare_ext browser_load_end_probe kelvor_launcher)

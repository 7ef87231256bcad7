# Torrent download: our client (move-aside disk I/O, alert queue with every
# category, page call texts) against a bare engine session on loopback, and the
# alert path alone (bench/run-torrent.sh).
add_executable(bench_torrent ${CMAKE_CURRENT_LIST_DIR}/torrent_download.cpp)
target_link_libraries(bench_torrent PRIVATE kelvor_torrent kelvor_torrent_text kelvor_pageapi)
# The bare references of the scale bench's torrent section (bench/run-scale.sh).
add_executable(bench_torrent_scale_bare ${CMAKE_CURRENT_LIST_DIR}/torrent_scale_bare.cpp)
target_link_libraries(bench_torrent_scale_bare PRIVATE kelvor_torrent kelvor_torrent_text)

// A torrent's status in the engine's values, as get_status and state_update_alert give it.
#pragma once

#include <cstdint>

#include <boost/system/error_code.hpp>
#include <libtorrent/fwd.hpp>

namespace torrent {

struct TorrentStatus {
    bool finished = false;
    bool paused = false;
    bool need_save_resume = false;
    bool upload_mode = false;
    boost::system::error_code errc;  // what stopped the torrent, if anything
    int state = 0;                   // the engine's state number
    float progress = 0;
    int download_rate = 0;  // payload bytes per second
    std::int64_t wanted_done = 0, wanted = 0;
};

TorrentStatus status_values(const lt::torrent_status& st);

// get_status's answer: the torrent's status and the client's own view of it.
struct Status {
    TorrentStatus torrent;
    bool session_paused = false;      // by the page
    std::uint32_t ms_since_last = 0;  // since the last get_status (or the client's start)
};

}  // namespace torrent

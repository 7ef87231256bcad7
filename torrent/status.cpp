#include "torrent/status.h"

#include <libtorrent/torrent_status.hpp>

namespace torrent {

TorrentStatus status_values(const lt::torrent_status& st) {
    TorrentStatus s;
    s.finished = st.is_finished;
    s.paused = static_cast<bool>(st.flags & lt::torrent_flags::paused);
    s.need_save_resume = st.need_save_resume;
    s.upload_mode = static_cast<bool>(st.flags & lt::torrent_flags::upload_mode);
    s.errc = st.errc;
    s.state = static_cast<int>(st.state);
    s.progress = st.progress;
    s.download_rate = st.download_payload_rate;
    s.wanted_done = st.total_wanted_done;
    s.wanted = st.total_wanted;
    return s;
}

}  // namespace torrent

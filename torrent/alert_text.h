// Object texts of the torrent status and of engine alerts (see
// js_object_writer.h for the format).
#pragma once

#include <libtorrent/fwd.hpp>

#include "torrent/js_object_writer.h"

namespace torrent {

// finished, paused, error_text, need_save_resume, upload_mode (each only when
// set), then state and progress.
void write_status_fields(JsObjectWriter& w, const lt::torrent_status& st);

// The members of one alert: those of its base (a peer alert's 'ip', a tracker
// alert's 'url') first, then its own. Kinds without members write nothing.
void write_alert_fields(const lt::alert& a, JsObjectWriter& w);

}  // namespace torrent

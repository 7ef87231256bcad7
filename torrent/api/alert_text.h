// The page's texts of the engine's alerts and of the torrent status: launcher.torrent.on_alert's
// arguments and get_status's answer, with object texts in the form js_object_writer.h gives.
#pragma once

#include <optional>
#include <sstream>
#include <string>

#include "torrent/client.h"

namespace torrent {

// One alert as launcher.torrent.on_alert(category, type, message, data) receives it, before its
// strings are quoted.
struct PageAlert {
    int category;
    std::string type;  // the alert's class name, e.g. "state_changed_alert"
    std::string message;
    std::string data;  // object text
};

// Writes the alerts of one poll, through one stream: setting one up costs more than a short
// text. The members of an alert are those of its base (a peer alert's 'ip', a tracker alert's
// 'url') first, then its own; kinds without members give "{}".
class PageAlertWriter {
public:
    PageAlertWriter();
    PageAlert operator()(AlertView&& alert);

private:
    std::ostringstream text_;
};

// get_status's answer: finished, paused, error_text, need_save_resume, upload_mode (each only
// when set), state, progress, then error, and the download's figures while it downloads; "{}"
// without a torrent.
std::string status_text(const std::optional<Status>& status);

}  // namespace torrent

// The BitTorrent engine as the page component reaches it: the client and the page's texts of
// its values, all of it over libtorrent and OpenSSL.
//
// The launcher does not link the engine: it loads the module kelvor-torrent.so, which holds
// torrent/ and the texts of torrent/api, the first time a page needs it (engine_loader.cpp), so
// that a start that never downloads pays nothing for those libraries. The component's unit tests
// link the engine instead (engine_linked.cpp). Either way the engine's side is engine_impl.cpp.
//
// The module takes the OS layer from the launcher, which exports its symbols: both use one
// "deleteme" folder and one move-aside counter.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/system/error_code.hpp>

#include "torrent/api/alert_text.h"
#include "torrent/client.h"
#include "torrent/status.h"

namespace torrent {

class Engine {
public:
    // make_client of torrent/client.h.
    virtual std::shared_ptr<Client> make_client(const std::wstring& data_folder, int flags,
                                                int alert_mask) const = 0;
    // A PageAlertWriter for the alerts of one poll.
    virtual std::function<PageAlert(AlertView&&)> alert_writer() const = 0;
    // status_text of alert_text.h.
    virtual std::string status_text(const std::optional<Status>& status) const = 0;
    // The engine's HTTP status category, and its code for an unsupported URL scheme.
    virtual const boost::system::error_category& http_category() const = 0;
    virtual boost::system::error_code unsupported_url_protocol() const = 0;

protected:
    ~Engine() = default;
};

// The module's one entry point, `extern "C"`: the engine, or null when the launcher that asks
// is of another release or interface (a module of another release found beside this launcher).
inline constexpr char kEngineEntry[] = "kelvor_torrent_engine";
using EngineEntry = const Engine* (*)(const char* release, int interface);
// Raise it whenever Engine, Client or the values they pass change.
inline constexpr int kEngineInterface = 1;

// The engine, loaded on first use; any thread. Throws std::runtime_error, its text beginning
// "torrent engine unavailable", when it cannot be loaded; each later call tries again.
const Engine& engine();

// Start-up (the component's creation): opens the module's file, so that a later load takes
// this file even when a package upgrade has put another in its place meanwhile.
void keep_engine_file();

}  // namespace torrent

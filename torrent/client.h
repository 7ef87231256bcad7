// The BitTorrent client behind launcher.torrent.*: one engine session with at
// most one torrent.
//
// Every operation is called on the background thread, one at a time; only the
// wake callback given to set_alert_callback runs elsewhere (an engine thread).
// Of the engine's headers only its forward declarations come in: the others
// are slow to compile. The client hands out the engine's values; the page's
// texts of them are written by torrent/api.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>
#include <libtorrent/fwd.hpp>

#include "torrent/status.h"

namespace torrent {

// How long after a wake the queue is drained. The engine wakes only when its
// queue turns non-empty, so alerts raised meanwhile join the batch without
// another wake: a busy download does not make the engine's thread wake the
// consumer for every few alerts.
inline constexpr std::chrono::milliseconds kAlertDrainDelay{10};

// One alert as poll_alerts hands it over, valid only during the handler's call.
struct AlertView {
    int category;           // the engine's category bits
    std::string_view kind;  // the engine's name of its kind, e.g. "state_changed"
    std::string message;    // UTF-8
    // The engine's alert, read through its own members. Null for the one alert the client
    // raises itself: a "save_resume_data_failed" whose file could not be written, with `error`.
    const lt::alert* alert;
    boost::system::error_code error;
};

class Client {
public:
    // Called on an engine thread when the alert queue turns non-empty. It may
    // only signal (post a job); the engine holds its alert lock meanwhile.
    using WakeCallback = std::function<void()>;
    using AlertHandler = std::function<void(AlertView&&)>;

    // An empty callback stops the wakes; alerts then stay queued in the engine.
    virtual void set_alert_callback(WakeCallback wake) = 0;
    // Hands queued alerts to the handler in the order raised, on the calling
    // thread: those left from the last poll, then those the engine raised since,
    // at most `max` in all. A save_resume_data_alert has its file written first.
    // Alerts are read only as they are handed over, so a poll of a few costs
    // little however many wait.
    virtual void poll_alerts(AlertHandler handler, std::size_t max) = 0;
    void poll_alerts(AlertHandler handler) { poll_alerts(std::move(handler), SIZE_MAX); }

    // Throws boost::system::system_error "listen" when no port of the range
    // could be opened.
    virtual void listen_on(int first_port, int last_port) = 0;
    virtual void enable_upnp(bool enabled) = 0;
    virtual void enable_natpmp(bool enabled) = 0;
    // Throws std::invalid_argument "name" for a name outside the option table.
    virtual void set_session_option(std::string name, double value) = 0;
    virtual void set_alert_mask(int mask) = 0;
    // The answer arrives as a state_update_alert.
    virtual void post_status() = 0;

    // Throw boost::system::system_error "torrent_info" (add_file) or
    // "add_torrent" (both). The resume data is read from the data folder.
    // add_url takes the .torrent the page API fetched from the page's URL.
    virtual void add_url(const std::vector<char>& torrent_file,
                         const std::wstring& resume_name) = 0;
    virtual void add_file(const std::string& path, const std::wstring& resume_name) = 0;
    // Throws the engine's invalid-handle error when there is no torrent.
    virtual void remove() = 0;
    virtual bool has_torrent() = 0;
    // Empty without a torrent.
    virtual std::optional<Status> get_status() = 0;
    // The file is written when the engine's answer is polled, through
    // "<path>.tmp" and one rename.
    virtual void save_resume_data(int flags, std::wstring path) = 0;
    // Pauses or resumes the whole session.
    virtual void pause(bool paused) = 0;
    // Forgets the torrent; the session runs until the client is destroyed.
    virtual void stop() = 0;
    // Asks for one more save of the torrent's resume data when the client is destroyed, into
    // the file the page last saved this torrent's to and with its flags, waiting at most
    // `limit` for the engine; nothing when the page has not saved this torrent. The answers
    // are written (the page's saves still unanswered too), their alerts reach no one. Any
    // thread (the save runs on the thread that drops the last reference).
    virtual void save_resume_data_at_end(std::chrono::milliseconds limit) = 0;

protected:
    // Always destroyed through the shared_ptr made by make_client.
    ~Client() = default;
};

// `data_folder` is where resume data is read from; one trailing separator is
// dropped. `flags`: 1 default plugins, 2 UPnP, NAT-PMP and local discovery.
// `alert_mask`: the engine's alert category bits.
std::shared_ptr<Client> make_client(const std::wstring& data_folder, int flags, int alert_mask);

}  // namespace torrent

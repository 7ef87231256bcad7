// launcher.torrent.*: one torrent client (one engine session, at most one torrent) driven by the
// page, and the engine's alerts delivered to launcher.torrent.on_alert.
//
// Threads: handle() on the UI thread; every member, the alert drain and the client's creation
// and destruction on the background thread, except on_shutdown (UI thread). The wake callback
// runs on an engine thread and only posts the drain. add_url's fetch runs on the UI thread
// (the launcher's URL requests); its call settles on the background thread once the torrent is
// added, and the thread runs other jobs meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "pageapi/api_base.h"
#include "pageapi/js_literal.h"
#include "torrent/api/alert_text.h"
#include "torrent/api/torrent_fetch.h"
#include "torrent/client.h"

struct TorrentsAPI_Impl : api_base<TorrentsAPI_Impl, ComponentAPI> {
    explicit TorrentsAPI_Impl(std::wstring data_folder_in)
        : data_folder(std::move(data_folder_in)) {}

    // Background thread:
    void session_start(int flags, int alert_mask);
    void session_stop();
    void pause(bool paused);
    void set_alert_mask(int mask);
    void set_session_option(const std::wstring& name, double value);
    void listen_on(int port_first, int port_last);
    void enable_upnp(bool enabled);
    void enable_natpmp(bool enabled);
    void post_status();
    void add_url(const std::wstring& url, const std::wstring& resume_data_name);
    void add_file(const std::wstring& name, const std::wstring& resume_data_name);
    void remove();
    void save_resume_data(int flags, const std::wstring& resume_data_name);
    JsLiteral get_status();

    // Alert delivery: wake (engine thread), drain and handler (background thread), page calls
    // (UI thread). The drain runs torrent::kAlertDrainDelay after the wake. The handler keeps
    // the alerts of a drain; they go to the page in slices, each slice their calls in order
    // (CefFrame::CallEachThen), at most two slices sent and not yet run (the page runs one while
    // the next is on its way), so that a flood of alerts never stalls the page or the other
    // calls. A drain job sends one slice and takes the alerts of one more from the client; the
    // rest wait in the engine's own form.
    void on_alerts_pending();
    void drain_alerts();
    void on_alert(torrent::PageAlert alert);
    // `done` runs once the page has run the calls, or is dropped when they cannot run.
    void execute_alert_calls(std::vector<std::string> arguments, std::function<void()> done);
    // Any thread: a slice sent has been run by the page, or dropped.
    void on_slice_done();

    // add_url's fetch: started and ended on the UI thread, the add on the background thread.
    struct PendingAdd;
    void start_fetch(const std::string& url, std::shared_ptr<PendingAdd> pending);
    void cancel_fetch();
    void finish_add_url(const PendingAdd& pending, const boost::system::error_code& error,
                        const std::vector<char>& torrent_file);

    // ComponentAPI methods (UI thread):
    void on_shutdown() override;

    // The fixed torrent text (default alert handler, launcher.torrent.add), then the wrappers.
    static void write_js(JsGenVisitor& visitor);

    template <class V>
    static bool functions(V& v) {
        return v.def_async(
                   "torrent.session_start", "flags, alert_mask", &TorrentsAPI_Impl::session_start,
                   "Start libtorrent session. |flags| should be 3, |alert_mask| should be 1") ||
               v.def_async("torrent.session_stop", "", &TorrentsAPI_Impl::session_stop,
                           "End libtorrent session") ||
               v.def_async("torrent.pause", "paused", &TorrentsAPI_Impl::pause,
                           "Pause libtorrent session if |paused| is true, resume otherwise") ||
               v.def_async("torrent.set_alert_mask", "mask", &TorrentsAPI_Impl::set_alert_mask,
                           "Set libtorrent alert mask") ||
               v.def_async("torrent.set_session_option", "name, value",
                           &TorrentsAPI_Impl::set_session_option,
                           "Set libtorrent session option") ||
               v.def_async("torrent.listen_on", "port_first, port_last",
                           &TorrentsAPI_Impl::listen_on, "Set libtorrent port range") ||
               v.def_async("torrent.enable_upnp", "enabled", &TorrentsAPI_Impl::enable_upnp,
                           "Starts or stops UPnP service") ||
               v.def_async("torrent.enable_natpmp", "enabled", &TorrentsAPI_Impl::enable_natpmp,
                           "Starts or stops NAT-PMP service") ||
               v.def_async("torrent.post_status", "", &TorrentsAPI_Impl::post_status,
                           "Ask for state_update_alert") ||
               v.def_async("torrent.add_url", "url, resumeDataName", &TorrentsAPI_Impl::add_url,
                           "Add torrent at given URL") ||
               v.def_async("torrent.add_file", "name, resumeDataName", &TorrentsAPI_Impl::add_file,
                           "Add torrent file") ||
               v.def_async("torrent.remove", "", &TorrentsAPI_Impl::remove, "Remove torrent") ||
               v.def_async("torrent.save_resume_data", "flags, resumeDataName",
                           &TorrentsAPI_Impl::save_resume_data, "Begin saving resume data") ||
               v.def_async("torrent.get_status", "", &TorrentsAPI_Impl::get_status,
                           "Returns promise of a JS object with torrent status");
    }

    const std::wstring data_folder;

private:
    // The running call's own reference, so that on_shutdown may drop the component's while a
    // background job still uses the client.
    std::shared_ptr<torrent::Client> current_client();
    std::shared_ptr<torrent::Client> require_session();
    // An add_url of this session whose fetch has not ended.
    bool adding_to(const std::shared_ptr<torrent::Client>& c) const;

    // Background thread.
    void schedule_drain(std::chrono::milliseconds delay);
    void poll_slice(torrent::Client& c);  // at most a slice of alerts into `backlog`
    void post_slice();                    // the next slice of `backlog` to the UI thread
    void flush_alerts(torrent::Client& c);

    std::deque<torrent::PageAlert> backlog;  // background thread: polled, not yet sent
    std::atomic<int> slices_in_flight{0};    // posted and not run by the page yet
    std::atomic<bool> drain_queued{false};   // a drain job waits on the background thread

    std::mutex client_mutex;                  // guards `client` (not the client itself)
    std::shared_ptr<torrent::Client> client;  // empty while no session runs
    std::weak_ptr<torrent::Client> adding;    // background thread: the session add_url fetches for
    CefRefPtr<torrent::TorrentFetch> fetch;   // UI thread: the fetch under way, if any
};

// The component; `data_folder` is where resume data is read from (the API root folder).
CefRefPtr<ComponentAPI> make_torrents_api(const std::wstring& data_folder);

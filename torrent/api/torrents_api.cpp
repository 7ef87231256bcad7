#include "torrent/api/torrents_api.h"

#include <stdexcept>
#include <utility>

#include <boost/system/system_error.hpp>

#include "browser/cef_command_line.h"
#include "browser/cef_task.h"
#include "os/text.h"
#include "os/win_error.h"
#include "pageapi/bg_thread.h"
#include "pageapi/dispatch.h"
#include "pageapi/js_gen.h"
#include "pageapi/shutting_down.h"
#include "torrent/api/engine.h"

namespace {

constexpr char kTorrentScript[] =
    "\n"
    "    // --- torrents ---\n"
    "    launcher.torrent.on_alert = function(category, type, message, data) {\n"
    "        if (category & 1) {\n"
    "            console.error(message);\n"
    "        }\n"
    "    };\n"
    "    launcher.torrent.on_alert.proto = 'launcher.torrent.on_alert(category, type, message, "
    "data)';\n"
    "    launcher.torrent.on_alert.help = 'Callback. Will be called on torrent alerts.';\n"
    "    launcher.torrent.add = function(urlOrFile) {\n"
    "        return new Promise(function(fulfill, reject) {\n"
    "            var timer;\n"
    "            function stop(error) {\n"
    "                window.clearInterval(timer);\n"
    "                launcher.torrent.session_stop();\n"
    "                if (error) {\n"
    "                    reject(error);\n"
    "                } else {\n"
    "                    fulfill();\n"
    "                }\n"
    "            }\n"
    "            launcher.torrent.session_start(3, 1).catch(stop);\n"
    "            if (urlOrFile.indexOf('http://') === 0) {\n"
    "                launcher.torrent.add_url(urlOrFile, '').catch(stop);\n"
    "            } else {\n"
    "                launcher.torrent.add_file(urlOrFile, '').catch(stop);\n"
    "            }\n"
    "            timer = window.setInterval(function() {\n"
    "                launcher.torrent.get_status().then(function(status) {\n"
    "                    window.on_torrentProgress(status);\n"
    "                    if (status.finished) {\n"
    "                        stop();\n"
    "                    } else if (status.error) {\n"
    "                        stop(new Error(status.error_text));\n"
    "                    }\n"
    "                });\n"
    "            }, 1000);\n"
    "        });\n"
    "    };\n"
    "    launcher.torrent.add.proto = 'launcher.torrent.add(urlOrFile)';\n"
    "    launcher.torrent.add.help = '[DEPRECATED]';\n";

// A slice holds at most this many alerts or about this much text. Running a slice of busy
// alerts takes the page a few milliseconds.
constexpr std::size_t kSliceAlerts = 1000;
constexpr std::size_t kSliceChars = 256 * 1024;
// Slices sent and not yet run by the page, at most: the next one is on its way while the page
// runs one, so the page does not wait for each round trip.
constexpr int kSlicesInFlight = 2;

constexpr char kAlertFunction[] = "launcher.torrent.on_alert";
constexpr std::size_t kAlertArity = 4;

// A script string literal of UTF-8 text, escaped as escape_js escapes it.
std::string quoted(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (!os::is_valid_utf8(text))
        return os::utf16_to_utf8(L'"' + escape_js(os::utf8_to_utf16(text)) + L'"');
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\'' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// How long the launcher's close waits for the engine's last resume data.
constexpr std::chrono::milliseconds kEndSaveLimit{5000};

// add_url and add_file refuse a second torrent with this text.
constexpr char kOneTorrentOnly[] = "cannot add more than one torrent";

}  // namespace

struct TorrentsAPI_Impl::PendingAdd {
    std::weak_ptr<torrent::Client> client;
    std::wstring resume_name;
    CefRefPtr<CompletionCallback> callback;        // the add_url call, settled by finish_add_url
    const torrent::TorrentFetch* fetch = nullptr;  // UI thread: its fetch, once started
};

CefRefPtr<ComponentAPI> make_torrents_api(const std::wstring& data_folder) {
    torrent::keep_engine_file();
    return new TorrentsAPI_Impl(data_folder);
}

void TorrentsAPI_Impl::write_js(JsGenVisitor& visitor) {
    visitor.out << kTorrentScript;
    functions(visitor);
}

std::shared_ptr<torrent::Client> TorrentsAPI_Impl::current_client() {
    std::lock_guard lock(client_mutex);
    return client;
}

std::shared_ptr<torrent::Client> TorrentsAPI_Impl::require_session() {
    // Every job that needs the session starts here.
    BG_REQUIRE_THREAD(bg_thread);
    std::shared_ptr<torrent::Client> c = current_client();
    if (!c) throw boost::system::system_error(os::win_error_code(os::win::not_ready), "");
    return c;
}

void TorrentsAPI_Impl::session_start(int flags, int alert_mask) {
    BG_REQUIRE_THREAD(bg_thread);
    if (CefCommandLine::GetGlobalCommandLine()->HasSwitch("no-torrents"))
        throw std::runtime_error("torrents are disabled");
    if (current_client()) throw std::runtime_error("session already started");
    std::shared_ptr<torrent::Client> c =
        torrent::engine().make_client(data_folder, flags, alert_mask);
    // Holds the component until the client goes (session_stop, on_shutdown).
    c->set_alert_callback(
        [self = CefRefPtr<TorrentsAPI_Impl>(this)] { self->on_alerts_pending(); });
    std::lock_guard lock(client_mutex);
    client = std::move(c);
}

bool TorrentsAPI_Impl::adding_to(const std::shared_ptr<torrent::Client>& c) const {
    return !adding.owner_before(c) && !c.owner_before(adding) && !adding.expired();
}

void TorrentsAPI_Impl::session_stop() {
    std::shared_ptr<torrent::Client> c = require_session();
    if (adding_to(c)) {
        // The add_url call then rejects with 995 once its fetch has ended.
        adding.reset();
        CefPostTask(TID_UI, [self = CefRefPtr<TorrentsAPI_Impl>(this)] { self->cancel_fetch(); });
    }
    c->stop();
    // Every alert of the session reaches the page before this call settles.
    if (!g_shutting_down) flush_alerts(*c);
    backlog.clear();
    {
        std::lock_guard lock(client_mutex);
        client.reset();
    }
    // The last reference goes here (or with the job that still holds one): the session ends.
    c.reset();
}

void TorrentsAPI_Impl::pause(bool paused) { require_session()->pause(paused); }

void TorrentsAPI_Impl::set_alert_mask(int mask) { require_session()->set_alert_mask(mask); }

void TorrentsAPI_Impl::set_session_option(const std::wstring& name, double value) {
    require_session()->set_session_option(os::low_bytes(name), value);
}

void TorrentsAPI_Impl::listen_on(int port_first, int port_last) {
    require_session()->listen_on(port_first, port_last);
}

void TorrentsAPI_Impl::enable_upnp(bool enabled) { require_session()->enable_upnp(enabled); }

void TorrentsAPI_Impl::enable_natpmp(bool enabled) { require_session()->enable_natpmp(enabled); }

void TorrentsAPI_Impl::post_status() { require_session()->post_status(); }

void TorrentsAPI_Impl::add_url(const std::wstring& url, const std::wstring& resume_data_name) {
    std::shared_ptr<torrent::Client> c = require_session();
    if (c->has_torrent() || adding_to(c)) throw std::runtime_error(kOneTorrentOnly);
    const std::string utf8_url = os::utf16_to_utf8(url);
    if (const boost::system::error_code ec = torrent::check_fetch_url(utf8_url))
        throw boost::system::system_error(ec, "add_torrent");
    adding = c;
    auto pending =
        std::make_shared<PendingAdd>(PendingAdd{c, resume_data_name, take_async_completion()});
    CefPostTask(TID_UI, [self = CefRefPtr<TorrentsAPI_Impl>(this), utf8_url, pending] {
        self->start_fetch(utf8_url, pending);
    });
}

void TorrentsAPI_Impl::start_fetch(const std::string& url, std::shared_ptr<PendingAdd> pending) {
    CEF_REQUIRE_UI_THREAD();
    // Once shutdown has begun the call is never settled, as every call then.
    if (g_shutting_down) return;
    CefRefPtr<TorrentsAPI_Impl> self(this);
    fetch = torrent::TorrentFetch::start(
        url, [self, pending](const boost::system::error_code& error, std::vector<char> body) {
            CEF_REQUIRE_UI_THREAD();
            if (self->fetch.get() == pending->fetch) self->fetch = nullptr;
            // The background thread is gone once shutdown has begun.
            if (g_shutting_down) return;
            self->bg_thread->post([self, pending, error, body = std::move(body)] {
                self->finish_add_url(*pending, error, body);
            });
        });
    pending->fetch = fetch.get();
}

void TorrentsAPI_Impl::cancel_fetch() {
    CEF_REQUIRE_UI_THREAD();
    if (!fetch) return;
    CefRefPtr<torrent::TorrentFetch> cancelled = fetch;
    fetch = nullptr;
    cancelled->cancel();
}

void TorrentsAPI_Impl::finish_add_url(const PendingAdd& pending,
                                      const boost::system::error_code& error,
                                      const std::vector<char>& torrent_file) {
    BG_REQUIRE_THREAD(bg_thread);
    std::shared_ptr<torrent::Client> c = pending.client.lock();
    if (c && adding_to(c)) adding.reset();
    settle_taken_call(*pending.callback, [&] {
        if (error) throw boost::system::system_error(error, "add_torrent");
        // The session the fetch was for has been stopped meanwhile.
        if (!c || c != current_client())
            throw boost::system::system_error(os::win_error_code(os::win::operation_aborted),
                                              "add_torrent");
        c->add_url(torrent_file, pending.resume_name);
    });
}

void TorrentsAPI_Impl::add_file(const std::wstring& name, const std::wstring& resume_data_name) {
    std::shared_ptr<torrent::Client> c = require_session();
    if (c->has_torrent() || adding_to(c)) throw std::runtime_error(kOneTorrentOnly);
    c->add_file(os::utf16_to_utf8(name), resume_data_name);
}

void TorrentsAPI_Impl::remove() { require_session()->remove(); }

void TorrentsAPI_Impl::save_resume_data(int flags, const std::wstring& resume_data_name) {
    require_session()->save_resume_data(flags, resume_data_name);
}

JsLiteral TorrentsAPI_Impl::get_status() {
    BG_REQUIRE_THREAD(bg_thread);
    std::shared_ptr<torrent::Client> c = current_client();
    if (!c) return {L"{}"};
    return {os::utf8_to_utf16(torrent::engine().status_text(c->get_status()))};
}

void TorrentsAPI_Impl::on_alerts_pending() {
    if (g_shutting_down) return;
    schedule_drain(torrent::kAlertDrainDelay);
}

void TorrentsAPI_Impl::schedule_drain(std::chrono::milliseconds delay) {
    if (drain_queued.exchange(true)) return;
    bg_thread->post_after(delay,
                          [self = CefRefPtr<TorrentsAPI_Impl>(this)] { self->drain_alerts(); });
}

void TorrentsAPI_Impl::drain_alerts() {
    BG_REQUIRE_THREAD(bg_thread);
    drain_queued = false;
    std::shared_ptr<torrent::Client> c = current_client();
    if (!c || g_shutting_down) return;
    if (backlog.empty()) poll_slice(*c);
    // The page holds all the slices it may: the next drain comes when it has run one.
    if (slices_in_flight >= kSlicesInFlight || backlog.empty()) return;
    post_slice();
    // Taken now, while the page runs the slices sent.
    poll_slice(*c);
    // One slice per job: a call waiting on this thread (get_status) runs before the next one.
    if (slices_in_flight < kSlicesInFlight && !backlog.empty())
        schedule_drain(std::chrono::milliseconds(0));
}

void TorrentsAPI_Impl::poll_slice(torrent::Client& c) {
    auto page = torrent::engine().alert_writer();
    c.poll_alerts([this, &page](torrent::AlertView&& a) { on_alert(page(std::move(a))); },
                  kSliceAlerts);
}

void TorrentsAPI_Impl::on_slice_done() {
    --slices_in_flight;
    // The background thread is gone once shutdown has begun.
    if (!g_shutting_down) schedule_drain(std::chrono::milliseconds(0));
}

void TorrentsAPI_Impl::flush_alerts(torrent::Client& c) {
    auto page = torrent::engine().alert_writer();
    c.poll_alerts([this, &page](torrent::AlertView&& a) { on_alert(page(std::move(a))); });
    while (!backlog.empty())
        post_slice();
}

void TorrentsAPI_Impl::on_alert(torrent::PageAlert alert) {
    BG_REQUIRE_THREAD(bg_thread);
    backlog.push_back(std::move(alert));
}

void TorrentsAPI_Impl::post_slice() {
    std::vector<std::string> arguments;
    arguments.reserve(std::min(backlog.size(), kSliceAlerts) * kAlertArity);
    std::size_t chars = 0;
    for (std::size_t n = 0; n < kSliceAlerts && !backlog.empty() && chars < kSliceChars; ++n) {
        torrent::PageAlert& a = backlog.front();
        arguments.push_back(std::to_string(a.category));
        arguments.push_back(quoted(a.type));
        arguments.push_back(quoted(a.message));
        arguments.push_back(os::valid_utf8(std::move(a.data)));
        chars += a.type.size() + a.message.size() + arguments.back().size();
        backlog.pop_front();
    }
    // The slice counts as in flight until the page has run it, or until it is dropped unrun;
    // then the next drain runs. The ticket keeps the component alive until then.
    ++slices_in_flight;
    std::shared_ptr<TorrentsAPI_Impl> ticket(
        this,
        [self = CefRefPtr<TorrentsAPI_Impl>(this)](TorrentsAPI_Impl*) { self->on_slice_done(); });
    CefPostTask(TID_UI, [self = CefRefPtr<TorrentsAPI_Impl>(this), arguments = std::move(arguments),
                         ticket = std::move(ticket)]() mutable {
        // The page may answer after shutdown has dropped everything else.
        self->execute_alert_calls(std::move(arguments), [held = std::move(ticket)] {});
    });
}

void TorrentsAPI_Impl::execute_alert_calls(std::vector<std::string> arguments,
                                           std::function<void()> done) {
    CEF_REQUIRE_UI_THREAD();
    CefRefPtr<CefFrame> frame = browser && !g_shutting_down ? browser->GetMainFrame() : nullptr;
    if (!frame) return;
    frame->CallEachThen(kAlertFunction, kAlertArity, std::move(arguments), std::move(done));
}

void TorrentsAPI_Impl::on_shutdown() {
    CEF_REQUIRE_UI_THREAD();
    cancel_fetch();
    // g_shutting_down is set, so session_stop would skip its drain; all that is left of it is
    // dropping the client. A background job that still uses the client holds its own
    // reference, and the session then ends with that job, before the thread is joined.
    std::shared_ptr<torrent::Client> c;
    {
        std::lock_guard lock(client_mutex);
        c = std::move(client);
    }
    // The launcher may be closing without the page (a window manager's close, SIGTERM): the
    // torrent's progress since the page's last save is kept as the page keeps it.
    if (c) c->save_resume_data_at_end(kEndSaveLimit);
}

// launcher.torrent.* through the page API machinery: calls offered to handle() as the
// dispatcher does, a background thread, a UI thread on GLib (add_url's fetch runs there), a fake
// browser whose frame records the page calls, and a real loopback download from a seeding
// session.

#include "pageapi/dispatch.h"
#include "torrent/api/torrents_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <variant>

#include "browser/cef_command_line.h"
#include "os/text.h"
#include "pageapi/bg_thread.h"
#include "pageapi/js_gen.h"
#include "pageapi/shutting_down.h"
#include "testing/fake_browser.h"
#include "testing/glib_ui_thread.h"
#include "torrent/tests/fixture.h"

namespace torrent::testing {
namespace {

using Arg = std::variant<int, bool, double, std::string>;

class TorrentsApi : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.path() / "game");
        old_cwd = fs::current_path();
        fs::current_path(dir.path() / "game");
        api = new TorrentsAPI_Impl(os::utf8_to_utf16((dir.path() / "game").string()));
        api->init(browser.get(), bg.get());
    }
    void TearDown() override {
        g_shutting_down = false;
        CefCommandLine::GetGlobalCommandLine()->Reset();
        bg->stop();
        api->on_shutdown();
        fs::current_path(old_cwd);
    }

    // Dispatches one call; returns "result|error" as launcher._end_call gets them.
    std::wstring call(const std::string& name, const std::vector<Arg>& args = {}) {
        return wait_settled(send(name, args));
    }

    // Dispatches one call without waiting for it; returns its id.
    int send(const std::string& name, const std::vector<Arg>& args = {}) {
        CefRefPtr<CefListValue> list = CefListValue::Create();
        list->SetString(0, name);
        const int id = next_id++;
        list->SetInt(1, id);
        for (std::size_t i = 0; i < args.size(); ++i) {
            const Arg& a = args[i];
            if (auto v = std::get_if<int>(&a)) list->SetInt(i + 2, *v);
            if (auto v = std::get_if<bool>(&a)) list->SetBool(i + 2, *v);
            if (auto v = std::get_if<double>(&a)) list->SetDouble(i + 2, *v);
            if (auto v = std::get_if<std::string>(&a)) list->SetString(i + 2, *v);
        }
        CefString cef_name = name;
        CefRefPtr<CompletionCallback> callback = new CompletionCallback(id, browser.get());
        ApiCall api_call{list.get(), &cef_name, callback.get()};
        EXPECT_TRUE(api->handle(api_call)) << name;
        return id;
    }

    // "result|error" of call `id` once settled; "never settled" when it is not within `timeout`.
    std::wstring wait_settled(int id,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const std::wstring head = L"launcher._end_call(" + std::to_wstring(id) + L",";
        std::wstring settled;
        const bool done = ui.run_until(
            [&] {
                for (const std::wstring& code : browser->frame().codes())
                    if (code.starts_with(head))
                        settled = code.substr(head.size(), code.size() - head.size() - 1);
                return !settled.empty();
            },
            timeout);
        if (!done) return L"never settled";
        // The error literal never holds a comma here; the result may (an object).
        settled[settled.rfind(L',')] = L'|';
        return settled;
    }

    // The page calls of alerts, in order, from the scripts the page was given: each script is
    // a slice of calls "try{launcher.torrent.on_alert(...)}catch(e){r(e);}".
    static bool is_alert_slice(const std::wstring& code) {
        return code.find(L"try{launcher.torrent.on_alert(") != std::wstring::npos;
    }
    std::vector<std::wstring> alert_calls() {
        ui.run_pending();
        std::vector<std::wstring> out;
        const std::wstring open = L"try{", close = L"}catch(e){r(e);}";
        for (const std::wstring& code : browser->frame().codes()) {
            if (!is_alert_slice(code)) continue;
            for (std::size_t at = code.find(open); at != std::wstring::npos;) {
                const std::size_t end = code.find(close, at);
                out.push_back(code.substr(at + open.size(), end - at - open.size()));
                at = code.find(open, end);
            }
        }
        return out;
    }

    // add_url to a server that never answers, after session_start; returns the add_url call's
    // id once its fetch is under way.
    int add_from_silent_server(HttpServer& http) {
        http.route("/hang.torrent", {"200 OK", "", "", true});
        EXPECT_EQ(call("torrent.session_start", {0, 0x7fffffff}), L"undefined|undefined");
        const int id = send("torrent.add_url", {http.url("/hang.torrent"), std::string("")});
        ui.run_until([] { return false; }, std::chrono::milliseconds(200));
        return id;
    }

    bool wait_for_alert(const std::wstring& type, const std::function<void()>& each_round = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::wstring& code : alert_calls())
                if (code.find(L",\"" + type + L"\",") != std::wstring::npos) return true;
            if (each_round) each_round();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    TempDir dir{"torrent"};
    fs::path old_cwd;
    // Declared before the UI thread, whose destructor runs the tasks still queued for it: an
    // alert slice ended there schedules the next drain on the (stopped) background thread.
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    std::shared_ptr<BgThread> bg = make_bg_thread("bg_thread");
    GlibUiThread ui;
    CefRefPtr<TorrentsAPI_Impl> api;
    int next_id = 0;
};

const std::wstring kNotReady = L"undefined|':system:21'";

TEST_F(TorrentsApi, CallsWithoutASessionAndInTheWrongOrder) {
    const std::vector<std::pair<std::string, std::vector<Arg>>> need_session = {
        {"torrent.session_stop", {}},
        {"torrent.pause", {true}},
        {"torrent.set_alert_mask", {1}},
        {"torrent.set_session_option", {std::string("download_rate_limit"), 1.0}},
        {"torrent.listen_on", {6881, 6889}},
        {"torrent.enable_upnp", {false}},
        {"torrent.enable_natpmp", {false}},
        {"torrent.post_status", {}},
        {"torrent.add_url", {std::string("http://127.0.0.1:1/x.torrent"), std::string("")}},
        {"torrent.add_file", {std::string("x.torrent"), std::string("")}},
        {"torrent.remove", {}},
        {"torrent.save_resume_data", {3, std::string("r.dat")}},
    };
    for (const auto& [name, args] : need_session)
        EXPECT_EQ(call(name, args), kNotReady) << name;
    EXPECT_EQ(call("torrent.get_status"), L"{}|undefined");

    EXPECT_EQ(call("torrent.session_start", {0, 1}), L"undefined|undefined");
    EXPECT_EQ(call("torrent.session_start", {0, 1}), L"undefined|\"session already started\"");
    EXPECT_EQ(call("torrent.get_status"), L"{}|undefined");
    EXPECT_EQ(call("torrent.remove"), L"undefined|\"invalid torrent handle used\"");
    EXPECT_EQ(call("torrent.set_session_option", {std::string("no_such_option"), 1.0}),
              L"undefined|\"name\"");
    EXPECT_EQ(call("torrent.set_session_option", {std::string("download_rate_limit"), 1024.9}),
              L"undefined|undefined");
    EXPECT_EQ(call("torrent.add_file", {std::string("missing.torrent"), std::string("")}),
              L"undefined|'torrent_info:system:2'");
    EXPECT_EQ(call("torrent.session_stop"), L"undefined|undefined");
    EXPECT_EQ(call("torrent.session_stop"), kNotReady);
    EXPECT_EQ(call("torrent.remove"), kNotReady);
}

TEST_F(TorrentsApi, NoTorrentsSwitchDisablesTheSession) {
    CefCommandLine::GetGlobalCommandLine()->AppendSwitch("no-torrents");
    EXPECT_EQ(call("torrent.session_start", {3, 1}), L"undefined|\"torrents are disabled\"");
    EXPECT_EQ(call("torrent.post_status"), kNotReady);
    EXPECT_EQ(call("torrent.get_status"), L"{}|undefined");
}

TEST_F(TorrentsApi, LoopbackDownloadWithAlertsResumeDataAndStop) {
    make_payload(dir.path() / "seed", "payload", {{"a.bin", 200 * 1024}, {"b/c.bin", 3000}});
    const std::vector<char> torrent_file = make_torrent(dir.path() / "seed", "payload", 16 * 1024);
    HttpServer http;
    http.route("/t.torrent", {"200 OK", "", std::string(torrent_file.begin(), torrent_file.end())});
    Seeder seeder(dir.path() / "seed", torrent_file);
    const int port = free_port();

    // The page need not wait for session_start: calls run in posting order.
    EXPECT_EQ(call("torrent.session_start", {0, 0x7fffffff}), L"undefined|undefined");
    EXPECT_EQ(call("torrent.listen_on", {port, port}), L"undefined|undefined");
    EXPECT_EQ(call("torrent.add_url", {http.url("/t.torrent"), std::string("")}),
              L"undefined|undefined");
    EXPECT_EQ(call("torrent.add_url", {http.url("/t.torrent"), std::string("")}),
              L"undefined|\"cannot add more than one torrent\"");
    ASSERT_TRUE(wait_for_alert(L"torrent_finished_alert", [&] { seeder.connect_to(port); }));
    EXPECT_EQ(read_file(dir.path() / "game/payload/a.bin"),
              read_file(dir.path() / "seed/payload/a.bin"));

    const std::wstring status = call("torrent.get_status");
    EXPECT_TRUE(status.starts_with(L"{'finished':true,")) << status;

    EXPECT_EQ(call("torrent.save_resume_data", {3, std::string("resume.dat")}),
              L"undefined|undefined");
    ASSERT_TRUE(wait_for_alert(L"save_resume_data_alert"));
    EXPECT_TRUE(fs::exists(dir.path() / "game/resume.dat"));

    // The page sees each alert as on_alert(category, type, message, data) with data an object.
    const fs::path script = dir.path() / "alerts.js";
    {
        std::ofstream js(script);
        js << "let n = 0;\n"
              "const launcher = {torrent: {on_alert(category, type, message, data) {\n"
              "  if (typeof category !== 'number' || typeof type !== 'string' || "
              "!type.endsWith('_alert') ||\n"
              "      typeof message !== 'string' || typeof data !== 'object' || data === null)\n"
              "    throw new Error('bad call ' + type);\n"
              "  n++;\n"
              "}}};\n";
        for (const std::wstring& code : alert_calls())
            js << os::utf16_to_utf8(code) << ";\n";
        js << "if (n === 0) throw new Error('no alerts');\n";
    }
    EXPECT_EQ(std::system(("node " + script.string()).c_str()), 0);

    EXPECT_EQ(call("torrent.remove"), L"undefined|undefined");
    EXPECT_EQ(
        call("torrent.add_file", {(dir.path() / "missing.torrent").string(), std::string("")}),
        L"undefined|'torrent_info:system:2'");

    // Alerts still queued reach the page before session_stop settles, none after it.
    EXPECT_EQ(call("torrent.post_status"), L"undefined|undefined");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(call("torrent.session_stop"), L"undefined|undefined");
    const std::vector<std::wstring> codes = browser->frame().codes();
    std::size_t stop_at = 0, last_alert = 0, last_update = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (is_alert_slice(codes[i])) last_alert = i;
        if (codes[i].find(L",\"state_update_alert\",") != std::wstring::npos) last_update = i;
        if (codes[i].starts_with(L"launcher._end_call(" + std::to_wstring(next_id - 1) + L","))
            stop_at = i;
    }
    EXPECT_LT(last_alert, stop_at);
    EXPECT_GT(last_update, 0u);
    EXPECT_LT(last_update, stop_at);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ui.run_pending();
    EXPECT_EQ(browser->frame().codes().size(), codes.size());
}

// However densely a download raises alerts, the engine's thread wakes the background thread at
// most once per drain delay: the drain waits out the delay, and the engine wakes only when its
// queue turns non-empty, so two wakes are never closer than the delay.
TEST_F(TorrentsApi, BusyDownloadWakesTheBackgroundThreadOncePerDrainDelay) {
    // Forwards to the real worker; notes the time of each job posted by a thread other than the
    // test's and the worker's: the engine's wakes.
    struct CountingBgThread final : BgThread {
        BgThread& inner;
        std::thread::id test_thread = std::this_thread::get_id(), worker;
        std::mutex mutex;
        std::vector<std::chrono::steady_clock::time_point> wakes;
        explicit CountingBgThread(BgThread& in) : inner(in) {}
        void post(std::function<void()> job) override {
            note();
            inner.post(std::move(job));
        }
        void post_after(std::chrono::milliseconds delay, std::function<void()> job) override {
            note();
            inner.post_after(delay, std::move(job));
        }
        void stop() override { inner.stop(); }
        bool currently_on() const override { return inner.currently_on(); }
        void note() {
            const std::thread::id self = std::this_thread::get_id();
            if (self == test_thread || self == worker) return;
            std::lock_guard lock(mutex);
            wakes.push_back(std::chrono::steady_clock::now());
        }
    } counting(*bg);
    std::promise<std::thread::id> worker;
    bg->post([&] { worker.set_value(std::this_thread::get_id()); });
    counting.worker = worker.get_future().get();
    api->init(browser.get(), &counting);

    make_payload(dir.path() / "seed", "payload", {{"a.bin", 4 << 20}});
    const std::vector<char> torrent_file = make_torrent(dir.path() / "seed", "payload", 16 * 1024);
    write_file(dir.path() / "t.torrent", std::string(torrent_file.begin(), torrent_file.end()));
    Seeder seeder(dir.path() / "seed", torrent_file);
    const int port = free_port();
    EXPECT_EQ(call("torrent.session_start", {0, 0x7fffffff}), L"undefined|undefined");
    EXPECT_EQ(call("torrent.listen_on", {port, port}), L"undefined|undefined");
    EXPECT_EQ(call("torrent.add_file", {(dir.path() / "t.torrent").string(), std::string("")}),
              L"undefined|undefined");
    ASSERT_TRUE(wait_for_alert(L"torrent_finished_alert", [&] { seeder.connect_to(port); }));
    EXPECT_EQ(call("torrent.session_stop"), L"undefined|undefined");
    api->init(browser.get(), bg.get());

    EXPECT_GT(alert_calls().size(), 2000u);
    std::lock_guard lock(counting.mutex);
    ASSERT_GE(counting.wakes.size(), 2u);
    auto closest = std::chrono::steady_clock::duration::max();
    for (std::size_t i = 1; i < counting.wakes.size(); ++i)
        closest = std::min(closest, counting.wakes[i] - counting.wakes[i - 1]);
    EXPECT_GE(closest, torrent::kAlertDrainDelay)
        << counting.wakes.size() << " wakes, the closest two "
        << std::chrono::duration_cast<std::chrono::microseconds>(closest).count() << " us apart";
}

TEST_F(TorrentsApi, NothingRunsInThePageOnceShutdownBegins) {
    EXPECT_EQ(call("torrent.session_start", {0, 0x7fffffff}), L"undefined|undefined");
    EXPECT_EQ(call("torrent.post_status"), L"undefined|undefined");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // alert tasks now wait for the UI
    const std::size_t before = browser->frame().codes().size();
    g_shutting_down = true;
    ui.run_pending();
    EXPECT_EQ(browser->frame().codes().size(), before);
    api->on_shutdown();
    EXPECT_EQ(call("torrent.get_status"), L"never settled");
}

// add_url's fetch leaves the background thread free: other calls and alerts go on while it
// waits for a server that never answers, and stopping the session ends it at once.
TEST_F(TorrentsApi, AddUrlWaitsForItsFetchWithoutHoldingOtherCalls) {
    HttpServer http;
    const int add = add_from_silent_server(http);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call("torrent.post_status"), L"undefined|undefined");
    EXPECT_EQ(call("torrent.get_status"), L"{}|undefined");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(wait_for_alert(L"state_update_alert"));
    EXPECT_EQ(call("torrent.add_file", {std::string("x.torrent"), std::string("")}),
              L"undefined|\"cannot add more than one torrent\"");
    EXPECT_EQ(call("torrent.add_url", {http.url("/hang.torrent"), std::string("")}),
              L"undefined|\"cannot add more than one torrent\"");
    EXPECT_EQ(wait_settled(add, std::chrono::milliseconds(100)), L"never settled");

    // The session ends; so does the fetch, and the call rejects as aborted.
    EXPECT_EQ(call("torrent.session_stop"), L"undefined|undefined");
    EXPECT_EQ(wait_settled(add, std::chrono::seconds(2)), L"undefined|'add_torrent:system:995'");

    // A new session adds at once.
    EXPECT_EQ(call("torrent.session_start", {0, 1}), L"undefined|undefined");
    EXPECT_EQ(call("torrent.add_file", {std::string("missing.torrent"), std::string("")}),
              L"undefined|'torrent_info:system:2'");
}

TEST_F(TorrentsApi, AddUrlFailuresKeepTheirTexts) {
    HttpServer http;
    http.route("/bad.torrent", {"200 OK", "", "this is no torrent"});
    EXPECT_EQ(call("torrent.session_start", {0, 1}), L"undefined|undefined");
    const std::string refused = "http://127.0.0.1:" + std::to_string(free_port()) + "/x.torrent";
    const std::vector<std::pair<std::string, std::wstring>> cases = {
        {http.url("/missing.torrent"), L"undefined|'add_torrent:http:404'"},
        {refused, L"undefined|'add_torrent:system:10061'"},
        {"ftp://127.0.0.1/x.torrent", L"undefined|'add_torrent:libtorrent:24'"},
    };
    if (in_network_namespace()) {
        EXPECT_EQ(call("torrent.add_url",
                       {std::string("http://-no-such-host-/x.torrent"), std::string("")}),
                  L"undefined|'add_torrent:system:11001'");
    }
    for (const auto& [url, text] : cases)
        EXPECT_EQ(call("torrent.add_url", {url, std::string("")}), text) << url;
    const std::wstring bad = call("torrent.add_url", {http.url("/bad.torrent"), std::string("")});
    EXPECT_TRUE(bad.starts_with(L"undefined|'add_torrent:")) << bad;
    EXPECT_EQ(call("torrent.get_status"), L"{}|undefined");
}

// A .torrent behind redirects, and at an address with a space and non-ASCII letters.
TEST_F(TorrentsApi, AddUrlFollowsRedirectsAndEncodesTheAddress) {
    make_payload(dir.path() / "seed", "payload", {{"a.bin", 1000}});
    const std::vector<char> torrent_file = make_torrent(dir.path() / "seed", "payload", 16 * 1024);
    HttpServer http;
    const std::string encoded =
        "/%D0%B8%D0%B3%D1%80%D0%B0%20%D0%BF%D1%80%D0%BE%D0%B1%D0%B5%D0%BB.torrent";
    http.route(encoded, {"200 OK", "", std::string(torrent_file.begin(), torrent_file.end())});
    http.route("/moved", {"301 Moved Permanently", "Location: /moved-again\r\n", ""});
    http.route("/moved-again", {"302 Found", "Location: " + http.url(encoded) + "\r\n", ""});
    EXPECT_EQ(call("torrent.session_start", {0, 1}), L"undefined|undefined");
    EXPECT_EQ(call("torrent.add_url",
                   {http.url("/\xd0\xb8\xd0\xb3\xd1\x80\xd0\xb0 "
                             "\xd0\xbf\xd1\x80\xd0\xbe\xd0\xb1\xd0\xb5\xd0\xbb.torrent"),
                    std::string("")}),
              L"undefined|undefined");
    EXPECT_EQ(call("torrent.remove"), L"undefined|undefined");
    EXPECT_EQ(call("torrent.add_url", {http.url("/moved"), std::string("")}),
              L"undefined|undefined");
    const std::wstring status = call("torrent.get_status");
    EXPECT_NE(status, L"{}|undefined") << status;
}

// Shutdown cancels a fetch under way: the background thread is free to stop at once and the
// call is never settled.
TEST_F(TorrentsApi, ShutdownDuringAFetchStopsAtOnce) {
    HttpServer http;
    const int add = add_from_silent_server(http);
    const auto start = std::chrono::steady_clock::now();
    g_shutting_down = true;
    api->on_shutdown();
    bg->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    ui.run_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(wait_settled(add, std::chrono::milliseconds(100)), L"never settled");
}

TEST(TorrentsPageScript, DefaultHandlerAndDeprecatedAdd) {
    TempDir dir("torrent");
    const fs::path section = dir.path() / "torrent_section.js";
    {
        std::ostringstream out;
        JsGenVisitor visitor{out};
        TorrentsAPI_Impl::write_js(visitor);
        EXPECT_TRUE(out.str().starts_with("\n    // --- torrents ---\n"))
            << out.str().substr(0, 40);
        std::ofstream(section) << out.str();
    }
    EXPECT_EQ(
        std::system(
            ("node " KELVOR_TORRENT_TESTS_DIR "/page_script_test.js " + section.string()).c_str()),
        0);
}

}  // namespace
}  // namespace torrent::testing

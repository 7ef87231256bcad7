// The .torrent fetch of add_url through the launcher's URL requests, on a UI thread of GLib
// as in the launcher, against loopback servers (inside the tests' network namespace).

#include "torrent/api/torrent_fetch.h"

#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "testing/glib_ui_thread.h"
#include "torrent/tests/fixture.h"

extern char** environ;

namespace torrent::testing {
namespace {

struct Outcome {
    boost::system::error_code error;
    std::string body;
};

class Fetch : public ::testing::Test {
protected:
    std::optional<Outcome> run(const std::string& url, const FetchLimits& limits = {},
                               std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        std::optional<Outcome> outcome;
        TorrentFetch::start(
            url,
            [&](const boost::system::error_code& error, std::vector<char> body) {
                outcome = Outcome{error, std::string(body.begin(), body.end())};
            },
            limits);
        ui.run_until([&] { return outcome.has_value(); }, wait);
        return outcome;
    }

    GlibUiThread ui;
};

// "category:code" as the page's text carries it after "add_torrent:"; "ok" for success.
std::string text_of(const Outcome& o) {
    if (!o.error) return "ok";
    return std::string(o.error.category().name()) + ":" + std::to_string(o.error.value());
}

TEST_F(Fetch, OutcomesCarryTheTextsPagesKnow) {
    HttpServer http;
    http.route("/ok", {"200 OK", "", "abc"});
    http.route("/big", {"200 OK", "", std::string(2000, 'x')});
    http.route("/hang", {"200 OK", "", "", true});
    http.route("/to-ftp", {"302 Found", "Location: ftp://127.0.0.1/x.torrent\r\n", ""});
    // Five redirects lead from /r5 to /ok (a relative one among them); one more is too many.
    for (int i = 1; i <= 6; ++i)
        http.route(
            "/r" + std::to_string(i),
            {"301 Moved Permanently",
             "Location: " + (i == 3 ? "r2" : http.url("/r" + std::to_string(i - 1))) + "\r\n", ""});
    http.route("/r0", {"200 OK", "", "after redirects"});
    http.route("/cut", {"200 OK", "", "d8:announce", false, 5000});
    http.route("/cut-chunk", {"200 OK", "", "4\r\nd8:a\r\n10\r\nnnounce", false, -1, true});
    http.route("/%D0%B8%D0%B3%D1%80%D0%B0%20%D0%BF%D1%80%D0%BE%D0%B1%D0%B5%D0%BB.torrent",
               {"200 OK", "", "encoded"});

    struct Case {
        std::string url;
        std::string text;
        std::string body;
        std::size_t max_body = 1000;
    };
    const std::string refused = "http://127.0.0.1:" + std::to_string(free_port()) + "/x";
    const std::vector<Case> cases = {
        {http.url("/ok"), "ok", "abc"},
        {http.url("/big"), "system:223", ""},
        {http.url("/big"), "ok", std::string(2000, 'x'), 2000},
        {http.url("/hang"), "system:1460", ""},
        {http.url("/missing"), "http:404", ""},
        {http.url("/to-ftp"), "http:302", ""},
        {http.url("/r5"), "ok", "after redirects"},
        {http.url("/r6"), "http:301", ""},
        {http.url("/\xd0\xb8\xd0\xb3\xd1\x80\xd0\xb0 "
                  "\xd0\xbf\xd1\x80\xd0\xbe\xd0\xb1\xd0\xb5\xd0\xbb.torrent"),
         "ok", "encoded"},
        {refused, "system:10061", ""},
        {http.url("/cut"), "net:-354", ""},        // closed before its Content-Length
        {http.url("/cut-chunk"), "net:-354", ""},  // closed inside a chunk
    };
    for (const Case& c : cases) {
        FetchLimits limits;
        limits.max_body = c.max_body;
        limits.timeout_ms = 500;
        const auto start = std::chrono::steady_clock::now();
        const std::optional<Outcome> o = run(c.url, limits);
        ASSERT_TRUE(o) << c.url << ": never ended";
        EXPECT_EQ(text_of(*o), c.text) << c.url;
        EXPECT_EQ(o->body, c.body) << c.url;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.url;
    }
}

// A name the resolver refuses without asking anyone. (Whether a lookup with no name server to
// reach ends as "try again" or "not found" depends on the resolver's per-family lookups, so the
// other Winsock codes are checked on the mapping itself, in the URL requests' tests.)
TEST_F(Fetch, FailedNameLookupGivesAWinsockCode) {
    if (!in_network_namespace()) GTEST_SKIP() << "no network namespace";
    const std::optional<Outcome> o = run("http://-no-such-host-/x.torrent");
    ASSERT_TRUE(o);
    EXPECT_EQ(text_of(*o), "system:11001");
}

// Resident memory once freed heap is given back (the test's own server thread allocates too).
long resident_kib() {
    ::malloc_trim(0);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A page that retries a failing fetch once a second: each failed fetch lets its body go when
// it ends (not when its deadline passes), and an answer other than 200 is not read on.
TEST_F(Fetch, FailedFetchesKeepNoBody) {
    HttpServer http;
    http.route("/big", {"200 OK", "", std::string(12 << 20, 'x')});
    http.route("/missing-big", {"404 Not Found", "", std::string(12 << 20, 'y')});
    FetchLimits limits;
    limits.max_body = 8 << 20;
    const long before = resident_kib();
    for (int i = 0; i < 4; ++i) {
        for (const char* path : {"/big", "/missing-big"}) {
            const std::optional<Outcome> o = run(http.url(path), limits);
            ASSERT_TRUE(o) << path;
            EXPECT_EQ(text_of(*o), std::string(path) == "/big" ? "system:223" : "http:404");
        }
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer keeps freed memory for its own checks.)
    EXPECT_LT(resident_kib() - before, 48 * 1024) << "KiB kept after 8 failed fetches";
#else
    (void)before;
#endif
}

TEST_F(Fetch, CancelEndsAtOnceWithOperationAborted) {
    HttpServer http;
    http.route("/hang", {"200 OK", "", "", true});
    std::optional<Outcome> outcome;
    CefRefPtr<TorrentFetch> fetch = TorrentFetch::start(
        http.url("/hang"), [&](const boost::system::error_code& error, std::vector<char>) {
            outcome = Outcome{error, {}};
        });
    ui.run_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(outcome);
    const auto start = std::chrono::steady_clock::now();
    fetch->cancel();
    EXPECT_FALSE(outcome);  // never from inside cancel
    ASSERT_TRUE(ui.run_until([&] { return outcome.has_value(); }, std::chrono::seconds(2)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(text_of(*outcome), "system:995");
    fetch->cancel();  // after the end: nothing
}

TEST(FetchUrlCheck, OnlyHttpAndHttpsAddressesWithAHost) {
    for (const std::string url : {"http://127.0.0.1/x", "HTTPS://example.test:8443/a?b#c",
                                  "http://[::1]:80/", "http://host"})
        EXPECT_FALSE(check_fetch_url(url)) << url;
    for (const std::string url : {"ftp://127.0.0.1/x.torrent", "file:///etc/passwd", "http://",
                                  "http:///x", "http://127.0.0.1:99999/x", "http://127.0.0.1:0/x",
                                  "http://user@127.0.0.1/x", "http://[::1/x", "x.torrent"}) {
        const boost::system::error_code ec = check_fetch_url(url);
        EXPECT_EQ(std::string(ec.category().name()) + ":" + std::to_string(ec.value()),
                  "libtorrent:24")
            << url;
    }
}

// The .torrent comes over HTTPS only from a server whose certificate the system trusts for
// that host name.
TEST_F(Fetch, HttpsFromAnUntrustedServerIsRefused) {
    TempDir dir("torrent");
    const std::string key = (dir.path() / "key.pem").string(),
                      cert = (dir.path() / "cert.pem").string();
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                           "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                           key + " -out " + cert + " >/dev/null 2>&1")
                              .c_str()),
              0);
    const int port = free_port();
    const std::string server =
        "import http.server, ssl\n"
        "s = http.server.HTTPServer(('127.0.0.1', " +
        std::to_string(port) +
        "), http.server.SimpleHTTPRequestHandler)\n"
        "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "c.load_cert_chain('" +
        cert + "', '" + key +
        "')\n"
        "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
        "s.timeout = 10\n"
        "s.handle_request()\n";
    pid_t pid = 0;
    std::string py = "python3", flag = "-c", code = server;
    char* argv[] = {py.data(), flag.data(), code.data(), nullptr};
    ASSERT_EQ(posix_spawnp(&pid, "python3", nullptr, nullptr, argv, environ), 0);
    std::optional<Outcome> o;
    for (int i = 0; i < 100; ++i) {  // until the server listens
        o = run("https://127.0.0.1:" + std::to_string(port) + "/");
        if (!o || text_of(*o) != "system:10061") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(o);
    EXPECT_EQ(text_of(*o), "net:-2");
    EXPECT_EQ(o->body, "");
}

}  // namespace
}  // namespace torrent::testing

// Loopback download of a prepared payload, in one run:
//   bare - an engine session with its own disk I/O, alerts popped and dropped (with only the
//          status category, and with every category);
//   ours - torrent::Client with the move-aside disk I/O, every alert category on, each
//          alert drained on a worker thread and turned into its page call text;
// and the alert path alone: state updates from the engine to page call texts.
//   bench_torrent PAYLOAD_ROOT NAME WORK_DIR
// PAYLOAD_ROOT/NAME is the payload; WORK_DIR receives the .torrent and the downloads.
// Run it inside a network namespace of its own (bench/run-torrent.sh does).

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>

#include "pageapi/js_literal.h"
#include "os/text.h"
#include "torrent/client.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Settings both sides share: loopback, TCP only (uTP on loopback measures the
// receive buffers, not the download), no discovery.
lt::settings_pack common_settings(const std::string& listen) {
    lt::settings_pack p;
    p.set_str(lt::settings_pack::listen_interfaces, listen);
    p.set_bool(lt::settings_pack::enable_dht, false);
    p.set_bool(lt::settings_pack::enable_lsd, false);
    p.set_bool(lt::settings_pack::enable_upnp, false);
    p.set_bool(lt::settings_pack::enable_natpmp, false);
    p.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    p.set_bool(lt::settings_pack::enable_incoming_utp, false);
    p.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    p.set_int(lt::settings_pack::min_reconnect_time, 1);
    return p;
}

std::vector<char> torrent_file(const fs::path& root, const std::string& name, const fs::path& work) {
    const fs::path cached = work / (name + ".torrent");
    if (fs::exists(cached)) {
        std::ifstream in(cached, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    lt::file_storage files;
    lt::add_files(files, (root / name).string());
    lt::create_torrent t(files, 1 << 20, lt::create_torrent::v1_only);
    lt::set_piece_hashes(t, root.string());
    std::vector<char> out;
    lt::bencode(std::back_inserter(out), t.generate());
    std::ofstream(cached, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
    return out;
}

struct Seeder {
    lt::session session;
    lt::torrent_handle handle;
    Seeder(const fs::path& root, const std::vector<char>& bytes) : session(common_settings("127.0.0.1:0")) {
        lt::add_torrent_params p;
        p.ti = std::make_shared<lt::torrent_info>(lt::span<const char>(bytes), lt::from_span);
        p.save_path = root.string();
        p.flags |= lt::torrent_flags::seed_mode;
        p.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
        handle = session.add_torrent(std::move(p));
    }
    void connect(int port) {
        handle.connect_peer({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    }
};

int free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double bare_download(const fs::path& root, const std::vector<char>& bytes, const fs::path& dest,
                     std::int64_t size, int mask) {
    Seeder seeder(root, bytes);
    lt::settings_pack p = common_settings("127.0.0.1:0");
    p.set_int(lt::settings_pack::alert_mask, mask);
    lt::session s(std::move(p));
    lt::add_torrent_params a;
    a.ti = std::make_shared<lt::torrent_info>(lt::span<const char>(bytes), lt::from_span);
    a.save_path = dest.string();
    const Clock::time_point start = Clock::now();
    lt::torrent_handle h = s.add_torrent(std::move(a));
    for (;;) {
        seeder.connect(s.listen_port());
        s.wait_for_alert(std::chrono::milliseconds(500));
        std::vector<lt::alert*> alerts;
        s.pop_alerts(&alerts);
        for (lt::alert* al : alerts)
            if (lt::alert_cast<lt::torrent_finished_alert>(al)) {
                const double t = seconds_since(start);
                std::printf("bare %08x  %7.2f s  %7.1f MB/s\n", mask, t, static_cast<double>(size) / t / 1e6);
                return t;
            }
    }
}

// The page API's delivery without the browser: wake -> drain on a worker -> call texts.
struct Delivery {
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
    std::uint64_t alerts = 0, bytes = 0, dropped = 0;
    bool finished = false;

    void wake() {
        std::lock_guard lock(mutex);
        woken = true;
        cv.notify_one();
    }
    void drain(torrent::Client& c) {
        c.poll_alerts([this](int category, std::string type, std::string message, std::string data) {
            const std::wstring code = make_js_call("launcher.torrent.on_alert", category, utf8_to_utf16(type),
                                                   utf8_to_utf16(message), JsLiteral{utf8_to_utf16(data)});
            ++alerts;
            bytes += code.size();
            if (type == "torrent_finished_alert") finished = true;
            if (type == "alerts_dropped_alert") ++dropped;
        });
    }
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::milliseconds(200), [this] { return woken; });
        woken = false;
    }
};

double our_download(const fs::path& root, const std::vector<char>& bytes, const fs::path& dest,
                    const fs::path& torrent_path, std::int64_t size, int mask) {
    Seeder seeder(root, bytes);
    const fs::path old = fs::current_path();
    fs::current_path(dest);
    double t = 0;
    {
        std::shared_ptr<torrent::Client> c = torrent::make_client(L"", 0, mask);
        Delivery d;
        c->set_alert_callback([&d] { d.wake(); });
        const int port = free_port();
        c->listen_on(port, port);
        c->set_session_option("enable_outgoing_utp", 0);
        c->set_session_option("enable_incoming_utp", 0);
        c->set_session_option("allow_multiple_connections_per_ip", 1);
        const Clock::time_point start = Clock::now();
        c->add_file(torrent_path.string(), L"");
        std::thread connector([&] {
            for (int i = 0; i < 100 && !d.finished; ++i) {
                seeder.connect(port);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        });
        while (!d.finished) {
            d.wait();
            d.drain(*c);
        }
        t = seconds_since(start);
        connector.join();
        std::printf("ours %08x  %7.2f s  %7.1f MB/s  %llu alerts (%.0f/s), %.1f MB of call text, %llu dropped\n",
                    mask, t, static_cast<double>(size) / t / 1e6, static_cast<unsigned long long>(d.alerts),
                    static_cast<double>(d.alerts) / t, static_cast<double>(d.bytes) * 2 / 1e6,
                    static_cast<unsigned long long>(d.dropped));
        c->stop();
    }
    fs::current_path(old);
    return t;
}

void alert_path(int count) {
    std::shared_ptr<torrent::Client> c = torrent::make_client(L"", 0, 0x7fffffff);
    Delivery d;
    c->set_alert_callback([&d] { d.wake(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    d.drain(*c);
    d.alerts = 0;
    const Clock::time_point start = Clock::now();
    std::thread producer([&] {
        for (int i = 0; i < count; ++i) c->post_status();
    });
    while (d.alerts < static_cast<std::uint64_t>(count)) {
        d.wait();
        d.drain(*c);
    }
    producer.join();
    const double t = seconds_since(start);
    std::printf("alert path  %d state updates to call texts in %.2f s: %.0f alerts/s\n", count, t, count / t);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PAYLOAD_ROOT NAME WORK_DIR\n", argv[0]);
        return 2;
    }
    const fs::path root = fs::absolute(argv[1]), work = fs::absolute(argv[3]);
    const std::string name = argv[2];
    fs::create_directories(work);
    const std::vector<char> bytes = torrent_file(root, name, work);
    const lt::torrent_info info(lt::span<const char>(bytes), lt::from_span);
    const std::int64_t size = info.total_size();
    std::printf("payload %s: %d files, %.1f MiB\n", name.c_str(), info.num_files(),
                static_cast<double>(size) / (1 << 20));

    // Every category a page can ask for (the engine's log categories included), and the
    // categories the page's mask had before the engine grew its log categories.
    constexpr int kAll = 0x7fffffff, kNoLogs = 0x1fff, kStatus = 0x40;
    double bare = 0, bare_all = 0, all = 0, no_logs = 0;
    for (int round = 0; round < 3; ++round) {
        for (int which = 0; which < 4; ++which) {
            const fs::path dest = work / "dest";
            fs::remove_all(dest);
            fs::create_directories(dest);
            const fs::path t = work / (name + ".torrent");
            if (which == 0) bare += bare_download(root, bytes, dest, size, kStatus);
            if (which == 1) bare_all += bare_download(root, bytes, dest, size, kAll);
            if (which == 2) all += our_download(root, bytes, dest, t, size, kAll);
            if (which == 3) no_logs += our_download(root, bytes, dest, t, size, kNoLogs);
            fs::remove_all(dest);
        }
    }
    std::printf("ours/bare throughput, mean of 3: %.0f%% (ours %08x vs bare %08x), %.0f%% (ours %08x vs bare %08x), "
                "%.0f%% (ours %08x vs bare %08x)\n",
                100.0 * bare / all, kAll, kStatus, 100.0 * bare_all / all, kAll, kAll, 100.0 * bare / no_logs,
                kNoLogs, kStatus);
    alert_path(200000);
    return 0;
}

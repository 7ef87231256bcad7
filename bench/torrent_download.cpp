// Loopback download of a prepared payload from a seeder in a child process, in
// interleaved rounds of these kinds:
//   bare-mmap    an engine session with its default (memory-mapped) disk I/O, status alerts
//                only, popped and dropped;
//   bare-pread   the same with no file memory-mapped (pread/pwrite on its disk threads);
//   bare         the same on the engine's POSIX disk I/O (plain reads and writes on its network
//                thread), which our client uses;
//   bare-all     the POSIX session with every alert category, popped and dropped;
//   ours-all     torrent::Client (move-aside disk I/O) with every alert category, each alert
//                drained on this thread and turned into its page call text;
//   ours-narrow  the same with the categories a page had before the engine's log categories;
//   ours-pop     (not run by default) ours-all without the page call texts: the client's poll
//                and object texts only;
//   page-all     the real launcher on a virtual X server, a page taking every alert category
//                and asking get_status every 100 ms (peak memory: the launcher's and its page
//                process's);
//   page-narrow  the same with the error category only;
//   before-all, before-narrow  (not run by default) the page kinds with another launcher
//                (KELVOR_LAUNCHER_BEFORE), to compare two builds in the same rounds;
// then the alert path alone: state updates from the engine to page call texts.
// Each download prints its time, speed and the process's peak resident memory (the seeder's
// is not counted: it runs in its own process); our kinds also the CPU time the draining thread
// spends in poll_alerts and the texts, per alert.
//   bench_torrent PAYLOAD_ROOT NAME WORK_DIR [ROUNDS [KINDS]]
// KINDS is a comma-separated list of the kinds above (all by default). PAYLOAD_ROOT/NAME is
// the payload; WORK_DIR receives the .torrent and the downloads. Run it inside a network
// namespace of its own (bench/run-torrent.sh does).

#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>

#include "os/text.h"
#include "pageapi/js_literal.h"
#include "torrent/api/alert_text.h"
#include "torrent/client.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Every category a page can ask for (the engine's log categories included), the categories
// a page's mask had before the engine grew its log categories, and status changes alone.
constexpr int kAll = 0x7fffffff, kNoLogs = 0x1fff, kStatus = 0x40, kErrors = 0x1;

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

void apply_bench_settings(lt::settings_pack& p) {
    // KELVOR_BENCH_SET="NAME=VALUE,...": integer or bool engine settings for the bare kinds.
    std::istringstream extra(std::getenv("KELVOR_BENCH_SET") ? std::getenv("KELVOR_BENCH_SET")
                                                             : "");
    for (std::string pair; std::getline(extra, pair, ',');) {
        const std::size_t eq = pair.find('=');
        const int name = eq == std::string::npos ? -1 : lt::setting_by_name(pair.substr(0, eq));
        if (name < 0) throw std::runtime_error("setting " + pair);
        const int value = std::atoi(pair.c_str() + eq + 1);
        if ((name & lt::settings_pack::type_mask) == lt::settings_pack::bool_type_base)
            p.set_bool(name, value != 0);
        else
            p.set_int(name, value);
    }
}

std::vector<char> torrent_file(const fs::path& root, const std::string& name,
                               const fs::path& work) {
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
    std::ofstream(cached, std::ios::binary)
        .write(out.data(), static_cast<std::streamsize>(out.size()));
    return out;
}

// The seeding session runs in a child process, forked before this process starts any thread.
// It checks its files once (so no download pays for the seeder's piece checks), says so with
// one byte, and then keeps connecting to the last port written into its pipe (0 ends it).
class SeederProcess {
public:
    SeederProcess(const fs::path& root, const std::vector<char>& bytes) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[1]);
            run(root, bytes, fds[0]);
            ::_exit(0);
        }
        ::close(fds[0]);
        pipe_ = fds[1];
        char ready = 0;
        if (::read(pipe_, &ready, 1) != 1) throw std::runtime_error("seeder did not start");
    }
    ~SeederProcess() {
        connect_to(0);
        ::close(pipe_);
        ::waitpid(pid_, nullptr, 0);
    }
    void connect_to(int port) {
        if (::write(pipe_, &port, sizeof port) != sizeof port) std::perror("seeder pipe");
    }

private:
    static void run(const fs::path& root, const std::vector<char>& bytes, int pipe) {
        lt::session_params sp(common_settings("127.0.0.1:0"));
        sp.disk_io_constructor = lt::posix_disk_io_constructor;
        lt::session session(std::move(sp));
        lt::add_torrent_params p;
        p.ti = std::make_shared<lt::torrent_info>(lt::span<const char>(bytes), lt::from_span);
        p.save_path = root.string();
        p.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
        lt::torrent_handle h = session.add_torrent(std::move(p));
        while (h.status().state != lt::torrent_status::seeding)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (::write(pipe, "r", 1) != 1) return;
        int port = -1;
        for (;;) {
            pollfd pf{pipe, POLLIN, 0};
            if (::poll(&pf, 1, 300) > 0) {
                if (::read(pipe, &port, sizeof port) != sizeof port || port == 0) return;
            }
            if (port > 0)
                h.connect_peer({boost::asio::ip::make_address("127.0.0.1"),
                                static_cast<unsigned short>(port)});
        }
    }

    pid_t pid_ = -1;
    int pipe_ = -1;
};

int free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Peak resident memory since the last reset, in MiB.
// Freed heap of earlier downloads is given back first, so that it does not count.
void reset_peak_rss() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}
double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
}

struct Result {
    double seconds = 0;
    std::uint64_t alerts = 0, dropped = 0, wakes = 0;
    double worst_status_ms = -1;  // the slowest get_status during the download, when asked
    double timer_late_ms = -1;    // page kinds: how late the page's 50 ms timer fired at worst
    double launcher_mib = -1, web_mib = -1;  // page kinds: peak resident memory
    double drain_cpu = -1;  // our kinds: CPU seconds of the thread in poll_alerts and its handler
};

enum class Disk { posix, mmap, pread };

double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

Result bare_download(SeederProcess& seeder, const std::vector<char>& bytes, const fs::path& dest,
                     int mask, Disk disk) {
    lt::settings_pack p = common_settings("127.0.0.1:0");
    p.set_int(lt::settings_pack::alert_mask, mask);
    p.set_int(lt::settings_pack::alert_queue_size, 1 << 22);  // as the client's: nothing dropped
    apply_bench_settings(p);
    if (disk == Disk::pread)
        p.set_int(lt::settings_pack::mmap_file_size_cutoff, std::numeric_limits<int>::max());
    lt::session_params sp(std::move(p));
    if (disk == Disk::posix) sp.disk_io_constructor = lt::posix_disk_io_constructor;
    lt::session s(std::move(sp));
    lt::add_torrent_params a;
    a.ti = std::make_shared<lt::torrent_info>(lt::span<const char>(bytes), lt::from_span);
    a.save_path = dest.string();
    Result r;
    const Clock::time_point start = Clock::now();
    lt::torrent_handle h = s.add_torrent(std::move(a));
    seeder.connect_to(s.listen_port());
    for (;;) {
        // Batches as the page API takes them: kAlertDrainDelay after the first alert.
        if (s.wait_for_alert(std::chrono::milliseconds(500)))
            std::this_thread::sleep_for(torrent::kAlertDrainDelay);
        std::vector<lt::alert*> alerts;
        s.pop_alerts(&alerts);
        r.alerts += alerts.size();
        for (lt::alert* al : alerts) {
            if (lt::alert_cast<lt::alerts_dropped_alert>(al)) ++r.dropped;
            if (lt::alert_cast<lt::torrent_finished_alert>(al)) {
                r.seconds = seconds_since(start);
                return r;
            }
        }
    }
}

// The page API's delivery without the browser: wake -> drain on this thread -> call texts.
struct Delivery {
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
    std::uint64_t alerts = 0, bytes = 0, dropped = 0, wakes = 0;
    bool finished = false;

    void wake() {
        std::lock_guard lock(mutex);
        ++wakes;
        woken = true;
        cv.notify_one();
    }
    bool call_text = true;  // false: the client's texts only, no page call text
    double cpu = 0;         // spent in drain()

    void drain(torrent::Client& c) {
        const double started = thread_cpu_seconds();
        torrent::PageAlertWriter page;
        c.poll_alerts([this, &page](torrent::AlertView&& view) {
            torrent::PageAlert a = page(std::move(view));
            if (call_text) {
                const std::wstring code = make_js_call(
                    "launcher.torrent.on_alert", a.category, os::utf8_to_utf16(a.type),
                    os::utf8_to_utf16(a.message), JsLiteral{os::utf8_to_utf16(a.data)});
                bytes += code.size();
            }
            ++alerts;
            if (a.type == "torrent_finished_alert") finished = true;
            if (a.type == "alerts_dropped_alert") ++dropped;
        });
        cpu += thread_cpu_seconds() - started;
    }
    // As the page API does, the drain runs torrent::kAlertDrainDelay after the wake.
    void wait() {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::milliseconds(200), [this] { return woken; })) return;
        woken = false;
        lock.unlock();
        std::this_thread::sleep_for(torrent::kAlertDrainDelay);
    }
};

Result our_download(SeederProcess& seeder, const fs::path& dest, const fs::path& torrent_path,
                    int mask, bool call_text = true) {
    const fs::path old = fs::current_path();
    fs::current_path(dest);
    Result r;
    {
        std::shared_ptr<torrent::Client> c = torrent::make_client(L"", 0, mask);
        Delivery d;
        d.call_text = call_text;
        c->set_alert_callback([&d] { d.wake(); });
        const int port = free_port();
        c->listen_on(port, port);
        c->set_session_option("enable_outgoing_utp", 0);
        c->set_session_option("enable_incoming_utp", 0);
        c->set_session_option("allow_multiple_connections_per_ip", 1);
        const Clock::time_point start = Clock::now();
        c->add_file(torrent_path.string(), L"");
        seeder.connect_to(port);
        Clock::time_point asked = start;
        r.worst_status_ms = 0;
        while (!d.finished) {
            d.wait();
            d.drain(*c);
            // As a page asks, every 100 ms, on the thread that drains.
            if (Clock::now() - asked >= std::chrono::milliseconds(100)) {
                asked = Clock::now();
                torrent::status_text(c->get_status());
                r.worst_status_ms = std::max(r.worst_status_ms, seconds_since(asked) * 1000);
            }
        }
        r.seconds = seconds_since(start);
        r.alerts = d.alerts;
        r.dropped = d.dropped;
        r.wakes = d.wakes;
        r.drain_cpu = d.cpu;
        c->stop();
    }
    fs::current_path(old);
    return r;
}

// The real launcher on a virtual X server, downloading through launcher.torrent.* from a page
// (bench/torrent_page.py): every alert goes to the page, which asks get_status every 100 ms.
// Needs KELVOR_LAUNCHER and KELVOR_TORRENT_PAGE (bench/run-torrent.sh sets them).
Result page_download(SeederProcess& seeder, const fs::path& torrent_path, int mask,
                     const char* launcher = "KELVOR_LAUNCHER") {
    const char* exe = std::getenv(launcher);
    const char* script = std::getenv("KELVOR_TORRENT_PAGE");
    if (!exe || !script)
        throw std::runtime_error(std::string(launcher) + " and KELVOR_TORRENT_PAGE");
    const int port = free_port();
    seeder.connect_to(port);
    const std::string command = std::string("python3 ") + script + " " + exe + " " +
                                torrent_path.string() + " " + std::to_string(port) + " " +
                                std::to_string(mask);
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) throw std::runtime_error("popen");
    Result r;
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
        unsigned long long alerts = 0;
        if (std::sscanf(line, "RESULT %lf %lf %llu %lf %lf %lf", &r.seconds, &r.worst_status_ms,
                        &alerts, &r.timer_late_ms, &r.launcher_mib, &r.web_mib) == 6)
            r.alerts = alerts;
    }
    ::pclose(out);
    if (r.seconds <= 0) throw std::runtime_error("the launcher's download gave no result");
    return r;
}

void alert_path(int count) {
    std::shared_ptr<torrent::Client> c = torrent::make_client(L"", 0, kAll);
    Delivery d;
    c->set_alert_callback([&d] { d.wake(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    d.drain(*c);
    d.alerts = 0;
    d.cpu = 0;
    const Clock::time_point start = Clock::now();
    std::thread producer([&] {
        for (int i = 0; i < count; ++i)
            c->post_status();
    });
    while (d.alerts < static_cast<std::uint64_t>(count)) {
        d.wait();
        d.drain(*c);
    }
    producer.join();
    const double t = seconds_since(start);
    std::printf(
        "alert path  %d state updates to call texts in %.2f s: %.0f alerts/s, drain CPU "
        "%.0f ns/alert\n",
        count, t, count / t, d.cpu * 1e9 / count);
}

struct Kind {
    const char* name;
    std::function<Result(const fs::path& dest)> run;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: %s PAYLOAD_ROOT NAME WORK_DIR [ROUNDS [KINDS]]\n", argv[0]);
        return 2;
    }
    const fs::path root = fs::absolute(argv[1]), work = fs::absolute(argv[3]);
    const std::string name = argv[2];
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    const std::string wanted = argc > 5 ? std::string(",") + argv[5] + "," : "";
    fs::create_directories(work);
    const std::vector<char> bytes = torrent_file(root, name, work);
    const fs::path torrent_path = work / (name + ".torrent");
    const lt::torrent_info info(lt::span<const char>(bytes), lt::from_span);
    const double size = static_cast<double>(info.total_size());
    std::printf("payload %s: %d files, %.1f MiB, %d rounds\n", name.c_str(), info.num_files(),
                size / (1 << 20), rounds);
    std::fflush(stdout);

    SeederProcess seeder(root, bytes);  // before any thread of this process
    const std::vector<Kind> all_kinds = {
        {"bare-mmap",
         [&](const fs::path& d) { return bare_download(seeder, bytes, d, kStatus, Disk::mmap); }},
        {"bare-pread",
         [&](const fs::path& d) { return bare_download(seeder, bytes, d, kStatus, Disk::pread); }},
        {"bare",
         [&](const fs::path& d) { return bare_download(seeder, bytes, d, kStatus, Disk::posix); }},
        {"bare-all",
         [&](const fs::path& d) { return bare_download(seeder, bytes, d, kAll, Disk::posix); }},
        {"ours-all",
         [&](const fs::path& d) { return our_download(seeder, d, torrent_path, kAll); }},
        {"ours-narrow",
         [&](const fs::path& d) { return our_download(seeder, d, torrent_path, kNoLogs); }},
        {"ours-pop",
         [&](const fs::path& d) { return our_download(seeder, d, torrent_path, kAll, false); }},
        {"page-all", [&](const fs::path&) { return page_download(seeder, torrent_path, kAll); }},
        {"page-narrow",
         [&](const fs::path&) { return page_download(seeder, torrent_path, kErrors); }},
        {"before-all",
         [&](const fs::path&) {
             return page_download(seeder, torrent_path, kAll, "KELVOR_LAUNCHER_BEFORE");
         }},
        {"before-narrow",
         [&](const fs::path&) {
             return page_download(seeder, torrent_path, kErrors, "KELVOR_LAUNCHER_BEFORE");
         }},
    };
    std::vector<Kind> kinds;
    for (const Kind& k : all_kinds) {
        const bool named = wanted.find(std::string(",") + k.name + ",") != std::string::npos;
        const bool optional =
            std::string(k.name) == "ours-pop" || std::string(k.name).rfind("before-", 0) == 0;
        if (named || (wanted.empty() && !optional)) kinds.push_back(k);
    }

    std::map<std::string, std::vector<double>> speeds;
    for (int round = 0; round < rounds; ++round) {
        for (const Kind& k : kinds) {
            const fs::path dest = work / "dest";
            fs::remove_all(dest);
            fs::create_directories(dest);
            reset_peak_rss();
            const Result r = k.run(dest);
            const double mbps = size / r.seconds / 1e6;
            speeds[k.name].push_back(mbps);
            std::printf(
                "round %d  %-11s %7.2f s  %7.1f MB/s  peak RSS %6.0f MiB  %8llu alerts, %llu "
                "dropped, "
                "%llu wakes",
                round + 1, k.name, r.seconds, mbps,
                r.launcher_mib >= 0 ? r.launcher_mib : peak_rss_mib(),
                static_cast<unsigned long long>(r.alerts),
                static_cast<unsigned long long>(r.dropped),
                static_cast<unsigned long long>(r.wakes));
            if (r.worst_status_ms >= 0)
                std::printf(", get_status worst %.0f ms", r.worst_status_ms);
            if (r.timer_late_ms >= 0) std::printf(", page timer late %.0f ms", r.timer_late_ms);
            if (r.web_mib >= 0) std::printf(", web process peak %.0f MiB", r.web_mib);
            if (r.drain_cpu >= 0)
                std::printf(
                    ", drain CPU %.2f s (%.0f ns/alert)", r.drain_cpu,
                    r.drain_cpu * 1e9 / static_cast<double>(std::max<std::uint64_t>(r.alerts, 1)));
            std::printf("\n");
            std::fflush(stdout);
            fs::remove_all(dest);
        }
    }
    std::printf("speed, MB/s: median (min..max)\n");
    for (const Kind& k : kinds) {
        const std::vector<double>& v = speeds[k.name];
        std::printf("  %-11s %7.1f (%.1f..%.1f)\n", k.name, median(v),
                    *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    }
    // Ratios within each round, so a slow spell of the machine touches both sides alike.
    const auto ratio = [&](const char* ours, const char* bare) {
        if (!speeds.count(ours) || !speeds.count(bare)) return;
        std::vector<double> r;
        std::ostringstream each;
        for (std::size_t i = 0; i < speeds[ours].size(); ++i) {
            r.push_back(100 * speeds[ours][i] / speeds[bare][i]);
            each << (i ? " " : "") << static_cast<int>(r.back() + 0.5);
        }
        std::printf("  %-11s / %-9s %5.1f%% median, per round: %s\n", ours, bare, median(r),
                    each.str().c_str());
    };
    std::printf("ours / bare, per round:\n");
    ratio("ours-all", "bare");
    ratio("ours-all", "bare-all");
    ratio("ours-narrow", "bare");
    ratio("ours-all", "bare-mmap");
    ratio("ours-pop", "bare");
    ratio("page-all", "bare");
    ratio("page-narrow", "bare");
    ratio("page-narrow", "bare-mmap");
    ratio("before-all", "bare");
    ratio("before-narrow", "bare");
    if (wanted.empty() || wanted.find(",alert-path,") != std::string::npos) alert_path(200000);
    return 0;
}

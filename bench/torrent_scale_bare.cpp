// The bare references of bench/scale_bench.py's torrent section: one game torrent downloaded,
// resumed and checked again from scratch, each phase a session of its own, timed from before the
// session is made until the torrent seeds (as the page times session_start to seeding).
//   bench_torrent_scale_bare ROOT MASK KIND [NAME=VALUE ...]
// ROOT holds t.torrent and receives the game; the seeder is found through the torrent's tracker.
// KIND picks what stands behind the session:
//   mmap    the engine's default disk I/O (a pool of disk threads; large files memory-mapped);
//   posix   the engine's POSIX disk I/O (plain reads and writes on the network thread);
//   wrap    the launcher's disk I/O (its wrapper over the POSIX one), alerts popped and dropped;
//   client  torrent::make_client, its alerts drained into their texts as the page API does;
// the settings are the launcher's session's, plus what the bench page sets; NAME=VALUE pairs
// (integer or bool engine settings) are applied last, to both engine kinds and the wrapper.
// Prints one line of JSON: seconds per phase, alerts, peak resident MiB and peak file-backed MiB.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/write_resume_data.hpp>

#include "torrent/api/alert_text.h"
#include "torrent/client.h"
#include "torrent/move_aside_disk_io.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double status_mib(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024;
    return 0;
}

// The kernel keeps no peak of file-backed memory; this samples it.
class FilePeak {
public:
    FilePeak()
        : thread_([this] {
              while (!stop_) {
                  const double now = status_mib("RssFile");
                  if (now > peak_) peak_ = now;
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~FilePeak() {
        stop_ = true;
        thread_.join();
    }
    double peak() const { return peak_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<double> peak_{0};
    std::thread thread_;
};

std::vector<char> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Phase {
    double seconds = 0;
    double from_add = 0;  // the part after the torrent was added
    std::size_t alerts = 0;
};

bool seeding(const lt::alert* a) {
    if (lt::alert_cast<lt::torrent_finished_alert>(a)) return true;
    const auto* s = lt::alert_cast<lt::state_changed_alert>(a);
    return s && s->state == lt::torrent_status::seeding;
}

// The launcher's session settings (torrent/client_impl.cpp) with the bench page's options.
lt::settings_pack launcher_settings(int mask, const std::vector<std::string>& extra) {
    lt::settings_pack p;
    p.set_str(lt::settings_pack::peer_fingerprint, lt::generate_fingerprint("DD", 0, 18, 0, 0));
    p.set_str(lt::settings_pack::listen_interfaces, "0.0.0.0:0");
    p.set_bool(lt::settings_pack::enable_upnp, false);
    p.set_bool(lt::settings_pack::enable_natpmp, false);
    p.set_bool(lt::settings_pack::enable_lsd, false);
    p.set_bool(lt::settings_pack::enable_dht, false);
    p.set_int(lt::settings_pack::alert_mask, mask);
    p.set_int(lt::settings_pack::alert_queue_size, 1 << 22);
    p.set_int(lt::settings_pack::min_reconnect_time, 1);
    p.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    p.set_int(lt::settings_pack::optimistic_disk_retry, 5);
    p.set_int(lt::settings_pack::connections_limit, 200);
    p.set_int(lt::settings_pack::recv_socket_buffer_size, 1 << 20);
    p.set_int(lt::settings_pack::send_socket_buffer_size, 1 << 20);
    for (const std::string& pair : extra) {
        const std::size_t eq = pair.find('=');
        const int name = lt::setting_by_name(pair.substr(0, eq));
        if (eq == std::string::npos || name < 0) throw std::runtime_error("setting " + pair);
        const int value = std::atoi(pair.c_str() + eq + 1);
        if ((name & lt::settings_pack::type_mask) == lt::settings_pack::bool_type_base)
            p.set_bool(name, value != 0);
        else
            p.set_int(name, value);
    }
    return p;
}

// One phase on a bare engine session; `resume` in: the record to start from (empty: none),
// out: the record saved once it seeds.
Phase engine_phase(const std::string& kind, const fs::path& root, const std::vector<char>& torrent,
                   int mask, const std::vector<std::string>& extra, std::vector<char>& resume) {
    Phase out;
    const Clock::time_point start = Clock::now();
    lt::session_params sp(launcher_settings(mask, extra));
    if (kind == "posix") sp.disk_io_constructor = lt::posix_disk_io_constructor;
    if (kind == "wrap") sp.disk_io_constructor = torrent::move_aside_disk_io_constructor();
    lt::session s(std::move(sp));
    lt::add_torrent_params a =
        resume.empty() ? lt::add_torrent_params() : lt::read_resume_data(resume);
    a.ti = std::make_shared<lt::torrent_info>(lt::span<const char>(torrent), lt::from_span);
    a.save_path = root.string();
    const Clock::time_point added = Clock::now();
    lt::torrent_handle h = s.add_torrent(std::move(a));
    std::vector<lt::alert*> alerts;
    for (bool done = false; !done;) {
        s.wait_for_alert(std::chrono::milliseconds(500));
        std::this_thread::sleep_for(torrent::kAlertDrainDelay);
        s.pop_alerts(&alerts);
        out.alerts += alerts.size();
        for (const lt::alert* al : alerts)
            done = done || seeding(al);
    }
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    out.from_add = std::chrono::duration<double>(Clock::now() - added).count();
    h.save_resume_data(lt::torrent_handle::save_info_dict | lt::torrent_handle::flush_disk_cache);
    for (const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
         Clock::now() < deadline;) {
        s.wait_for_alert(std::chrono::milliseconds(100));
        s.pop_alerts(&alerts);
        for (const lt::alert* al : alerts)
            if (const auto* saved = lt::alert_cast<lt::save_resume_data_alert>(al)) {
                resume = lt::write_resume_data_buf(saved->params);
                return out;
            }
    }
    throw std::runtime_error("no resume data");
}

// One phase through the launcher's client: the page API's wake, drain delay and texts.
Phase client_phase(const fs::path& root, int mask, bool with_resume) {
    Phase out;
    const fs::path old = fs::current_path();
    fs::current_path(root);
    const Clock::time_point start = Clock::now();
    {
        std::shared_ptr<torrent::Client> c = torrent::make_client(root.wstring(), 1, mask);
        std::atomic<bool> woken{false};
        c->set_alert_callback([&woken] { woken = true; });
        c->set_session_option("connections_limit", 200);
        c->set_session_option("recv_socket_buffer_size", 1 << 20);
        c->set_session_option("send_socket_buffer_size", 1 << 20);
        const Clock::time_point added = Clock::now();
        c->add_file("t.torrent", with_resume ? L"t.resume" : L"");
        bool done = false, saved = false;
        torrent::PageAlertWriter page;
        const auto drain = [&] {
            c->poll_alerts([&](torrent::AlertView&& view) {
                const torrent::PageAlert a = page(std::move(view));
                const std::string& type = a.type;
                const std::string& data = a.data;
                ++out.alerts;
                if (type == "torrent_finished_alert" ||
                    (type == "state_changed_alert" &&
                     data.find("\"seeding\"") != std::string::npos))
                    done = true;
                if (type == "save_resume_data_alert" || type == "save_resume_data_failed_alert")
                    saved = true;
            });
        };
        while (!done) {
            while (!woken.exchange(false))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(torrent::kAlertDrainDelay);
            drain();
        }
        out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        out.from_add = std::chrono::duration<double>(Clock::now() - added).count();
        c->save_resume_data(3, L"t.resume");
        for (const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
             !saved && Clock::now() < deadline;) {
            std::this_thread::sleep_for(torrent::kAlertDrainDelay);
            drain();
        }
        c->stop();
        drain();
    }
    fs::current_path(old);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ROOT MASK KIND [NAME=VALUE ...]\n", argv[0]);
        return 2;
    }
    const fs::path root = fs::absolute(argv[1]);
    const int mask = static_cast<int>(std::strtol(argv[2], nullptr, 0));
    const std::string kind = argv[3];
    const std::vector<std::string> extra(argv + 4, argv + argc);
    const std::vector<char> torrent = read_all(root / "t.torrent");
    FilePeak file_peak;
    std::vector<char> resume;
    std::string json = "{";
    for (const char* phase : {"download", "resume", "recheck"}) {
        const bool recheck = std::string(phase) == "recheck";
        Phase p;
        if (kind == "client") {
            if (recheck) fs::remove(root / "t.resume");
            p = client_phase(root, mask, !recheck);
        } else {
            if (recheck) resume.clear();
            p = engine_phase(kind, root, torrent, mask, extra, resume);
        }
        json += "\"" + std::string(phase) + "\": {\"seconds\": " + std::to_string(p.seconds) +
                ", \"from_add\": " + std::to_string(p.from_add) +
                ", \"alerts\": " + std::to_string(p.alerts) + "}, ";
    }
    json += "\"peak\": " + std::to_string(status_mib("VmHWM")) +
            ", \"peak_file\": " + std::to_string(file_peak.peak()) + "}";
    std::printf("%s\n", json.c_str());
    return 0;
}

#include "torrent/tests/fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include "os/paths.h"

namespace torrent::testing {

void make_payload(const fs::path& root, const std::string& name,
                  const std::vector<PayloadFile>& files, unsigned seed) {
    std::mt19937 gen(seed);
    for (const PayloadFile& f : files) {
        const fs::path p = root / name / f.name;
        fs::create_directories(p.parent_path());
        std::string bytes(f.size, '\0');
        for (char& c : bytes)
            c = static_cast<char>(gen());
        write_file(p, bytes);
        if (f.executable)
            fs::permissions(p, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    }
}

std::vector<char> make_torrent(const fs::path& root, const std::string& name, int piece_size,
                               const std::string& tracker) {
    lt::file_storage fs;
    lt::add_files(fs, (root / name).string());
    lt::create_torrent t(fs, piece_size, lt::create_torrent::v1_only);
    if (!tracker.empty()) t.add_tracker(tracker);
    lt::set_piece_hashes(t, root.string());
    std::vector<char> out;
    lt::bencode(std::back_inserter(out), t.generate());
    return out;
}

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

struct Seeder::Handle {
    lt::torrent_handle h;
};

Seeder::Seeder(const fs::path& root, const std::vector<char>& torrent_file) {
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_str(lt::settings_pack::outgoing_interfaces, "127.0.0.1");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    pack.set_int(lt::settings_pack::min_reconnect_time, 1);
    pack.set_int(lt::settings_pack::alert_mask, 0);
    // Plain reads keep the seeder's file pages out of this process's resident memory.
    lt::session_params params(std::move(pack));
    params.disk_io_constructor = lt::posix_disk_io_constructor;
    session_ = std::make_unique<lt::session>(std::move(params));
    lt::add_torrent_params p;
    p.ti = std::make_shared<lt::torrent_info>(lt::span<const char>(torrent_file), lt::from_span);
    p.save_path = root.string();
    p.flags |= lt::torrent_flags::seed_mode;
    p.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    handle_ = std::make_unique<Handle>(Handle{session_->add_torrent(std::move(p))});
}

Seeder::~Seeder() = default;

int Seeder::port() const { return session_->listen_port(); }

std::string Seeder::tracker_reply() const {
    const int p = port();
    const char peer[6] = {127, 0, 0, 1, static_cast<char>(p >> 8), static_cast<char>(p & 0xff)};
    return "d8:intervali1800e5:peers6:" + std::string(peer, 6) + "e";
}

void Seeder::connect_to(int port) {
    handle_->h.connect_peer(
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
}

void Seeder::limit_upload(int bytes_per_second) {
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::upload_rate_limit, bytes_per_second);
    session_->apply_settings(std::move(pack));
    lt::ip_filter every_address;
    every_address.add_rule(boost::asio::ip::make_address("0.0.0.0"),
                           boost::asio::ip::make_address("255.255.255.255"),
                           1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id));
    session_->set_peer_class_filter(every_address);
}

HttpServer::HttpServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 16) != 0)
        throw std::runtime_error("http server");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
    for (int fd : hung_)
        ::close(fd);
}

void HttpServer::route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpServer::serve() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A client that stops reading a long body must not hold the server for good.
        const timeval send_limit{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        const auto sp1 = request.find(' ');
        const auto sp2 = request.find(' ', sp1 + 1);
        const std::string path =
            sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
        Route r{"404 Not Found", "", "not here", false};
        {
            std::lock_guard lock(mutex_);
            // A tracker's announce carries a query; its route is the path alone.
            auto it = routes_.find(path);
            if (it == routes_.end()) it = routes_.find(path.substr(0, path.find('?')));
            if (it != routes_.end()) r = it->second;
        }
        if (r.hang) {
            hung_.push_back(fd);
            continue;
        }
        const std::string length =
            r.chunked ? "Transfer-Encoding: chunked"
                      : "Content-Length: " +
                            std::to_string(r.content_length >= 0
                                               ? static_cast<std::size_t>(r.content_length)
                                               : r.body.size());
        const std::string head = "HTTP/1.1 " + r.status_line + "\r\n" + length + "\r\n" +
                                 r.extra_headers + "Connection: close\r\n\r\n";
        const std::string all = head + r.body;
        std::size_t done = 0;
        while (done < all.size()) {
            const ssize_t n = ::send(fd, all.data() + done, all.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
}

AlertLog::AlertLog(Client& client) : client_(client) {
    client_.set_alert_callback([this] {
        ++wakes_;
        std::lock_guard lock(mutex_);
        woken_ = true;
        cv_.notify_one();
    });
}

AlertLog::~AlertLog() { client_.set_alert_callback({}); }

void AlertLog::poll() {
    PageAlertWriter page;
    client_.poll_alerts([this, &page](AlertView&& a) { alerts_.push_back(page(std::move(a))); });
}

bool AlertLog::wait_for(const std::function<bool(const std::vector<Alert>&)>& done,
                        std::chrono::milliseconds timeout,
                        const std::function<void()>& each_round) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        poll();
        if (done(alerts_)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (each_round) each_round();
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return woken_; });
        woken_ = false;
    }
}

bool AlertLog::wait_for_type(const std::string& type, std::chrono::milliseconds timeout,
                             const std::function<void()>& each_round) {
    return wait_for(
        [&](const std::vector<Alert>& all) {
            for (const Alert& a : all)
                if (a.type == type) return true;
            return false;
        },
        timeout, each_round);
}

std::size_t AlertLog::count(const std::string& type) const {
    std::size_t n = 0;
    for (const Alert& a : alerts_)
        n += a.type == type;
    return n;
}

}  // namespace torrent::testing

// Loopback fixtures for torrent tests: payloads, .torrent files, a seeding
// engine session and a small HTTP server. Temporary folders and whole-file
// helpers come from testing/temp_dir.h.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"
#include "torrent/api/alert_text.h"
#include "torrent/client.h"

#include <libtorrent/fwd.hpp>

namespace torrent::testing {

namespace fs = std::filesystem;

// Moves the process into a network namespace of its own with only the loopback interface up
// (netns.cpp). Must run while the process has one thread: the torrent tests' main calls it
// first. False, with a note on standard error, when the system does not allow it.
bool enter_network_namespace();
// True once enter_network_namespace() succeeded.
bool in_network_namespace();

// A tmpfs of `bytes` mounted on the folder `dir` while the object lives, seen by this process
// alone (it runs in a mount namespace of its own once enter_network_namespace() succeeded).
class SmallDisk {
public:
    SmallDisk(const fs::path& dir, std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path dir_;
    bool mounted_ = false;
};

struct PayloadFile {
    std::string name;  // relative to the payload's root folder
    std::size_t size;
    bool executable = false;  // made 0755, so the torrent marks it executable
};

// Writes the files under root/<name>/ with bytes derived from `seed`.
void make_payload(const fs::path& root, const std::string& name,
                  const std::vector<PayloadFile>& files, unsigned seed = 1);
// The bencoded .torrent of root/<name>, announcing to `tracker` when one is given.
std::vector<char> make_torrent(const fs::path& root, const std::string& name,
                               int piece_size = 64 * 1024, const std::string& tracker = {});
// An unused TCP port on 127.0.0.1.
int free_port();

// A second engine session that seeds root/<name> on 127.0.0.1.
class Seeder {
public:
    Seeder(const fs::path& root, const std::vector<char>& torrent_file);
    ~Seeder();
    // Asks the seeder to connect to a peer listening on 127.0.0.1:port.
    void connect_to(int port);
    // Limits what it sends, to peers on this machine too (they are exempt by default).
    void limit_upload(int bytes_per_second);
    // Its listen port on 127.0.0.1, and a tracker's answer naming it as the one peer.
    int port() const;
    std::string tracker_reply() const;

private:
    std::unique_ptr<lt::session> session_;
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// An HTTP/1.1 server on 127.0.0.1 answering from a table of canned responses;
// unknown paths get 404. A route with `hang` accepts and never answers.
class HttpServer {
public:
    struct Route {
        std::string status_line = "200 OK";
        std::string extra_headers;
        std::string body;
        bool hang = false;
        long content_length = -1;  // announced instead of the body's size when set
        bool chunked = false;      // "Transfer-Encoding: chunked", the body framed by the test
    };
    HttpServer();
    ~HttpServer();
    void route(const std::string& path, Route r);
    std::string url(const std::string& path) const;
    int port() const { return port_; }

private:
    void serve();
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<int> hung_;
    std::thread thread_;
};

using Alert = PageAlert;

// Collects a client's alerts: the wake callback only signals, the test thread
// polls (as the page API's drain job does).
class AlertLog {
public:
    explicit AlertLog(Client& client);
    ~AlertLog();
    // Polls until `done` holds for the alerts so far or the time runs out.
    bool wait_for(const std::function<bool(const std::vector<Alert>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30),
                  const std::function<void()>& each_round = {});
    bool wait_for_type(const std::string& type,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30),
                       const std::function<void()>& each_round = {});
    void poll();
    int wakes() const { return wakes_.load(); }
    const std::vector<Alert>& alerts() const { return alerts_; }
    std::size_t count(const std::string& type) const;

private:
    Client& client_;
    std::atomic<int> wakes_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
    std::vector<Alert> alerts_;
};

}  // namespace torrent::testing

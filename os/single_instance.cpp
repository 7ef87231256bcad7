#include "os/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace os {

namespace {

// How long the listener waits for a connected peer's request byte, and then for the rest of its
// message (its startup id and the end of the connection).
constexpr int kRequestTimeoutMs = 2000;
constexpr int kStartupIdTimeoutMs = 200;

struct Address {
    sockaddr_un addr{};
    socklen_t length = 0;
    std::string path;  // empty for an abstract name
};

bool private_runtime_dir(const char* dir) {
    struct stat st {};
    return dir && dir[0] == '/' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

bool make_address(const std::string& name, Address& out) {
    out = Address{};
    out.addr.sun_family = AF_UNIX;
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    std::string text;
    if (private_runtime_dir(runtime_dir)) text = std::string(runtime_dir) + "/" + name + ".sock";
    // A socket's path must fit its address; a runtime folder too deep for it gets the abstract
    // name, as every start of the same user in it does, so one instance still runs.
    if (!text.empty() && text.size() < sizeof(out.addr.sun_path)) {
        out.path = text;
    } else {
        text = std::string(1, '\0') + name + "." + std::to_string(getuid());
    }
    if (text.size() >= sizeof(out.addr.sun_path)) return false;
    std::memcpy(out.addr.sun_path, text.data(), text.size());
    out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() +
                                        (out.path.empty() ? 0 : 1));
    return true;
}

bool same_user(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == getuid();
}

int connect_to(const Address& address) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool is_stale(const Address& address) {
    int probe = connect_to(address);
    if (probe >= 0) {
        close(probe);
        return false;
    }
    return errno == ECONNREFUSED;
}

bool valid_startup_id(const std::string& id) {
    if (id.empty() || id.size() > kMaxStartupIdLength) return false;
    for (char c : id) {
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

// What follows the request byte, up to the peer's end of the connection; empty when it is not a
// valid startup id or does not end in time.
std::string read_startup_id(int peer) {
    std::string id;
    char buffer[kMaxStartupIdLength + 1];
    for (;;) {
        pollfd wait = {peer, POLLIN, 0};
        if (poll(&wait, 1, kStartupIdTimeoutMs) != 1) return {};
        ssize_t got = recv(peer, buffer, sizeof buffer, 0);
        if (got < 0) return {};
        if (got == 0) break;
        id.append(buffer, static_cast<std::size_t>(got));
        if (id.size() > kMaxStartupIdLength) return {};
    }
    return valid_startup_id(id) ? id : std::string();
}

}  // namespace

bool signal_running_instance(const std::string& name, InstanceRequest request,
                             const std::string& startup_id) {
    Address address;
    if (!make_address(name, address)) return false;
    int fd = connect_to(address);
    if (fd < 0) return false;
    bool ours = same_user(fd);
    if (ours) {
        // One send: a running instance of an older build reads the byte alone and closes.
        std::string message(1, static_cast<char>(request));
        if (valid_startup_id(startup_id)) message += startup_id;
        ours = send(fd, message.data(), message.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(message.size());
    }
    close(fd);
    return ours;
}

bool InstanceListener::start(const std::string& name, InstanceRequestHandler on_request) {
    if (socket_ >= 0) return false;
    Address address;
    if (!make_address(name, address)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    auto bind_name = [&] {
        return bind(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.length) == 0;
    };
    bool bound = bind_name();
    if (!bound && errno == EADDRINUSE && !address.path.empty() && is_stale(address)) {
        // A socket file nobody answers is left over from an instance that did not end cleanly.
        unlink(address.path.c_str());
        bound = bind_name();
    }
    if (!bound || listen(fd, 8) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
        close(fd);
        return false;
    }
    socket_ = fd;
    path_ = address.path;
    on_request_ = std::move(on_request);
    thread_ = std::thread([this] { run(); });
    return true;
}

void InstanceListener::stop() {
    if (socket_ < 0) return;
    char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    if (thread_.joinable()) thread_.join();
    close(socket_);
    socket_ = -1;
    close(wake_[0]);
    close(wake_[1]);
    wake_[0] = wake_[1] = -1;
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
}

void InstanceListener::run() {
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int peer = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) continue;
        char byte = 0;
        pollfd wait = {peer, POLLIN, 0};
        bool request = same_user(peer) && poll(&wait, 1, kRequestTimeoutMs) == 1 &&
                       recv(peer, &byte, 1, 0) == 1;
        const std::string startup_id = request ? read_startup_id(peer) : std::string();
        close(peer);
        if (!request) continue;
        if (byte == static_cast<char>(InstanceRequest::quick_run)) {
            on_request_(InstanceRequest::quick_run, startup_id);
        } else if (byte == static_cast<char>(InstanceRequest::bring_forward)) {
            on_request_(InstanceRequest::bring_forward, startup_id);
        }
    }
}

}  // namespace os

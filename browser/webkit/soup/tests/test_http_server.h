// Test helpers: the local HTTP server of http_server.py, and running the GLib main context.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "testing/glib_tsan_suppressions.h"
#include "testing/glib_ui_thread.h"

extern char** environ;

extern "C" const char* __tsan_default_suppressions() { return KELVOR_GLIB_TSAN_SUPPRESSIONS; }

namespace testing_http {

// The body the server sends for size N: "0123456789abcdef" repeated, cut to N bytes.
inline std::string body_of(std::size_t size) {
    std::string s;
    while (s.size() < size)
        s += "0123456789abcdef";
    s.resize(size);
    return s;
}

// http_server.py, next to this file.
inline std::string server_script() {
    const std::string here = __FILE__;
    return here.substr(0, here.rfind('/') + 1) + "http_server.py";
}

// Starts python3 SCRIPT [ROOT] and reads the port it prints. Killed when destroyed.
class HttpServer {
public:
    explicit HttpServer(const std::string& root = {}, const std::string& script = server_script()) {
        // stdout: the port; stdin: held open by this process only, so the server ends with it.
        int fds[2], life[2];
        if (::pipe2(fds, O_CLOEXEC) != 0 || ::pipe2(life, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        life_ = life[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, life[0], 0);
        std::string python = "python3";
        char* argv[] = {python.data(), const_cast<char*>(script.c_str()),
                        root.empty() ? nullptr : const_cast<char*>(root.c_str()), nullptr};
        const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        ::close(life[0]);
        if (rc != 0) throw std::runtime_error("cannot start python3");
        FILE* out = ::fdopen(fds[0], "r");
        if (!out || std::fscanf(out, "%d", &port_) != 1) throw std::runtime_error("no port");
        std::fclose(out);
    }
    ~HttpServer() {
        ::close(life_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int life_ = -1;
};

// A TCP port on 127.0.0.1 that nothing listens on (bound, then closed).
inline int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Runs the default main context until done() or the time is up; returns done().
inline bool run_until(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return run_main_context_until(done, limit);
}

}  // namespace testing_http

#include "os/termination_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace os {

namespace {

// Written by the signal handler, read by the thread; -1 while nothing is caught.
std::atomic<int> g_signal_pipe{-1};

void on_signal(int signum) {
    // A second signal gets the default action.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGINT, &dfl, nullptr);
    sigaction(SIGTERM, &dfl, nullptr);
    const int fd = g_signal_pipe.load();
    const char byte = static_cast<char>(signum);
    if (fd >= 0) { [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1); }
}

void set_action(void (*action)(int)) {
    struct sigaction sa = {};
    sa.sa_handler = action;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

bool TerminationSignals::start(std::function<void()> handler) {
    if (thread_.joinable() || ::pipe2(wake_, O_CLOEXEC) != 0) return false;
    g_signal_pipe.store(wake_[1]);
    thread_ = std::thread([fd = wake_[0], handler = std::move(handler)] {
        char byte = 0;
        ssize_t n;
        do {
            n = ::read(fd, &byte, 1);
        } while (n < 0 && errno == EINTR);
        // 0: stop() closed the pipe; a signal number otherwise.
        if (n == 1 && byte != 0) handler();
    });
    set_action(on_signal);
    return true;
}

void TerminationSignals::stop() {
    if (!thread_.joinable()) return;
    set_action(SIG_DFL);
    g_signal_pipe.store(-1);
    const char zero = 0;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &zero, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    wake_[0] = wake_[1] = -1;
}

}  // namespace os

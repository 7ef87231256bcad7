// One running launcher per user, and requests from a second start to the running one.
//
// The running instance listens on a local socket named after the main window's class: the file
// NAME.sock in $XDG_RUNTIME_DIR (a folder only its user can enter), or, without that folder, the
// abstract socket "NAME.UID". A second start connects and sends one byte, its request, followed by
// the desktop's startup notification id when it has one, then closes. Both ends check the other's
// credentials: only a peer of the same user counts.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace os {

enum class InstanceRequest : char {
    bring_forward = 'A',
    quick_run = 'Q',
};

// The longest startup notification id passed on; a longer one, or one with other than printable
// ASCII, is dropped.
constexpr std::size_t kMaxStartupIdLength = 256;

// Second start: sends `request` and `startup_id` (may be empty) to a running instance of this
// user. False when none runs.
bool signal_running_instance(const std::string& name, InstanceRequest request,
                             const std::string& startup_id = {});

using InstanceRequestHandler = std::function<void(InstanceRequest, const std::string& startup_id)>;

class InstanceListener {
public:
    InstanceListener() = default;
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;
    ~InstanceListener() { stop(); }

    // Takes the name and starts the listener thread, which calls `on_request` for every request
    // of a peer of the same user, with its startup id (empty when none came or it was not
    // valid). False when the name is taken (another instance listens) or the socket cannot be
    // made.
    bool start(const std::string& name, InstanceRequestHandler on_request);
    // Gives the name up and joins the listener thread; a later start finds no running instance.
    void stop();

private:
    void run();

    int socket_ = -1;
    int wake_[2] = {-1, -1};  // written by stop() to end the thread's poll
    std::string path_;        // the socket file to remove, when not abstract
    InstanceRequestHandler on_request_;
    std::thread thread_;
};

}  // namespace os

// One running launcher per user, and requests from a second start to the running one.
//
// The running instance listens on a local socket named after the main window's class: the file
// NAME.sock in $XDG_RUNTIME_DIR (a folder only its user can enter), or, without that folder, the
// abstract socket "NAME.UID". A second start connects and sends one byte, its request. Both ends
// check the other's credentials: only a peer of the same user counts.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace os {

enum class InstanceRequest : char {
    bring_forward = 'A',
    quick_run = 'Q',
};

// Second start: sends `request` to a running instance of this user. False when none runs.
bool signal_running_instance(const std::string& name, InstanceRequest request);

class InstanceListener {
public:
    InstanceListener() = default;
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;
    ~InstanceListener() { stop(); }

    // Takes the name and starts the listener thread, which calls `on_request` for every request
    // of a peer of the same user. False when the name is taken (another instance listens) or
    // the socket cannot be made.
    bool start(const std::string& name, std::function<void(InstanceRequest)> on_request);
    // Gives the name up and joins the listener thread; a later start finds no running instance.
    void stop();

private:
    void run();

    int socket_ = -1;
    int wake_[2] = {-1, -1};  // written by stop() to end the thread's poll
    std::string path_;        // the socket file to remove, when not abstract
    std::function<void(InstanceRequest)> on_request_;
    std::thread thread_;
};

}  // namespace os

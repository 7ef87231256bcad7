// Ending the program its usual way on SIGINT and SIGTERM.
#pragma once

#include <functional>
#include <thread>

namespace os {

// SIGINT and SIGTERM, caught while started: the first one runs `handler` on a thread of its own
// (not in the signal handler), so the program can end the way it always does; a second one
// ends the program at once, as if nothing were caught.
class TerminationSignals {
public:
    TerminationSignals() = default;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;
    ~TerminationSignals() { stop(); }

    bool start(std::function<void()> handler);
    // Restores the default actions and ends the thread.
    void stop();

private:
    std::thread thread_;
    int wake_[2] = {-1, -1};
};

}  // namespace os

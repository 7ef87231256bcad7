// The browser process's one worker thread ("bg_thread").
//
// Jobs run one at a time in posting order: every async page call and the torrent alert drain.
// A job must not let an exception escape (it would end the process).
#pragma once

#include <cassert>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

class BgThread {
public:
    // Queues a copy of `job`; any thread. Never blocks, never runs the job in the caller.
    virtual void post(std::function<void()> job) = 0;
    // Queues `job` once `delay` has passed; any thread, never blocks. It then runs behind the
    // jobs already queued; after stop() it never runs.
    virtual void post_after(std::chrono::milliseconds delay, std::function<void()> job) = 0;
    // Ends the worker after the running job, if any, and joins it; queued jobs never run.
    // UI thread only; a second call does nothing.
    virtual void stop() = 0;
    // True on the worker thread itself.
    virtual bool currently_on() const = 0;

protected:
    // Owned through the shared pointer of make_bg_thread, which destroys the implementation.
    ~BgThread() = default;
};

// Debug builds check that a job runs on `bg`'s worker (no check without one); release builds
// (NDEBUG) compile it away.
#define BG_REQUIRE_THREAD(bg) assert(!(bg) || (bg)->currently_on())

// Starts a worker thread named `name` (as shown by debuggers and /proc) waiting for jobs.
std::shared_ptr<BgThread> make_bg_thread(std::string name);

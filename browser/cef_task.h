// Tasks and the framework's named threads.
//
// The backend installs a runner per thread id (CefSetThreadRunner); the WebKitGTK backend runs
// TID_UI tasks through the default GLib main context, and tests install a thread of their own.
// Without a runner, posting fails (returns false) and CefCurrentlyOn answers false.
#pragma once

#include <cassert>
#include <cstdint>
#include <functional>

#include "browser/cef_base.h"

enum CefThreadId {
    TID_UI,
    TID_FILE,
    TID_IO,
    TID_RENDERER,
};

class CefTask : public virtual CefBase {
public:
    virtual void Execute() = 0;
};

// Queues `task` on thread `id`. The queue holds a reference until the task has run.
bool CefPostTask(CefThreadId id, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId id, CefRefPtr<CefTask> task, int64_t delay_ms);
// Posts a plain function (a convenience over CefPostTask).
bool CefPostTask(CefThreadId id, std::function<void()> job);
bool CefPostDelayedTask(CefThreadId id, std::function<void()> job, int64_t delay_ms);
bool CefCurrentlyOn(CefThreadId id);

// Tells the runner of `id`, from its own thread, that work just handed to another thread will
// post a task back to it shortly (a job whose result it settles): the runner may wait briefly
// for that task before it goes back to sleep. Does nothing where the runner does not wait.
void CefExpectTask(CefThreadId id);

// True on thread `id`, and wherever no runner for `id` is installed: the launcher always has
// one, unit tests that call a handler straight from the test without a thread of that id do not.
bool CefCurrentlyOnIfRunning(CefThreadId id);

// Debug builds check the owning thread of a callback; release builds (NDEBUG) compile it away.
#define CEF_REQUIRE_THREAD(id) assert(CefCurrentlyOnIfRunning(id))
#define CEF_REQUIRE_UI_THREAD() CEF_REQUIRE_THREAD(TID_UI)

// What the backend provides for one thread id. `post` must not run the task in the caller;
// it may be called from any thread. `currently_on` answers for the calling thread.
struct CefThreadRunner {
    std::function<bool(CefRefPtr<CefTask> task, int64_t delay_ms)> post;
    std::function<bool()> currently_on;
    // Optional: called by CefExpectTask on the runner's own thread.
    std::function<void()> expect = nullptr;
};

// Installs (or, with an empty runner, removes) the runner of `id`. Safe while other threads
// post: a post already under way finishes with the runner it started with.
void CefSetThreadRunner(CefThreadId id, CefThreadRunner runner);

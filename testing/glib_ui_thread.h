// A UI thread for tests whose UI side uses the URL requests: tasks posted to TID_UI run in the
// GLib default main context, as in the launcher, in posting order, delays honoured. The thread
// that creates it is the UI thread; it runs tasks and request callbacks in run_pending and
// run_until.
#pragma once

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "browser/cef_task.h"

// Runs the default main context until done() or the time is up; returns done().
inline bool run_main_context_until(const std::function<bool()>& done,
                                   std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Wakes the blocking iteration now and then to look at the clock.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

class GlibUiThread {
public:
    GlibUiThread() : ui_thread_(std::this_thread::get_id()) {
        CefSetThreadRunner(TID_UI, {[this](CefRefPtr<CefTask> task, int64_t delay_ms) {
                                        post(std::move(task), delay_ms);
                                        return true;
                                    },
                                    [this] { return std::this_thread::get_id() == ui_thread_; }});
    }
    ~GlibUiThread() {
        CefSetThreadRunner(TID_UI, {});
        run_pending();
    }
    GlibUiThread(const GlibUiThread&) = delete;
    GlibUiThread& operator=(const GlibUiThread&) = delete;

    // Dispatches whatever is ready now (tasks and request callbacks), without waiting.
    void run_pending() {
        for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {}
    }

    // Dispatches as things become ready until `done` holds or `timeout` passes; returns `done()`.
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return run_main_context_until(done, timeout);
    }

private:
    struct Delayed {
        CefRefPtr<CefTask> task;
    };

    void post(CefRefPtr<CefTask> task, int64_t delay_ms) {
        if (delay_ms > 0) {
            g_timeout_add_full(
                G_PRIORITY_DEFAULT, static_cast<guint>(std::min<int64_t>(delay_ms, G_MAXUINT)),
                [](gpointer data) -> gboolean {
                    static_cast<Delayed*>(data)->task->Execute();
                    return G_SOURCE_REMOVE;
                },
                new Delayed{std::move(task)},
                [](gpointer data) { delete static_cast<Delayed*>(data); });
            return;
        }
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        if (drain_scheduled_) return;
        drain_scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
    }

    // One source runs the queue, so tasks keep their posting order.
    static gboolean drain(gpointer data) {
        auto* self = static_cast<GlibUiThread*>(data);
        for (;;) {
            CefRefPtr<CefTask> task;
            {
                std::lock_guard lock(self->mutex_);
                if (self->queue_.empty()) {
                    self->drain_scheduled_ = false;
                    return G_SOURCE_REMOVE;
                }
                task = std::move(self->queue_.front());
                self->queue_.pop_front();
            }
            task->Execute();
        }
    }

    std::thread::id ui_thread_;
    std::mutex mutex_;
    std::deque<CefRefPtr<CefTask>> queue_;
    bool drain_scheduled_ = false;
};

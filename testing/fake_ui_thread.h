// A UI thread for tests: the thread that creates it is the UI thread; tasks posted from any
// thread wait in a queue until that thread runs them (run_pending / run_until).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "browser/cef_task.h"

class FakeUiThread {
public:
    FakeUiThread() : ui_thread_(std::this_thread::get_id()) {
        CefSetThreadRunner(TID_UI, {[this](CefRefPtr<CefTask> task, int64_t) {
                                        std::lock_guard lock(mutex_);
                                        queue_.push_back(std::move(task));
                                        ready_.notify_all();
                                        return true;
                                    },
                                    [this] { return std::this_thread::get_id() == ui_thread_; }});
    }
    ~FakeUiThread() {
        CefSetThreadRunner(TID_UI, {});
        run_pending();  // release what is still queued
    }
    FakeUiThread(const FakeUiThread&) = delete;
    FakeUiThread& operator=(const FakeUiThread&) = delete;

    std::thread::id id() const { return ui_thread_; }

    // Runs every queued task (also those queued while running); returns how many ran.
    int run_pending() {
        int ran = 0;
        while (CefRefPtr<CefTask> task = take()) {
            task->Execute();
            ++ran;
        }
        return ran;
    }

    // Runs tasks as they arrive until `done` holds or `timeout` passes; returns `done()`.
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            CefRefPtr<CefTask> task;
            {
                std::unique_lock lock(mutex_);
                if (!ready_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) {
                    return done();
                }
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task->Execute();
        }
        return true;
    }

    std::size_t queued() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    CefRefPtr<CefTask> take() {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return nullptr;
        CefRefPtr<CefTask> task = std::move(queue_.front());
        queue_.pop_front();
        return task;
    }

    std::thread::id ui_thread_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<CefRefPtr<CefTask>> queue_;
};

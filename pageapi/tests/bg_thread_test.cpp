#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pageapi/bg_thread.h"

namespace {

using namespace std::chrono_literals;

// Blocks the worker until released, so tests control what is queued behind it.
struct Gate {
    std::promise<void> entered, release;
    std::shared_future<void> released{release.get_future().share()};
    std::function<void()> job() {
        return [this] {
            entered.set_value();
            released.wait();
        };
    }
};

TEST(BgThread, RunsJobsOneAtATimeInPostingOrderOnANamedThread) {
    auto bg = make_bg_thread("bg_thread");
    std::mutex mutex;
    std::vector<std::string> order;
    std::atomic<int> running{0}, overlap{0};
    std::string name;
    std::thread::id worker;

    bg->post([&] {
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        worker = std::this_thread::get_id();
    });
    auto record = [&](std::string tag) {
        return [&, tag] {
            if (running.fetch_add(1) != 0) ++overlap;
            std::this_thread::sleep_for(100us);
            {
                std::lock_guard lock(mutex);
                order.push_back(tag);
            }
            running.fetch_sub(1);
        };
    };
    bg->post(record("A"));
    bg->post(record("B"));
    bg->post(record("C"));
    // Two threads posting at once: each one's jobs keep their order, none overlap.
    std::thread t1([&] {
        for (int i = 0; i < 50; ++i)
            bg->post(record("x" + std::to_string(i)));
    });
    std::thread t2([&] {
        for (int i = 0; i < 50; ++i)
            bg->post(record("y" + std::to_string(i)));
    });
    t1.join();
    t2.join();
    std::promise<void> done;
    bg->post([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    bg->stop();

    EXPECT_EQ(name, "bg_thread");
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(overlap, 0);
    ASSERT_EQ(order.size(), 103u);
    EXPECT_EQ(order[0], "A");
    EXPECT_EQ(order[1], "B");
    EXPECT_EQ(order[2], "C");
    int next_x = 0, next_y = 0;
    for (std::size_t i = 3; i < order.size(); ++i) {
        int& next = order[i][0] == 'x' ? next_x : next_y;
        EXPECT_EQ(order[i].substr(1), std::to_string(next++));
    }
}

TEST(BgThread, StopLetsTheRunningJobFinishAndDropsTheRest) {
    auto bg = make_bg_thread("bg_thread");
    Gate gate;
    std::atomic<bool> first_finished{false}, later_ran{false};
    bg->post([&, job = gate.job()] {
        job();
        std::this_thread::sleep_for(20ms);
        first_finished = true;
    });
    auto later = std::make_shared<int>(0);
    bg->post([&, later] { later_ran = true; });
    gate.entered.get_future().wait();

    auto stopping = std::async(std::launch::async, [&] { bg->stop(); });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(stopping.wait_for(0s), std::future_status::timeout);  // waits for the running job
    gate.release.set_value();
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(first_finished);
    EXPECT_FALSE(later_ran);

    // Stopped: a second stop returns at once, later posts never run, and queued jobs are
    // destroyed unrun with the object.
    bg->stop();
    bg->post([&, later] { later_ran = true; });
    EXPECT_EQ(later.use_count(), 3);
    bg.reset();
    EXPECT_EQ(later.use_count(), 1);
    EXPECT_FALSE(later_ran);
}

TEST(BgThread, DelayedJobRunsAfterItsDelayOnTheWorkerAndNeverAfterStop) {
    auto bg = make_bg_thread("bg_thread");
    std::thread::id worker;
    bg->post([&] { worker = std::this_thread::get_id(); });
    std::promise<std::thread::id> ran;
    const auto start = std::chrono::steady_clock::now();
    std::thread([&] {
        bg->post_after(30ms, [&] { ran.set_value(std::this_thread::get_id()); });
    }).join();
    auto result = ran.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_EQ(result.get(), worker);

    auto held = std::make_shared<int>(0);
    std::atomic<bool> late_ran{false};
    bg->post_after(20ms, [&, held] { late_ran = true; });
    bg->stop();
    std::this_thread::sleep_for(40ms);
    EXPECT_FALSE(late_ran);
    bg.reset();
    EXPECT_EQ(held.use_count(), 1);  // destroyed unrun with the object
}

TEST(BgThread, IdleThreadStaysAliveUntilStopped) {
    auto bg = make_bg_thread("bg_thread");
    std::this_thread::sleep_for(50ms);
    std::promise<void> ran;
    bg->post([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
    bg->stop();
}

TEST(BgThread, KnowsItsOwnThread) {
    auto bg = make_bg_thread("bg_thread");
    EXPECT_FALSE(bg->currently_on());
    std::promise<bool> on_worker;
    bg->post([&] {
        BG_REQUIRE_THREAD(bg);
        on_worker.set_value(bg->currently_on());
    });
    EXPECT_TRUE(on_worker.get_future().get());
    bg->stop();
    EXPECT_FALSE(bg->currently_on());
}

}  // namespace

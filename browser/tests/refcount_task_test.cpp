#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "browser/cef_task.h"

namespace {

struct Counted : public virtual CefBase {
    explicit Counted(std::atomic<int>* destroyed) : destroyed(destroyed) {}
    ~Counted() override { ++*destroyed; }
    std::atomic<int>* destroyed;
    IMPLEMENT_REFCOUNTING(Counted);
};

TEST(CefRefPtr, DeletesAtLastReferenceAcrossThreads) {
    std::atomic<int> destroyed{0};
    {
        CefRefPtr<Counted> p = new Counted(&destroyed);
        EXPECT_EQ(p->GetRefCt(), 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([p] {
                for (int i = 0; i < 1000; ++i)
                    CefRefPtr<Counted> copy = p;
            });
        }
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(p->GetRefCt(), 1);
        CefRefPtr<CefBase> base = p;
        CefRefPtr<Counted> moved = std::move(p);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(moved->GetRefCt(), 2);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(CefTask, PostingNeedsARunnerAndHoldsTheTaskUntilRun) {
    EXPECT_FALSE(CefPostTask(TID_UI, [] {}));
    EXPECT_FALSE(CefCurrentlyOn(TID_UI));

    std::vector<CefRefPtr<CefTask>> queue;
    CefSetThreadRunner(TID_UI, {[&](CefRefPtr<CefTask> task, int64_t) {
                                    queue.push_back(task);
                                    return true;
                                },
                                [] { return true; }});
    int ran = 0;
    EXPECT_TRUE(CefPostTask(TID_UI, [&] { ++ran; }));
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));
    EXPECT_FALSE(CefCurrentlyOn(TID_IO));
    EXPECT_EQ(ran, 0);  // never run in the caller
    ASSERT_EQ(queue.size(), 1u);
    queue[0]->Execute();
    EXPECT_EQ(ran, 1);

    CefSetThreadRunner(TID_UI, {});
    EXPECT_FALSE(CefPostTask(TID_UI, [] {}));
}

}  // namespace

// What CEF_REQUIRE_THREAD asserts: on the thread, or no runner for it at all.
TEST(CefTask, ThreadCheckHoldsOnTheThreadOrWithoutARunner) {
    EXPECT_TRUE(
        CefCurrentlyOnIfRunning(TID_UI));  // no runner: unit tests calling handlers directly
    const std::thread::id ui = std::this_thread::get_id();
    CefSetThreadRunner(TID_UI, {[](CefRefPtr<CefTask>, int64_t) { return false; },
                                [ui] { return std::this_thread::get_id() == ui; }});
    EXPECT_TRUE(CefCurrentlyOnIfRunning(TID_UI));
    bool elsewhere = true;
    std::thread([&] { elsewhere = CefCurrentlyOnIfRunning(TID_UI); }).join();
    EXPECT_FALSE(elsewhere);
    CEF_REQUIRE_UI_THREAD();
    CefSetThreadRunner(TID_UI, {});
}

// The expectation is kept by the runner's own thread alone; elsewhere, or without a runner that
// waits, announcing one does nothing.
TEST(CefTask, AnExpectedTaskIsAnnouncedOnlyOnTheRunnersThread) {
    CefExpectTask(TID_UI);  // no runner
    const std::thread::id ui = std::this_thread::get_id();
    int expected = 0;
    CefSetThreadRunner(TID_UI,
                       {[](CefRefPtr<CefTask>, int64_t) { return false; },
                        [ui] { return std::this_thread::get_id() == ui; }, [&] { ++expected; }});
    CefExpectTask(TID_UI);
    std::thread([] { CefExpectTask(TID_UI); }).join();
    CefExpectTask(TID_IO);
    EXPECT_EQ(expected, 1);
    CefSetThreadRunner(TID_UI, {});
}

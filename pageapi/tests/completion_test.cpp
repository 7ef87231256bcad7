#include <gtest/gtest.h>

#include <thread>

#include "pageapi/completion.h"
#include "pageapi/shutting_down.h"
#include "testing/fake_browser.h"
#include "testing/fake_ui_thread.h"

namespace {

class Completion : public ::testing::Test {
protected:
    void TearDown() override { g_shutting_down = false; }
    FakeUiThread ui;
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
};

TEST_F(Completion, OnTheUiThreadRunsAtOnceInTheMainFrame) {
    CefRefPtr<CompletionCallback> cb = new CompletionCallback(3, browser.get());
    cb->complete("\"ok\"");
    cb->fail("'k:system:5'");
    cb->complete_error_code({});
    cb->complete_error_code({7, boost::system::system_category()});
    EXPECT_EQ(browser->frame().codes(),
              (std::vector<std::wstring>{L"launcher._end_call(3,\"ok\",undefined)",
                                         L"launcher._end_call(3,undefined,'k:system:5')",
                                         L"launcher._end_call(3,undefined,undefined)",
                                         L"launcher._end_call(3,undefined,'n/a:system:7')"}));
    EXPECT_EQ(browser->frame().last_url(), L"launcher://test.html");
    EXPECT_EQ(browser->frame().last_line(), 0);
    EXPECT_EQ(ui.queued(), 0u);
}

TEST_F(Completion, FromAnotherThreadPostsItselfToTheUiThread) {
    CefRefPtr<CompletionCallback> cb = new CompletionCallback(8, browser.get());
    std::thread([cb] { cb->complete("1"); }).join();
    EXPECT_TRUE(browser->frame().scripts().empty());
    EXPECT_EQ(ui.run_pending(), 1);
    auto scripts = browser->frame().scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].code, L"launcher._end_call(8,1,undefined)");
    EXPECT_EQ(scripts[0].thread, ui.id());
}

TEST_F(Completion, DetachLeavesTheFirstInertAndTheNewOneLive) {
    CefRefPtr<CompletionCallback> first = new CompletionCallback(5, browser.get());
    CefRefPtr<CompletionCallback> second = first->detach();
    EXPECT_TRUE(first->inert());
    EXPECT_EQ(first->id(), -1);
    first->complete("undefined");
    first->complete_error_code({2, boost::system::system_category()});
    std::thread([first] { first->fail("\"x\""); }).join();
    EXPECT_EQ(ui.queued(), 0u);
    EXPECT_TRUE(browser->frame().scripts().empty());

    second->complete_error_code({});
    EXPECT_EQ(browser->frame().codes(),
              std::vector<std::wstring>{L"launcher._end_call(5,undefined,undefined)"});
}

// Call ids restart in every page: an answer runs in the document that made the call (its frame
// decides whether that document is still shown), never in the main frame of the moment.
TEST_F(Completion, WithAFrameTheAnswerGoesToTheCallingDocumentOnly) {
    CefRefPtr<FakeFrame> document = new FakeFrame(browser.get());
    CefRefPtr<CompletionCallback> sync = new CompletionCallback(0, browser.get(), document);
    sync->complete("\"A\"");
    CefRefPtr<CompletionCallback> async = new CompletionCallback(1, browser.get(), document);
    std::thread([async] { async->fail("'e'"); }).join();
    EXPECT_EQ(ui.run_pending(), 1);
    CefRefPtr<CompletionCallback> taken =
        CefRefPtr<CompletionCallback>(new CompletionCallback(2, browser.get(), document))->detach();
    taken->complete_error_code({});
    EXPECT_EQ(document->codes(),
              (std::vector<std::wstring>{L"launcher._end_call(0,\"A\",undefined)",
                                         L"launcher._end_call(1,undefined,'e')",
                                         L"launcher._end_call(2,undefined,undefined)"}));
    EXPECT_EQ(document->last_url(), L"launcher://test.html");
    EXPECT_TRUE(browser->frame().scripts().empty());
}

TEST_F(Completion, NothingRunsOnceShuttingDown) {
    CefRefPtr<CompletionCallback> posted_before = new CompletionCallback(1, browser.get());
    std::thread([posted_before] { posted_before->complete("1"); }).join();
    g_shutting_down = true;
    CefRefPtr<CompletionCallback> cb = new CompletionCallback(2, browser.get());
    cb->complete("1");
    std::thread([cb] { cb->complete("2"); }).join();
    EXPECT_EQ(ui.queued(), 2u);  // posted, but the tasks run nothing
    EXPECT_EQ(ui.run_pending(), 2);
    EXPECT_TRUE(browser->frame().scripts().empty());
}

TEST_F(Completion, ExecuteJsWithoutBrowserOrFrameDoesNothing) {
    execute_js(nullptr, L"x()");
    browser->set_has_frame(false);
    execute_js(browser.get(), L"x()");
    CefRefPtr<CompletionCallback> cb = new CompletionCallback(1, browser.get());
    cb->complete("1");
    browser->set_has_frame(true);
    EXPECT_TRUE(browser->frame().scripts().empty());
}

}  // namespace

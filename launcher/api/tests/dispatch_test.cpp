// Page calls through BrowserAPI::on_message, as the browser process receives them.
#include <gtest/gtest.h>

#include <thread>

#include "launcher/api/browser_api.h"
#include "pageapi/shutting_down.h"
#include "testing/fake_browser.h"
#include "testing/fake_ui_thread.h"

namespace {

CefRefPtr<CefProcessMessage> api_message(const char* name, int call_id) {
    auto message = CefProcessMessage::Create("api");
    message->GetArgumentList()->SetString(0, CefString(name));
    message->GetArgumentList()->SetInt(1, call_id);
    return message;
}

CefRefPtr<CefProcessMessage> api_message(const char* name, int call_id, const std::wstring& arg) {
    auto message = api_message(name, call_id);
    message->GetArgumentList()->SetString(2, CefString(arg));
    return message;
}

class PageCall : public ::testing::Test {
protected:
    void SetUp() override { api->attach(browser); }
    void TearDown() override {
        g_shutting_down = true;
        api->shutdown();
        g_shutting_down = false;
    }
    // Runs UI tasks until the frame has received `count` scripts.
    bool wait_for_scripts(std::size_t count) {
        return ui.run_until([&] { return browser->frame().scripts().size() >= count; });
    }

    FakeUiThread ui;
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    CefRefPtr<BrowserAPI> api = make_browser_api();
};

TEST_F(PageCall, SyncSettlesAtOnceOnTheUiThread) {
    const std::wstring tricky = L"q\" a' b\\ \t\x1F \u00E9";
    api->on_message(browser, api_message("test.echo_sync", 4, tricky));
    api->on_message(browser, api_message("test.error_sync", 5, L"bad \u00E9"));
    auto scripts = browser->frame().scripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].code,
              L"launcher._end_call(4,\"q\\\" a\\' b\\\\ \\u0009\\u001F \u00E9\",undefined)");
    // A standard exception's message goes out byte by byte from its UTF-8 text.
    EXPECT_EQ(scripts[1].code, L"launcher._end_call(5,undefined,\"bad \\u00C3\\u00A9\")");
    for (const auto& s : scripts)
        EXPECT_EQ(s.thread, ui.id());
    EXPECT_EQ(ui.queued(), 0u);
}

TEST_F(PageCall, AsyncRunsOnTheBackgroundThreadAndSettlesOnTheUiThreadInOrder) {
    for (int id = 0; id < 20; ++id) {
        const char* name = id % 2 ? "test.error_async" : "test.echo_async";
        api->on_message(browser, api_message(name, id, L"n" + std::to_wstring(id)));
    }
    EXPECT_TRUE(browser->frame().scripts().empty());  // completions wait for the UI thread
    ASSERT_TRUE(wait_for_scripts(20));
    auto scripts = browser->frame().scripts();
    for (int id = 0; id < 20; ++id) {
        std::wstring n = L"\"n" + std::to_wstring(id) + L"\"";
        std::wstring expected =
            id % 2 ? L"launcher._end_call(" + std::to_wstring(id) + L",undefined," + n + L")"
                   : L"launcher._end_call(" + std::to_wstring(id) + L"," + n + L",undefined)";
        EXPECT_EQ(scripts[id].code, expected);
        EXPECT_EQ(scripts[id].thread, ui.id());
    }
}

TEST_F(PageCall, NoresultReportsOnlyFailuresToTheConsole) {
    api->on_message(browser, api_message("test.bug1", -1));
    api->on_message(browser, api_message("test.error_noresult", -1, L"x"));
    api->on_message(browser, api_message("test.alert_noresult", -1, L"it's"));
    api->on_message(browser, api_message("test.error_noresult", -1, L""));
    EXPECT_EQ(
        browser->frame().codes(),
        (std::vector<std::wstring>{L"var $err = \"x\"; console.error($err);", L"alert(\"it\\'s\")",
                                   L"var $err = \"\"; console.error($err);"}));
}

TEST_F(PageCall, UnknownNameAlertsAndLeavesThePromisePending) {
    api->on_message(browser, api_message("test.nothing", 9, L"x"));
    api->on_message(browser, api_message("TEST.ECHO_SYNC", 10, L"x"));
    EXPECT_EQ(browser->frame().codes(), (std::vector<std::wstring>{L"alert('unknown function')",
                                                                   L"alert('unknown function')"}));
}

TEST_F(PageCall, MessageFromAnotherBrowserIsIgnored) {
    CefRefPtr<FakeBrowser> other = new FakeBrowser();
    api->on_message(other, api_message("test.echo_sync", 1, L"x"));
    api->on_message(other, api_message("test.nothing", 2));
    EXPECT_TRUE(browser->frame().scripts().empty());
    EXPECT_TRUE(other->frame().scripts().empty());
}

TEST_F(PageCall, MissingOrMistypedArgumentsBindDefaults) {
    api->on_message(browser, api_message("test.echo_sync", 1));  // no argument at all
    auto message = api_message("test.echo_sync", 2);
    message->GetArgumentList()->SetInt(2, 42);  // an int where a string goes
    api->on_message(browser, message);
    auto no_id = CefProcessMessage::Create("api");
    no_id->GetArgumentList()->SetString(0, CefString("test.echo_sync"));
    api->on_message(browser, no_id);                             // no call id: 0
    api->on_message(browser, CefProcessMessage::Create("api"));  // empty list: unknown ""
    EXPECT_EQ(browser->frame().codes(),
              (std::vector<std::wstring>{
                  L"launcher._end_call(1,\"\",undefined)", L"launcher._end_call(2,\"\",undefined)",
                  L"launcher._end_call(0,\"\",undefined)", L"alert('unknown function')"}));
}

TEST_F(PageCall, AsyncAfterShutdownBeganIsTakenButNeverRun) {
    g_shutting_down = true;
    api->on_message(browser, api_message("test.echo_async", 1, L"x"));
    api->on_message(browser, api_message("test.echo_sync", 2, L"x"));
    g_shutting_down = false;
    api->on_message(browser, api_message("test.echo_sync", 3, L"y"));  // the queue is not stuck
    ui.run_until([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(browser->frame().codes(),
              std::vector<std::wstring>{L"launcher._end_call(3,\"y\",undefined)"});
}

}  // namespace

// The top-level API object: attach, the component list, shutdown.
#include <gtest/gtest.h>

#include <future>

#include "launcher/api/browser_api.h"
#include "launcher/api/test_api.h"
#include "pageapi/dispatch.h"
#include "pageapi/shutting_down.h"
#include "testing/fake_browser.h"
#include "testing/fake_ui_thread.h"

namespace {

// Records calls to on_shutdown and what the background thread does around them.
struct ProbeAPI_Impl : api_base<ProbeAPI_Impl, ComponentAPI> {
    std::vector<std::string>* log;
    explicit ProbeAPI_Impl(std::vector<std::string>* log) : log(log) {}
    ~ProbeAPI_Impl() override { log->push_back("destroyed"); }
    void on_shutdown() override {
        log->push_back("on_shutdown");
        // The background thread still runs here.
        std::promise<void> ran;
        bg_thread->post([&] { ran.set_value(); });
        if (ran.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
            log->push_back("bg alive");
        }
    }
    template <class V>
    static bool functions(V&) {
        return false;
    }
};

TEST(BrowserApi, ShutdownOrderAndFinalState) {
    FakeUiThread ui;
    std::vector<std::string> log;
    CefRefPtr<BrowserAPI> api = make_browser_api();
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    api->attach(browser);
    auto* impl = static_cast<BrowserAPI_Impl*>(api.get());
    ASSERT_GE(impl->components.size(), 2u);  // itself first, the test component last
    EXPECT_EQ(impl->components.front().get(), static_cast<ComponentAPI*>(impl));
    EXPECT_NE(dynamic_cast<TestAPI_Impl*>(impl->components.back().get()), nullptr);
    impl->components.push_back(new ProbeAPI_Impl(&log));
    impl->components.back()->init(browser.get(), impl->bg_thread_ref.get());

    g_shutting_down = true;
    api->shutdown();
    g_shutting_down = false;
    EXPECT_EQ(log, (std::vector<std::string>{"on_shutdown", "bg alive", "destroyed"}));
    EXPECT_TRUE(impl->components.empty());
    EXPECT_EQ(impl->bg_thread_ref, nullptr);
    EXPECT_EQ(impl->browser_ref, nullptr);
    EXPECT_TRUE(impl->closed);
    EXPECT_EQ(api->GetRefCt(), 1);  // the self reference is gone

    // Closed: messages find no browser; a second shutdown repeats on empty fields.
    auto message = CefProcessMessage::Create("api");
    message->GetArgumentList()->SetString(0, CefString("test.echo_sync"));
    api->on_message(browser, message);
    api->shutdown();
    EXPECT_TRUE(browser->frame().scripts().empty());
}

TEST(BrowserApi, NeverAttachedShutsDownAndDestroysQuietly) {
    CefRefPtr<BrowserAPI> api = make_browser_api();
    auto* impl = static_cast<BrowserAPI_Impl*>(api.get());
    EXPECT_TRUE(impl->root_dir.empty());
    api->on_message(new FakeBrowser(), CefProcessMessage::Create("api"));
    api->shutdown();
    EXPECT_TRUE(impl->closed);
    CefRefPtr<BrowserAPI> destroyed_unclosed = make_browser_api();  // destructor runs shutdown
}

}  // namespace

// The top-level API object: root folder, attach, shutdown.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <sys/stat.h>

#include "browser/testing/fake_browser.h"
#include "browser/testing/fake_ui_thread.h"
#include "launcher/api/browser_api.h"
#include "launcher/api/shutting_down.h"
#include "launcher/api/test_api.h"
#include "os/paths.h"
#include "os/text.h"

namespace {

std::string cwd() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// One test, so nothing else in this binary reads the settings file while it changes.
TEST(BrowserApi, RootFolderFromTheSettingsFileNextToTheExecutable) {
    const std::string dir = executable_dir();
    const std::string ini = dir + "/kelvor.ini";
    std::remove(ini.c_str());
    ::mkdir((dir + "/game").c_str(), 0755);

    struct Case {
        const char* file;  // null: no settings file
        std::wstring root;
        std::string cwd;
    } cases[] = {
        {nullptr, L"/..", dir.substr(0, dir.rfind('/'))},
        {"[misc]\nroot=game\n", L"/game", dir + "/game"},
        {"[MISC]\nROOT=..\\game\n", L"/../game", ""},
        {"[misc]\nroot=\n", L"/", dir},
    };
    FakeUiThread ui;
    for (const auto& c : cases) {
        if (c.file) std::ofstream(ini) << c.file;
        EXPECT_EQ(read_root_setting(), c.root);
        CefRefPtr<BrowserAPI> api = make_browser_api();
        api->attach(new FakeBrowser());
        auto* impl = static_cast<BrowserAPI_Impl*>(api.get());
        EXPECT_EQ(impl->root_dir, utf8_to_utf16(dir) + c.root);
        if (!c.cwd.empty()) EXPECT_EQ(cwd(), c.cwd);
        api->shutdown();
        std::remove(ini.c_str());
    }
    ::rmdir((dir + "/game").c_str());
}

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
    static bool functions(V&) { return false; }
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

// The window page API through the call machinery: a page call's "api" message goes to the
// component's handle(), which acts on g_main_window (a fake here) and reports failures to the
// page console of a recording browser.
#include "launcher/api/window_api.h"
#include "pageapi/js_gen.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "launcher/main_window.h"
#include "os/text.h"
#include "testing/fake_browser.h"

namespace {

class FakeMainWindow final : public MainWindow {
public:
    std::vector<std::string> log;
    WindowRect frame{300, 200, 1200, 800};
    bool tray_ok = true;
    int error = 0;

    void add(std::string entry) { log.push_back(std::move(entry)); }
    static std::string xy(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

    CefWindowHandle hwnd() override { return nullptr; }
    WindowRect browser_rect() override { return {}; }
    void set_browser_hwnd(CefWindowHandle) override {}
    bool resize(int cx, int cy) override {
        add("resize " + xy(cx, cy));
        return true;
    }
    void close_splash(int) override {}
    bool show(int cmd) override {
        add("show " + std::to_string(cmd));
        return true;
    }
    bool add_tray_icon() override {
        add("add_tray_icon");
        return tray_ok;
    }
    bool remove_tray_icon() override {
        add("remove_tray_icon");
        return tray_ok;
    }
    void begin_move() override { add("begin_move"); }
    void set_title(const std::wstring&) override {}
    WindowRect window_rect() override { return frame; }
    bool move_to(int x, int y) override {
        add("move_to " + xy(x, y));
        return true;
    }
    bool minimize() override {
        add("minimize");
        return true;
    }
    void bring_forward(const std::string&) override { add("bring_forward"); }
    void end_startup(const std::string&) override {}
    bool post_close() override {
        add("post_close");
        return true;
    }
    int last_error() override { return error; }
};

class WindowApi : public ::testing::Test {
protected:
    void SetUp() override {
        fake = std::make_shared<FakeMainWindow>();
        g_main_window = fake;
        api->init(browser.get(), nullptr);
    }
    void TearDown() override { g_main_window.reset(); }

    // Offers one page call: name, call id -1 as the noresult wrappers send, then the arguments.
    bool call(const char* name, std::vector<int> ints = {}, std::vector<std::wstring> items = {},
              bool with_items = false) {
        CefRefPtr<CefListValue> args = CefListValue::Create();
        args->SetString(0, CefString(std::string(name)));
        args->SetInt(1, -1);
        std::size_t i = 2;
        for (int value : ints)
            args->SetInt(i++, value);
        if (with_items) {
            CefRefPtr<CefListValue> list = CefListValue::Create();
            for (std::size_t j = 0; j < items.size(); ++j)
                list->SetString(j, CefString(items[j]));
            args->SetList(i, list);
        }
        CefString call_name = args->GetString(0);
        CefRefPtr<CompletionCallback> callback = new CompletionCallback(-1, browser.get());
        ApiCall api_call{args.get(), &call_name, callback.get()};
        return api->handle(api_call);
    }

    std::vector<std::wstring> scripts() { return browser->frame().codes(); }

    std::shared_ptr<FakeMainWindow> fake;
    CefRefPtr<FakeBrowser> browser = new FakeBrowser;
    CefRefPtr<ComponentAPI> api = make_window_api();
};

// Every entry and its deprecated alias reach the same window operation; none settles its call.
TEST_F(WindowApi, EntriesActOnTheMainWindow) {
    struct Case {
        const char* name;
        std::vector<int> args;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"wnd.beginMove", {}, {"begin_move"}},
        {"begin_move_2", {}, {"begin_move"}},
        {"wnd.moveTo", {100, 50}, {"move_to 100,50"}},
        {"moveTo", {-20, 7}, {"move_to -20,7"}},
        {"wnd.moveBy", {-10, 0}, {"move_to 290,200"}},
        {"moveBy", {5, -300}, {"move_to 305,-100"}},
        {"wnd.makeFrameless", {900, 601}, {"resize 900,601"}},
        {"makeFrameless", {800, 500}, {"resize 800,500"}},
        {"resizeToClient", {640, 480}, {"resize 640,480"}},
        {"wnd.minimize", {}, {"minimize"}},
        {"minimize", {}, {"minimize"}},
        {"wnd.show", {0}, {"show 0"}},
        {"show", {9}, {"show 9"}},
        {"wnd.close", {}, {"post_close"}},
        {"close", {}, {"post_close"}},
        {"wnd.add_notify_icon", {}, {"add_tray_icon"}},
        {"wnd.delete_notify_icon", {}, {"remove_tray_icon"}},
    };
    for (const auto& c : cases) {
        fake->log.clear();
        EXPECT_TRUE(call(c.name, c.args)) << c.name;
        EXPECT_EQ(fake->log, c.expected) << c.name;
    }
    EXPECT_TRUE(scripts().empty());
}

TEST_F(WindowApi, OtherNamesAreNotTaken) {
    for (const char* name : {"wnd.unknown", "wnd.on_move_stop", "test.echo_sync", "WND.MOVETO",
                             "wnd.moveto", "restart"}) {
        EXPECT_FALSE(call(name)) << name;
    }
    EXPECT_TRUE(fake->log.empty());
}

TEST_F(WindowApi, RefusedTrayCallsReachThePageConsole) {
    fake->tray_ok = false;
    fake->error = 183;
    EXPECT_TRUE(call("wnd.add_notify_icon"));
    fake->error = 5;
    EXPECT_TRUE(call("wnd.delete_notify_icon"));
    EXPECT_EQ(scripts(), (std::vector<std::wstring>{
                             L"var $err = ':system:183'; console.error($err);",
                             L"var $err = ':system:5'; console.error($err);",
                         }));
}

TEST_F(WindowApi, TrayMenuItemsAndCallback) {
    EXPECT_TRUE(call("wnd.set_notify_icon_menu", {},
                     {L"Play", L"-", L"Open", L"Settings", L"-", L"Exit"}, true));
    EXPECT_EQ(fake->tray_menu_items,
              (std::vector<std::wstring>{L"Play", L"-", L"Open", L"Settings", L"-", L"Exit"}));
    ASSERT_TRUE(fake->tray_menu_callback);
    fake->tray_menu_callback(5);
    fake->tray_menu_callback(0);
    EXPECT_EQ(scripts(), (std::vector<std::wstring>{L"launcher.wnd.on_notify_icon_menu(5)",
                                                    L"launcher.wnd.on_notify_icon_menu(0)"}));

    // An empty list replaces the items and keeps a callback.
    EXPECT_TRUE(call("wnd.set_notify_icon_menu", {}, {}, true));
    EXPECT_TRUE(fake->tray_menu_items.empty());
    EXPECT_TRUE(fake->tray_menu_callback);

    // The callback points at the component: it goes when the component shuts down.
    api->on_shutdown();
    EXPECT_FALSE(fake->tray_menu_callback);
}

// The window reports the end of a drag through the callback the component installs at init.
TEST_F(WindowApi, DragEndReachesThePage) {
    ASSERT_TRUE(fake->move_stop_callback);
    fake->move_stop_callback(275, 140);
    fake->move_stop_callback(-10, -3);
    EXPECT_EQ(scripts(), (std::vector<std::wstring>{L"launcher.wnd.on_move_stop(275,140)",
                                                    L"launcher.wnd.on_move_stop(-10,-3)"}));
    api->on_shutdown();
    EXPECT_FALSE(fake->move_stop_callback);
}

TEST_F(WindowApi, PageScriptSection) {
    std::ostringstream out;
    JsGenVisitor visitor{out};
    WindowAPI_Impl::write_js(visitor);
    const std::string script = out.str();
    // The callbacks' text itself is held by the whole script's golden file (extension_code.js).
    const std::string fixed = WindowAPI_Impl::kCallbacksScript;
    ASSERT_TRUE(script.starts_with(fixed));

    // The wrappers follow in table order, each one fulfilled at once.
    const char* names[] = {"wnd.beginMove",
                           "wnd.moveTo",
                           "wnd.moveBy",
                           "wnd.makeFrameless",
                           "wnd.minimize",
                           "wnd.show",
                           "wnd.close",
                           "wnd.add_notify_icon",
                           "wnd.delete_notify_icon",
                           "wnd.set_notify_icon_menu",
                           "begin_move_2",
                           "moveTo",
                           "moveBy",
                           "makeFrameless",
                           "resizeToClient",
                           "minimize",
                           "show",
                           "close"};
    std::size_t at = fixed.size();
    for (const char* name : names) {
        const std::string head = std::string("\nlauncher.") + name + "=function(";
        const std::size_t found = script.find(head, at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found + head.size();
    }
    std::size_t resolved = 0;
    for (std::size_t p = 0; (p = script.find("return Promise.resolve();", p)) != std::string::npos;
         ++p) {
        ++resolved;
    }
    EXPECT_EQ(resolved, std::size(names));
    EXPECT_EQ(script.find("new Promise"), std::string::npos);
}

}  // namespace

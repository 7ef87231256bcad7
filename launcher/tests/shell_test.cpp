// The launcher's client and handlers against a fake browser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/cef_command_line.h"
#include "launcher/app.h"
#include "launcher/client.h"
#include "launcher/globals.h"
#include "launcher/resource.h"
#include "launcher/tests/layer_stubs.h"
#include "testing/fake_browser.h"

namespace {

class MenuParams : public CefContextMenuParams {
public:
    explicit MenuParams(int flags) : flags_(flags) {}
    int GetTypeFlags() override { return flags_; }
    CefString GetLinkUrl() override { return CefString(); }

private:
    int flags_;
    IMPLEMENT_REFCOUNTING(MenuParams);
};

class Menu : public CefMenuModel {
public:
    bool Clear() override {
        items.clear();
        return true;
    }
    int GetCount() override { return static_cast<int>(items.size()); }
    bool AddSeparator() override {
        items.push_back("-");
        return true;
    }
    bool AddItem(int id, const CefString& label) override {
        items.push_back(std::to_string(id) + " " + label.ToString());
        return true;
    }
    std::vector<std::string> items{"Back", "Forward"};  // the engine's own items

private:
    IMPLEMENT_REFCOUNTING(Menu);
};

void set_switches(std::vector<const char*> args) {
    args.insert(args.begin(), "kelvor-launcher");
    CefCommandLine::GetGlobalCommandLine()->InitFromArgv(static_cast<int>(args.size()),
                                                         args.data());
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_switches({});
        g_first_load_pending = true;
        g_browser.store(browser.get());
        layer_calls() = LayerCalls();
    }
    void TearDown() override { g_browser.store(nullptr); }

    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    CefRefPtr<Client> client = new Client();
    FakeFrame& frame = browser->frame();
};

TEST_F(ShellTest, LoadEndWithAStatusOtherThan200ShowsTheErrorPageWithoutUrl) {
    client->OnLoadEnd(browser.get(), &browser->frame(), 200);
    EXPECT_TRUE(frame.loaded_texts.empty());

    client->OnLoadEnd(browser.get(), &browser->frame(), 404);
    ASSERT_EQ(frame.loaded_texts.size(), 1u);
    EXPECT_EQ(frame.loaded_text_urls[0], "launcher://error.html");
    const std::string& page = frame.loaded_texts[0];
    EXPECT_NE(page.find("Сервер вернул неправильный статус"), std::string::npos);
    EXPECT_NE(page.find("404"), std::string::npos);
    for (const char* placeholder : {"{url}", "{error}", "{code}"}) {
        EXPECT_EQ(page.find(placeholder), std::string::npos) << placeholder;
    }
}

TEST_F(ShellTest, LoadErrorsShowTheErrorPageExceptForAnAbortedLoad) {
    client->OnLoadError(browser.get(), &browser->frame(), ERR_ABORTED, "aborted", "http://a/");
    EXPECT_TRUE(frame.loaded_texts.empty());

    client->OnLoadError(browser.get(), &browser->frame(), ERR_CONNECTION_REFUSED,
                        "Connection refused", "http://127.0.0.1:9/<b>&\"x'");
    ASSERT_EQ(frame.loaded_texts.size(), 1u);
    const std::string& page = frame.loaded_texts[0];
    EXPECT_NE(page.find("Connection refused"), std::string::npos);
    EXPECT_NE(page.find("-102"), std::string::npos);
    // The failed URL is shown as text, not markup.
    EXPECT_NE(page.find("http://127.0.0.1:9/&lt;b&gt;&amp;&quot;x&#39;"), std::string::npos);
    EXPECT_EQ(page.find("<b>&"), std::string::npos);
}

TEST(ErrorPage, PlaceholdersAreReplacedInOrderWithoutRescanningInsertedText) {
    // "{code}" inside the URL is replaced later; "{url}" inside the error text is not.
    EXPECT_EQ(build_error_page("[{url}] [{error}] [{code}] {url}", "u{code}", "e{url}", "-6"),
              "[u-6] [e{url}] [-6] u-6");
    EXPECT_EQ(build_error_page("{url}", "{url}{url}", "", ""), "{url}{url}");
    EXPECT_EQ(escape_html("a<b>&\"'c"), "a&lt;b&gt;&amp;&quot;&#39;c");
}

TEST_F(ShellTest, QuickRunNoticeRunsAtTheFirstLoadEndOfAQuickRunStartOnly) {
    client->OnLoadEnd(browser.get(), &browser->frame(), 200);
    EXPECT_TRUE(frame.codes().empty());

    set_switches({"--quick-run"});
    client->OnLoadEnd(browser.get(), &browser->frame(), 500);
    client->OnLoadEnd(browser.get(), &browser->frame(), 200);
    EXPECT_EQ(frame.codes(), std::vector<std::wstring>{L"launcher.on_quick_run(2);"});
    // It ran before the error page of that first load end was loaded.
    EXPECT_EQ(frame.loaded_texts.size(), 1u);
}

TEST_F(ShellTest, OnlyApiMessagesAreTaken) {
    EXPECT_FALSE(client->OnProcessMessageReceived(browser.get(), nullptr, PID_RENDERER,
                                                  CefProcessMessage::Create("other")));
    EXPECT_TRUE(client->OnProcessMessageReceived(browser.get(), nullptr, PID_RENDERER,
                                                 CefProcessMessage::Create("api")));
}

TEST_F(ShellTest, SchemeServesResourcesAsHtmlAndLeavesOtherSchemesAlone) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL("launcher://ERROR.html");
    EXPECT_EQ(client->Create(browser.get(), &browser->frame(), "http", request), nullptr);

    CefRefPtr<CefResourceHandler> handler =
        client->Create(browser.get(), &browser->frame(), "launcher", request);
    ASSERT_NE(handler, nullptr);
    ASSERT_TRUE(handler->ProcessRequest(request));
    CefRefPtr<CefResponse> response = CefResponse::Create();
    int64_t length = 0;
    CefString redirect;
    handler->GetResponseHeaders(response, length, redirect);
    EXPECT_EQ(response->GetStatus(), 200);
    EXPECT_EQ(response->GetStatusText().ToString(), "OK");
    EXPECT_EQ(response->GetMimeType().ToString(), "text/html");
    std::string body;
    char buffer[4096];
    int read = 0;
    while (handler->ReadResponse(buffer, sizeof buffer, read))
        body.append(buffer, read);
    EXPECT_EQ(body, load_resource(L"error.html"));
    EXPECT_TRUE(frame.loaded_texts.empty());

    // A resource that does not exist is a page of its own, not a load error.
    request->SetURL("launcher://missing.html?x=1");
    handler = client->Create(browser.get(), &browser->frame(), "launcher", request);
    ASSERT_NE(handler, nullptr);
    handler->ReadResponse(buffer, sizeof buffer, read);
    EXPECT_EQ(std::string(buffer, read), "Resource not found: missing.html?x=1");
}

TEST_F(ShellTest, ContextMenuFollowsTheSwitchAndTheClickedThing) {
    CefRefPtr<ContextMenuHandler> handler = new ContextMenuHandler();
    CefRefPtr<Menu> on_link = new Menu();
    handler->OnBeforeContextMenu(browser.get(), &browser->frame(), new MenuParams(CM_TYPEFLAG_LINK),
                                 on_link);
    EXPECT_EQ(on_link->items, (std::vector<std::string>{"Back", "Forward"}));

    CefRefPtr<Menu> page = new Menu();
    handler->OnBeforeContextMenu(browser.get(), &browser->frame(), new MenuParams(CM_TYPEFLAG_PAGE),
                                 page);
    EXPECT_TRUE(page->items.empty());

    set_switches({"--enable-menu"});
    CefRefPtr<Menu> test_menu = new Menu();
    handler->OnBeforeContextMenu(browser.get(), &browser->frame(),
                                 new MenuParams(CM_TYPEFLAG_PAGE | CM_TYPEFLAG_SELECTION),
                                 test_menu);
    EXPECT_EQ(test_menu->items,
              (std::vector<std::string>{"Back", "Forward", "-", "26500 &Show DevTools",
                                        "26501 &Reload", "26502 &Test Page",
                                        "26503 Test &downloading", "26504 Test &patching"}));
}

TEST_F(ShellTest, TestMenuCommands) {
    CefRefPtr<ContextMenuHandler> handler = new ContextMenuHandler();
    auto run = [&](int id) {
        return handler->OnContextMenuCommand(browser.get(), &browser->frame(),
                                             new MenuParams(CM_TYPEFLAG_PAGE), id, EVENTFLAG_NONE);
    };
    EXPECT_TRUE(run(kCommandShowDevTools));
    EXPECT_EQ(browser->dev_tools_titles, std::vector<std::string>{"DevTools"});
    EXPECT_TRUE(run(kCommandReload));
    EXPECT_EQ(browser->reloads, 1);
    EXPECT_TRUE(run(kCommandTestPage));
    EXPECT_TRUE(run(kCommandTestDownloading));
    EXPECT_TRUE(run(kCommandTestPatching));
    EXPECT_EQ(frame.loaded_urls,
              (std::vector<std::string>{"launcher://test.html", "launcher://test_download.html",
                                        "launcher://test_patch.html"}));
    EXPECT_FALSE(run(26505));
    EXPECT_FALSE(run(100));
}

TEST_F(ShellTest, UnnamedPopupsGoToTheSystemBrowserOnlyForWebAddresses) {
    CefRefPtr<LifeSpanHandler> handler = new LifeSpanHandler();
    CefWindowInfo info;
    CefRefPtr<CefClient> popup_client = client;
    CefBrowserSettings settings;
    auto popup = [&](const char* url, const char* name) {
        return handler->OnBeforePopup(browser.get(), &browser->frame(), url, name,
                                      CefPopupFeatures(), info, popup_client, settings, nullptr);
    };
    EXPECT_FALSE(popup("https://example.com/news", "news"));
    EXPECT_TRUE(popup("https://example.com/a", ""));
    EXPECT_TRUE(popup("HTTP://example.com/b", ""));
    EXPECT_TRUE(popup("mailto:support@example.com", ""));
    EXPECT_TRUE(popup("file:///usr/bin/xterm", ""));
    EXPECT_TRUE(popup("ssh://host/", ""));
    EXPECT_EQ(layer_calls().opened_externally,
              (std::vector<std::string>{"https://example.com/a", "HTTP://example.com/b",
                                        "mailto:support@example.com"}));
}

TEST_F(ShellTest, MessageLoopEndsWhenTheLastBrowserCloses) {
    CefRefPtr<LifeSpanHandler> handler = new LifeSpanHandler();
    handler->OnAfterCreated(browser.get());  // the main browser
    handler->OnAfterCreated(browser.get());  // a pop-up
    handler->OnBeforeClose(browser.get());
    EXPECT_EQ(layer_calls().quit_message_loop, 0);
    handler->OnBeforeClose(browser.get());
    EXPECT_EQ(layer_calls().quit_message_loop, 1);
}

TEST(App, SingleProcessAlsoTurnsGpuUseOff) {
    CefRefPtr<App> app = new App();
    for (bool single : {false, true}) {
        CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
        std::vector<const char*> argv{"kelvor-launcher", "--url=x"};
        if (single) argv.push_back("--single-process");
        command_line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
        app->OnBeforeCommandLineProcessing(CefString(), command_line);
        EXPECT_EQ(command_line->HasSwitch("disable-gpu"), single);
    }
}

}  // namespace

// The WebKitGTK backend with the real engine: browsers in a GTK window, pages from files, a
// loopback HTTP server and a custom scheme, and the launcher's renderer handler in the web
// process (with a probe extension that lets a page call api_call directly).
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "browser/cef_app.h"
#include "browser/cef_client.h"
#include "browser/cef_scheme.h"
#include "browser/cef_task.h"

namespace {

// Per-process directory under the system temp path, set in Environment::SetUp before any test
// runs; the pages from write_page and the engine's cache live in it, and Environment::TearDown
// removes it whole.
std::filesystem::path g_pages;

// Runs the main loop until `done` or the time-out; answers `done()`.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 15000) {
    // Each turn dispatches at most one ready source without blocking; when nothing was ready it
    // sleeps 1 ms instead of spinning. The condition is tested before every turn, so a condition
    // that is already true returns at once without pumping.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    // Tested once more after the loop, so a condition that came true on the last turn, right at
    // the deadline, still counts as met.
    return done();
}

// Keeps the loop running for `ms` whatever happens. The deadline given to pump_until is 1000 ms
// past the end, so for pump_for(200) the wait ends at 200 ms through the condition, never through
// the 1200 ms time-out.
void pump_for(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    pump_until([&] { return std::chrono::steady_clock::now() >= end; }, ms + 1000);
}

std::string write_page(const std::string& name, const std::string& html) {
    std::ofstream(g_pages / name) << html;
    return "file://" + (g_pages / name).string();
}

// One object serves as the client and all four handlers. Every callback only appends to a public
// vector or counter, plus the two hooks below, and tests read these after pumping the main loop.
// Every browser opened with client_ shares it, the pop-ups and the developer tools included.
class RecordingClient : public CefClient,
                        public CefLoadHandler,
                        public CefDisplayHandler,
                        public CefLifeSpanHandler,
                        public CefContextMenuHandler {
public:
    struct LoadError {
        int code;
        std::string url;
    };

    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    // Only messages from the renderer are expected. The message is stored before on_message runs,
    // so a hook that reads `messages` already sees the current one; returning true marks the
    // message handled.
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override {
        EXPECT_EQ(source, PID_RENDERER);
        messages.push_back(message);
        if (on_message) on_message();
        return true;
    }

    // A load end for a sub-frame fails the test. The recorded status is what later tests compare,
    // e.g. 404 from the status server or 201 from the scheme handler.
    void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int status) override {
        EXPECT_TRUE(frame && frame->IsMain());
        load_ends.push_back(status);
    }
    void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_errorcode_t code,
                     const CefString&, const CefString& url) override {
        load_errors.push_back({code, url.ToString()});
    }
    void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) override {
        titles.push_back(title.ToString());
    }

    // Records "name url", so an unnamed window.open gives a leading space. Returning true cancels
    // the pop-up, so only named targets open a browser: the pop-up test expects two created
    // browsers, the test's own and the named one.
    bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& url,
                       const CefString& name, const CefPopupFeatures&, CefWindowInfo&,
                       CefRefPtr<CefClient>&, CefBrowserSettings&, bool*) override {
        popups.push_back(name.ToString() + " " + url.ToString());
        return name.empty();
    }
    void OnAfterCreated(CefRefPtr<CefBrowser>) override { ++created; }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override { ++closed; }

    // With clear_menu unset, the engine's menu gains a separator and an item with id 26501, so an
    // empty menu leaves with two entries. With it set, the menu is emptied, and the context-menu
    // test expects that to suppress the menu altogether.
    void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                             CefRefPtr<CefContextMenuParams> params,
                             CefRefPtr<CefMenuModel> model) override {
        menu_flags.push_back(params->GetTypeFlags());
        if (clear_menu) {
            model->Clear();
        } else {
            model->AddSeparator();
            model->AddItem(26501, "&Reload");
        }
    }
    // Records the chosen id and claims the command, so nothing else runs for it.
    bool OnContextMenuCommand(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                              CefRefPtr<CefContextMenuParams>, int id, cef_event_flags_t) override {
        commands.push_back(id);
        return true;
    }

    // Empty until the first title change, so wait_title keeps pumping instead of reading an absent
    // element.
    std::string last_title() const { return titles.empty() ? "" : titles.back(); }

    // In arrival order; the probe test reads them by index, in the order the page made its
    // accepted calls.
    std::vector<CefRefPtr<CefProcessMessage>> messages;
    std::vector<int> load_ends;
    std::vector<LoadError> load_errors;
    std::vector<std::string> titles;
    std::vector<std::string> popups;
    std::vector<int> menu_flags;
    std::vector<int> commands;
    std::function<void()> on_message;  // the handler's own work, after recording
    // Chooses between the two behaviours of OnBeforeContextMenu, and may be changed between two
    // menus within one test.
    bool clear_menu = false;
    // Counts over every browser using this client, so pop-ups and the test's own browser add to
    // the same totals.
    int created = 0;
    int closed = 0;

private:
    IMPLEMENT_REFCOUNTING(RecordingClient);
};

// Each test gets a fresh, shown 800x600 top-level window holding a GtkLayout; browsers are
// embedded as children of that layout.
class BackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
        container_ = gtk_layout_new(nullptr, nullptr);
        gtk_container_add(GTK_CONTAINER(window_), container_);
        gtk_widget_show_all(window_);
    }
    // The browser is force-closed before its window is destroyed. The loop then runs for 50 ms, so
    // that close and destroy work queued by both finishes before the next test's SetUp.
    void TearDown() override {
        if (browser_) browser_->GetHost()->CloseBrowser(true);
        gtk_widget_destroy(window_);
        pump_for(50);
    }

    // Creation is synchronous, so the browser exists on return, and a null result makes
    // ASSERT_TRUE(open(...)) stop the test. browser_ is replaced on each call, so only the most
    // recent browser is closed in TearDown.
    CefRefPtr<CefBrowser> open(const std::string& url) {
        CefWindowInfo info;
        info.SetAsChild(container_, CefRect{0, 0, 800, 600});
        browser_ = CefBrowserHost::CreateBrowserSync(info, client_.get(), url, CefBrowserSettings(),
                                                     nullptr);
        return browser_;
    }
    // rfind(prefix, 0) == 0 is a starts-with test on the latest title only; e.g. the prefix "R"
    // matches "R{...}". Gives up after pump_until's default of 15 s.
    bool wait_title(const std::string& prefix) {
        return pump_until([&] { return client_->last_title().rfind(prefix, 0) == 0; });
    }

    CefRefPtr<RecordingClient> client_ = new RecordingClient();
    CefRefPtr<CefBrowser> browser_;
    GtkWidget* window_ = nullptr;
    GtkWidget* container_ = nullptr;
};

// The page reaches api_call only through the probe's kvApiCall, and typeof api_call being
// "undefined" shows the name itself is not global. The expected title shows the checks: one
// argument is too few, three for os_id is the wrong count, and an unknown API name and an unknown
// native function are refused, while the last three calls pass.
TEST_F(BackendTest, NativeFunctionChecksCallsAndForwardsThemWithTheirTypes) {
    std::string url = write_page(
        "probe.html", R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><script>
var out = {};
function attempt(name, f) { try { f(); out[name] = 'sent'; } catch (e) { out[name] = e.message; } }
out.private_name = typeof api_call;
out.launcher = typeof launcher.test.echo_sync;
attempt('one_argument', function () { kvApiCall('os_id'); });
attempt('extra_argument', function () { kvApiCall('os_id', 1, 'extra'); });
attempt('unknown_name', function () { kvApiCall('no.such', 2); });
attempt('other_native', function () { kvOtherNative('os_id', 3); });
attempt('ints', function () { kvApiCall('wnd.moveTo', 4, '12', 4.5); });
attempt('list', function () { kvApiCall('wnd.set_notify_icon_menu', 5, ['a', 5, 'c\u0000']); });
attempt('text', function () { kvApiCall('test.echo_sync', 6, 'x"\u0000\ud83d\ude00\u2028'); });
document.title = 'R' + JSON.stringify(out);
</script></body></html>)");
    ASSERT_TRUE(open(url));
    ASSERT_TRUE(wait_title("R"));
    // Only the three calls that reported "sent" may produce messages, so exactly three are awaited
    // here, and the count is checked again below.
    ASSERT_TRUE(pump_until([&] { return client_->messages.size() >= 3; }));
    EXPECT_EQ(client_->last_title(),
              "R{\"private_name\":\"undefined\",\"launcher\":\"function\","
              "\"one_argument\":\"Not enough arguments\","
              "\"extra_argument\":\"invalid number of arguments\","
              "\"unknown_name\":\"Unknown API function\","
              "\"other_native\":\"Unknown native function\","
              "\"ints\":\"sent\",\"list\":\"sent\",\"text\":\"sent\"}");

    // An extra 200 ms, so that a stray fourth message, if any were sent, would arrive before the
    // count is checked.
    pump_for(200);
    ASSERT_EQ(client_->messages.size(), 3u);  // refused calls send nothing
    for (const auto& message : client_->messages)
        EXPECT_EQ(message->GetName().ToString(), "api");

    // Messages arrive in call order: the moveTo call, then the menu list, then the echo text. Each
    // list starts with the API name and the call number.
    CefRefPtr<CefListValue> ints = client_->messages[0]->GetArgumentList();
    ASSERT_EQ(ints->GetSize(), 4u);
    EXPECT_EQ(ints->GetString(0).ToString(), "wnd.moveTo");
    EXPECT_EQ(ints->GetInt(1), 4);
    // A string or a fraction read as an int is 0, as in the framework's binding.
    EXPECT_EQ(ints->GetType(2), VTYPE_INT);
    EXPECT_EQ(ints->GetInt(2), 0);
    EXPECT_EQ(ints->GetInt(3), 0);

    CefRefPtr<CefListValue> list = client_->messages[1]->GetArgumentList()->GetList(2);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetSize(), 3u);
    EXPECT_EQ(list->GetString(0).ToString(), "a");
    EXPECT_EQ(list->GetString(1).ToString(), "");
    EXPECT_EQ(list->GetString(2).ToString16(), std::u16string(u"c\0", 2));

    CefRefPtr<CefListValue> text = client_->messages[2]->GetArgumentList();
    EXPECT_EQ(text->GetInt(1), 6);
    // Every UTF-16 unit survives: x, the quote, NUL, the two units of the surrogate pair and
    // U+2028 make 6 units.
    EXPECT_EQ(text->GetString(2).ToString16(), std::u16string(u"x\"\0\U0001F600\u2028", 6));
}

// A loopback HTTP server answering every request with the status in its path ("/404").
class StatusServer {
public:
    // One handler serves every path. Listening on port 0 lets the system choose a free IPv4
    // loopback port, which is read back from the first listening URI; a failed listen aborts
    // through g_assert_no_error.
    StatusServer() : server_(soup_server_new(nullptr, nullptr)) {
        soup_server_add_handler(server_, nullptr, answer, nullptr, nullptr);
        GError* error = nullptr;
        soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
        g_assert_no_error(error);
        GSList* uris = soup_server_get_uris(server_);
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~StatusServer() { g_object_unref(server_); }
    std::string url(int status) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::to_string(status);
    }

private:
    static void answer(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                       gpointer) {
        // path + 1 skips the leading slash: "/404" gives 404, while "/" or a non-number gives 0
        // and is answered with 200. The 8-byte body is copied, so the literal's lifetime does not
        // matter.
        int status = std::atoi(path + 1);
        soup_server_message_set_status(message, status ? status : 200, nullptr);
        soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, "<p>x</p>", 8);
    }
    SoupServer* server_;
    int port_ = 0;
};

// A file has no HTTP status, yet its load end reports 200, and so does the text shown through
// LoadString.
TEST_F(BackendTest, LoadEndsReportTheHttpStatusAnd200WithoutOne) {
    StatusServer server;
    ASSERT_TRUE(open(server.url(404)));
    ASSERT_TRUE(pump_until([&] { return client_->load_ends.size() == 1; }));
    EXPECT_EQ(client_->load_ends.back(), 404);

    browser_->GetMainFrame()->LoadURL(server.url(200));
    ASSERT_TRUE(pump_until([&] { return client_->load_ends.size() == 2; }));
    EXPECT_EQ(client_->load_ends.back(), 200);

    browser_->GetMainFrame()->LoadURL(write_page("plain.html", "<p>file</p>"));
    ASSERT_TRUE(pump_until([&] { return client_->load_ends.size() == 3; }));
    EXPECT_EQ(client_->load_ends.back(), 200);

    // Text shown in place of a page ends once, with 200: an error page never loads itself again.
    browser_->GetMainFrame()->LoadString("<title>shown</title>text", "launcher://error.html");
    ASSERT_TRUE(pump_until([&] { return client_->load_ends.size() == 4; }));
    // Extra pumping, so that a second load end for the shown text, if one came, would be counted
    // before the comparison.
    pump_for(300);
    EXPECT_EQ(client_->load_ends, (std::vector<int>{404, 200, 200, 200}));
    EXPECT_EQ(browser_->GetMainFrame()->GetURL().ToString(), "launcher://error.html");
    EXPECT_TRUE(client_->load_errors.empty());
}

TEST_F(BackendTest, LoadErrorsCarryTheFrameworksNumbers) {
    struct Case {
        std::string url;
        int code;
    };
    // Binding to any free port and then dropping the listener leaves a port number that was just
    // free and now has no listener, so a connection to it is refused.
    int closed_port = 0;
    {
        GSocketListener* listener = g_socket_listener_new();
        closed_port = g_socket_listener_add_any_inet_port(listener, nullptr, nullptr);
        g_object_unref(listener);  // closes the port again
    }
    // The expected codes are the framework's raw numbers for the refused connection and for the
    // missing file.
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/start", -102},
        {"file://" + (g_pages / "missing.html").string(), -6},
    };
    // about:blank gives the single load end; the loop below must not add another, since failed
    // loads report only errors.
    ASSERT_TRUE(open("about:blank"));
    ASSERT_TRUE(pump_until([&] { return client_->load_ends.size() == 1; }));
    for (const Case& c : cases) {
        // Cleared per case, so index 0 holds this URL's error. The reported URL must be the one
        // requested.
        client_->load_errors.clear();
        browser_->GetMainFrame()->LoadURL(c.url);
        ASSERT_TRUE(pump_until([&] { return !client_->load_errors.empty(); })) << c.url;
        EXPECT_EQ(client_->load_errors[0].code, c.code) << c.url;
        EXPECT_EQ(client_->load_errors[0].url, c.url);
    }
    EXPECT_EQ(client_->load_ends.size(), 1u);  // a failed load has no load end
}

// Answers every kvtest request except those whose URL contains "none", which get no handler. The
// others get status 201 "Created", an extra header and a fixed page whose title the test waits
// for. Each request URL is recorded.
class FixedFactory : public CefSchemeHandlerFactory {
public:
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         const CefString& scheme,
                                         CefRefPtr<CefRequest> request) override {
        EXPECT_TRUE(browser && frame);
        EXPECT_EQ(scheme.ToString(), "kvtest");
        requests.push_back(request->GetURL().ToString());
        if (request->GetURL().ToString().find("none") != std::string::npos) return nullptr;
        std::string page = "<title>from scheme</title><p>body</p>";
        return new CefStreamResourceHandler(
            201, "Created", "text/html", {{"X-Kv", "1"}},
            CefStreamReader::CreateForData(page.data(), page.size()));
    }
    std::vector<std::string> requests;

private:
    IMPLEMENT_REFCOUNTING(FixedFactory);
};

TEST_F(BackendTest, SchemeRequestsAreAnsweredByTheFactorysHandler) {
    // Static, so the factory is registered only once per process even if the test runs repeatedly,
    // and it stays alive after the test ends.
    static CefRefPtr<FixedFactory> factory = new FixedFactory();
    static bool registered = CefRegisterSchemeHandlerFactory("kvtest", CefString(), factory.get());
    ASSERT_TRUE(registered);
    ASSERT_TRUE(open("kvtest://Some/Page.html?q=1"));
    ASSERT_TRUE(wait_title("from scheme"));
    ASSERT_TRUE(pump_until([&] { return client_->load_ends.size() == 1; }));
    // The 201 set by the handler reaches OnLoadEnd, as the HTTP status does for network pages; the
    // recorded URL keeps its case and query.
    EXPECT_EQ(client_->load_ends[0], 201);
    EXPECT_EQ(factory->requests.front(), "kvtest://Some/Page.html?q=1");

    // No handler: the load is aborted; nothing else is reported.
    browser_->GetMainFrame()->LoadURL("kvtest://none");
    // The missing handler shows up as ERR_ABORTED alone: the count of load ends stays at 1.
    ASSERT_TRUE(pump_until([&] { return !client_->load_errors.empty(); }));
    EXPECT_EQ(client_->load_errors[0].code, ERR_ABORTED);
    EXPECT_EQ(client_->load_ends.size(), 1u);
}

TEST_F(BackendTest, ScriptsAndTasksFromOtherThreadsRunOnTheUiThreadInOrder) {
    ASSERT_TRUE(open(write_page("blank.html", "<title>start</title>")));
    ASSERT_TRUE(wait_title("start"));
    std::vector<int> order;
    bool all_on_ui = true;
    // The worker posts 500 numbered tasks and then a script, all from off the UI thread. While the
    // main thread is blocked in join nothing is pumped, so all of them wait in the queue until the
    // pumping below.
    std::thread worker([&] {
        EXPECT_FALSE(CefCurrentlyOn(TID_UI));
        for (int i = 0; i < 500; ++i) {
            CefPostTask(TID_UI, [&, i] {
                // Each task checks where it runs and records its number; order[i] == i afterwards
                // shows the tasks ran first in, first out.
                all_on_ui = all_on_ui && CefCurrentlyOn(TID_UI);
                order.push_back(i);
            });
        }
        browser_->GetMainFrame()->ExecuteJavaScript("document.title = 'from a thread'", "", 0);
    });
    worker.join();
    ASSERT_TRUE(wait_title("from a thread"));
    ASSERT_TRUE(pump_until([&] { return order.size() == 500; }));
    EXPECT_TRUE(all_on_ui);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(order[i], i);
}

// A task announced by a message's handler (CefExpectTask) that is already queued runs before the
// main-loop turn that handled the message ends; one that comes only later runs through the loop.
TEST_F(BackendTest, ExpectedTasksRunInTheTurnOfTheirMessageOrLater) {
    // order is written only by the posted tasks; late holds the thread the hook starts.
    std::vector<std::string> order;
    std::thread late;
    // The hook runs for each message but does its work only once: after the first message, late is
    // joinable and the hook returns. Each post is announced with CefExpectTask first. One task is
    // queued at once; the other is posted by a thread 20 ms later.
    client_->on_message = [&] {
        if (late.joinable()) return;
        CefExpectTask(TID_UI);
        CefPostTask(TID_UI, [&] { order.push_back("queued"); });
        CefExpectTask(TID_UI);
        late = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            CefPostTask(TID_UI, [&] { order.push_back("late"); });
        });
    };
    ASSERT_TRUE(open(write_page("expect.html", R"(<!DOCTYPE html><html><body><script>
kvApiCall('test.echo_sync', 1, 'x');
document.title = 'called';
</script></body></html>)")));
    // Checked as soon as the message is recorded: by then the already-queued task has run, in the
    // same turn, while the late one has not.
    ASSERT_TRUE(pump_until([&] { return !client_->messages.empty(); }));
    EXPECT_EQ(order, std::vector<std::string>{"queued"});
    ASSERT_TRUE(pump_until([&] { return order.size() == 2; }));
    // A joinable std::thread must be joined before it is destroyed, or std::terminate runs; its
    // lambda also refers to order on this stack.
    late.join();
    EXPECT_EQ(order, (std::vector<std::string>{"queued", "late"}));
}

// The child page closes itself after 100 ms. The unnamed window.open asks first and is cancelled
// by OnBeforePopup; the named link opens a browser, and its self-close is the one close awaited.
TEST_F(BackendTest, PopupsAskTheClientWithTheTargetName) {
    std::string child = write_page(
        "child.html",
        "<title>child</title><script>setTimeout(function(){window.close();}, 100);</script>");
    std::string page =
        write_page("opener.html", "<a id=named target=kv_named href='" + child +
                                      "'>n</a><script>"
                                      "window.open('" +
                                      child +
                                      "#unnamed');"
                                      "document.getElementById('named').click();</script>");
    ASSERT_TRUE(open(page));
    ASSERT_TRUE(pump_until([&] { return client_->closed == 1; }));
    EXPECT_EQ(client_->popups,
              (std::vector<std::string>{" " + child + "#unnamed", "kv_named " + child}));
    EXPECT_EQ(client_->created, 2);  // the browser and the named pop-up
}

TEST_F(BackendTest, ContextMenuGoesThroughTheHandler) {
    ASSERT_TRUE(open(write_page("menu.html", "<title>menu</title>")));
    ASSERT_TRUE(wait_title("menu"));
    // Here the host's window handle is the WebKitWebView itself, which is checked before use.
    auto* view = static_cast<WebKitWebView*>(browser_->GetHost()->GetWindowHandle());
    ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(view));
    // Emits the view's context-menu signal directly, with a hit-test result of the given context
    // and no event. The returned boolean is the handlers' verdict, TRUE meaning the menu was
    // suppressed, so show answers whether the menu would appear.
    auto show = [&](WebKitContextMenu* menu, guint context) {
        GObject* hit = static_cast<GObject*>(
            g_object_new(WEBKIT_TYPE_HIT_TEST_RESULT, "context", context, nullptr));
        gboolean suppressed = FALSE;
        g_signal_emit_by_name(view, "context-menu", menu, nullptr, hit, &suppressed);
        g_object_unref(hit);
        return !suppressed;
    };

    // A new menu is empty, so its two items are the handler's separator and item. Position 1 is
    // the item, and activating its action must reach OnContextMenuCommand with id 26501.
    WebKitContextMenu* menu = webkit_context_menu_new();
    EXPECT_TRUE(show(menu, WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT));
    ASSERT_EQ(webkit_context_menu_get_n_items(menu), 2u);
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, 1);
    g_action_activate(webkit_context_menu_item_get_gaction(item), nullptr);
    EXPECT_EQ(client_->commands, std::vector<int>{26501});
    g_object_unref(menu);

    // With the menu cleared, a document-and-link context must be suppressed. Its recorded flags
    // are CM_TYPEFLAG_LINK alone, while the plain document gave CM_TYPEFLAG_PAGE.
    client_->clear_menu = true;
    menu = webkit_context_menu_new();
    EXPECT_FALSE(
        show(menu, WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK));
    g_object_unref(menu);
    EXPECT_EQ(client_->menu_flags, (std::vector<int>{CM_TYPEFLAG_PAGE, CM_TYPEFLAG_LINK}));
}

// The top-level windows titled `title`.
std::vector<GtkWindow*> windows_titled(const char* title) {
    std::vector<GtkWindow*> found;
    // Only the list is freed below; it holds no references to the windows.
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        const char* text = gtk_window_get_title(GTK_WINDOW(item->data));
        if (text && std::string(text) == title) found.push_back(GTK_WINDOW(item->data));
    }
    g_list_free(windows);
    return found;
}

TEST_F(BackendTest, DeveloperToolsOpenInTheWindowTheDescriptionAsksFor) {
    ASSERT_TRUE(open(write_page("tools.html", "<title>tools</title>")));
    ASSERT_TRUE(wait_title("tools"));
    CefWindowInfo info;
    // The tools are requested as a pop-up titled "DevTools" with container_ as parent. The window
    // must then be transient for the layout's top-level window, not for the layout.
    info.SetAsPopup(container_, "DevTools");
    browser_->GetHost()->ShowDevTools(info, client_.get(), CefBrowserSettings());
    ASSERT_TRUE(pump_until([] { return windows_titled("DevTools").size() == 1; }));
    EXPECT_EQ(gtk_window_get_transient_for(windows_titled("DevTools")[0]), GTK_WINDOW(window_));

    auto* view = static_cast<WebKitWebView*>(browser_->GetHost()->GetWindowHandle());
    // Closing the inspector must remove the tools window while the inspected browser stays open.
    webkit_web_inspector_close(webkit_web_view_get_inspector(view));
    EXPECT_TRUE(pump_until([] { return windows_titled("DevTools").empty(); }));
    EXPECT_EQ(client_->closed, 0);  // closing the tools leaves the browser alone
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        // The process id keeps concurrent test runs from sharing a directory.
        g_pages =
            std::filesystem::temp_directory_path() / ("backend-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(g_pages);
        // Static, so the argument array outlives this call: one program name followed by the
        // terminating null.
        static char arg0[] = "backend_test";
        static char* argv[] = {arg0, nullptr};
        CefMainArgs args(1, argv);
        // -1 marks the browser process here; any other value would be a sub-process's exit code,
        // which this binary does not expect.
        ASSERT_EQ(CefExecuteProcess(args, nullptr, nullptr), -1);
        CefSettings settings;
        // The engine's cache goes inside g_pages, so TearDown's remove_all deletes it too.
        settings.cache_path = (g_pages / "data").string();
        ASSERT_TRUE(CefInitialize(args, settings, nullptr, nullptr));
    }
    void TearDown() override {
        // The engine is shut down before its cache directory is deleted.
        CefShutdown();
        std::filesystem::remove_all(g_pages);
    }
};

}  // namespace

// The environment's SetUp runs once before the first test and its TearDown after the last; gtest
// takes ownership of the object.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Environment());
    return RUN_ALL_TESTS();
}

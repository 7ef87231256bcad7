// A browser on a WebKitWebView: the CefBrowser, its host and its main frame.
//
// The view's signals drive the client's handlers on the UI thread. The engine exposes no frames
// to the browser process, so the main frame is the only frame: loads, errors, menus and scripts
// all concern it, but for the answers to a page call, which go to the document that made the
// call (a DocumentFrame, of the main frame or a frame of its origin). The browser keeps itself
// alive while its view exists; once the view is gone every operation does nothing.
#pragma once

#include <webkit2/webkit2.h>
#include <functional>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "browser/cef_browser.h"
#include "browser/cef_client.h"
#include "browser/webkit/message_codec.h"

namespace webkit_backend {

class WebKitBrowser;

class MainFrame : public CefFrame {
public:
    explicit MainFrame(WebKitBrowser* browser) : browser_(browser) {}

    // CefFrame methods:
    void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                           int start_line) override;  // any thread
    void ExecuteJavaScriptUtf8(std::string code, const CefString& script_url,
                               int start_line) override;  // any thread
    void ExecuteJavaScriptThen(const CefString& code, const CefString& script_url, int start_line,
                               std::function<void()> done) override;  // any thread
    // Sent as data to the document shown when they arrive. Any thread.
    void CallEachThen(const std::string& function, std::size_t arity,
                      std::vector<std::string> arguments, std::function<void()> done) override;
    CefString GetURL() override;  // any thread
    bool IsMain() override { return true; }
    CefRefPtr<CefBrowser> GetBrowser() override;
    void LoadURL(const CefString& url) override;
    void LoadString(const CefString& string_val, const CefString& url) override;

    void set_url(const std::string& url);  // UI thread, from the view

private:
    WebKitBrowser* browser_;  // owns this frame
    std::mutex url_mutex_;
    CefString url_;

    IMPLEMENT_REFCOUNTING(MainFrame);
};

// The frame of one document (the one a renderer message came from): scripts run only while that
// document is shown and are dropped once another one is.
class DocumentFrame : public CefFrame {
public:
    DocumentFrame(CefRefPtr<WebKitBrowser> browser, guint64 document, CefString url);

    // CefFrame methods:
    void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                           int start_line) override;  // any thread
    void ExecuteJavaScriptUtf8(std::string code, const CefString& script_url,
                               int start_line) override;  // any thread
    CefString GetURL() override { return url_; }          // the document's, at its message
    bool IsMain() override { return true; }
    CefRefPtr<CefBrowser> GetBrowser() override;

private:
    const CefRefPtr<WebKitBrowser> browser_;
    const guint64 document_;
    const CefString url_;

    IMPLEMENT_REFCOUNTING(DocumentFrame);
};

class WebKitBrowser : public CefBrowser, public CefBrowserHost {
public:
    // UI thread. A browser whose view is a new child of `window_info.parent_window` (or of a
    // top-level window of its own when there is no parent), related to `related` when given.
    static CefRefPtr<WebKitBrowser> create(const CefWindowInfo& window_info,
                                           CefRefPtr<CefClient> client, WebKitWebView* related);

    // The browser of a view made by create(); null for any other.
    static WebKitBrowser* from_view(WebKitWebView* view);

    // CefBrowser methods:
    CefRefPtr<CefBrowserHost> GetHost() override { return this; }
    CefRefPtr<CefFrame> GetMainFrame() override { return frame_; }
    int GetIdentifier() override { return id_; }
    bool IsSame(CefRefPtr<CefBrowser> that) override;
    bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override;
    void Reload() override;

    // CefBrowserHost methods:
    CefRefPtr<CefBrowser> GetBrowser() override { return this; }
    void CloseBrowser(bool force_close) override;
    CefWindowHandle GetWindowHandle() override;
    CefRefPtr<CefClient> GetClient() override { return client_; }
    void ShowDevTools(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                      const CefBrowserSettings& settings) override;

    WebKitWebView* view() const { return view_; }  // null once the view is gone
    CefClient* client() const { return client_.get(); }
    // UI thread: runs `code` in the main frame; nothing once the view is gone.
    void run_script(const std::string& code, const std::string& script_url,
                    std::function<void()> done = {});
    // UI thread: sends `code` (UTF-8) to the document `document` only. A lone short script goes
    // at once; what follows it before the next idle (and every long one) is queued, and queued
    // scripts go out at that idle, or before any other script runs, in order: one message and
    // one evaluation for each run of scripts of one document. While idles find several scripts
    // queued, the next ones are queued too. Queued scripts are turned into the message's batch only
    // when it goes, once the calls that made them have let their arguments go.
    void queue_document_script(guint64 document, std::string code);
    // UI thread: sends a batch for the main frame's document after the scripts queued before
    // it; `done` runs once the page has run it, or at once without a view.
    void send_main_frame_batch(std::string batch, std::function<void()> done);

    // UI thread, while one lives: scripts for documents are queued, and go out together when
    // the last hold ends (long ones at the idle, as ever). Held around the calls of one message
    // and around a run of posted tasks, so their answers go as one message per document without
    // waiting for an idle, and a lone call's answer costs no further main-loop turn.
    class ScriptHold {
    public:
        ScriptHold();
        ~ScriptHold();
        ScriptHold(const ScriptHold&) = delete;
        ScriptHold& operator=(const ScriptHold&) = delete;
    };

private:
    WebKitBrowser(CefRefPtr<CefClient> client, WebKitWebView* view, GtkWidget* own_window);
    void attach_signals();
    void send_document_scripts();                                                  // UI thread
    void send_held_scripts();                                                      // UI thread
    void send_document_batch(guint64 document, std::vector<std::string> scripts);  // UI thread
    static gboolean on_scripts_idle(gpointer self);

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, WebKitBrowser* self);
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                   GError* error, WebKitBrowser* self);
    static void on_uri_changed(WebKitWebView* view, GParamSpec*, WebKitBrowser* self);
    static void on_title_changed(WebKitWebView* view, GParamSpec*, WebKitBrowser* self);
    static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message,
                                    WebKitBrowser* self);
    static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                    WebKitHitTestResult* hit, WebKitBrowser* self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, WebKitBrowser* self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                WebKitBrowser* self);
    static void on_ready_to_show(WebKitWebView* view, WebKitBrowser* self);
    static void on_close(WebKitWebView* view, WebKitBrowser* self);
    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason,
                                          WebKitBrowser* self);
    static void on_view_destroyed(GtkWidget* widget, WebKitBrowser* self);
    static gboolean on_devtools_attach(WebKitWebInspector* inspector, WebKitBrowser* self);
    static gboolean on_devtools_open(WebKitWebInspector* inspector, WebKitBrowser* self);
    static void on_devtools_closed(WebKitWebInspector* inspector, WebKitBrowser* self);
    void close_devtools_window();

    const int id_;
    CefRefPtr<CefClient> client_;
    CefRefPtr<MainFrame> frame_;
    WebKitWebView* view_;          // referenced while it exists
    GtkWidget* own_window_;        // the top-level made for a browser without a parent, or null
    CefWindowInfo devtools_info_;  // title and owner of the developer tools' window
    GtkWidget* devtools_window_ = nullptr;  // while the developer tools are shown
    bool devtools_connected_ = false;
    CefRefPtr<WebKitBrowser> self_;  // keeps this alive until the view is gone
    bool load_failed_ = false;  // the current load reported an error; its end is not a load end
    int failed_code_ = 0;
    std::string failed_text_;
    std::string failed_url_;
    // Target names of new-window navigations by URL, for the "create" that follows each.
    struct PendingPopup {
        std::string url;
        std::string name;
    };
    std::deque<PendingPopup> pending_popups_;
    // Scripts queued for documents (UI thread), per run of scripts of one document.
    struct DocumentScripts {
        guint64 document;
        std::vector<std::string> scripts;
    };
    std::vector<DocumentScripts> document_scripts_;
    guint scripts_idle_ = 0;
    bool held_ = false;  // queued under a ScriptHold, to go when it ends

    IMPLEMENT_REFCOUNTING(WebKitBrowser);
};

// The framework's negative network error number for an engine load error.
cef_errorcode_t map_load_error(const GError* error);
// The status a load end reports: the HTTP status, or 200 for a load without one.
int load_end_status(WebKitWebView* view);

}  // namespace webkit_backend

#include "browser/webkit/webkit_browser.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "browser/cef_command_line.h"
#include "browser/cef_task.h"
#include "browser/webkit/context_menu.h"
#include "browser/webkit/crash_recovery.h"
#include "browser/webkit/message_codec.h"
#include "browser/webkit/runtime.h"
#include "browser/webkit/soup/net_failure.h"
#include "os/audio_output.h"

namespace webkit_backend {
namespace {

constexpr char kBrowserKey[] = "kelvor-browser";
// New-window navigations whose window has not been asked for yet; a few are enough.
constexpr std::size_t kMaxPendingPopups = 16;
std::atomic<int> g_next_browser_id{1};
// ScriptHold (UI thread): how many are alive, and the browsers that queued scripts under them.
int g_script_holds = 0;
std::vector<CefRefPtr<WebKitBrowser>> g_held_browsers;

// Target names that do not name a window: a link or script that opens one of these opens a
// new, unnamed window.
bool is_unnamed_target(const char* name) {
    return !name || !*name || std::strcmp(name, "_blank") == 0;
}

WebKitSettings* make_settings() {
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
    WebKitSettings* settings = webkit_settings_new();
    // The developer tools are the test menu's alone: without the menu no engine menu item or
    // key opens the inspector, whose console could call every launcher function.
    webkit_settings_set_enable_developer_extras(settings, command_line->HasSwitch("enable-menu"));
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // A page left and shown again runs anew, as each document has its own calls: a document
    // kept for going back would come back without the answers that arrived in its absence.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // Without any sound output the engine's audio would only fail to open one, loudly, at every
    // start of a page that prepares sounds; the page's sounds are then left out.
    if (!os::audio_output_available()) {
        webkit_settings_set_enable_webaudio(settings, FALSE);
        webkit_settings_set_enable_media(settings, FALSE);
    }
    webkit_settings_set_enable_write_console_messages_to_stdout(
        settings, command_line->HasSwitch("enable-logging"));
    if (command_line->HasSwitch("disable-gpu")) {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    return settings;
}

// Puts the view into the parent container at the window description's rectangle.
void place_in_parent(GtkWidget* view, const CefWindowInfo& info) {
    auto* parent = static_cast<GtkWidget*>(info.parent_window);
    const CefRect& r = info.bounds;
    gtk_widget_set_size_request(view, r.width, r.height);
    if (GTK_IS_LAYOUT(parent)) {
        gtk_layout_put(GTK_LAYOUT(parent), view, r.x, r.y);
    } else if (GTK_IS_FIXED(parent)) {
        gtk_fixed_put(GTK_FIXED(parent), view, r.x, r.y);
    } else {
        gtk_container_add(GTK_CONTAINER(parent), view);
    }
    gtk_widget_show(view);
}

// A top-level window for a browser without a parent (pop-ups, developer tools).
GtkWidget* make_top_level(const CefWindowInfo& info) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    std::string title = info.window_name.ToString();
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    int width = info.bounds.width > 0 ? info.bounds.width : 1024;
    int height = info.bounds.height > 0 ? info.bounds.height : 700;
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    if (info.owner_window) {
        GtkWidget* owner = gtk_widget_get_toplevel(static_cast<GtkWidget*>(info.owner_window));
        if (GTK_IS_WINDOW(owner))
            gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(owner));
    }
    return window;
}

// The callback of an asynchronous engine call whose result is not wanted: it runs the
// std::function<void()> it was given (taken over) once the call has ended, however it ended.
template <class Result, Result* (*finish)(WebKitWebView*, GAsyncResult*, GError**)>
void run_when_ended(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
    GError* error = nullptr;
    if (Result* value = finish(WEBKIT_WEB_VIEW(view), result, &error)) g_object_unref(value);
    g_clear_error(&error);
    (*then)();
}

CefString frame_error_text(const GError* error) {
    return CefString(error && error->message ? error->message : "");
}

}  // namespace

cef_errorcode_t map_load_error(const GError* error) {
    if (!error) return ERR_FAILED;
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED: return ERR_ABORTED;
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return ERR_FILE_NOT_FOUND;
            default: return ERR_FAILED;
        }
    }
    if (error->domain == WEBKIT_POLICY_ERROR) {
        // A navigation the page or the user turned into something else (a download, an ignored
        // policy decision) is an aborted load, as in the framework.
        return error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE
                   ? ERR_ABORTED
                   : ERR_FAILED;
    }
    return browser_soup::net_failure_from(error).net;
}

int load_end_status(WebKitWebView* view) {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    guint status = response ? webkit_uri_response_get_status_code(response) : 0;
    return status == 0 ? 200 : static_cast<int>(status);
}

// --- MainFrame ---

void MainFrame::ExecuteJavaScript(const CefString& code, const CefString& script_url,
                                  int start_line) {
    ExecuteJavaScriptUtf8(script_to_utf8(code), script_url, start_line);
}

void MainFrame::ExecuteJavaScriptUtf8(std::string text, const CefString& script_url, int) {
    std::string url = script_url.ToString();
    if (is_ui_thread()) {
        browser_->run_script(text, url);
        return;
    }
    CefRefPtr<WebKitBrowser> browser(browser_);
    CefPostTask(TID_UI, [browser, text = std::move(text), url = std::move(url)] {
        browser->run_script(text, url);
    });
}

void MainFrame::ExecuteJavaScriptThen(const CefString& code, const CefString& script_url, int,
                                      std::function<void()> done) {
    std::string text = script_to_utf8(code);
    std::string url = script_url.ToString();
    if (is_ui_thread()) {
        browser_->run_script(text, url, std::move(done));
        return;
    }
    CefRefPtr<WebKitBrowser> browser(browser_);
    CefPostTask(TID_UI, [browser, text = std::move(text), url = std::move(url),
                         done = std::move(done)]() mutable {
        browser->run_script(text, url, std::move(done));
    });
}

void MainFrame::CallEachThen(const std::string& function, std::size_t arity,
                             std::vector<std::string> arguments, std::function<void()> done) {
    // Made on the calling thread: the UI thread only sends it.
    AnswerBatch batch;
    batch.add_calls(function, arity, arguments);
    std::string bytes = batch.finish();
    if (is_ui_thread()) {
        browser_->send_main_frame_batch(std::move(bytes), std::move(done));
        return;
    }
    CefRefPtr<WebKitBrowser> browser(browser_);
    CefPostTask(TID_UI, [browser, bytes = std::move(bytes), done = std::move(done)]() mutable {
        browser->send_main_frame_batch(std::move(bytes), std::move(done));
    });
}

CefString MainFrame::GetURL() {
    std::lock_guard lock(url_mutex_);
    return url_;
}

CefRefPtr<CefBrowser> MainFrame::GetBrowser() { return browser_; }

void MainFrame::LoadURL(const CefString& url) {
    if (WebKitWebView* view = browser_->view()) {
        webkit_web_view_load_uri(view, url.ToString().c_str());
    }
}

void MainFrame::LoadString(const CefString& string_val, const CefString& url) {
    if (WebKitWebView* view = browser_->view()) {
        std::string html = string_val.ToString();
        std::string uri = url.ToString();
        webkit_web_view_load_alternate_html(view, html.c_str(), uri.c_str(), uri.c_str());
    }
}

void MainFrame::set_url(const std::string& url) {
    std::lock_guard lock(url_mutex_);
    url_ = CefString(url);
}

// --- DocumentFrame ---

DocumentFrame::DocumentFrame(CefRefPtr<WebKitBrowser> browser, guint64 document, CefString url)
    : browser_(std::move(browser)), document_(document), url_(std::move(url)) {}

void DocumentFrame::ExecuteJavaScript(const CefString& code, const CefString& script_url,
                                      int start_line) {
    ExecuteJavaScriptUtf8(script_to_utf8(code), script_url, start_line);
}

void DocumentFrame::ExecuteJavaScriptUtf8(std::string code, const CefString&, int) {
    // The script runs under the URL of the document it is for, which the web process knows.
    if (is_ui_thread()) {
        browser_->queue_document_script(document_, std::move(code));
        return;
    }
    CefPostTask(TID_UI,
                [browser = browser_, document = document_, code = std::move(code)]() mutable {
                    browser->queue_document_script(document, std::move(code));
                });
}

CefRefPtr<CefBrowser> DocumentFrame::GetBrowser() { return browser_; }

// --- WebKitBrowser ---

WebKitBrowser::WebKitBrowser(CefRefPtr<CefClient> client, WebKitWebView* view,
                             GtkWidget* own_window)
    : id_(g_next_browser_id++), client_(std::move(client)), view_(view), own_window_(own_window) {
    frame_ = new MainFrame(this);
    g_object_ref_sink(view_);
    g_object_set_data(G_OBJECT(view_), kBrowserKey, this);
    self_ = this;
}

CefRefPtr<WebKitBrowser> WebKitBrowser::create(const CefWindowInfo& window_info,
                                               CefRefPtr<CefClient> client,
                                               WebKitWebView* related) {
    WebKitWebContext* context = web_context();
    if (!context) return nullptr;
    WebKitSettings* settings = make_settings();
    gpointer object = related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                             "settings", settings, nullptr)
                              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "settings", settings, nullptr);
    g_object_unref(settings);
    auto* view = WEBKIT_WEB_VIEW(object);
    if (uint32_t argb = webkit_backend::settings().background_color) {
        GdkRGBA color{((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                      (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0};
        webkit_web_view_set_background_color(view, &color);
    }

    GtkWidget* own_window = window_info.parent_window ? nullptr : make_top_level(window_info);
    CefRefPtr<WebKitBrowser> browser = new WebKitBrowser(client, view, own_window);
    if (own_window) {
        gtk_container_add(GTK_CONTAINER(own_window), GTK_WIDGET(view));
        gtk_widget_show(GTK_WIDGET(view));
    } else {
        place_in_parent(GTK_WIDGET(view), window_info);
    }
    browser->attach_signals();
    // A pop-up's window appears when the engine says it is ready; any other at once.
    if (own_window && !related) gtk_widget_show(own_window);
    return browser;
}

WebKitBrowser* WebKitBrowser::from_view(WebKitWebView* view) {
    return static_cast<WebKitBrowser*>(g_object_get_data(G_OBJECT(view), kBrowserKey));
}

void WebKitBrowser::attach_signals() {
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(on_title_changed), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_close), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "destroy", G_CALLBACK(on_view_destroyed), this);
    add_browser(this);
    if (CefRefPtr<CefLifeSpanHandler> handler = client_->GetLifeSpanHandler()) {
        handler->OnAfterCreated(this);
    }
}

bool WebKitBrowser::IsSame(CefRefPtr<CefBrowser> that) {
    return that && that->GetIdentifier() == id_;
}

bool WebKitBrowser::SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) {
    // The renderer side takes no messages from the browser process.
    return false;
}

void WebKitBrowser::Reload() {
    if (view_) webkit_web_view_reload(view_);
}

void WebKitBrowser::CloseBrowser(bool) {
    if (!view_) return;
    if (own_window_) {
        gtk_widget_destroy(own_window_);
    } else {
        gtk_widget_destroy(GTK_WIDGET(view_));
    }
}

CefWindowHandle WebKitBrowser::GetWindowHandle() { return view_; }

void WebKitBrowser::ShowDevTools(const CefWindowInfo& window_info, CefRefPtr<CefClient>,
                                 const CefBrowserSettings&) {
    if (!view_) return;
    // The engine's inspector is the developer tools; it opens in a window made here, as the
    // window description asks. It needs the developer extras, which a view has from the start
    // only with the test menu's switch.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    devtools_info_ = window_info;
    if (!devtools_connected_) {
        g_signal_connect(inspector, "attach", G_CALLBACK(on_devtools_attach), this);
        g_signal_connect(inspector, "open-window", G_CALLBACK(on_devtools_open), this);
        g_signal_connect(inspector, "closed", G_CALLBACK(on_devtools_closed), this);
        devtools_connected_ = true;
    }
    webkit_web_inspector_show(inspector);
}

gboolean WebKitBrowser::on_devtools_attach(WebKitWebInspector* inspector, WebKitBrowser*) {
    // The engine docks the tools into the page at first; moving them out right after makes it
    // ask for a window of their own.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            webkit_web_inspector_detach(static_cast<WebKitWebInspector*>(data));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(inspector), g_object_unref);
    return FALSE;
}

gboolean WebKitBrowser::on_devtools_open(WebKitWebInspector* inspector, WebKitBrowser* self) {
    self->close_devtools_window();
    GtkWidget* window = make_top_level(self->devtools_info_);
    gtk_container_add(GTK_CONTAINER(window),
                      GTK_WIDGET(webkit_web_inspector_get_web_view(inspector)));
    gtk_widget_show_all(window);
    self->devtools_window_ = window;
    return TRUE;
}

void WebKitBrowser::on_devtools_closed(WebKitWebInspector*, WebKitBrowser* self) {
    self->close_devtools_window();
}

void WebKitBrowser::close_devtools_window() {
    if (GtkWidget* window = std::exchange(devtools_window_, nullptr)) gtk_widget_destroy(window);
}

void WebKitBrowser::run_script(const std::string& code, const std::string& script_url,
                               std::function<void()> done) {
    if (!view_) {
        if (done) done();
        return;
    }
    send_document_scripts();  // queued before this one
    // The page answers once it has run the script.
    GAsyncReadyCallback finished =
        done ? run_when_ended<JSCValue, webkit_web_view_evaluate_javascript_finish> : nullptr;
    gpointer data = done ? new std::function<void()>(std::move(done)) : nullptr;
    webkit_web_view_evaluate_javascript(view_, code.data(), static_cast<gssize>(code.size()),
                                        nullptr, script_url.empty() ? nullptr : script_url.c_str(),
                                        nullptr, finished, data);
}

void WebKitBrowser::queue_document_script(guint64 document, std::string code) {
    if (!view_) return;
    const bool held = g_script_holds > 0;
    // A lone answer goes at once; the idle then marks the end of this main-loop turn, and
    // answers made before it go together. Long texts always wait for it: by then the calls that
    // made them have let their arguments go.
    if (!held && !scripts_idle_ && code.size() < kLongAnswer) {
        send_document_batch(document, {std::move(code)});
        scripts_idle_ = g_idle_add(on_scripts_idle, this);
        return;
    }
    const bool long_text = code.size() >= kLongAnswer;
    if (document_scripts_.empty() || document_scripts_.back().document != document) {
        document_scripts_.push_back({document, {}});
    }
    document_scripts_.back().scripts.push_back(std::move(code));
    if (held && !std::exchange(held_, true)) g_held_browsers.push_back(this);
    if (!scripts_idle_ && (!held || long_text)) scripts_idle_ = g_idle_add(on_scripts_idle, this);
}

WebKitBrowser::ScriptHold::ScriptHold() { ++g_script_holds; }

WebKitBrowser::ScriptHold::~ScriptHold() {
    if (--g_script_holds > 0) return;
    std::vector<CefRefPtr<WebKitBrowser>> held;
    held.swap(g_held_browsers);
    for (const CefRefPtr<WebKitBrowser>& browser : held)
        browser->send_held_scripts();
}

void WebKitBrowser::send_held_scripts() {
    held_ = false;
    // A long text waits for the idle, and what was queued with it stays before it.
    for (const DocumentScripts& entry : document_scripts_) {
        for (const std::string& script : entry.scripts) {
            if (script.size() >= kLongAnswer) return;
        }
    }
    send_document_scripts();
}

void WebKitBrowser::send_main_frame_batch(std::string batch, std::function<void()> done) {
    if (!view_) {
        if (done) done();
        return;
    }
    send_document_scripts();  // queued before this one
    // The page replies once it has run the batch (or could not).
    GAsyncReadyCallback finished =
        done ? run_when_ended<WebKitUserMessage, webkit_web_view_send_message_to_page_finish>
             : nullptr;
    gpointer data = done ? new std::function<void()>(std::move(done)) : nullptr;
    WebKitUserMessage* message = webkit_user_message_new(
        kAnswersMessage, encode_answers(kMainFrameDocument, std::move(batch)));
    webkit_web_view_send_message_to_page(view_, message, nullptr, finished, data);
}

gboolean WebKitBrowser::on_scripts_idle(gpointer self) {
    auto* browser = static_cast<WebKitBrowser*>(self);
    // Several answers came in this turn: the next turn's are batched too, until one brings
    // fewer. A single one (a call that came before this idle, as sequential calls may) leaves
    // the next answer to go at once.
    std::size_t queued = 0;
    for (const DocumentScripts& entry : browser->document_scripts_)
        queued += entry.scripts.size();
    const bool busy = queued > 1;
    browser->send_document_scripts();
    if (busy && browser->view_) return G_SOURCE_CONTINUE;
    browser->scripts_idle_ = 0;
    return G_SOURCE_REMOVE;
}

void WebKitBrowser::send_document_scripts() {
    std::vector<DocumentScripts> scripts = std::move(document_scripts_);
    document_scripts_.clear();
    if (!view_) return;
    for (DocumentScripts& entry : scripts)
        send_document_batch(entry.document, std::move(entry.scripts));
}

void WebKitBrowser::send_document_batch(guint64 document, std::vector<std::string> scripts) {
    // Each script's text goes as soon as the batch has it: a result may be tens of megabytes.
    AnswerBatch batch;
    for (std::string& script : scripts)
        batch.add(std::exchange(script, std::string()));
    WebKitUserMessage* message =
        webkit_user_message_new(kAnswersMessage, encode_answers(document, batch.finish()));
    webkit_web_view_send_message_to_page(view_, message, nullptr, nullptr, nullptr);
}

void WebKitBrowser::on_load_changed(WebKitWebView* view, WebKitLoadEvent event,
                                    WebKitBrowser* self) {
    CefRefPtr<WebKitBrowser> keep(self);
    if (const char* uri = webkit_web_view_get_uri(view)) self->frame_->set_url(uri);
    if (event == WEBKIT_LOAD_STARTED) {
        self->load_failed_ = false;
        return;
    }
    if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
    CefRefPtr<CefLoadHandler> handler = self->client_->GetLoadHandler();
    if (!handler) return;
    // The commit reaches this process before any message of the new document's scripts: both
    // come over the web process's one connection, in order.
    if (event == WEBKIT_LOAD_COMMITTED) {
        handler->OnLoadStart(self, self->frame_);
        return;
    }
    // A failed load ends too; the error is reported at its end, so a page the handler loads in
    // its place starts after the failed one has finished.
    if (self->load_failed_) {
        self->load_failed_ = false;
        handler->OnLoadError(self, self->frame_, static_cast<cef_errorcode_t>(self->failed_code_),
                             CefString(self->failed_text_), CefString(self->failed_url_));
        return;
    }
    handler->OnLoadEnd(self, self->frame_, load_end_status(view));
}

gboolean WebKitBrowser::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                       WebKitBrowser* self) {
    self->load_failed_ = true;
    self->failed_code_ = map_load_error(error);
    self->failed_text_ = frame_error_text(error).ToString();
    self->failed_url_ = uri ? uri : "";
    return TRUE;  // no engine error page
}

void WebKitBrowser::on_uri_changed(WebKitWebView* view, GParamSpec*, WebKitBrowser* self) {
    const char* uri = webkit_web_view_get_uri(view);
    self->frame_->set_url(uri ? uri : "");
}

void WebKitBrowser::on_title_changed(WebKitWebView* view, GParamSpec*, WebKitBrowser* self) {
    CefRefPtr<CefDisplayHandler> handler = self->client_->GetDisplayHandler();
    const char* title = webkit_web_view_get_title(view);
    if (self->own_window_) gtk_window_set_title(GTK_WINDOW(self->own_window_), title ? title : "");
    if (handler) handler->OnTitleChange(self, CefString(title ? title : ""));
}

gboolean WebKitBrowser::on_user_message(WebKitWebView*, WebKitUserMessage* message,
                                        WebKitBrowser* self) {
    CefRefPtr<WebKitBrowser> keep(self);
    // One message carries the calls one document made in a turn of its web process, in order.
    const CefString name(webkit_user_message_get_name(message));
    std::vector<CefRefPtr<CefProcessMessage>> calls;
    guint64 document = 0;
    if (!decode_calls(webkit_user_message_get_parameters(message), document,
                      [&]() -> CefListValue& {
                          calls.push_back(CefProcessMessage::Create(name));
                          return *calls.back()->GetArgumentList();
                      })) {
        return FALSE;
    }
    CefRefPtr<CefFrame> frame = new DocumentFrame(self, document, self->frame_->GetURL());
    ScriptHold hold;  // the answers these calls make at once go together at its end
    bool handled = false;
    for (const CefRefPtr<CefProcessMessage>& call : calls) {
        if (!self->view_) break;  // a call closed the browser: the page is gone
        handled =
            self->client_->OnProcessMessageReceived(self, frame, PID_RENDERER, call) || handled;
    }
    // Short jobs these calls handed to another thread answer in the same message.
    run_expected_ui_tasks();
    return handled ? TRUE : FALSE;
}

gboolean WebKitBrowser::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                        WebKitHitTestResult* hit, WebKitBrowser* self) {
    CefRefPtr<CefContextMenuHandler> handler = self->client_->GetContextMenuHandler();
    if (!handler) return FALSE;
    return build_context_menu(self, handler, menu, hit) ? FALSE : TRUE;
}

gboolean WebKitBrowser::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, WebKitBrowser* self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    // A link with a target: "create" follows without the target's name, so keep it for there.
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* name = webkit_navigation_action_get_frame_name(action);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto& pending = self->pending_popups_;
    if (pending.size() >= kMaxPendingPopups) pending.pop_front();
    pending.push_back({uri ? uri : "", is_unnamed_target(name) ? "" : name});
    return FALSE;
}

GtkWidget* WebKitBrowser::on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                    WebKitBrowser* self) {
    CefRefPtr<WebKitBrowser> keep(self);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target_url = uri ? uri : "";
    // Script's window.open gives no name to the browser process: such a window is unnamed.
    std::string target_name;
    auto& pending = self->pending_popups_;
    auto match = std::find_if(pending.begin(), pending.end(),
                              [&](const PendingPopup& popup) { return popup.url == target_url; });
    if (match != pending.end()) {
        target_name = match->name;
        pending.erase(match);
    }

    CefWindowInfo window_info;
    window_info.SetAsPopup(view, CefString());
    CefRefPtr<CefClient> client = self->client_;
    CefBrowserSettings settings;
    bool no_javascript_access = false;
    CefRefPtr<CefLifeSpanHandler> handler = client->GetLifeSpanHandler();
    if (handler && handler->OnBeforePopup(self, self->frame_, CefString(target_url),
                                          CefString(target_name), CefPopupFeatures(), window_info,
                                          client, settings, &no_javascript_access)) {
        return nullptr;
    }
    CefRefPtr<WebKitBrowser> popup = create(window_info, client ? client : self->client_, view);
    return popup ? GTK_WIDGET(popup->view()) : nullptr;
}

void WebKitBrowser::on_ready_to_show(WebKitWebView*, WebKitBrowser* self) {
    if (self->own_window_) gtk_widget_show(self->own_window_);
}

void WebKitBrowser::on_close(WebKitWebView*, WebKitBrowser* self) { self->CloseBrowser(true); }

void WebKitBrowser::on_web_process_terminated(WebKitWebView* view,
                                              WebKitWebProcessTerminationReason reason,
                                              WebKitBrowser* self) {
    log_error(reason == WEBKIT_WEB_PROCESS_CRASHED ? "renderer process crashed"
                                                   : "renderer process ended");
    CefRefPtr<WebKitBrowser> keep(self);
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        if (CefRefPtr<CefRequestHandler> handler = self->client_->GetRequestHandler()) {
            handler->OnRenderProcessTerminated(
                self, reason == WEBKIT_WEB_PROCESS_CRASHED ? TS_PROCESS_CRASHED
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                          ? TS_PROCESS_OOM
                          : TS_ABNORMAL_TERMINATION);
        }
    }
    recover_from_web_process_end(view, reason, [keep] {
        CefRefPtr<CefLoadHandler> handler = keep->client_->GetLoadHandler();
        if (handler && keep->view_) {
            handler->OnLoadError(keep, keep->frame_, ERR_FAILED, "renderer process crashed",
                                 keep->frame_->GetURL());
        }
    });
}

void WebKitBrowser::on_view_destroyed(GtkWidget*, WebKitBrowser* self) {
    if (!self->view_) return;
    CefRefPtr<WebKitBrowser> keep = std::move(self->self_);
    if (self->scripts_idle_) g_source_remove(std::exchange(self->scripts_idle_, 0));
    self->document_scripts_.clear();
    g_signal_handlers_disconnect_by_data(self->view_, self);
    if (self->devtools_connected_) {
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(self->view_), self);
    }
    self->close_devtools_window();
    g_object_set_data(G_OBJECT(self->view_), kBrowserKey, nullptr);
    WebKitWebView* view = std::exchange(self->view_, nullptr);
    remove_browser(self);
    if (CefRefPtr<CefLifeSpanHandler> handler = self->client_->GetLifeSpanHandler()) {
        handler->OnBeforeClose(self);
    }
    g_object_unref(view);
    self->own_window_ = nullptr;
}

}  // namespace webkit_backend

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(const CefWindowInfo& window_info,
                                                        CefRefPtr<CefClient> client,
                                                        const CefString& url,
                                                        const CefBrowserSettings&,
                                                        CefRefPtr<CefRequestContext>) {
    if (!client || !webkit_backend::is_ui_thread()) return nullptr;
    CefRefPtr<webkit_backend::WebKitBrowser> browser =
        webkit_backend::WebKitBrowser::create(window_info, client, nullptr);
    if (!browser) return nullptr;
    browser->GetMainFrame()->LoadURL(url);
    return browser.get();
}

#include "launcher/client.h"

#include <string>

#include "browser/cef_command_line.h"
#include "browser/cef_task.h"
#include "launcher/api/browser_api.h"
#include "launcher/app.h"
#include "launcher/globals.h"
#include "launcher/main_window.h"
#include "launcher/resource.h"
#include "os/text.h"
#include "pageapi/completion.h"

bool g_first_load_pending = true;

namespace {

constexpr char kBadStatusText[] = "Сервер вернул неправильный статус";
constexpr char kResourceNotFoundText[] = "Resource not found";
constexpr char kErrorPageUrl[] = "launcher://error.html";
constexpr int kSplashDelayMs = 1000;

}  // namespace

std::string escape_html(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string build_error_page(std::string page, const std::string& url, const std::string& error,
                             const std::string& code) {
    os::replace_all(page, "{url}", url);
    os::replace_all(page, "{error}", error);
    os::replace_all(page, "{code}", code);
    return page;
}

void load_error_page(CefRefPtr<CefFrame> frame, const std::string& url, const std::string& error,
                     int code) {
    if (!frame) return;
    // The URL and the error text come from outside (a page, a server): shown as text, never markup.
    std::string page = build_error_page(load_resource(L"error.html"), escape_html(url),
                                        escape_html(error), std::to_string(code));
    frame->LoadString(CefString(page), CefString(kErrorPageUrl));
}

Client::Client()
    : display_handler_(new DisplayHandler()),
      life_span_handler_(new LifeSpanHandler()),
      context_menu_handler_(new ContextMenuHandler()) {}

bool Client::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      CefProcessId, CefRefPtr<CefProcessMessage> message) {
    CEF_REQUIRE_UI_THREAD();
    if (!message->GetName().equals_utf8("api")) return false;
    if (g_api) g_api->on_message(browser, message, frame);
    return true;
}

void Client::OnRenderProcessTerminated(CefRefPtr<CefBrowser>, cef_termination_status_t) {
    CEF_REQUIRE_UI_THREAD();
    if (g_api) g_api->on_web_process_ended();
}

void Client::OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame) {
    CEF_REQUIRE_UI_THREAD();
    if (g_api && frame && frame->IsMain()) g_api->on_main_frame_committed();
}

void Client::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int http_status_code) {
    CEF_REQUIRE_UI_THREAD();
    if (g_api && frame && frame->IsMain()) g_api->on_main_frame_loaded();
    if (g_main_window) g_main_window->close_splash(kSplashDelayMs);
    if (g_first_load_pending && CefCommandLine::GetGlobalCommandLine()->HasSwitch("quick-run")) {
        execute_js(g_browser.load(), L"launcher.on_quick_run(2);");
        g_first_load_pending = false;
    }
    // Pages loaded without an HTTP response (the error page among them) end with 200, so the
    // error page never replaces itself.
    if (http_status_code != 200) load_error_page(frame, "", kBadStatusText, http_status_code);
}

void Client::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                         cef_errorcode_t error_code, const CefString& error_text,
                         const CefString& failed_url) {
    CEF_REQUIRE_UI_THREAD();
    if (error_code == ERR_ABORTED) {
        // A stopped load shows what it has: the document is as loaded as it will be.
        if (g_api && frame && frame->IsMain()) g_api->on_main_frame_loaded();
        return;
    }
    load_error_page(frame, failed_url.ToString(), error_text.ToString(), error_code);
}

CefRefPtr<CefResourceHandler> Client::Create(CefRefPtr<CefBrowser> browser,
                                             CefRefPtr<CefFrame> frame,
                                             const CefString& scheme_name,
                                             CefRefPtr<CefRequest> request) {
    CEF_REQUIRE_UI_THREAD();
    if (!scheme_name.equals_utf8("launcher")) return nullptr;
    std::string bytes = load_resource(request->GetURL().ToWString());
    if (bytes.empty()) {
        OnLoadError(browser, frame, ERR_FILE_NOT_FOUND, kResourceNotFoundText, request->GetURL());
        return nullptr;
    }
    return new CefStreamResourceHandler("text/html",
                                        CefStreamReader::CreateForData(bytes.data(), bytes.size()));
}

// The client of the launcher's browser (and of its pop-ups): page calls to the page API, the
// splash, the quick-run notice of a quick-run start, the error page, the test menu, the window
// title, new windows in the system's browser, and the end of the message loop. It is also the
// factory of the "launcher" scheme. UI thread.
#pragma once

#include <string>

#include "browser/cef_client.h"
#include "browser/cef_scheme.h"

// Test menu commands.
enum TestMenuCommand {
    kCommandShowDevTools = 26500,
    kCommandReload = 26501,
    kCommandTestPage = 26502,
    kCommandTestDownloading = 26503,
    kCommandTestPatching = 26504,
};

// True until the first load end of a quick-run start.
extern bool g_first_load_pending;

class ContextMenuHandler : public CefContextMenuHandler {
public:
    // CefContextMenuHandler methods:
    void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefContextMenuParams> params,
                             CefRefPtr<CefMenuModel> model) override;
    bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefContextMenuParams> params, int command_id,
                              cef_event_flags_t event_flags) override;

private:
    IMPLEMENT_REFCOUNTING(ContextMenuHandler);
};

class DisplayHandler : public CefDisplayHandler {
public:
    // CefDisplayHandler methods:
    void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;

private:
    IMPLEMENT_REFCOUNTING(DisplayHandler);
};

class LifeSpanHandler : public CefLifeSpanHandler {
public:
    // CefLifeSpanHandler methods:
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                       const CefString& target_url, const CefString& target_frame_name,
                       const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                       CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                       bool* no_javascript_access) override;
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

private:
    int browser_count_ = 0;
    IMPLEMENT_REFCOUNTING(LifeSpanHandler);
};

class Client : public CefClient,
               public CefRequestHandler,
               public CefLoadHandler,
               public CefSchemeHandlerFactory {
public:
    Client();

    // CefClient methods:
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override {
        return context_menu_handler_;
    }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return display_handler_; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return life_span_handler_; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override;

    // CefRequestHandler methods:
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                   cef_termination_status_t status) override;

    // CefLoadHandler methods:
    void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override;
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   int http_status_code) override;
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                     cef_errorcode_t error_code, const CefString& error_text,
                     const CefString& failed_url) override;

    // CefSchemeHandlerFactory methods:
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         const CefString& scheme_name,
                                         CefRefPtr<CefRequest> request) override;

private:
    CefRefPtr<DisplayHandler> display_handler_;
    CefRefPtr<LifeSpanHandler> life_span_handler_;
    CefRefPtr<ContextMenuHandler> context_menu_handler_;

    IMPLEMENT_REFCOUNTING(Client);
};

// The error page: the bytes of "error.html" with every "{url}", then every "{error}", then
// every "{code}" replaced (UTF-8); each pass scans the page once and skips what it inserted.
std::string build_error_page(std::string page, const std::string& url, const std::string& error,
                             const std::string& code);
// `text` with the characters that mean something in HTML written as character references.
std::string escape_html(const std::string& text);
// Loads the error page built from the embedded "error.html" into `frame`, with the URL and the
// error text escaped for HTML.
void load_error_page(CefRefPtr<CefFrame> frame, const std::string& url, const std::string& error,
                     int code);

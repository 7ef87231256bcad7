// The application object and its two process handlers.
//
// The browser process and the renderer side (the web-process extension) build App from the same
// source; only the browser process has a browser-process handler.
#pragma once

#include <string>

#include "browser/cef_app.h"
#include "browser/cef_browser.h"
#include "browser/cef_v8.h"

class App : public CefApp {
public:
    App();

    // CefApp methods:
    void OnBeforeCommandLineProcessing(const CefString& process_type,
                                       CefRefPtr<CefCommandLine> command_line) override;
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override;
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override;

private:
    CefRefPtr<CefBrowserProcessHandler> browser_process_handler_;
    CefRefPtr<CefRenderProcessHandler> render_process_handler_;

    IMPLEMENT_REFCOUNTING(App);
};

// The browser process's handler; null in the renderer, which has none.
CefRefPtr<CefBrowserProcessHandler> make_browser_process_handler();

class BrowserProcessHandler : public CefBrowserProcessHandler {
public:
    // CefBrowserProcessHandler methods:
    void OnContextInitialized() override;

private:
    IMPLEMENT_REFCOUNTING(BrowserProcessHandler);
};

class RenderProcessHandler : public CefRenderProcessHandler, public CefV8Handler {
public:
    RenderProcessHandler();

    // CefRenderProcessHandler methods:
    void OnWebKitInitialized() override;

    // CefV8Handler methods: the native function api_call.
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                 const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                 CefString& exception) override;

private:
    std::string extension_code_;  // UTF-8

    IMPLEMENT_REFCOUNTING(RenderProcessHandler);
};

// The start page of the settings file "kelvor.ini" next to the executable (section "url", key
// "start"), cut to 1023 characters and narrowed to 8 bits; a built-in address when absent.
std::string read_start_url();

// Abstract browser, frame and host. The backend implements them; tests use small fakes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "browser/cef_base.h"
#include "browser/cef_process_message.h"
#include "browser/cef_string.h"

class CefBrowser;
class CefClient;
class CefRequestContext;
struct CefWindowInfo;
struct CefBrowserSettings;

// A native widget: a GtkWidget* in the GTK backend.
using CefWindowHandle = void*;

class CefFrame : public virtual CefBase {
public:
    // Runs `code` in this frame. Any thread may call it; the backend runs it on the UI thread.
    virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                                   int start_line) = 0;
    // As ExecuteJavaScript, with `code` as UTF-8 script text (append_script_utf8 in
    // cef_string.h), which the frame takes over: a long text is passed on without conversion.
    virtual void ExecuteJavaScriptUtf8(std::string code, const CefString& script_url,
                                       int start_line) {
        ExecuteJavaScript(CefString(code), script_url, start_line);
    }
    // As ExecuteJavaScript; then `done` runs on the UI thread once the page has run the code
    // (or cannot), so that a sender can go no faster than the page. Frames that cannot tell
    // call it at once.
    virtual void ExecuteJavaScriptThen(const CefString& code, const CefString& script_url,
                                       int start_line, std::function<void()> done) {
        ExecuteJavaScript(code, script_url, start_line);
        if (done) done();
    }
    // Calls the page function `function` (a dotted global name, looked up anew at each call)
    // once for every `arity` arguments of `arguments`, in order; each argument is script literal
    // text in UTF-8. A call that throws is reported as an uncaught exception and the calls after
    // it still run. `done` as with ExecuteJavaScriptThen. Any thread. This default runs the
    // calls as one script; a backend may send them as data.
    virtual void CallEachThen(const std::string& function, std::size_t arity,
                              std::vector<std::string> arguments, std::function<void()> done);
    virtual CefString GetURL() = 0;
    virtual bool IsMain() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // Navigation, UI thread. LoadString shows `string_val` as the page at `url`.
    virtual void LoadURL(const CefString& /*url*/) {}
    virtual void LoadString(const CefString& /*string_val*/, const CefString& /*url*/) {}
};

class CefBrowserHost : public virtual CefBase {
public:
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual void CloseBrowser(bool force_close) = 0;
    // UI thread. The browser's view widget; the client it was created with; the developer tools.
    virtual CefWindowHandle GetWindowHandle() { return nullptr; }
    virtual CefRefPtr<CefClient> GetClient();
    virtual void ShowDevTools(const CefWindowInfo& /*window_info*/, CefRefPtr<CefClient> /*client*/,
                              const CefBrowserSettings& /*settings*/) {}

    // UI thread. Creates a browser that shows `url`; null when it could not be created.
    static CefRefPtr<CefBrowser> CreateBrowserSync(const CefWindowInfo& window_info,
                                                   CefRefPtr<CefClient> client,
                                                   const CefString& url,
                                                   const CefBrowserSettings& settings,
                                                   CefRefPtr<CefRequestContext> request_context);
};

class CefBrowser : public virtual CefBase {
public:
    virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
    // Null when the browser has no main frame (yet).
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
    virtual int GetIdentifier() = 0;
    virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
    virtual bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) = 0;
    virtual void Reload() {}
};

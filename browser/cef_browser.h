// Abstract browser, frame and host. The backend implements them; tests use small fakes.
#pragma once

#include "browser/cef_base.h"
#include "browser/cef_process_message.h"
#include "browser/cef_string.h"

class CefBrowser;

class CefFrame : public virtual CefBase {
public:
    // Runs `code` in this frame. Any thread may call it; the backend runs it on the UI thread.
    virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                                   int start_line) = 0;
    virtual CefString GetURL() = 0;
    virtual bool IsMain() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
};

class CefBrowserHost : public virtual CefBase {
public:
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual void CloseBrowser(bool force_close) = 0;
};

class CefBrowser : public virtual CefBase {
public:
    virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
    // Null when the browser has no main frame (yet).
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
    virtual int GetIdentifier() = 0;
    virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
    virtual bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) = 0;
};

// Renderer side: script extensions and the context a native function runs in.
//
// An extension is a script that runs in every frame before the page's own scripts. Inside it,
// "native function NAME();" declares a function whose calls reach the extension's handler
// (CefV8Handler::Execute with that NAME); the declared name is visible only in the scope that
// declares it. An exception text set by the handler is thrown in the page synchronously.
#pragma once

#include "browser/cef_base.h"
#include "browser/cef_browser.h"
#include "browser/cef_string.h"
#include "browser/cef_v8.h"

class CefV8Context : public virtual CefBase {
public:
    // The context of the script that is running on this thread; null outside a script.
    static CefRefPtr<CefV8Context> GetCurrentContext();

    // The renderer's view of the browser that shows this context's page (SendProcessMessage
    // reaches the browser process's client).
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual CefRefPtr<CefFrame> GetFrame() = 0;
};

// Renderer's main thread, from CefRenderProcessHandler::OnWebKitInitialized.
bool CefRegisterExtension(const CefString& extension_name, const CefString& javascript_code,
                          CefRefPtr<CefV8Handler> handler);

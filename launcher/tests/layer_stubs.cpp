#include "launcher/tests/layer_stubs.h"

#include "browser/cef_app.h"
#include "browser/cef_client.h"
#include "browser/cef_v8_context.h"
#include "launcher/app.h"

LayerCalls& layer_calls() {
    static LayerCalls calls;
    return calls;
}

void CefQuitMessageLoop() { ++layer_calls().quit_message_loop; }

bool CefOpenExternal(const CefString& url) {
    layer_calls().opened_externally.push_back(url.ToString());
    return true;
}

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() { return nullptr; }

bool CefRegisterExtension(const CefString&, const CefString&, CefRefPtr<CefV8Handler>) {
    return false;
}

CefRefPtr<CefBrowserProcessHandler> make_browser_process_handler() { return nullptr; }

// The renderer side of the backend tests: the launcher's own render-process handler, plus a
// probe extension that hands its native functions to the page, so a page can call api_call
// directly, as only the launcher's script can otherwise.
#include "browser/cef_v8_context.h"
#include "launcher/app.h"

namespace {

constexpr char kProbeSource[] =
    "(function() {\n"
    "  native function api_call();\n"
    "  native function other_native();\n"
    "  window.kvApiCall = api_call;\n"
    "  window.kvOtherNative = other_native;\n"
    "})();\n";

class ProbeRenderHandler : public CefRenderProcessHandler {
public:
    void OnWebKitInitialized() override {
        launcher_->OnWebKitInitialized();
        CefRegisterExtension("probe", kProbeSource, launcher_.get());
    }

private:
    CefRefPtr<RenderProcessHandler> launcher_ = new RenderProcessHandler();
    IMPLEMENT_REFCOUNTING(ProbeRenderHandler);
};

class ProbeApp : public CefApp {
public:
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return handler_; }

private:
    CefRefPtr<CefRenderProcessHandler> handler_ = new ProbeRenderHandler();
    IMPLEMENT_REFCOUNTING(ProbeApp);
};

}  // namespace

CefRefPtr<CefBrowserProcessHandler> make_browser_process_handler() { return nullptr; }

CefRefPtr<CefApp> CefRendererApp() { return new ProbeApp(); }

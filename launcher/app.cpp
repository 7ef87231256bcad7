#include "launcher/app.h"

#include "browser/cef_v8_context.h"
#include "launcher/renderer_table.h"

App::App()
    : browser_process_handler_(make_browser_process_handler()),
      render_process_handler_(new RenderProcessHandler()) {}

void App::OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> command_line) {
    // The engine has no single-process mode of its own; the switch still turns GPU use off.
    if (command_line->HasSwitch("single-process")) command_line->AppendSwitch("disable-gpu");
}

CefRefPtr<CefBrowserProcessHandler> App::GetBrowserProcessHandler() {
    return browser_process_handler_;
}

CefRefPtr<CefRenderProcessHandler> App::GetRenderProcessHandler() {
    return render_process_handler_;
}

RenderProcessHandler::RenderProcessHandler() : extension_code_(renderer_extension_code()) {}

void RenderProcessHandler::OnWebKitInitialized() {
    CefRegisterExtension("launcher", CefString(extension_code_), this);
}

bool RenderProcessHandler::Execute(const CefString& name, CefRefPtr<CefV8Value>,
                                   const CefV8ValueList& arguments, CefRefPtr<CefV8Value>&,
                                   CefString& exception) {
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
    handle_native_call(name, arguments, browser.get(), exception);
    return true;
}

// The renderer side's entry: the web-process extension asks for the application object.
#include "launcher/app.h"

CefRefPtr<CefBrowserProcessHandler> make_browser_process_handler() {
    return nullptr;
}

CefRefPtr<CefApp> CefRendererApp() {
    // As the entry point does in every process: the API object first, then the application.
    g_api = make_browser_api();
    return new App();
}

// The renderer side's entry: the web-process extension asks for the application object.
#include "launcher/app.h"

CefRefPtr<CefBrowserProcessHandler> make_browser_process_handler() { return nullptr; }

CefRefPtr<CefApp> CefRendererApp() {
    // The API object lives in the browser process only; the renderer side needs the tables'
    // signatures and the page script, which it has without it.
    return new App();
}

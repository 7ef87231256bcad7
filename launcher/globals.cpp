#include "launcher/globals.h"

#include "launcher/api/browser_api.h"

CefRefPtr<BrowserAPI> g_api;
std::atomic<CefBrowser*> g_browser{nullptr};

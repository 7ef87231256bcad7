// The browser process's globals: the page API object and the one browser.
#pragma once

#include <atomic>

#include "browser/cef_base.h"
#include "browser/cef_browser.h"

class BrowserAPI;

// Made first thing by the entry point, released after the browser layer has shut down.
extern CefRefPtr<BrowserAPI> g_api;
// The one browser; set once by OnContextInitialized on the UI thread, which also takes the
// reference the pointer stands for. Never released: read from the quick-run listener thread.
extern std::atomic<CefBrowser*> g_browser;

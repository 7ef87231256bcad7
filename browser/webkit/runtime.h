// State of the WebKitGTK backend in the browser process, shared by its files. UI thread only,
// unless a function says otherwise.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "browser/cef_app.h"

namespace webkit_backend {

// The engine's context: web-process extension folder, "launcher"-style schemes, site data.
// Null before CefInitialize and after CefShutdown.
WebKitWebContext* web_context();
const CefSettings& settings();
bool is_ui_thread();  // any thread

// Appends one line to the settings' log file when errors are logged; any thread.
void log_error(const std::string& message);

// When CefExpectTask has announced tasks, runs the UI queue as they arrive, waiting up to 50 µs
// for each, so that a short job's result goes out in the same turn; stops waiting at the first
// that does not come in time (it then runs through the main loop).
void run_expected_ui_tasks();

// Browsers register themselves so CefShutdown can close the ones still open.
class WebKitBrowser;
void add_browser(WebKitBrowser* browser);
void remove_browser(WebKitBrowser* browser);

}  // namespace webkit_backend

// The base of every page API component and the record of one call in the browser process.
#pragma once

#include "browser/cef_base.h"
#include "browser/cef_browser.h"
#include "browser/cef_string.h"
#include "browser/cef_values.h"

class BgThread;
class CompletionCallback;

// One page call inside the browser process; every member is borrowed. `args` is the "api"
// message's list: [0] function name, [1] call id, [2 + k] argument k.
struct ApiCall {
    const CefListValue* args;
    const CefString* name;
    CompletionCallback* callback;  // a component that keeps it beyond handle() takes a reference
};

class ComponentAPI : public virtual CefBase {
public:
    // Offers one call (UI thread); true when this component's table has the name, whatever
    // the call's outcome.
    virtual bool handle(ApiCall& call) = 0;
    // Both are owned by the top-level API object; no reference is taken.
    virtual void init(CefBrowser* browser, BgThread* bg_thread) = 0;
    // Called once by BrowserAPI::shutdown, before the background thread stops.
    virtual void on_shutdown() {}
};

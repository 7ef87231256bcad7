// api_base<Impl, Base>: the class under every page API component. It walks Impl::functions
// with the dispatch (browser), marshal (renderer) and script-generating visitors.
//
// The visitors are only declared here: a source that makes a component includes dispatch.h,
// one that collects signatures marshal.h, one that writes the page script js_gen.h.
#pragma once

#include "browser/cef_task.h"
#include "pageapi/completion.h"
#include "pageapi/component_api.h"

template <class Impl>
struct DispatchVisitor;
struct SignatureVisitor;
struct JsGenVisitor;

template <class Impl, class Base>
struct api_base : Base {
    const ApiCall* current_call = nullptr;        // set only while handle() runs
    CompletionCallback* running_async = nullptr;  // background thread: the async call running
    CefBrowser* browser = nullptr;
    BgThread* bg_thread = nullptr;

    // ComponentAPI methods (UI thread):
    bool handle(ApiCall& call) override {
        CEF_REQUIRE_UI_THREAD();
        struct Reset {
            const ApiCall*& current;
            ~Reset() { current = nullptr; }
        } reset{current_call};
        current_call = &call;
        DispatchVisitor<Impl> visitor{&call, static_cast<Impl*>(this)};
        return Impl::functions(visitor);
    }

    void init(CefBrowser* browser_in, BgThread* bg_thread_in) override {
        browser = browser_in;
        bg_thread = bg_thread_in;
    }

    // Renderer side: every entry's name and argument types.
    static void signatures(SignatureVisitor& visitor) { Impl::functions(visitor); }

    // The component's part of the page script. A component with fixed text of its own
    // defines its own write_js, which writes that text and then the table.
    static void write_js(JsGenVisitor& visitor) { Impl::functions(visitor); }

    // For a sync or noresult member that settles its call later: the live callback, leaving
    // the call's own one inert. Only while handle() runs.
    CefRefPtr<CompletionCallback> take_completion() { return current_call->callback->detach(); }
    // The same for an async member (on the background thread, while it runs), whose call then
    // settles after later jobs have run (settle_taken_call).
    CefRefPtr<CompletionCallback> take_async_completion() { return running_async->detach(); }

    IMPLEMENT_REFCOUNTING(api_base);
};

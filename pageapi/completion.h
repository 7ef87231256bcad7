// Settling page calls: CompletionCallback runs launcher._end_call(id, result, error) in the
// page's main frame on the UI thread.
#pragma once

#include <string>

#include <boost/system/error_code.hpp>

#include "browser/cef_browser.h"
#include "browser/cef_task.h"

// Runs `code` in the browser's main frame; nothing when the browser is null or has no frame.
// Any thread may call it; it does not look at g_shutting_down.
void execute_js(CefBrowser* browser, const std::wstring& code);
// The same with UTF-8 script text (js_literal.h).
void execute_js_utf8(CefBrowser* browser, std::string code);

// Settles one page call. complete/fail/complete_error_code may be called on any thread: on the
// UI thread the text runs at once, elsewhere the callback posts itself to the UI thread. Nothing
// runs once g_shutting_down is set. A null browser makes the callback inert.
//
// Call ids restart at 0 in every page, so the text runs only in the document that made the call
// (`frame`); once another page is shown it is dropped. Without a frame it runs in the browser's
// main frame, whatever it shows.
class CompletionCallback : public CefTask {
public:
    CompletionCallback(int call_id, CefBrowser* browser, CefRefPtr<CefFrame> frame = nullptr);
    // Takes the other's state and leaves it inert.
    CompletionCallback(CompletionCallback&& other) noexcept;

    // A new callback that settles this call later; this one is inert from now on.
    CefRefPtr<CompletionCallback> detach();

    // The literals are UTF-8 script text (js_literal.h).
    void complete(std::string result_literal);
    void fail(std::string error_literal);
    void complete_error_code(const boost::system::error_code& code);

    // CefTask methods (UI thread):
    void Execute() override;

    int id() const { return call_id; }
    bool inert() const { return browser == nullptr; }

private:
    // Runs "launcher._end_call(ID,ARGUMENTS)"; `arguments` is "RESULT,ERROR".
    void settle(std::string arguments);
    void run();  // UI thread

    int call_id;
    CefBrowser* browser;        // not counted: the API object keeps the browser until shutdown
    CefRefPtr<CefFrame> frame;  // the calling document, or null
    std::string text;           // written by the completing thread before the post

    IMPLEMENT_REFCOUNTING(CompletionCallback);
};

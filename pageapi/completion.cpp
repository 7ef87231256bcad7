#include "pageapi/completion.h"

#include <sstream>

#include "pageapi/js_literal.h"
#include "pageapi/shutting_down.h"

void execute_js(CefBrowser* browser, const std::wstring& code) {
    if (!browser) return;
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (!frame) return;
    frame->ExecuteJavaScript(code, frame->GetURL(), 0);
}

CompletionCallback::CompletionCallback(int call_id, CefBrowser* browser, CefRefPtr<CefFrame> frame)
    : call_id(call_id), browser(browser), frame(std::move(frame)) {}

CompletionCallback::CompletionCallback(CompletionCallback&& other) noexcept
    : call_id(std::exchange(other.call_id, -1)),
      browser(std::exchange(other.browser, nullptr)),
      frame(std::move(other.frame)),
      text(std::move(other.text)) {
    other.text.clear();
}

CefRefPtr<CompletionCallback> CompletionCallback::detach() {
    return new CompletionCallback(std::move(*this));
}

void CompletionCallback::complete(std::wstring result_literal) {
    settle(std::move(result_literal), L"undefined");
}

void CompletionCallback::fail(std::wstring error_literal) {
    settle(L"undefined", std::move(error_literal));
}

void CompletionCallback::complete_error_code(const boost::system::error_code& code) {
    std::wostringstream error;
    write_error_code(error, code);
    settle(L"undefined", error.str());
}

void CompletionCallback::settle(std::wstring result_literal, std::wstring error_literal) {
    if (!browser) return;
    text = make_js_call("launcher._end_call", call_id, JsLiteral{std::move(result_literal)},
                        JsLiteral{std::move(error_literal)});
    if (CefCurrentlyOn(TID_UI)) {
        run();
    } else {
        CefPostTask(TID_UI, CefRefPtr<CefTask>(this));
    }
}

void CompletionCallback::Execute() { run(); }

void CompletionCallback::run() {
    CEF_REQUIRE_UI_THREAD();
    if (g_shutting_down) return;
    if (frame) {
        frame->ExecuteJavaScript(text, frame->GetURL(), 0);
    } else {
        execute_js(browser, text);
    }
}

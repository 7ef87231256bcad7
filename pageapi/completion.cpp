#include "pageapi/completion.h"

#include "pageapi/js_literal.h"
#include "pageapi/shutting_down.h"

void execute_js(CefBrowser* browser, const std::wstring& code) {
    if (!browser) return;
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (!frame) return;
    frame->ExecuteJavaScript(code, frame->GetURL(), 0);
}

void execute_js_utf8(CefBrowser* browser, std::string code) {
    if (!browser) return;
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (!frame) return;
    frame->ExecuteJavaScriptUtf8(std::move(code), frame->GetURL(), 0);
}

namespace {
constexpr std::string_view kEndCall = "launcher._end_call(";
constexpr std::string_view kUndefined = "undefined";
}  // namespace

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

void CompletionCallback::complete(std::string result_literal) {
    result_literal += ',';
    result_literal += kUndefined;
    settle(std::move(result_literal));
}

void CompletionCallback::fail(std::string error_literal) {
    error_literal.insert(0, ",");
    error_literal.insert(0, kUndefined);
    settle(std::move(error_literal));
}

void CompletionCallback::complete_error_code(const boost::system::error_code& code) {
    std::string error;
    write_error_code(error, code);
    fail(std::move(error));
}

void CompletionCallback::settle(std::string arguments) {
    if (!browser) return;
    // Built around the literals' own text, which may be tens of megabytes, rather than copied.
    std::string head(kEndCall);
    head += std::to_string(call_id);
    head += ',';
    text = std::move(arguments);
    text.insert(0, head);
    text += ')';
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
        frame->ExecuteJavaScriptUtf8(std::move(text), frame->GetURL(), 0);
    } else {
        execute_js_utf8(browser, std::move(text));
    }
}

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

namespace {
constexpr std::wstring_view kEndCall = L"launcher._end_call(";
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
    // Built in place: make_js_call would copy each literal once more.
    const std::wstring id = std::to_wstring(call_id);
    text.clear();
    text.reserve(kEndCall.size() + id.size() + result_literal.size() + error_literal.size() + 3);
    text.append(kEndCall).append(id).append(1, L',').append(result_literal).append(1, L',');
    text.append(error_literal).append(1, L')');
    result_literal.clear();
    result_literal.shrink_to_fit();
    error_literal.clear();
    error_literal.shrink_to_fit();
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

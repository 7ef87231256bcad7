#include "launcher/api/client_run.h"

#include "browser/cef_command_line.h"
#include "browser/cef_task.h"
#include "launcher/api/browser_api.h"
#include "launcher/main_window.h"
#include "os/process.h"
#include "os/relaunch.h"
#include "os/text.h"
#include "pageapi/dispatch.h"
#include "pageapi/shutting_down.h"

namespace {
// How long after the page's answer an end of its web process still counts as cutting the
// notice off.
constexpr int64_t kNoticeSettleMs = 1000;
}  // namespace

void ClientRunFunctions::run_client(const std::wstring& file_path) {
    BrowserAPI_Impl& self = static_cast<BrowserAPI_Impl&>(*this);
    pid_t pid = 0;
    boost::system::error_code ec;
    // The root folder comes first, as it is; "\" becomes "/" in the program part only.
    const std::string root = os::utf16_to_utf8(self.root_dir) + "/";
    CefRefPtr<BrowserAPI_Impl> api(&self);
    auto notify = [api] {
        if (!g_shutting_down && api->browser_ref) api->notify_client_exit();
    };
    // A start that fails ends the client at once: the page hears of it as of any other end, after
    // the call, so that a page counting its clients by their ends never waits for one.
    if (!os::start_command_line(root + os::utf16_to_utf8(file_path), pid, ec, root.size())) {
        CefPostTask(TID_UI, notify);
        return;
    }
    os::watch_process_exit(pid, [notify](int) { CefPostTask(TID_UI, notify); });
}

void ClientRunFunctions::notify_client_exit() {
    CEF_REQUIRE_UI_THREAD();
    if (page_gone_) {
        ++held_exits_;
        return;
    }
    send_client_exit();
}

void ClientRunFunctions::send_client_exit() {
    BrowserAPI_Impl& self = static_cast<BrowserAPI_Impl&>(*this);
    CefRefPtr<CefFrame> frame = self.browser_ref ? self.browser_ref->GetMainFrame() : nullptr;
    if (!frame) return;
    ++exits_on_way_;
    CefRefPtr<BrowserAPI_Impl> api(&self);
    // `done` also runs for a script the engine gave up because the web process ended, and it
    // may run before the engine reports that end: the notice counts as run only once a while
    // has passed without one. An end in between holds it again (the page number tells).
    frame->ExecuteJavaScriptThen(kClientExitScript, frame->GetURL(), 0,
                                 [api, number = page_number_] {
                                     CefPostDelayedTask(
                                         TID_UI,
                                         [api, number] {
                                             if (api->page_number_ == number) --api->exits_on_way_;
                                         },
                                         kNoticeSettleMs);
                                 });
}

void ClientRunFunctions::client_notices_page_gone() {
    CEF_REQUIRE_UI_THREAD();
    page_gone_ = true;
    ++page_number_;
    held_exits_ += exits_on_way_;
    exits_on_way_ = 0;
}

void ClientRunFunctions::client_notices_page_replaced() {
    CEF_REQUIRE_UI_THREAD();
    page_gone_ = true;
}

void ClientRunFunctions::client_notices_page_shown() {
    CEF_REQUIRE_UI_THREAD();
    page_gone_ = false;
    if (g_shutting_down) return;
    for (; held_exits_ > 0; --held_exits_)
        send_client_exit();
}

void ClientRunFunctions::restart() {
    os::request_relaunch();
    if (g_main_window) g_main_window->post_close();
}

std::vector<CefString> ClientRunFunctions::get_arguments() {
    std::vector<CefString> argv;
    CefCommandLine::GetGlobalCommandLine()->GetArgv(argv);
    return argv;
}

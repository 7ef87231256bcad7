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

void ClientRunFunctions::run_client(const std::wstring& file_path) {
    BrowserAPI_Impl& self = static_cast<BrowserAPI_Impl&>(*this);
    pid_t pid = 0;
    boost::system::error_code ec;
    // The root folder comes first, as it is; "\" becomes "/" in the program part only.
    const std::string root = os::utf16_to_utf8(self.root_dir) + "/";
    if (!os::start_command_line(root + os::utf16_to_utf8(file_path), pid, ec, root.size())) return;

    CefRefPtr<BrowserAPI_Impl> api(&self);
    os::watch_process_exit(pid, [api](int) {
        CefPostTask(TID_UI, [api] {
            if (!g_shutting_down && api->browser_ref)
                execute_js(api->browser_ref.get(), kClientExitScript);
        });
    });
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

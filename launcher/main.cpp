// The launcher's entry point: one running instance per user, start-up, the message loop, and
// shutdown in a fixed order, followed by the relaunch the page may have asked for.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "browser/cef_app.h"
#include "browser/cef_task.h"
#include "launcher/api/browser_api.h"
#include "launcher/app.h"
#include "launcher/globals.h"
#include "launcher/main_window.h"
#include "os/leftovers.h"
#include "os/move_aside.h"
#include "os/paths.h"
#include "os/relaunch.h"
#include "os/single_instance.h"
#include "os/termination_signal.h"
#include "os/text.h"
#include "pageapi/completion.h"
#include "pageapi/shutting_down.h"

namespace {

constexpr wchar_t kQuickRunScript[] = L"launcher.on_quick_run(1);";

// The running instance's side of a second start's request; on the listener thread. The second
// start's desktop startup notification ends here, where the request is answered.
void on_instance_request(os::InstanceRequest request, const std::string& startup_id) {
    if (g_shutting_down) return;
    if (request == os::InstanceRequest::quick_run) {
        execute_js(g_browser.load(), kQuickRunScript);
        CefPostTask(TID_UI, [startup_id] {
            if (g_main_window) g_main_window->end_startup(startup_id);
        });
        return;
    }
    CefPostTask(TID_UI, [startup_id] {
        if (g_main_window) g_main_window->bring_forward(startup_id);
    });
}

// The desktop's startup notification id of this start. Read before the toolkit starts, which
// takes it out of the environment (and ends it for the first start when its window shows).
std::string desktop_startup_id() {
    const char* id = std::getenv("DESKTOP_STARTUP_ID");
    return id ? id : "";
}

// The arguments as one text, as the command line's raw text after the program name.
std::string raw_command_line(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& arg : arguments) {
        if (!text.empty()) text += ' ';
        text += arg;
    }
    return text;
}

constexpr char kUsage[] =
    "Usage: kelvor-launcher [SWITCH...]\n"
    "The launcher of The Kelvor: Pellion.\n"
    "\n"
    "  --url=ADDRESS       start on ADDRESS instead of the settings file's start page\n"
    "  --quick-run         start the game at once (a second start asks the running one)\n"
    "  --fast              the same as --quick-run\n"
    "  --enable-menu       the test context menu and the engine's inspector\n"
    "  --single-process    turn the engine's GPU acceleration off\n"
    "  --no-torrents       refuse to start the BitTorrent session\n"
    "  --enable-logging    write the page's console messages to standard error\n"
    "  --help              print this help and exit\n"
    "  --version           print the version and exit\n";

// --help and --version answer on standard output without a display; true when one was given.
bool answered_from_command_line(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return true;
        }
        if (arg == "--version") {
            std::printf("kelvor-launcher %s\n", KELVOR_VERSION);
            return true;
        }
    }
    return false;
}

void fill_cef_settings(CefSettings& settings, const os::LauncherFolders& folders) {
    std::string exe_dir = executable_dir();
    settings.browser_subprocess_path = CefString(executable_path());
    settings.locales_dir_path = CefString(exe_dir);
    settings.cache_path = CefString(folders.cache_dir);
    settings.user_data_path = CefString(folders.data_dir);
    settings.log_file = CefString(folders.data_dir + "/debug.log");
    settings.log_severity = LOGSEVERITY_ERROR;
    settings.background_color = 0xFF505050;
}

}  // namespace

int main(int argc, char** argv) {
    if (answered_from_command_line(argc, argv)) return 0;
    g_api = make_browser_api();
    const std::string startup_id = desktop_startup_id();
    CefMainArgs main_args(argc, argv);
    CefRefPtr<CefApp> app = new App();
    int exit_code = CefExecuteProcess(main_args, app, nullptr);
    if (exit_code >= 0) return exit_code;

    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string raw = raw_command_line(arguments);
    bool quick_run =
        raw.find("quick-run") != std::string::npos || raw.find("fast") != std::string::npos;
    const std::string instance_name = os::utf16_to_utf8(kMainWindowClass);
    os::InstanceRequest request =
        quick_run ? os::InstanceRequest::quick_run : os::InstanceRequest::bring_forward;
    if (os::signal_running_instance(instance_name, request, startup_id)) return 0;

    // Only the instance that stays listens. When another start took the name in the meantime,
    // that one is the running instance.
    os::InstanceListener listener;
    if (!listener.start(instance_name, on_instance_request) &&
        os::signal_running_instance(instance_name, request, startup_id)) {
        return 0;
    }

    const os::LauncherFolders folders = os::find_launcher_folders();
    os::set_deleteme_dir(folders.deleteme_dir);

    // Files earlier moves left behind go once nothing holds them; the scan of /proc runs
    // beside the start-up.
    std::thread leftovers([] { os::remove_unheld_leftovers(os::deleteme_dir()); });

    os::prepare_relaunch(executable_path(), arguments);
    CefSettings settings;
    fill_cef_settings(settings, folders);
    g_main_window = MainWindow::create();
    // Ctrl+C and SIGTERM close the window, which ends the launcher by its ordinary shutdown.
    os::TerminationSignals termination;
    termination.start([] {
        CefPostTask(TID_UI, [] {
            if (g_main_window) g_main_window->post_close();
        });
    });
    CefInitialize(main_args, settings, app, nullptr);
    CefRunMessageLoop();
    termination.stop();

    leftovers.join();
    g_shutting_down.exchange(true);
    // A second start from now on finds no running instance.
    listener.stop();
    g_api->shutdown();
    CefShutdown();
    g_api = nullptr;
    g_main_window.reset();
    os::relaunch_if_requested();
    return 0;
}

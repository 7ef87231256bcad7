// The layer's life cycle on WebKitGTK: toolkit start, the engine's context, the UI thread's
// task runner (the default GLib main context) and the message loop.
#include "browser/webkit/runtime.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "browser/cef_cookie.h"
#include "browser/cef_task.h"
#include "browser/cef_v8_context.h"
#include "browser/webkit/webkit_browser.h"
#include "os/folder_copy.h"
#include "os/paths.h"

namespace webkit_backend {
namespace {

constexpr auto kEngineExitWait = std::chrono::seconds(3);

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

struct Runtime {
    CefSettings settings;
    CefRefPtr<CefApp> app;
    WebKitWebContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::atomic<bool> quit_requested{false};
    std::atomic<std::thread::id> ui_thread{};
    std::vector<WebKitBrowser*> browsers;

    std::mutex log_mutex;
    FILE* log = nullptr;  // guarded by log_mutex
};

Runtime& runtime() {
    static Runtime instance;
    return instance;
}

// Owns one delayed task until the main loop has run it or dropped it.
struct PostedTask {
    CefRefPtr<CefTask> task;
};

gboolean run_posted_task(gpointer data) {
    static_cast<PostedTask*>(data)->task->Execute();
    return G_SOURCE_REMOVE;
}

void free_posted_task(gpointer data) { delete static_cast<PostedTask*>(data); }

// Tasks for the UI thread without delay, in posting order, drained by one source that stays
// attached to the main context: a post wakes the loop, and the source is ready while the queue
// holds anything, so a burst of posts costs one dispatch, not one each.
std::mutex g_ui_queue_mutex;
// Never destroyed: tasks left at exit are not run, nor released after the engine has gone.
std::deque<CefRefPtr<CefTask>>& g_ui_queue =
    *new std::deque<CefRefPtr<CefTask>>;    // guarded by g_ui_queue_mutex
std::atomic<bool> g_ui_queue_ready{false};  // the queue is not empty
// The UI thread is looking at the queue in run_expected_ui_tasks: a post needs no wake-up, as
// the thread goes through the source's prepare before it sleeps.
std::atomic<bool> g_ui_queue_watched{false};
GSource* g_ui_queue_source = nullptr;  // UI thread

// Expected posts (CefExpectTask), UI thread only: jobs handed to another thread since the last
// wait, each of which posts its result back here.
int g_ui_tasks_expected = 0;

// How long the UI thread waits for an expected task before it goes back to its main loop: a
// short job on the background thread comes back well within it, which spares the UI thread
// falling asleep in the loop and being woken again.
constexpr auto kExpectedTaskWait = std::chrono::microseconds(50);

std::size_t run_ui_queue() {
    std::deque<CefRefPtr<CefTask>> tasks;
    {
        std::lock_guard lock(g_ui_queue_mutex);
        tasks.swap(g_ui_queue);
        g_ui_queue_ready.store(false, std::memory_order_relaxed);
    }
    WebKitBrowser::ScriptHold hold;  // the answers these tasks make go out together at its end
    for (CefRefPtr<CefTask>& task : tasks)
        task->Execute();
    return tasks.size();
}

gboolean ui_queue_prepare(GSource*, gint* timeout) {
    *timeout = -1;
    return g_ui_queue_ready.load();
}

gboolean ui_queue_check(GSource*) { return g_ui_queue_ready.load(); }

gboolean ui_queue_dispatch(GSource*, GSourceFunc, gpointer) {
    run_ui_queue();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs g_ui_queue_funcs = {ui_queue_prepare, ui_queue_check, ui_queue_dispatch,
                                 nullptr,          nullptr,        nullptr};

void expect_ui_task() { ++g_ui_tasks_expected; }

bool post_to_ui(CefRefPtr<CefTask> task, int64_t delay_ms) {
    if (delay_ms > 0) {
        g_timeout_add_full(G_PRIORITY_DEFAULT,
                           static_cast<guint>(std::min<int64_t>(delay_ms, G_MAXUINT)),
                           run_posted_task, new PostedTask{std::move(task)}, free_posted_task);
        return true;
    }
    bool wake = false;
    {
        std::lock_guard lock(g_ui_queue_mutex);
        g_ui_queue.push_back(std::move(task));
        wake = !g_ui_queue_ready.exchange(true);
    }
    // The UI thread itself looks at the queue again before it sleeps.
    if (wake && !g_ui_queue_watched.load() && !is_ui_thread()) g_main_context_wakeup(nullptr);
    return true;
}

void make_folder(const std::string& path) {
    if (!path.empty()) g_mkdir_with_parents(path.c_str(), 0700);
}

// The engine would save a download (an attachment response, a link with the download
// attribute, its menu's download items) into the user's folders without asking. The launcher
// has no download handler, so every download the engine starts is cancelled before it has a
// destination, and nothing is written. (launcher.file.download_to is a request of its own.)
gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
    webkit_download_cancel(download);
    return TRUE;  // handled, with no destination
}

void cancel_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
    webkit_download_cancel(download);
}

// The web-process extension folder: "webext" next to the executable (a build or a portable
// copy), else the installed one, found from the executable's folder by the relative path the
// build recorded.
std::string extensions_dir() {
    const std::string beside = executable_dir() + "/webext";
    if (g_file_test(beside.c_str(), G_FILE_TEST_IS_DIR)) return beside;
    return executable_dir() + "/" KELVOR_INSTALLED_WEBEXT_DIR;
}

// The engine's context with its site data and cache in the settings' folders, and the
// web-process extension folder.
WebKitWebContext* create_context(const CefSettings& settings) {
    std::string cache = settings.cache_path.ToString();
    std::string data = settings.user_data_path.empty() ? cache : settings.user_data_path.ToString();
    WebKitWebsiteDataManager* data_manager = nullptr;
    if (cache.empty()) {
        data_manager = webkit_website_data_manager_new_ephemeral();
    } else {
        make_folder(cache);
        make_folder(data);
        data_manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    g_signal_connect(context, "download-started", G_CALLBACK(cancel_download), nullptr);

    // Web processes started later load the copy, which a package upgrade leaves as it is.
    std::string extensions = os::private_folder_copy(extensions_dir(), "kelvor-webext");
    webkit_web_context_set_web_extensions_directory(context, extensions.c_str());
    // The extension rebuilds the global command line from the browser process's arguments.
    std::vector<std::string> argv;
    CefCommandLine::GetGlobalCommandLine()->GetArgv(argv);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const std::string& arg : argv)
        g_variant_builder_add(&builder, "s", arg.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                   g_variant_builder_end(&builder));
    return context;
}

// The engine's helper processes started by this process that are still running (not exited).
std::vector<int> running_engine_processes() {
    std::vector<int> pids;
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    if (!proc) return pids;
    const int self = static_cast<int>(getpid());
    while (const char* name = g_dir_read_name(proc)) {
        if (!g_ascii_isdigit(name[0])) continue;
        gchar* text = nullptr;
        std::string path = std::string("/proc/") + name + "/stat";
        if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) continue;
        // "pid (comm) state ppid ...": comm may hold blanks, so read from its closing parenthesis.
        const char* open = std::strchr(text, '(');
        const char* close = std::strrchr(text, ')');
        char state = 0;
        int parent = 0;
        if (open && close && std::sscanf(close + 1, " %c %d", &state, &parent) == 2 &&
            parent == self && state != 'Z' && std::strncmp(open + 1, "WebKit", 6) == 0) {
            pids.push_back(std::atoi(name));
        }
        g_free(text);
    }
    g_dir_close(proc);
    return pids;
}

gboolean run_context_initialized(gpointer) {
    Runtime& rt = runtime();
    if (!rt.app) return G_SOURCE_REMOVE;
    if (CefRefPtr<CefBrowserProcessHandler> handler = rt.app->GetBrowserProcessHandler()) {
        handler->OnContextInitialized();
    }
    return G_SOURCE_REMOVE;
}

gboolean quit_loop(gpointer) {
    if (runtime().loop) g_main_loop_quit(runtime().loop);
    return G_SOURCE_REMOVE;
}

class CookieManager : public CefCookieManager {
public:
    bool SetStoragePath(const CefString& path, bool) override {
        WebKitWebContext* context = web_context();
        if (!context) return false;
        std::string folder = path.ToString();
        make_folder(folder);
        WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(
            webkit_web_context_get_website_data_manager(context));
        std::string file = folder + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(cookies, file.c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        return true;
    }

private:
    IMPLEMENT_REFCOUNTING(CookieManager);
};

}  // namespace

WebKitWebContext* web_context() { return runtime().context; }

const CefSettings& settings() { return runtime().settings; }

bool is_ui_thread() { return runtime().ui_thread.load() == std::this_thread::get_id(); }

void log_error(const std::string& message) {
    Runtime& rt = runtime();
    std::lock_guard lock(rt.log_mutex);
    if (!rt.log) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%m%d/%H%M%S", &local);
    std::fprintf(rt.log, "[%d:%s:ERROR] %s\n", static_cast<int>(getpid()), stamp, message.c_str());
    std::fflush(rt.log);
}

void run_expected_ui_tasks() {
    if (g_ui_tasks_expected == 0) return;
    auto deadline = std::chrono::steady_clock::now() + kExpectedTaskWait;
    while (g_ui_tasks_expected > 0) {
        g_ui_queue_watched.store(true);
        if (g_ui_queue_ready.load()) {
            g_ui_queue_watched.store(false);  // the tasks may run a main loop of their own
            const auto ran = static_cast<int>(run_ui_queue());
            g_ui_tasks_expected -= std::min(ran, g_ui_tasks_expected);
            deadline = std::chrono::steady_clock::now() + kExpectedTaskWait;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            break;
        } else {
            cpu_relax();
        }
    }
    g_ui_queue_watched.store(false);
    g_ui_tasks_expected = 0;
}

void add_browser(WebKitBrowser* browser) { runtime().browsers.push_back(browser); }

void remove_browser(WebKitBrowser* browser) {
    auto& list = runtime().browsers;
    list.erase(std::remove(list.begin(), list.end(), browser), list.end());
}

}  // namespace webkit_backend

using namespace webkit_backend;

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp>, void*) {
    CefCommandLine::GetGlobalCommandLine()->InitFromArgv(args.argc, args.argv);
    // Window placement and pointer grabs need X11 (XWayland under a Wayland session).
    g_setenv("GDK_BACKEND", "x11", TRUE);
    int argc = args.argc;
    char** argv = args.argv;
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    return -1;
}

bool CefInitialize(const CefMainArgs&, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void*) {
    Runtime& rt = runtime();
    if (rt.context) return false;
    rt.settings = settings;
    rt.app = application;
    rt.ui_thread = std::this_thread::get_id();
    rt.quit_requested = false;

    CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
    if (application && !settings.command_line_args_disabled) {
        application->OnBeforeCommandLineProcessing(CefString(), command_line);
    }

    std::string log_file = settings.log_file.ToString();
    if (!log_file.empty() && settings.log_severity != LOGSEVERITY_DISABLE) {
        gchar* folder = g_path_get_dirname(log_file.c_str());
        make_folder(folder);
        g_free(folder);
        std::lock_guard lock(rt.log_mutex);
        rt.log = std::fopen(log_file.c_str(), "a");
    }

    if (command_line->HasSwitch("enable-logging")) {
        // The engine's processes write page console messages to their standard output, which
        // they share with this process; with the switch those messages belong on standard error.
        dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    g_ui_queue_source = g_source_new(&g_ui_queue_funcs, sizeof(GSource));
    g_source_set_priority(g_ui_queue_source, G_PRIORITY_DEFAULT);
    // A task that runs a main loop of its own (a modal dialog) lets later tasks run in it.
    g_source_set_can_recurse(g_ui_queue_source, TRUE);
    g_source_attach(g_ui_queue_source, nullptr);
    CefSetThreadRunner(TID_UI, CefThreadRunner{post_to_ui, is_ui_thread, expect_ui_task});
    rt.context = create_context(settings);
    rt.loop = g_main_loop_new(nullptr, FALSE);
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, run_context_initialized, nullptr, nullptr);
    return true;
}

void CefRunMessageLoop() {
    Runtime& rt = runtime();
    if (!rt.loop || rt.quit_requested) return;
    g_main_loop_run(rt.loop);
    // Windows destroyed in the loop's last turn leave the screen now, not when the shutdown's
    // waits (the background thread's running job, the torrent's end save) are over.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

void CefQuitMessageLoop() {
    runtime().quit_requested = true;
    // Runs inside the loop, so a quit that comes before the loop starts is not lost.
    g_idle_add_full(G_PRIORITY_HIGH, quit_loop, nullptr, nullptr);
}

void CefShutdown() {
    Runtime& rt = runtime();
    std::vector<WebKitBrowser*> open = rt.browsers;
    for (WebKitBrowser* browser : open)
        browser->CloseBrowser(true);
    // Lets the engine finish closing its views before the context goes (pending work only:
    // a source that keeps itself ready must not hold shutdown up).
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {}
    CefSetThreadRunner(TID_UI, CefThreadRunner{});
    g_clear_object(&rt.context);
    // The engine's processes end on their own once the context is gone; waiting for them (a
    // little while at most) means a relaunched launcher finds the data folder let go.
    auto deadline = std::chrono::steady_clock::now() + kEngineExitWait;
    while (!running_engine_processes().empty() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(10000);
    }
    // Tasks still queued stay there: nothing runs them once the loop is gone.
    if (g_ui_queue_source) {
        g_source_destroy(g_ui_queue_source);
        g_source_unref(std::exchange(g_ui_queue_source, nullptr));
    }
    if (rt.loop) {
        g_main_loop_unref(rt.loop);
        rt.loop = nullptr;
    }
    rt.app = nullptr;
    std::lock_guard lock(rt.log_mutex);
    if (rt.log) {
        std::fclose(rt.log);
        rt.log = nullptr;
    }
}

bool CefGetPath(PathKey key, CefString& path) {
    switch (key) {
        case PK_DIR_EXE: path = CefString(executable_dir()); return !path.empty();
        case PK_FILE_EXE: path = CefString(executable_path()); return !path.empty();
        case PK_DIR_TEMP: path = CefString(g_get_tmp_dir()); return true;
        case PK_DIR_CURRENT: {
            gchar* current = g_get_current_dir();
            path = CefString(current);
            g_free(current);
            return true;
        }
    }
    return false;
}

CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager() {
    if (!web_context()) return nullptr;
    return new CookieManager();
}

bool CefOpenExternal(const CefString& url) {
    GError* error = nullptr;
    std::string uri = url.ToString();
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return true;
    log_error("cannot open " + uri + " externally: " + (error ? error->message : "unknown error"));
    g_clear_error(&error);
    return false;
}

// Scripts run only in the renderer processes: the browser process has no script context and
// takes no extensions.
CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() { return nullptr; }

bool CefRegisterExtension(const CefString&, const CefString&, CefRefPtr<CefV8Handler>) {
    return false;
}

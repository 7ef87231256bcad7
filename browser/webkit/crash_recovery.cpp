#include "browser/webkit/crash_recovery.h"

#include <chrono>
#include <deque>

namespace {

constexpr char kCrashesKey[] = "kelvor-web-process-ends";
constexpr std::size_t kReloadsPerWindow = 3;
constexpr std::chrono::seconds kWindow{60};

using Clock = std::chrono::steady_clock;

// The recent ends of one view's web process, kept on the view.
std::deque<Clock::time_point>& recent_ends(WebKitWebView* view) {
    auto* ends =
        static_cast<std::deque<Clock::time_point>*>(g_object_get_data(G_OBJECT(view), kCrashesKey));
    if (!ends) {
        ends = new std::deque<Clock::time_point>();
        g_object_set_data_full(G_OBJECT(view), kCrashesKey, ends, [](gpointer data) {
            delete static_cast<std::deque<Clock::time_point>*>(data);
        });
    }
    return *ends;
}

}  // namespace

void recover_from_web_process_end(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                  std::function<void()> give_up) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    std::deque<Clock::time_point>& ends = recent_ends(view);
    const Clock::time_point now = Clock::now();
    while (!ends.empty() && now - ends.front() > kWindow)
        ends.pop_front();
    ends.push_back(now);
    if (ends.size() > kReloadsPerWindow) {
        ends.clear();
        if (give_up) give_up();
        return;
    }
    // The engine starts a new web process for the reload.
    webkit_web_view_reload(view);
}

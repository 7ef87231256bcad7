#include "launcher/main_window_impl.h"

#include <algorithm>
#include <string>
#include <utility>

#include "browser/cef_app.h"
#include "browser/cef_task.h"
#include "resources/resources.h"

namespace {

// The desktop entry's id (set by the build): the window's WM_CLASS, the program name and the
// tray item's id.
constexpr wchar_t kAppId[] = L"" KELVOR_APP_ID;

constexpr int kWindowWidth = 900;
constexpr int kWindowHeight = 600;

constexpr int kHide = 0;
constexpr int kShowNormal = 1;
constexpr int kMinimize = 6;
constexpr int kRestore = 9;

// Tray menu entries carry the command id kFirstMenuCommand + index; only ten reach the page.
constexpr int kFirstMenuCommand = 60;
constexpr int kLastMenuCommand = 69;

constexpr int kSplashDelayAfterResize = 100;

}  // namespace

std::shared_ptr<MainWindow> MainWindow::create() {
    return std::make_shared<MainWindowImpl>(create_native_window);
}

MainWindowImpl::MainWindowImpl(const NativeFactory& factory) {
    NativeWindowParams params;
    params.class_name = kAppId;
    params.title = kMainWindowTitle;
    params.width = kWindowWidth;
    params.height = kWindowHeight;
    if (auto icon = find_icon("MAIN_ICON")) params.icon_png = *icon;
    if (auto picture = find_resource("splash.gif")) params.splash = *picture;
    native_ = factory(params, *this);

    // A missing or undecodable picture just means no splash.
    splash_shown_ = native_->show_splash();
    native_->center_on_work_area();
}

MainWindowImpl::~MainWindowImpl() = default;

CefWindowHandle MainWindowImpl::hwnd() { return native_->handle(); }

// The browser starts the frame's size away from the client area, hidden behind the splash
// until close_splash moves it in.
WindowRect MainWindowImpl::browser_rect() {
    return {kWindowWidth, kWindowHeight, 2 * kWindowWidth, 2 * kWindowHeight};
}

// Off view behind the splash; with no splash to wait for (none decoded, or already closed) the
// browser goes straight into the client area rather than staying hidden.
void MainWindowImpl::set_browser_hwnd(CefWindowHandle browser) {
    browser_hwnd_ = browser;
    if (browser_hwnd_ == nullptr) return;
    if (splash_shown_) {
        native_->set_child_rect(browser_hwnd_, browser_rect());
    } else {
        const WindowRect client = native_->client_rect();
        native_->set_child_rect(browser_hwnd_, {0, 0, client.width(), client.height()});
    }
    // Shown only now: realising and mapping the window takes the UI thread a while, which the
    // engine's process, already started for the page, uses to get ready.
    if (!shown_) {
        shown_ = true;
        native_->show(kShowNormal);
    }
}

bool MainWindowImpl::resize(int cx, int cy) {
    close_splash(kSplashDelayAfterResize);
    return native_->set_size(cx, cy);
}

void MainWindowImpl::close_splash(int delay) {
    if (!splash_shown_) return;
    if (delay != 0) {
        // One timer per delay: a second call with the same delay re-arms it.
        native_->set_timer(delay, delay);
        return;
    }
    if (browser_hwnd_ != nullptr) native_->move_child(browser_hwnd_, 0, 0);
    native_->destroy_splash();
    splash_shown_ = false;
}

// A hide with no tray to come back from would strand the window: it is minimised instead, so
// the taskbar or the window list still offers it.
bool MainWindowImpl::show(int cmd) {
    close_splash(kSplashDelayAfterResize);
    hidden_to_tray_ = cmd == kHide && native_->tray_icon_shown();
    if (cmd == kHide && !hidden_to_tray_) return native_->show(kMinimize);
    return native_->show(cmd);
}

bool MainWindowImpl::add_tray_icon() { return native_->add_tray_icon(); }

bool MainWindowImpl::remove_tray_icon() { return native_->remove_tray_icon(); }

void MainWindowImpl::begin_move() {
    CEF_REQUIRE_UI_THREAD();
    dragging_ = true;
    const WindowRect frame = native_->window_rect();
    const WindowPoint cursor = native_->cursor_pos();
    drag_offset_ = {cursor.x - frame.left, cursor.y - frame.top};
    native_->capture();
}

void MainWindowImpl::set_title(const std::wstring& title) { native_->set_title(title); }

WindowRect MainWindowImpl::window_rect() { return native_->window_rect(); }

WindowPoint reachable_position(const WindowRect& to, const WindowRect& area) {
    if (area.width() <= 0 || area.height() <= 0) return {to.left, to.top};
    const int seen_x = std::min(to.right, area.right) - std::max(to.left, area.left);
    const int seen_y = std::min(to.bottom, area.bottom) - std::max(to.top, area.top);
    const bool reachable = to.top >= area.top && 2 * seen_x >= std::min(to.width(), area.width()) &&
                           2 * seen_y >= std::min(to.height(), area.height());
    if (reachable) return {to.left, to.top};
    return {std::clamp(to.left, area.left, std::max(area.left, area.right - to.width())),
            std::clamp(to.top, area.top, std::max(area.top, area.bottom - to.height()))};
}

// A position saved on another screen (or a larger one) must not put the window out of reach.
bool MainWindowImpl::move_to(int x, int y) {
    const WindowRect frame = native_->window_rect();
    const WindowRect to{x, y, x + frame.width(), y + frame.height()};
    const WindowPoint at = reachable_position(to, native_->work_area(to));
    return native_->move_to(at.x, at.y);
}

bool MainWindowImpl::minimize() { return native_->minimize(); }

void MainWindowImpl::bring_forward(const std::string& startup_id) {
    hidden_to_tray_ = false;
    // First, so that the restore below raises the window with the second start's time.
    if (!startup_id.empty()) native_->set_startup_id(startup_id);
    native_->show(kMinimize);
    native_->show(kRestore);
}

void MainWindowImpl::end_startup(const std::string& startup_id) {
    if (!startup_id.empty()) native_->end_startup(startup_id);
}

bool MainWindowImpl::post_close() { return native_->post_close(); }

int MainWindowImpl::last_error() { return native_->last_error(); }

void MainWindowImpl::on_size() {
    if (browser_hwnd_ == nullptr) return;
    const WindowRect client = native_->client_rect();
    native_->set_child_rect(browser_hwnd_, {0, 0, client.width(), client.height()});
}

void MainWindowImpl::tray_menu_changed() { native_->set_tray_menu(tray_menu_entries()); }

// A tray that goes away (its host ended) while the window hides in it would strand the window.
void MainWindowImpl::on_tray_shown_changed() {
    if (hidden_to_tray_ && !native_->tray_icon_shown()) {
        hidden_to_tray_ = false;
        native_->show(kMinimize);
    }
}

void MainWindowImpl::on_tray_mouse(TrayMouse what) {
    if (what == TrayMouse::left_press) {
        hidden_to_tray_ = false;
        native_->show(kRestore);
        native_->bring_to_front();
    } else if (what == TrayMouse::right_release) {
        show_tray_menu();
    }
}

void MainWindowImpl::on_command(int id) {
    CEF_REQUIRE_UI_THREAD();
    // The callback may be gone after shutdown; a late menu choice then does nothing.
    if (id >= kFirstMenuCommand && id <= kLastMenuCommand && tray_menu_callback) {
        tray_menu_callback(id - kFirstMenuCommand);
    }
}

void MainWindowImpl::on_destroy() { CefQuitMessageLoop(); }

void MainWindowImpl::on_timer(int id) {
    native_->kill_timer(id);
    close_splash(0);
}

void MainWindowImpl::on_left_button_up() {
    if (!dragging_) return;
    native_->release_capture();
    end_move();
}

void MainWindowImpl::on_mouse_move(bool left_button_down) {
    if (!dragging_) return;
    if (left_button_down) {
        const WindowPoint cursor = native_->cursor_pos();
        native_->move_to(cursor.x - drag_offset_.x, cursor.y - drag_offset_.y);
    } else {
        native_->release_capture();
        end_move();
    }
}

void MainWindowImpl::on_capture_lost() {
    if (dragging_) end_move();
}

void MainWindowImpl::show_tray_menu() {
    CEF_REQUIRE_UI_THREAD();
    if (tray_menu_items.empty()) return;
    native_->show_tray_menu(tray_menu_entries());
}

std::vector<TrayMenuEntry> MainWindowImpl::tray_menu_entries() const {
    std::vector<TrayMenuEntry> entries;
    entries.reserve(tray_menu_items.size());
    for (std::size_t i = 0; i < tray_menu_items.size(); ++i) {
        if (tray_menu_items[i] == L"-") {
            entries.push_back({true, 0, {}});  // separators use up an index too
        } else {
            entries.push_back({false, kFirstMenuCommand + static_cast<int>(i), tray_menu_items[i]});
        }
    }
    return entries;
}

// Reports once per drag: dragging_ is cleared before anything else can end it again.
void MainWindowImpl::end_move() {
    CEF_REQUIRE_UI_THREAD();
    dragging_ = false;
    const WindowRect frame = native_->window_rect();
    if (move_stop_callback) move_stop_callback(frame.left, frame.top);
}

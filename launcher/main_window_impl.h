// MainWindowImpl: the main window's logic over a platform window (window/native_window.h).
// Exposed for tests, which drive it through a fake NativeWindow.
#pragma once

#include <functional>
#include <memory>

#include "launcher/main_window.h"

// Where a move to `to` leaves the frame: as asked while the frame stays within reach in `area`
// (a work area), that is its top edge inside it and at least half of it on either axis (as much
// as fits); otherwise at the nearest position wholly inside `area`. An empty area changes nothing.
WindowPoint reachable_position(const WindowRect& to, const WindowRect& area);

class MainWindowImpl final : public MainWindow, private NativeWindowEvents {
public:
    using NativeFactory = std::function<std::unique_ptr<NativeWindow>(const NativeWindowParams&,
                                                                      NativeWindowEvents&)>;

    // Creates the platform window through `factory`, puts the splash picture on it and centres
    // it; set_browser_hwnd shows it.
    explicit MainWindowImpl(const NativeFactory& factory);
    ~MainWindowImpl();

    // MainWindow methods:
    CefWindowHandle hwnd() override;
    WindowRect browser_rect() override;
    void set_browser_hwnd(CefWindowHandle browser) override;
    bool resize(int cx, int cy) override;
    void close_splash(int delay) override;
    bool show(int cmd) override;
    bool add_tray_icon() override;
    bool remove_tray_icon() override;
    void begin_move() override;
    void set_title(const std::wstring& title) override;
    WindowRect window_rect() override;
    bool move_to(int x, int y) override;
    bool minimize() override;
    void bring_forward(const std::string& startup_id) override;
    void end_startup(const std::string& startup_id) override;
    bool post_close() override;
    int last_error() override;
    void tray_menu_changed() override;

    bool splash_shown() const { return splash_shown_; }
    bool dragging() const { return dragging_; }

private:
    // NativeWindowEvents methods:
    void on_size() override;
    void on_tray_mouse(TrayMouse what) override;
    void on_command(int id) override;
    void on_destroy() override;
    void on_timer(int id) override;
    void on_left_button_up() override;
    void on_mouse_move(bool left_button_down) override;
    void on_capture_lost() override;
    void on_tray_shown_changed() override;

    std::vector<TrayMenuEntry> tray_menu_entries() const;
    void show_tray_menu();
    void end_move();

    std::unique_ptr<NativeWindow> native_;
    CefWindowHandle browser_hwnd_ = nullptr;
    bool splash_shown_ = false;
    bool shown_ = false;  // first shown with its browser
    bool dragging_ = false;
    bool hidden_to_tray_ = false;  // hidden by show(0) while a tray showed the icon
    WindowPoint drag_offset_;      // cursor minus the window's top-left corner when the drag began
};

// The launcher's main window: a frameless 900x600 top-level that hosts the browser, shows the
// splash picture until the page is ready, carries the tray icon and its menu, and lets the page
// drag it. One instance, in the browser process, made by MainWindow::create and held in
// g_main_window. UI thread only.
//
// The browser goes into hwnd(), a container widget (GtkLayout on GTK): create the browser's
// widget there at browser_rect() (gtk_layout_put at its left/top, size request its width and
// height; gtk_container_add also works, set_browser_hwnd places it), then call set_browser_hwnd
// with the browser's own widget. What reaches the page goes through the callbacks below, which
// the window API component installs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/cef_base.h"
#include "window/native_window.h"

// The single-instance name.
inline constexpr wchar_t kMainWindowClass[] = L"kelvor_launcher_1_70924D6FA4B2D745185FA4660703A5C0";
inline constexpr wchar_t kMainWindowTitle[] = L"The Kelvor: Pellion";

class MainWindow {
public:
    // Creates and centres the window with its splash on the window backend (window/gtk/); call
    // once, on the UI thread, after the toolkit is initialised. The window shows once its
    // browser is set, so the engine starts the page's load before the window's first show.
    static std::shared_ptr<MainWindow> create();

    virtual CefWindowHandle hwnd() = 0;  // the browser's parent container
    virtual WindowRect browser_rect() = 0;
    // Places the browser; the first one set shows the window.
    virtual void set_browser_hwnd(CefWindowHandle browser) = 0;
    virtual bool resize(int cx, int cy) = 0;
    // Closes the splash after `delay` ms, or at once for 0; the first armed timer wins.
    virtual void close_splash(int delay) = 0;
    virtual bool show(int cmd) = 0;  // a Win32 show command, see NativeWindow::show
    virtual bool add_tray_icon() = 0;
    virtual bool remove_tray_icon() = 0;
    virtual void begin_move() = 0;

    // What the rest of the launcher does to the frame window.
    virtual void set_title(const std::wstring& title) = 0;
    virtual WindowRect window_rect() = 0;  // screen coordinates
    virtual bool move_to(int x, int y) = 0;
    virtual bool minimize() = 0;
    // Brings the window to the front for a second start: minimised, then restored, on the
    // platform window alone, so a splash still shown stays. `startup_id` is the second start's
    // desktop startup notification id (empty without one).
    virtual void bring_forward(const std::string& startup_id) = 0;
    // Ends the desktop's startup feedback of a second start the window does not answer itself.
    virtual void end_startup(const std::string& startup_id) = 0;
    // Closes the window from the main loop (like a close by the user); its destruction quits
    // the message loop.
    virtual bool post_close() = 0;
    // Windows error code of the last failed add_tray_icon/remove_tray_icon.
    virtual int last_error() = 0;

    // Tells the window that tray_menu_items changed: a tray host that shows the menu itself
    // gets the new one.
    virtual void tray_menu_changed() {}

    // Tray menu items in order; "-" is a separator. The callback gets the chosen item's index.
    std::vector<std::wstring> tray_menu_items;
    std::function<void(int)> tray_menu_callback;
    // Called once at the end of each drag begun by begin_move, with the frame's screen position.
    std::function<void(int x, int y)> move_stop_callback;

protected:
    ~MainWindow() = default;  // owned through the shared_ptr made by create()
};

// Owned by the process start-up (launcher/main.cpp): set before the browser exists, reset after
// the browser layer has shut down; unit tests set their own. Defined here, beside the type, so
// every library that reads it links without the entry point.
inline std::shared_ptr<MainWindow> g_main_window;

// The platform window under the launcher's main window (launcher/main_window.h).
//
// A frameless top-level window with a splash picture, a container for the browser, a
// notification-area icon with a popup menu, timers and a pointer grab. The portable window
// logic drives it and receives its events; window/gtk/ is the GTK 3 backend. Everything here
// runs on the UI thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A native widget: on GTK a GtkWidget*. The main window's handle is the container the browser's
// widget goes into (a GtkLayout); the browser's handle is its own top widget.
using CefWindowHandle = void*;

// Screen or client coordinates, right and bottom exclusive.
struct WindowRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const WindowRect&) const = default;
};

struct WindowPoint {
    int x = 0;
    int y = 0;
    bool operator==(const WindowPoint&) const = default;
};

// Mouse events of the notification-area icon.
enum class TrayMouse { left_press, left_release, left_double, right_press, right_release, other };

// One entry of the tray popup menu; a separator has no id and no text.
struct TrayMenuEntry {
    bool separator = false;
    int id = 0;
    std::wstring text;
};

// What the window reports to its owner, in the order the platform delivers it.
class NativeWindowEvents {
public:
    virtual void on_size() = 0;  // the client area changed size
    virtual void on_tray_mouse(TrayMouse what) = 0;
    virtual void on_command(int id) = 0;  // a tray menu entry was chosen
    virtual void on_destroy() = 0;        // the window is gone
    virtual void on_timer(int id) = 0;    // repeats until kill_timer(id)
    // While the pointer is grabbed (capture):
    virtual void on_left_button_up() = 0;
    virtual void on_mouse_move(bool left_button_down) = 0;
    virtual void on_capture_lost() = 0;  // the grab went to another window or ended elsewhere
    // The tray icon became visible on a tray, or stopped being (see tray_icon_shown).
    virtual void on_tray_shown_changed() = 0;

protected:
    ~NativeWindowEvents() = default;
};

struct NativeWindowParams {
    std::wstring class_name;  // WM_CLASS (both parts), the program name and the tray item's id
    std::wstring title;
    int width = 0;
    int height = 0;
    std::string_view icon_png;  // may be empty
    // The splash picture, GIF/PNG/... bytes (first frame); may be empty. Decoded while the
    // window is built, so it must outlive show_splash.
    std::string_view splash;
};

class NativeWindow {
public:
    virtual ~NativeWindow() = default;

    // The container for the browser's widget; its top-level is this window.
    virtual CefWindowHandle handle() = 0;
    virtual bool alive() = 0;  // false once the window is destroyed

    // The params' splash picture over the whole client area; false when there is none or it
    // does not decode.
    virtual bool show_splash() = 0;
    virtual void destroy_splash() = 0;

    // Geometry of a child widget put into handle(), in client coordinates.
    virtual void set_child_rect(CefWindowHandle child, const WindowRect& rect) = 0;
    virtual void move_child(CefWindowHandle child, int x, int y) = 0;

    // The frame, in screen coordinates.
    virtual WindowRect window_rect() = 0;
    virtual WindowRect client_rect() = 0;
    virtual bool move_to(int x, int y) = 0;
    virtual bool set_size(int cx, int cy) = 0;
    virtual void center_on_work_area() = 0;
    // The work area (the screen less panels and docks) of the monitor nearest to `frame`.
    virtual WindowRect work_area(const WindowRect& frame) = 0;
    // A Win32-style show command (0 hide, 1 normal, 2 minimised, 3 maximised, 4 normal without
    // activation, 5 show, 6 minimise, 7 and 8 show without activation, 9 restore, 10 default,
    // 11 force minimise). Returns whether the window was visible before; an unknown command
    // does nothing.
    virtual bool show(int cmd) = 0;
    virtual bool minimize() = 0;
    virtual void bring_to_front() = 0;
    virtual void set_title(const std::wstring& title) = 0;
    virtual bool post_close() = 0;  // closes the window from the main loop, as a user's close
    // The desktop's startup notification id of a second start this window answers: the start's
    // time becomes the user's last (so raising the window is not taken for focus stealing), and
    // the desktop's "starting" feedback ends now when the window is shown, else at its next show.
    virtual void set_startup_id(const std::string& id) = 0;
    // Ends the desktop's "starting" feedback of startup notification `id` at once.
    virtual void end_startup(const std::string& id) = 0;

    virtual void set_timer(int id, int ms) = 0;  // re-arms a timer with the same id
    virtual void kill_timer(int id) = 0;

    // The icon is the window's icon; false when the icon is already shown (add) or absent
    // (remove), with last_error() set. It is a StatusNotifierItem where a watcher is on the
    // session bus, else an XEmbed icon.
    virtual bool add_tray_icon() = 0;
    virtual bool remove_tray_icon() = 0;
    // Whether a tray shows the icon now: registered with a watcher, or embedded in a tray.
    virtual bool tray_icon_shown() = 0;
    // The menu a StatusNotifierItem's host shows on its own.
    virtual void set_tray_menu(const std::vector<TrayMenuEntry>& entries) = 0;
    // Pops a menu up at the pointer (the XEmbed icon's right click).
    virtual void show_tray_menu(const std::vector<TrayMenuEntry>& entries) = 0;

    virtual WindowPoint cursor_pos() = 0;  // screen coordinates
    virtual void capture() = 0;            // grab the pointer for this window
    virtual void release_capture() = 0;

    // Windows error code of the last failed call above (183 already shown, 1168 not shown).
    virtual int last_error() = 0;
};

// The platform's window, created hidden. Defined by the backend.
std::unique_ptr<NativeWindow> create_native_window(const NativeWindowParams& params,
                                                   NativeWindowEvents& events);

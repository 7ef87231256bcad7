// GTK 3 backend of the main window (window/native_window.h), on the X11 GDK backend: the window
// itself, with its splash (gtk_splash.cpp), tray icon and menu (gtk_tray.cpp), pointer grab for
// dragging (gtk_drag.cpp) and timers (gtk_timers.cpp) in files of their own.
//
// Widgets: GtkWindow (undecorated) > GtkOverlay > { GtkLayout (the browser's container, main
// child), GtkImage (the splash, overlay child at the top-left) }. The layout takes no size from
// its children, so a browser placed beyond the client area stays out of view without growing
// the window.
#pragma once

#include <gtk/gtk.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "window/gtk/sni_tray.h"
#include "window/native_window.h"

// The picture's first frame, or null when it does not decode.
GdkPixbuf* decode_picture(std::string_view bytes);

// Lives on the UI thread (the GTK main loop's), like every signal it connects.
class GtkNativeWindow final : public NativeWindow, public SniTrayEvents {
public:
    GtkNativeWindow(const NativeWindowParams& params, NativeWindowEvents& events);
    ~GtkNativeWindow() override;

    CefWindowHandle handle() override { return layout_; }
    bool alive() override { return window_ != nullptr; }

    bool show_splash() override;
    void destroy_splash() override;
    void set_child_rect(CefWindowHandle child, const WindowRect& rect) override;
    void move_child(CefWindowHandle child, int x, int y) override;

    WindowRect window_rect() override;
    WindowRect client_rect() override;
    bool move_to(int x, int y) override;
    bool set_size(int cx, int cy) override;
    void center_on_work_area() override;
    WindowRect work_area(const WindowRect& frame) override;
    bool show(int cmd) override;
    bool minimize() override;
    void bring_to_front() override;
    void set_title(const std::wstring& title) override;
    bool post_close() override;
    void set_startup_id(const std::string& id) override;
    void end_startup(const std::string& id) override;

    void set_timer(int id, int ms) override;
    void kill_timer(int id) override;

    bool add_tray_icon() override;
    bool remove_tray_icon() override;
    bool tray_icon_shown() override;
    void set_tray_menu(const std::vector<TrayMenuEntry>& entries) override;
    void show_tray_menu(const std::vector<TrayMenuEntry>& entries) override;

    WindowPoint cursor_pos() override;
    void capture() override;
    void release_capture() override;
    int last_error() override { return last_error_; }

private:
    struct Timer {
        GtkNativeWindow* self;
        int id;
        guint source;
    };

    static void on_destroy_signal(GtkWidget*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
    static gboolean on_grab_broken(GtkWidget*, GdkEventGrabBroken* event, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean on_tray_button(GtkStatusIcon*, GdkEventButton* event, gpointer self);
    static void on_tray_embedded(GObject*, GParamSpec*, gpointer self);
    static gboolean on_timer_source(gpointer timer);
    static gboolean on_close_request(gpointer self);
    static void on_menu_activate(GtkMenuItem* item, gpointer self);
    static gboolean on_child_drawn(GtkWidget* child, cairo_t*, gpointer self);
    static gboolean on_splash_tick(GtkWidget*, GdkFrameClock*, gpointer self);
    static gboolean on_splash_timeout(gpointer self);

    GdkSeat* seat();
    GdkMonitor* monitor_at(const WindowRect& frame);
    void add_status_icon();
    void remove_status_icon();
    void finish_splash();

    // SniTrayEvents methods:
    void on_sni_activate() override { events_.on_tray_mouse(TrayMouse::left_press); }
    void on_sni_context_menu() override { events_.on_tray_mouse(TrayMouse::right_release); }
    void on_sni_command(int id) override { events_.on_command(id); }
    void on_sni_shown(bool shown) override;

    NativeWindowEvents& events_;
    GtkWidget* window_ = nullptr;  // null once destroyed
    GtkWidget* layout_ = nullptr;
    GtkWidget* splash_ = nullptr;
    // The splash picture, decoded on a thread of its own while the widgets are built.
    std::future<GdkPixbuf*> splash_picture_;
    // The closed splash, kept on top until the browser has drawn in its place.
    GtkWidget* leaving_splash_ = nullptr;
    // A shown child's draws while the splash leaves. Holds a reference to the child, which may
    // leave the layout meanwhile, and its draw handler; both go with the watch.
    struct DrawWatch {
        DrawWatch(GtkWidget* watched, GtkNativeWindow* window);
        ~DrawWatch();
        DrawWatch(const DrawWatch&) = delete;
        DrawWatch& operator=(const DrawWatch&) = delete;

        GtkWidget* child;
        gulong handler;
        int draws = 0;
    };
    std::vector<std::unique_ptr<DrawWatch>> draw_watches_;
    guint splash_tick_ = 0;
    guint splash_timeout_ = 0;
    GdkPixbuf* icon_ = nullptr;
    std::string id_;
    std::string title_;
    // The tray icon, once added: a StatusNotifierItem, and the XEmbed icon while that has no
    // watcher to show it.
    bool tray_added_ = false;
    std::unique_ptr<SniTray> sni_;
    GtkStatusIcon* tray_ = nullptr;
    std::vector<TrayMenuEntry> tray_menu_;
    bool grabbed_ = false;
    bool iconified_ = false;
    bool shown_once_ = false;
    int client_width_;
    int client_height_;
    std::map<int, std::unique_ptr<Timer>> timers_;
    guint close_source_ = 0;  // the pending close request, 0 when none
    int last_error_ = 0;
};

// The main window itself: its widgets, place, size, show state and closing.
#include "window/gtk/gtk_native_window.h"

#include <algorithm>
#include <utility>

#include "os/text.h"

GdkPixbuf* decode_picture(std::string_view bytes) {
    if (bytes.empty()) return nullptr;
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        // An animation yields its first frame.
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf != nullptr) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    return pixbuf;
}

GtkNativeWindow::GtkNativeWindow(const NativeWindowParams& params, NativeWindowEvents& events)
    : events_(events), client_width_(params.width), client_height_(params.height) {
    id_ = os::utf16_to_utf8(params.class_name);
    title_ = os::utf16_to_utf8(params.title);
    if (!params.splash.empty())
        splash_picture_ = std::async(std::launch::async, decode_picture, params.splash);
    // Docks match the window to its desktop entry by these.
    g_set_prgname(id_.c_str());
    gdk_set_program_class(id_.c_str());
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Deprecated in GTK 3, but still the one call that names WM_CLASS outright.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(GTK_WINDOW(window_), id_.c_str(), id_.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_title(GTK_WINDOW(window_), title_.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), params.width, params.height);
    icon_ = decode_picture(params.icon_png);
    if (icon_ != nullptr) gtk_window_set_icon(GTK_WINDOW(window_), icon_);

    GtkWidget* overlay = gtk_overlay_new();
    layout_ = gtk_layout_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(overlay), layout_);
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    gtk_widget_show(overlay);
    gtk_widget_show(layout_);

    gtk_widget_add_events(window_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy_signal), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(window_, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(window_, "grab-broken-event", G_CALLBACK(on_grab_broken), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
}

GtkNativeWindow::~GtkNativeWindow() {
    if (close_source_ != 0) g_source_remove(close_source_);
    finish_splash();
    for (auto& [id, timer] : timers_)
        g_source_remove(timer->source);
    timers_.clear();
    sni_.reset();
    remove_status_icon();
    if (window_ != nullptr) {
        release_capture();
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
    g_clear_object(&icon_);
    if (splash_picture_.valid()) {
        if (GdkPixbuf* unshown = splash_picture_.get()) g_object_unref(unshown);
    }
}

void GtkNativeWindow::on_destroy_signal(GtkWidget*, gpointer self) {
    auto* me = static_cast<GtkNativeWindow*>(self);
    if (me->close_source_ != 0) g_source_remove(std::exchange(me->close_source_, 0u));
    me->finish_splash();
    me->window_ = nullptr;
    me->layout_ = nullptr;
    me->splash_ = nullptr;
    me->grabbed_ = false;
    me->events_.on_destroy();
}

gboolean GtkNativeWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    auto* me = static_cast<GtkNativeWindow*>(self);
    if (event->width != me->client_width_ || event->height != me->client_height_) {
        me->client_width_ = event->width;
        me->client_height_ = event->height;
        me->events_.on_size();
    }
    return FALSE;
}

gboolean GtkNativeWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->iconified_ =
        (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

void GtkNativeWindow::set_child_rect(CefWindowHandle child, const WindowRect& rect) {
    if (layout_ == nullptr) return;
    GtkWidget* widget = GTK_WIDGET(child);
    if (gtk_widget_get_parent(widget) == layout_) {
        gtk_layout_move(GTK_LAYOUT(layout_), widget, rect.left, rect.top);
    } else if (gtk_widget_get_parent(widget) == nullptr) {
        gtk_layout_put(GTK_LAYOUT(layout_), widget, rect.left, rect.top);
    } else {
        return;  // someone else's child
    }
    gtk_widget_set_size_request(widget, std::max(rect.width(), 0), std::max(rect.height(), 0));
}

void GtkNativeWindow::move_child(CefWindowHandle child, int x, int y) {
    GtkWidget* widget = GTK_WIDGET(child);
    if (layout_ != nullptr && gtk_widget_get_parent(widget) == layout_) {
        gtk_layout_move(GTK_LAYOUT(layout_), widget, x, y);
    }
}

WindowRect GtkNativeWindow::window_rect() {
    if (window_ == nullptr) return {};
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    return {x, y, x + width, y + height};
}

WindowRect GtkNativeWindow::client_rect() {
    if (window_ == nullptr) return {};
    return {0, 0, client_width_, client_height_};
}

bool GtkNativeWindow::move_to(int x, int y) {
    if (window_ == nullptr) return false;
    gtk_window_move(GTK_WINDOW(window_), x, y);
    return true;
}

bool GtkNativeWindow::set_size(int cx, int cy) {
    if (window_ == nullptr || cx <= 0 || cy <= 0) return false;
    gtk_window_resize(GTK_WINDOW(window_), cx, cy);
    return true;
}

// The monitor holding the frame's centre, or the nearest one to it.
GdkMonitor* GtkNativeWindow::monitor_at(const WindowRect& frame) {
    GdkDisplay* display =
        window_ != nullptr ? gtk_widget_get_display(window_) : gdk_display_get_default();
    if (display == nullptr) return nullptr;
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, frame.left + frame.width() / 2,
                                                           frame.top + frame.height() / 2);
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    return monitor;
}

WindowRect GtkNativeWindow::work_area(const WindowRect& frame) {
    GdkMonitor* monitor = monitor_at(frame);
    if (monitor == nullptr) return {};
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return {area.x, area.y, area.x + area.width, area.y + area.height};
}

void GtkNativeWindow::center_on_work_area() {
    if (window_ == nullptr) return;
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* gdk_window = gtk_widget_get_window(window_)) {
        monitor = gdk_display_get_monitor_at_window(display, gdk_window);
    }
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    const WindowRect frame = window_rect();
    int x = area.x + (area.width - frame.width()) / 2;
    int y = area.y + (area.height - frame.height()) / 2;
    // Kept inside the work area, its top-left corner first.
    x = std::max(area.x, std::min(x, area.x + area.width - frame.width()));
    y = std::max(area.y, std::min(y, area.y + area.height - frame.height()));
    gtk_window_move(GTK_WINDOW(window_), x, y);
}

bool GtkNativeWindow::show(int cmd) {
    if (window_ == nullptr) return false;
    GtkWindow* window = GTK_WINDOW(window_);
    const bool was_visible = gtk_widget_get_visible(window_);
    switch (cmd) {
        case 0:  // hide
            gtk_widget_hide(window_);
            break;
        case 1:   // normal
        case 10:  // default
            gtk_window_unmaximize(window);
            gtk_window_deiconify(window);
            gtk_window_present(window);
            break;
        case 4:  // normal, not activated
            gtk_window_unmaximize(window);
            gtk_window_deiconify(window);
            gtk_widget_show(window_);
            break;
        case 2:   // minimised
        case 6:   // minimise
        case 7:   // minimised, not activated
        case 11:  // force minimise
            gtk_window_iconify(window);
            gtk_widget_show(window_);
            break;
        case 3:  // maximised
            gtk_window_maximize(window);
            gtk_window_present(window);
            break;
        case 5:  // show in the current state: a minimised window stays minimised
            if (iconified_) {
                gtk_widget_show(window_);
            } else {
                gtk_window_present(window);
            }
            break;
        case 8:  // show, not activated
            gtk_widget_show(window_);
            break;
        case 9:  // restore
            gtk_window_deiconify(window);
            gtk_window_present(window);
            break;
        default: return false;
    }
    // At a window's first show GTK hands the keyboard focus to its first focusable child, the
    // browser by then. The page takes the focus only from a click in it, so a launcher that is
    // not the active window does not stop the launcher page's slideshow, which pauses while its
    // page has lost the focus.
    if (cmd != 0 && !std::exchange(shown_once_, true)) gtk_window_set_focus(window, nullptr);
    return was_visible;
}

bool GtkNativeWindow::minimize() {
    if (window_ == nullptr) return false;
    gtk_window_iconify(GTK_WINDOW(window_));
    return true;
}

void GtkNativeWindow::bring_to_front() {
    if (window_ == nullptr) return;
    gtk_window_present(GTK_WINDOW(window_));
}

void GtkNativeWindow::set_startup_id(const std::string& id) {
    if (window_ == nullptr || id.empty()) return;
    // On a mapped window GTK ends the sequence at once; otherwise at the window's next map.
    gtk_window_set_startup_id(GTK_WINDOW(window_), id.c_str());
}

void GtkNativeWindow::end_startup(const std::string& id) {
    if (!id.empty()) gdk_notify_startup_complete_with_id(id.c_str());
}

void GtkNativeWindow::set_title(const std::wstring& title) {
    if (window_ == nullptr) return;
    gtk_window_set_title(GTK_WINDOW(window_), os::utf16_to_utf8(title).c_str());
}

// One request at a time: a request made while another is pending joins it. (gtk_window_close
// would queue one idle per call, each holding the bare window, and all but the first would run
// on a destroyed window.) The source is this object's, removed when the window or the object
// goes.
bool GtkNativeWindow::post_close() {
    if (window_ == nullptr) return false;
    if (close_source_ == 0) close_source_ = g_idle_add(on_close_request, this);
    return true;
}

// Delivers a delete event, as a window manager's close does; its default handler destroys the
// window. A window that was never realized has no event window and is destroyed directly.
gboolean GtkNativeWindow::on_close_request(gpointer self) {
    auto* me = static_cast<GtkNativeWindow*>(self);
    me->close_source_ = 0;
    GdkWindow* gdk_window = gtk_widget_get_window(me->window_);
    if (gdk_window == nullptr) {
        gtk_widget_destroy(me->window_);
        return G_SOURCE_REMOVE;
    }
    g_autoptr(GdkEvent) event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gdk_window));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    return G_SOURCE_REMOVE;
}

std::unique_ptr<NativeWindow> create_native_window(const NativeWindowParams& params,
                                                   NativeWindowEvents& events) {
    return std::make_unique<GtkNativeWindow>(params, events);
}

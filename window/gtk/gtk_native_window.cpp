// GTK 3 backend of the main window (window/native_window.h), on the X11 GDK backend.
//
// Widgets: GtkWindow (undecorated) > GtkOverlay > { GtkLayout (the browser's container, main
// child), GtkImage (the splash, overlay child at the top-left) }. The layout takes no size from
// its children, so a browser placed beyond the client area stays out of view without growing
// the window. The status icon and its menu are deprecated in GTK 3 but are what X11 trays
// still speak.
#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "os/text.h"
#include "os/win_error.h"
#include "window/gtk/sni_tray.h"
#include "window/native_window.h"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace {

constexpr guint kSplashLingerMs = 300;
constexpr int kDrawsInView = 2;

std::string narrow(const std::wstring& text) { return utf16_to_utf8(text); }

GdkPixbuf* decode_picture(std::string_view bytes) {
    if (bytes.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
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
    g_object_unref(loader);
    return pixbuf;
}

// Lives on the UI thread (the GTK main loop's), like every signal it connects.
class GtkNativeWindow final : public NativeWindow, public SniTrayEvents {
public:
    GtkNativeWindow(const NativeWindowParams& params, NativeWindowEvents& events);
    ~GtkNativeWindow() override;

    CefWindowHandle handle() override { return layout_; }
    bool alive() override { return window_ != nullptr; }

    bool show_splash(std::string_view picture) override;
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
    // The closed splash, kept on top until the browser has drawn in its place.
    GtkWidget* leaving_splash_ = nullptr;
    struct DrawWatch {
        GtkWidget* child;
        gulong handler;
        int draws;
    };
    std::vector<DrawWatch> draw_watches_;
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
    int client_width_;
    int client_height_;
    std::map<int, std::unique_ptr<Timer>> timers_;
    guint close_source_ = 0;  // the pending close request, 0 when none
    int last_error_ = 0;
};

GtkNativeWindow::GtkNativeWindow(const NativeWindowParams& params, NativeWindowEvents& events)
    : events_(events), client_width_(params.width), client_height_(params.height) {
    id_ = narrow(params.class_name);
    title_ = narrow(params.title);
    // Docks match the window to its desktop entry by these.
    g_set_prgname(id_.c_str());
    gdk_set_program_class(id_.c_str());
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_wmclass(GTK_WINDOW(window_), id_.c_str(), id_.c_str());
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

gboolean GtkNativeWindow::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* me = static_cast<GtkNativeWindow*>(self);
    if (!me->grabbed_ || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    me->events_.on_left_button_up();
    return TRUE;
}

gboolean GtkNativeWindow::on_motion(GtkWidget*, GdkEventMotion* event, gpointer self) {
    auto* me = static_cast<GtkNativeWindow*>(self);
    if (!me->grabbed_) return FALSE;
    me->events_.on_mouse_move((event->state & GDK_BUTTON1_MASK) != 0);
    return TRUE;
}

// A grab moved to one of our own windows is no loss; any other new owner (or none) is.
gboolean GtkNativeWindow::on_grab_broken(GtkWidget* widget, GdkEventGrabBroken* event,
                                         gpointer self) {
    auto* me = static_cast<GtkNativeWindow*>(self);
    if (!me->grabbed_) return FALSE;
    if (event->grab_window != nullptr && event->grab_window == gtk_widget_get_window(widget)) {
        return TRUE;
    }
    me->grabbed_ = false;
    me->events_.on_capture_lost();
    return TRUE;
}

gboolean GtkNativeWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->iconified_ =
        (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

bool GtkNativeWindow::show_splash(std::string_view picture) {
    if (window_ == nullptr) return false;
    GdkPixbuf* pixbuf = decode_picture(picture);
    if (pixbuf == nullptr) return false;
    splash_ = gtk_image_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    gtk_widget_set_halign(splash_, GTK_ALIGN_START);
    gtk_widget_set_valign(splash_, GTK_ALIGN_START);
    gtk_overlay_add_overlay(GTK_OVERLAY(gtk_widget_get_parent(layout_)), splash_);
    gtk_widget_show(splash_);
    return true;
}

// A web view moved into view first paints what it had for its old place (nothing), then the
// frame its renderer makes for the new one. So the splash stays on top until each shown child
// has drawn twice and one more frame has begun, or at most kSplashLingerMs.
void GtkNativeWindow::destroy_splash() {
    if (splash_ == nullptr) return;
    finish_splash();
    leaving_splash_ = std::exchange(splash_, nullptr);
    GList* children = gtk_container_get_children(GTK_CONTAINER(layout_));
    for (GList* item = children; item != nullptr; item = item->next) {
        auto* child = GTK_WIDGET(item->data);
        if (!gtk_widget_get_mapped(child)) continue;
        g_object_ref(child);  // it may leave the layout meanwhile
        draw_watches_.push_back(
            {child, g_signal_connect_after(child, "draw", G_CALLBACK(on_child_drawn), this), 0});
    }
    g_list_free(children);
    if (draw_watches_.empty()) {
        finish_splash();
        return;
    }
    splash_timeout_ = g_timeout_add(kSplashLingerMs, on_splash_timeout, this);
}

gboolean GtkNativeWindow::on_child_drawn(GtkWidget* child, cairo_t*, gpointer self) {
    auto* me = static_cast<GtkNativeWindow*>(self);
    auto& watches = me->draw_watches_;
    auto it = std::find_if(watches.begin(), watches.end(),
                           [child](const DrawWatch& watch) { return watch.child == child; });
    if (it != watches.end() && ++it->draws == kDrawsInView) {
        g_signal_handler_disconnect(child, it->handler);
        g_object_unref(child);
        watches.erase(it);
    }
    if (watches.empty() && me->splash_tick_ == 0 && me->leaving_splash_ != nullptr) {
        me->splash_tick_ =
            gtk_widget_add_tick_callback(me->leaving_splash_, on_splash_tick, me, nullptr);
    }
    return FALSE;
}

gboolean GtkNativeWindow::on_splash_tick(GtkWidget*, GdkFrameClock*, gpointer self) {
    auto* me = static_cast<GtkNativeWindow*>(self);
    me->splash_tick_ = 0;  // removed by returning G_SOURCE_REMOVE
    me->finish_splash();
    return G_SOURCE_REMOVE;
}

gboolean GtkNativeWindow::on_splash_timeout(gpointer self) {
    auto* me = static_cast<GtkNativeWindow*>(self);
    me->splash_timeout_ = 0;
    me->finish_splash();
    return G_SOURCE_REMOVE;
}

// Drops the closed splash and whatever waits to drop it.
void GtkNativeWindow::finish_splash() {
    for (const DrawWatch& watch : draw_watches_) {
        g_signal_handler_disconnect(watch.child, watch.handler);
        g_object_unref(watch.child);
    }
    draw_watches_.clear();
    if (splash_timeout_ != 0) g_source_remove(std::exchange(splash_timeout_, 0u));
    if (leaving_splash_ == nullptr) return;
    if (splash_tick_ != 0) {
        gtk_widget_remove_tick_callback(leaving_splash_, std::exchange(splash_tick_, 0u));
    }
    gtk_widget_destroy(std::exchange(leaving_splash_, nullptr));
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

void GtkNativeWindow::set_title(const std::wstring& title) {
    if (window_ == nullptr) return;
    gtk_window_set_title(GTK_WINDOW(window_), narrow(title).c_str());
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
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gdk_window));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
    return G_SOURCE_REMOVE;
}

void GtkNativeWindow::set_timer(int id, int ms) {
    kill_timer(id);
    auto timer = std::make_unique<Timer>(Timer{this, id, 0});
    timer->source =
        g_timeout_add(static_cast<guint>(std::max(ms, 0)), on_timer_source, timer.get());
    timers_[id] = std::move(timer);
}

void GtkNativeWindow::kill_timer(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    g_source_remove(it->second->source);
    timers_.erase(it);
}

// Repeats until killed, like a window timer; the handler usually kills it at once, which frees
// `data`, so it is not touched after the event.
gboolean GtkNativeWindow::on_timer_source(gpointer data) {
    auto* timer = static_cast<Timer*>(data);
    GtkNativeWindow* self = timer->self;
    const int id = timer->id;
    const guint source = timer->source;
    self->events_.on_timer(id);
    auto it = self->timers_.find(id);
    return it != self->timers_.end() && it->second->source == source ? G_SOURCE_CONTINUE
                                                                     : G_SOURCE_REMOVE;
}

// The item looks for a watcher first; the XEmbed icon comes only once there is none, so a
// desktop that shows both never shows the icon twice.
bool GtkNativeWindow::add_tray_icon() {
    if (tray_added_) {
        last_error_ = os::win::already_exists;
        return false;
    }
    tray_added_ = true;
    sni_ = std::make_unique<SniTray>(*this, id_, title_, icon_);
    sni_->set_menu(tray_menu_);
    return true;
}

bool GtkNativeWindow::remove_tray_icon() {
    if (!tray_added_) {
        last_error_ = os::win::not_found;
        return false;
    }
    tray_added_ = false;
    sni_.reset();
    remove_status_icon();
    return true;
}

bool GtkNativeWindow::tray_icon_shown() {
    return (sni_ != nullptr && sni_->shown()) ||
           (tray_ != nullptr && gtk_status_icon_is_embedded(tray_));
}

void GtkNativeWindow::set_tray_menu(const std::vector<TrayMenuEntry>& entries) {
    tray_menu_ = entries;
    if (sni_ != nullptr) sni_->set_menu(entries);
}

void GtkNativeWindow::on_sni_shown(bool shown) {
    if (shown) {
        remove_status_icon();
    } else if (tray_added_) {
        add_status_icon();
    }
    events_.on_tray_shown_changed();
}

void GtkNativeWindow::add_status_icon() {
    if (tray_ != nullptr) return;
    tray_ = icon_ != nullptr ? gtk_status_icon_new_from_pixbuf(icon_) : gtk_status_icon_new();
    gtk_status_icon_set_title(tray_, title_.c_str());
    g_signal_connect(tray_, "button-press-event", G_CALLBACK(on_tray_button), this);
    g_signal_connect(tray_, "button-release-event", G_CALLBACK(on_tray_button), this);
    g_signal_connect(tray_, "notify::embedded", G_CALLBACK(on_tray_embedded), this);
    gtk_status_icon_set_visible(tray_, TRUE);
}

void GtkNativeWindow::remove_status_icon() {
    if (tray_ == nullptr) return;
    g_signal_handlers_disconnect_by_data(tray_, this);
    gtk_status_icon_set_visible(tray_, FALSE);
    g_clear_object(&tray_);
}

void GtkNativeWindow::on_tray_embedded(GObject*, GParamSpec*, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->events_.on_tray_shown_changed();
}

// Left and right presses and releases of the icon, told apart; the rest is "other".
TrayMouse tray_mouse(const GdkEventButton* event) {
    const bool press = event->type != GDK_BUTTON_RELEASE;
    if (event->button == GDK_BUTTON_PRIMARY) {
        if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) {
            return TrayMouse::left_double;
        }
        return press ? TrayMouse::left_press : TrayMouse::left_release;
    }
    if (event->button == GDK_BUTTON_SECONDARY) {
        return press ? TrayMouse::right_press : TrayMouse::right_release;
    }
    return TrayMouse::other;
}

gboolean GtkNativeWindow::on_tray_button(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->events_.on_tray_mouse(tray_mouse(event));
    return TRUE;
}

void GtkNativeWindow::on_menu_activate(GtkMenuItem* item, gpointer self) {
    auto* me = static_cast<GtkNativeWindow*>(self);
    me->events_.on_command(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "kelvor-command")));
}

void GtkNativeWindow::show_tray_menu(const std::vector<TrayMenuEntry>& entries) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : entries) {
        GtkWidget* item = nullptr;
        if (entry.separator) {
            item = gtk_separator_menu_item_new();
        } else {
            item = gtk_menu_item_new_with_label(narrow(entry.text).c_str());
            g_object_set_data(G_OBJECT(item), "kelvor-command", GINT_TO_POINTER(entry.id));
            g_signal_connect(item, "activate", G_CALLBACK(on_menu_activate), this);
        }
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    // The menu owns itself: it goes once it has closed, after an item's activate has run.
    g_object_ref_sink(menu);
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                         g_idle_add(
                             +[](gpointer widget) {
                                 gtk_widget_destroy(GTK_WIDGET(widget));
                                 g_object_unref(widget);
                                 return G_SOURCE_REMOVE;
                             },
                             shell);
                     }),
                     nullptr);
    // At the cursor: the icon's button event places it; without one (not called from an input
    // event) the cursor's position on the screen does.
    if (GdkEvent* current = gtk_get_current_event()) {
        gtk_menu_popup_at_pointer(GTK_MENU(menu), current);
        gdk_event_free(current);
    } else {
        const WindowPoint at = cursor_pos();
        const GdkRectangle rect{at.x, at.y, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(menu), gdk_get_default_root_window(), &rect,
                               GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    }
}

GdkSeat* GtkNativeWindow::seat() {
    GdkDisplay* display =
        window_ != nullptr ? gtk_widget_get_display(window_) : gdk_display_get_default();
    return display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
}

WindowPoint GtkNativeWindow::cursor_pos() {
    GdkSeat* s = seat();
    GdkDevice* pointer = s != nullptr ? gdk_seat_get_pointer(s) : nullptr;
    if (pointer == nullptr) return {};
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return {x, y};
}

void GtkNativeWindow::capture() {
    if (window_ == nullptr) return;
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    GdkSeat* s = seat();
    if (gdk_window == nullptr || s == nullptr) {
        events_.on_capture_lost();
        return;
    }
    GdkEvent* current = gtk_get_current_event();
    const GdkGrabStatus status = gdk_seat_grab(s, gdk_window, GDK_SEAT_CAPABILITY_ALL_POINTING,
                                               FALSE, nullptr, current, nullptr, nullptr);
    if (current != nullptr) gdk_event_free(current);
    grabbed_ = status == GDK_GRAB_SUCCESS;
    // Without the grab no release would ever end the drag: it ends at once.
    if (!grabbed_) events_.on_capture_lost();
}

void GtkNativeWindow::release_capture() {
    if (!grabbed_) return;
    grabbed_ = false;
    if (GdkSeat* s = seat()) gdk_seat_ungrab(s);
}

}  // namespace

G_GNUC_END_IGNORE_DEPRECATIONS

std::unique_ptr<NativeWindow> create_native_window(const NativeWindowParams& params,
                                                   NativeWindowEvents& events) {
    return std::make_unique<GtkNativeWindow>(params, events);
}

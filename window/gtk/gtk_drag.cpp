// Dragging: the pointer grab, and the motion and release events that reach the window while
// it holds the grab.
#include "window/gtk/gtk_native_window.h"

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
    g_autoptr(GdkEvent) current = gtk_get_current_event();
    const GdkGrabStatus status = gdk_seat_grab(s, gdk_window, GDK_SEAT_CAPABILITY_ALL_POINTING,
                                               FALSE, nullptr, current, nullptr, nullptr);
    grabbed_ = status == GDK_GRAB_SUCCESS;
    // Without the grab no release would ever end the drag: it ends at once.
    if (!grabbed_) events_.on_capture_lost();
}

void GtkNativeWindow::release_capture() {
    if (!grabbed_) return;
    grabbed_ = false;
    if (GdkSeat* s = seat()) gdk_seat_ungrab(s);
}

// The splash picture over the browser's place, and its leaving once the browser has drawn there.
#include <algorithm>
#include <utility>

#include "window/gtk/gtk_native_window.h"

namespace {

constexpr guint kSplashLingerMs = 300;
constexpr int kDrawsInView = 2;

}  // namespace

GtkNativeWindow::DrawWatch::DrawWatch(GtkWidget* watched, GtkNativeWindow* window)
    : child(GTK_WIDGET(g_object_ref(watched))),
      handler(g_signal_connect_after(watched, "draw", G_CALLBACK(on_child_drawn), window)) {}

GtkNativeWindow::DrawWatch::~DrawWatch() {
    g_signal_handler_disconnect(child, handler);
    g_object_unref(child);
}

bool GtkNativeWindow::show_splash() {
    if (window_ == nullptr || !splash_picture_.valid()) return false;
    g_autoptr(GdkPixbuf) pixbuf = splash_picture_.get();
    if (pixbuf == nullptr) return false;
    splash_ = gtk_image_new_from_pixbuf(pixbuf);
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
    g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(layout_));
    for (GList* item = children; item != nullptr; item = item->next) {
        auto* child = GTK_WIDGET(item->data);
        if (gtk_widget_get_mapped(child))
            draw_watches_.push_back(std::make_unique<DrawWatch>(child, this));
    }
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
                           [child](const auto& watch) { return watch->child == child; });
    if (it != watches.end() && ++(*it)->draws == kDrawsInView) watches.erase(it);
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
    draw_watches_.clear();
    if (splash_timeout_ != 0) g_source_remove(std::exchange(splash_timeout_, 0u));
    if (leaving_splash_ == nullptr) return;
    if (splash_tick_ != 0) {
        gtk_widget_remove_tick_callback(leaving_splash_, std::exchange(splash_tick_, 0u));
    }
    gtk_widget_destroy(std::exchange(leaving_splash_, nullptr));
}

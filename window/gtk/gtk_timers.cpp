// Window timers: GLib timeouts that repeat until killed.
#include <algorithm>

#include "window/gtk/gtk_native_window.h"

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

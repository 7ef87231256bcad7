// The tray icon: a StatusNotifierItem (sni_tray.h) where a watcher shows one, else the XEmbed
// status icon, and the page's menu on it. The status icon and its menu are deprecated in GTK 3
// but are what X11 trays still speak.
#include "os/text.h"
#include "os/win_error.h"
#include "window/gtk/gtk_native_window.h"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace {

// The menu item's data that holds its command id.
constexpr char kCommandKey[] = "kelvor-command";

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

}  // namespace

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

gboolean GtkNativeWindow::on_tray_button(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->events_.on_tray_mouse(tray_mouse(event));
    return TRUE;
}

void GtkNativeWindow::on_menu_activate(GtkMenuItem* item, gpointer self) {
    auto* me = static_cast<GtkNativeWindow*>(self);
    me->events_.on_command(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kCommandKey)));
}

void GtkNativeWindow::show_tray_menu(const std::vector<TrayMenuEntry>& entries) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : entries) {
        GtkWidget* item = nullptr;
        if (entry.separator) {
            item = gtk_separator_menu_item_new();
        } else {
            item = gtk_menu_item_new_with_label(os::utf16_to_utf8(entry.text).c_str());
            g_object_set_data(G_OBJECT(item), kCommandKey, GINT_TO_POINTER(entry.id));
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
    if (g_autoptr(GdkEvent) current = gtk_get_current_event()) {
        gtk_menu_popup_at_pointer(GTK_MENU(menu), current);
    } else {
        const WindowPoint at = cursor_pos();
        const GdkRectangle rect{at.x, at.y, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(menu), gdk_get_default_root_window(), &rect,
                               GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    }
}

G_GNUC_END_IGNORE_DEPRECATIONS

// The tray icon as a StatusNotifierItem on the session bus, for the desktops that show only
// those (KDE Plasma, GNOME with the AppIndicator extension, Wayland sessions).
//
// The item is the object /StatusNotifierItem (interface org.kde.StatusNotifierItem, served with
// GDBus) under a well-known name of its own, "org.kde.StatusNotifierItem-PID-N", which it
// registers with the org.kde.StatusNotifierWatcher; releasing the name withdraws it. Its menu is
// the object /MenuBar, served over com.canonical.dbusmenu by libdbusmenu-glib. UI thread only.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <string>
#include <vector>

#include "window/native_window.h"

class SniTrayEvents {
public:
    virtual void on_sni_activate() = 0;         // a left click: restore the window
    virtual void on_sni_context_menu() = 0;     // the host asks us to show the menu
    virtual void on_sni_command(int id) = 0;    // a menu entry was chosen
    virtual void on_sni_shown(bool shown) = 0;  // shown by a host, or no longer

protected:
    ~SniTrayEvents() = default;
};

class SniTray {
public:
    // Starts at once: finds the session bus and the watcher in the background, and reports
    // on_sni_shown(false) when there is neither, on_sni_shown(true) once registered with a
    // watcher that has a host to show items (a panel); a watcher whose hosts are all gone
    // shows nothing, so the item then counts as not shown until one registers.
    SniTray(SniTrayEvents& events, const std::string& id, const std::string& title,
            GdkPixbuf* icon);
    ~SniTray();
    SniTray(const SniTray&) = delete;
    SniTray& operator=(const SniTray&) = delete;

    void set_menu(const std::vector<TrayMenuEntry>& entries);
    bool shown() const { return registered_; }

private:
    static void on_bus(GObject*, GAsyncResult* result, gpointer self);
    static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self);
    static void on_name_lost(GDBusConnection*, const gchar*, gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
    static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
    static void on_host_answer(GObject* source, GAsyncResult* result, gpointer self);
    static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* signal, GVariant*, gpointer self);
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                          gpointer self);
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError**, gpointer self);
    static void on_item_activated(GObject* item, guint, gpointer self);

    void start_on(GDBusConnection* bus);
    void register_with_watcher();
    void ask_for_host();
    void set_shown(bool shown);
    GVariant* icon_pixmaps() const;

    SniTrayEvents& events_;
    std::vector<TrayMenuEntry> entries_;
    std::string id_;
    std::string title_;
    std::string icon_name_;  // empty unless the icon theme has the id
    GdkPixbuf* icon_ = nullptr;
    GCancellable* cancellable_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::string bus_name_;
    guint object_id_ = 0;
    guint name_id_ = 0;
    guint watch_id_ = 0;
    guint host_signals_id_ = 0;
    GObject* menu_server_ = nullptr;  // DbusmenuServer
    bool have_name_ = false;
    bool watcher_ = false;
    bool accepted_ = false;  // the watcher took the registration
    bool registered_ = false;
    bool reported_ = false;  // on_sni_shown was called at least once
};

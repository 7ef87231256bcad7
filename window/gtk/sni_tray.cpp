#include "window/gtk/sni_tray.h"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>

#include "os/text.h"

G_DEFINE_AUTOPTR_CLEANUP_FUNC(DbusmenuMenuitem, g_object_unref)

namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kCommandKey[] = "kelvor-command";

constexpr char kItemXml[] =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

GDBusInterfaceInfo* item_interface() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    return node->interfaces[0];
}

// Each item of this process gets a name of its own, so a withdrawn item's name is never reused.
std::atomic<unsigned> g_item_count{0};

bool cancelled(GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// dbusmenu labels take "_" as the mnemonic mark; "__" is a plain underscore.
std::string menu_label(const std::wstring& text) {
    std::string label;
    for (char c : os::utf16_to_utf8(text)) {
        label += c;
        if (c == '_') label += '_';
    }
    return label;
}

}  // namespace

SniTray::SniTray(SniTrayEvents& events, const std::string& id, const std::string& title,
                 GdkPixbuf* icon)
    : events_(events), id_(id), title_(title) {
    if (icon != nullptr) icon_ = GDK_PIXBUF(g_object_ref(icon));
    // A host looks the name up in its icon theme, found there once installed; the pixmap serves
    // where it is not.
    if (GtkIconTheme* theme = gtk_icon_theme_get_default();
        theme != nullptr && gtk_icon_theme_has_icon(theme, id.c_str())) {
        icon_name_ = id;
    }
    cancellable_ = g_cancellable_new();
    g_bus_get(G_BUS_TYPE_SESSION, cancellable_, on_bus, this);
}

SniTray::~SniTray() {
    g_cancellable_cancel(cancellable_);
    g_clear_object(&cancellable_);
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (host_signals_id_ != 0) g_dbus_connection_signal_unsubscribe(bus_, host_signals_id_);
    // Releasing the name is what tells the watcher and the hosts that the item is gone.
    if (name_id_ != 0) g_bus_unown_name(name_id_);
    if (object_id_ != 0) g_dbus_connection_unregister_object(bus_, object_id_);
    g_clear_object(&menu_server_);
    g_clear_object(&bus_);
    g_clear_object(&icon_);
}

void SniTray::on_bus(GObject*, GAsyncResult* result, gpointer self) {
    g_autoptr(GError) error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (cancelled(error)) return;
    auto* me = static_cast<SniTray*>(self);
    if (bus == nullptr) {
        me->set_shown(false);  // no session bus: no item
        return;
    }
    me->start_on(bus);
}

void SniTray::start_on(GDBusConnection* bus) {
    bus_ = bus;
    static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
    object_id_ = g_dbus_connection_register_object(bus_, kItemPath, item_interface(), &vtable, this,
                                                   nullptr, nullptr);
    menu_server_ = G_OBJECT(dbusmenu_server_new(kMenuPath));
    set_menu(entries_);
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                std::to_string(++g_item_count);
    name_id_ =
        g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                     on_name_acquired, on_name_lost, this, nullptr);
    watch_id_ =
        g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       on_watcher_appeared, on_watcher_vanished, this, nullptr);
    // StatusNotifierHostRegistered and StatusNotifierHostUnregistered: a panel came or went.
    host_signals_id_ = g_dbus_connection_signal_subscribe(
        bus_, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_watcher_signal, this, nullptr);
}

void SniTray::on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
    auto* me = static_cast<SniTray*>(self);
    me->have_name_ = true;
    me->register_with_watcher();
}

void SniTray::on_name_lost(GDBusConnection*, const gchar*, gpointer self) {
    auto* me = static_cast<SniTray*>(self);
    me->have_name_ = false;
    me->accepted_ = false;
    me->set_shown(false);
}

void SniTray::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* me = static_cast<SniTray*>(self);
    me->watcher_ = true;
    me->register_with_watcher();
}

// A watcher that goes (a desktop shell restarting) forgets the item; the next one to appear
// gets it registered again.
void SniTray::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* me = static_cast<SniTray*>(self);
    me->watcher_ = false;
    me->accepted_ = false;
    me->set_shown(false);
}

void SniTray::register_with_watcher() {
    if (!have_name_ || !watcher_) return;
    g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, on_registered, this);
}

void SniTray::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) return;
    auto* me = static_cast<SniTray*>(self);
    me->accepted_ = reply != nullptr && me->watcher_ && me->have_name_;
    if (me->accepted_) {
        me->ask_for_host();
    } else {
        me->set_shown(false);
    }
}

// Whether a host shows the watcher's items. A watcher that cannot tell is taken to have one.
void SniTray::ask_for_host() {
    g_dbus_connection_call(
        bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, on_host_answer, this);
}

void SniTray::on_host_answer(GObject* source, GAsyncResult* result, gpointer self) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) return;
    auto* me = static_cast<SniTray*>(self);
    bool host = true;
    if (reply != nullptr) {
        g_autoptr(GVariant) value = nullptr;
        g_variant_get(reply, "(v)", &value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            host = g_variant_get_boolean(value);
    }
    me->set_shown(me->accepted_ && host);
}

void SniTray::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* signal, GVariant*, gpointer self) {
    auto* me = static_cast<SniTray*>(self);
    if (me->accepted_ && g_str_has_prefix(signal, "StatusNotifierHost")) me->ask_for_host();
}

void SniTray::set_shown(bool shown) {
    if (reported_ && shown == registered_) return;
    reported_ = true;
    registered_ = shown;
    events_.on_sni_shown(shown);
}

void SniTray::set_menu(const std::vector<TrayMenuEntry>& entries) {
    entries_ = entries;
    if (menu_server_ == nullptr) return;
    g_autoptr(DbusmenuMenuitem) root = dbusmenu_menuitem_new();
    for (const TrayMenuEntry& entry : entries) {
        g_autoptr(DbusmenuMenuitem) item = dbusmenu_menuitem_new();
        if (entry.separator) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        } else {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                           menu_label(entry.text).c_str());
            g_object_set_data(G_OBJECT(item), kCommandKey, GINT_TO_POINTER(entry.id));
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                             G_CALLBACK(on_item_activated), this);
        }
        dbusmenu_menuitem_child_append(root, item);
    }
    // Replacing the root announces the new layout (LayoutUpdated).
    dbusmenu_server_set_root(DBUSMENU_SERVER(menu_server_), root);
}

void SniTray::on_item_activated(GObject* item, guint, gpointer self) {
    static_cast<SniTray*>(self)->events_.on_sni_command(
        GPOINTER_TO_INT(g_object_get_data(item, kCommandKey)));
}

void SniTray::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                        gpointer self) {
    auto* me = static_cast<SniTray*>(self);
    // Answered first: what the window does next may take a while.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_strcmp0(method, "Activate") == 0) {
        me->events_.on_sni_activate();
    } else if (g_strcmp0(method, "ContextMenu") == 0) {
        me->events_.on_sni_context_menu();
    }
}

GVariant* SniTray::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* property, GError**, gpointer self) {
    auto* me = static_cast<SniTray*>(self);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(me->id_.c_str());
    if (name == "Title") return g_variant_new_string(me->title_.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string(me->icon_name_.c_str());
    if (name == "IconPixmap") return me->icon_pixmaps();
    if (name == "OverlayIconName" || name == "AttentionIconName") return g_variant_new_string("");
    if (name == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "",
                             g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                             me->title_.c_str(), "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
}

// The icon as ARGB32 in network byte order, one picture at its own size.
GVariant* SniTray::icon_pixmaps() const {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    if (icon_ != nullptr) {
        g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_add_alpha(icon_, FALSE, 0, 0, 0);
        const int width = gdk_pixbuf_get_width(rgba);
        const int height = gdk_pixbuf_get_height(rgba);
        const int stride = gdk_pixbuf_get_rowstride(rgba);
        const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
        GVariantBuilder bytes;
        g_variant_builder_init(&bytes, G_VARIANT_TYPE("ay"));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const guchar* p = pixels + y * stride + x * 4;
                for (guchar byte : {p[3], p[0], p[1], p[2]})
                    g_variant_builder_add(&bytes, "y", byte);
            }
        }
        g_variant_builder_add(&pixmaps, "(ii@ay)", width, height, g_variant_builder_end(&bytes));
    }
    return g_variant_builder_end(&pixmaps);
}

// The main window on the real GTK backend, under Xvfb (xvfb-run) with no window manager:
// geometry, stacking of the splash and the browser's widget, visibility, timers, the close path,
// a real pointer grab, the tray icon in a real notification area (trayer) and the show commands
// under a real window manager (openbox).

// gtest before the X11 headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/main_window.h"
#include "window/native_window.h"

namespace {

int g_quit_calls = 0;

void pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {}
        g_usleep(2000);
    }
}

// Pumps until `done` holds or `ms` have passed.
template <class F>
bool pump_until(F done, int ms = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {}
        g_usleep(2000);
    }
    return true;
}

class GtkMainWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

    // The window shows once it has its browser, as in the launcher.
    void SetUp() override {
        window = MainWindow::create();
        layout = GTK_WIDGET(window->hwnd());
        top = GTK_WINDOW(gtk_widget_get_toplevel(layout));
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(top)));
        browser = add_browser();
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(top)); }));
    }

    void TearDown() override {
        window.reset();
        pump(20);
    }

    int children_of_overlay() {
        GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(layout)));
        const int count = static_cast<int>(g_list_length(children));
        g_list_free(children);
        return count;
    }

    // The browser's widget: a plain focusable widget put into the container, as the browser
    // layer does.
    GtkWidget* add_browser() {
        GtkWidget* widget = gtk_drawing_area_new();
        gtk_widget_set_can_focus(widget, TRUE);
        gtk_container_add(GTK_CONTAINER(layout), widget);
        gtk_widget_show(widget);
        window->set_browser_hwnd(widget);
        return widget;
    }

    WindowRect child_rect(GtkWidget* child) {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        gtk_container_child_get(GTK_CONTAINER(layout), child, "x", &x, "y", &y, nullptr);
        gtk_widget_get_size_request(child, &width, &height);
        return {x, y, x + width, y + height};
    }

    std::shared_ptr<MainWindow> window;
    GtkWidget* layout = nullptr;
    GtkWindow* top = nullptr;
    GtkWidget* browser = nullptr;
};

TEST_F(GtkMainWindow, FramelessCentredWithTitleAndSplash) {
    EXPECT_FALSE(gtk_window_get_decorated(top));
    EXPECT_STREQ(gtk_window_get_title(top), "The Kelvor: Pellion");
    EXPECT_NE(gtk_window_get_icon(top), nullptr);
    const WindowRect frame = window->window_rect();
    EXPECT_EQ(frame.width(), 900);
    EXPECT_EQ(frame.height(), 600);

    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
    EXPECT_EQ(frame.left, area.x + (area.width - 900) / 2);
    EXPECT_EQ(frame.top, area.y + (area.height - 600) / 2);
    EXPECT_EQ(children_of_overlay(), 2);  // the browser's container and the splash
    // The page takes the keyboard focus from a click, not from the first show.
    EXPECT_EQ(gtk_window_get_focus(top), nullptr);

    // The class is what a second launcher or a window manager sees.
    XClassHint hint{};
    ASSERT_NE(XGetClassHint(gdk_x11_display_get_xdisplay(gdk_display_get_default()),
                            gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(top))), &hint),
              0);
    EXPECT_STREQ(hint.res_name, "example.kelvor_pellion.Launcher");
    EXPECT_STREQ(hint.res_class, "example.kelvor_pellion.Launcher");
    EXPECT_STREQ(g_get_prgname(), "example.kelvor_pellion.Launcher");
    XFree(hint.res_name);
    XFree(hint.res_class);

    window->set_title(L"Страница");
    EXPECT_STREQ(gtk_window_get_title(top), "Страница");
}

TEST_F(GtkMainWindow, BrowserStaysOffViewUntilTheSplashTimerFires) {
    EXPECT_EQ(child_rect(browser), (WindowRect{900, 600, 1800, 1200}));
    window->close_splash(1000);
    window->close_splash(100);
    pump(50);
    EXPECT_EQ(children_of_overlay(), 2);
    ASSERT_TRUE(pump_until([&] { return children_of_overlay() == 1; }, 900));
    EXPECT_EQ(child_rect(browser), (WindowRect{0, 0, 900, 600}));
    // The 1000 ms timer is harmless once the splash is gone.
    pump(1000);
    EXPECT_EQ(child_rect(browser), (WindowRect{0, 0, 900, 600}));
}

TEST_F(GtkMainWindow, ResizeSetsTheBrowserToTheClientArea) {
    EXPECT_TRUE(window->resize(700, 401));
    ASSERT_TRUE(pump_until([&] { return child_rect(browser).width() == 700; }));
    EXPECT_EQ(child_rect(browser), (WindowRect{0, 0, 700, 401}));
    EXPECT_EQ(window->window_rect().height(), 401);
}

TEST_F(GtkMainWindow, MoveShowHide) {
    EXPECT_TRUE(window->move_to(40, 30));
    ASSERT_TRUE(pump_until([&] { return window->window_rect().left == 40; }));
    EXPECT_EQ(window->window_rect(), (WindowRect{40, 30, 940, 630}));

    // No tray shows an icon here, so a hide minimises instead (hiding to a tray: below).
    EXPECT_TRUE(window->show(0));  // was visible
    pump(50);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(top)));
    EXPECT_TRUE(window->show(5));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(top)));
    EXPECT_TRUE(window->show(9));
    EXPECT_FALSE(window->show(12345));  // unknown command: nothing
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(top)));
}

TEST_F(GtkMainWindow, TrayIconAddAndRemoveReportRefusals) {
    EXPECT_TRUE(window->add_tray_icon());
    EXPECT_FALSE(window->add_tray_icon());
    EXPECT_EQ(window->last_error(), 183);
    EXPECT_TRUE(window->remove_tray_icon());
    EXPECT_FALSE(window->remove_tray_icon());
    EXPECT_EQ(window->last_error(), 1168);
    EXPECT_TRUE(window->add_tray_icon());
}

TEST_F(GtkMainWindow, CloseDestroysTheWindowAndQuitsTheLoop) {
    const int before = g_quit_calls;
    GtkWidget* toplevel = GTK_WIDGET(top);
    g_object_add_weak_pointer(G_OBJECT(toplevel), reinterpret_cast<gpointer*>(&toplevel));
    EXPECT_TRUE(window->post_close());
    EXPECT_EQ(g_quit_calls, before);  // not before the main loop runs
    ASSERT_TRUE(pump_until([&] { return g_quit_calls == before + 1; }));
    EXPECT_EQ(toplevel, nullptr);
    EXPECT_FALSE(window->post_close());
    EXPECT_EQ(g_quit_calls, before + 1);
}

// Fails the test on each toolkit warning, and counts them, while it lives.
class ToolkitWarnings {
public:
    ToolkitWarnings() {
        for (const char* domain : kDomains) {
            handlers_.push_back(g_log_set_handler(
                domain, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                [](const gchar*, GLogLevelFlags, const gchar* message, gpointer count) {
                    ADD_FAILURE() << message;
                    ++*static_cast<int*>(count);
                },
                &count));
        }
    }
    ~ToolkitWarnings() {
        for (std::size_t i = 0; i < handlers_.size(); ++i)
            g_log_remove_handler(kDomains[i], handlers_[i]);
    }
    int count = 0;

private:
    static constexpr const char* kDomains[] = {"GLib", "GLib-GObject", "Gtk", "Gdk"};
    std::vector<guint> handlers_;
};

// Only the first of several close requests acts, and nothing runs on the destroyed window
// afterwards (the toolkit would warn of a bad cast on the freed window).
TEST_F(GtkMainWindow, RepeatedCloseRequestsCloseOnce) {
    ToolkitWarnings warnings;
    const int before = g_quit_calls;
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(window->post_close());
    ASSERT_TRUE(pump_until([&] { return g_quit_calls == before + 1; }));
    pump(100);
    EXPECT_EQ(g_quit_calls, before + 1);
    EXPECT_FALSE(window->post_close());
    EXPECT_EQ(warnings.count, 0);
}

// A close request still pending when the window object goes does nothing.
TEST_F(GtkMainWindow, PendingCloseGoesWithTheWindow) {
    ToolkitWarnings warnings;
    const int before = g_quit_calls;
    EXPECT_TRUE(window->post_close());
    window.reset();
    pump(100);
    EXPECT_EQ(g_quit_calls, before);
    EXPECT_EQ(warnings.count, 0);
}

// A real pointer grab: the button goes down on the window (XTest), the page starts the drag,
// the pointer moves with the button held, and the button is released.
TEST_F(GtkMainWindow, DragMovesTheWindowAndReportsWhereItStopped) {
    std::vector<std::pair<int, int>> move_stops;
    window->move_stop_callback = [&](int x, int y) { move_stops.push_back({x, y}); };
    window->move_to(200, 100);
    ASSERT_TRUE(pump_until([&] { return window->window_rect().left == 200; }));
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    auto pointer_to = [&](int px, int py) {
        XTestFakeMotionEvent(x, -1, px, py, CurrentTime);
        XFlush(x);
    };
    auto button = [&](bool down) {
        XTestFakeButtonEvent(x, 1, down ? True : False, CurrentTime);
        XFlush(x);
    };
    pointer_to(230, 110);
    button(true);
    pump(50);

    window->begin_move();
    pointer_to(280, 130);
    pointer_to(305, 150);
    ASSERT_TRUE(pump_until([&] { return window->window_rect().left == 275; }));
    EXPECT_EQ(window->window_rect().top, 140);
    EXPECT_TRUE(move_stops.empty());

    button(false);
    ASSERT_TRUE(pump_until([&] { return !move_stops.empty(); }));
    pump(50);
    EXPECT_EQ(move_stops, (std::vector<std::pair<int, int>>{{275, 140}}));
}

// Events of a bare platform window, recorded.
class RecordedEvents final : public NativeWindowEvents {
public:
    std::vector<int> commands;
    void on_size() override {}
    void on_tray_mouse(TrayMouse) override {}
    void on_command(int id) override { commands.push_back(id); }
    void on_destroy() override {}
    void on_timer(int) override {}
    void on_left_button_up() override {}
    void on_mouse_move(bool) override {}
    void on_capture_lost() override {}
    void on_tray_shown_changed() override {}
};

GtkMenu* open_menu() {
    GtkMenu* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it != nullptr; it = it->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
        if (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_visible(child)) {
            found = GTK_MENU(child);
        }
    }
    g_list_free(toplevels);
    return found;
}

// The splash shows when its picture decodes (it is decoded while the window is built), and a
// window dropped before showing its decoded splash just goes.
TEST(GtkSplash, ShowsOnlyADecodedPicture) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    static constexpr char kGif[] =
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00"
        "\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02"
        "D\x01\x00;";
    const std::string_view gif(kGif, sizeof kGif - 1);
    const struct {
        std::string_view picture;
        bool shown;
    } cases[] = {{gif, true}, {{}, false}, {"GIF89a, cut short", false}};
    for (const auto& c : cases) {
        RecordedEvents events;
        NativeWindowParams params{L"kelvor_test", L"splash", 300, 200, {}, c.picture};
        auto native = create_native_window(params, events);
        EXPECT_EQ(native->show_splash(), c.shown) << c.picture.size();
        EXPECT_FALSE(native->show_splash());  // one picture, shown once
    }
    RecordedEvents events;
    NativeWindowParams params{L"kelvor_test", L"splash", 300, 200, {}, gif};
    create_native_window(params, events).reset();
}

// The tray menu as the platform shows it: entries in order, separators, the chosen entry's id,
// and the menu gone once it has closed. (A tray host is not needed to open the menu.)
TEST(GtkTrayMenu, ShowsEntriesAndReportsTheChoice) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    RecordedEvents events;
    NativeWindowParams params{L"kelvor_test", L"menu", 300, 200, {}, {}};
    auto native = create_native_window(params, events);
    native->show(1);
    pump(50);
    native->show_tray_menu({{false, 60, L"Играть"}, {true, 0, {}}, {false, 62, L"Exit"}});
    GtkMenu* menu = nullptr;
    ASSERT_TRUE(pump_until([&] { return (menu = open_menu()) != nullptr; }));

    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    ASSERT_EQ(g_list_length(items), 3u);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(g_list_nth_data(items, 0))), "Играть");
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(g_list_nth_data(items, 1)));
    GtkWidget* exit_item = GTK_WIDGET(g_list_nth_data(items, 2));
    g_list_free(items);
    g_object_add_weak_pointer(G_OBJECT(menu), reinterpret_cast<gpointer*>(&menu));
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), exit_item, TRUE);
    EXPECT_EQ(events.commands, std::vector<int>{62});
    ASSERT_TRUE(pump_until([&] { return menu == nullptr; }));
}

// A helper X client on the test's X server, started for one test and stopped at its end. It is
// ready once it owns `selection`: trayer (Debian package trayer) the notification area's,
// openbox (Debian package openbox) the window manager's.
class XClient {
public:
    XClient(std::vector<const char*> argv, const char* selection) : selection_(selection) {
        argv.push_back(nullptr);
        GError* error = nullptr;
        started_ =
            g_spawn_async(nullptr, const_cast<char**>(argv.data()), nullptr,
                          GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                      G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                          nullptr, nullptr, &pid_, &error);
        g_clear_error(&error);
    }
    ~XClient() {
        if (!started_) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        g_spawn_close_pid(pid_);
    }
    bool ready() {
        Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
        return started_ && XGetSelectionOwner(x, XInternAtom(x, selection_, False)) != 0;
    }

private:
    const char* selection_;
    bool started_ = false;
    GPid pid_ = 0;
};

// The icon's window in the tray: GTK embeds it as a plug of its own.
GdkWindow* tray_icon_window() {
    GdkWindow* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it != nullptr; it = it->next) {
        GtkWidget* widget = GTK_WIDGET(it->data);
        if (g_str_equal(G_OBJECT_TYPE_NAME(widget), "GtkTrayIcon") &&
            gtk_widget_get_mapped(widget)) {
            found = gtk_widget_get_window(widget);
        }
    }
    g_list_free(toplevels);
    return found;
}

// With a real tray: a left press on the icon brings the hidden window back, a right click opens
// the menu, and the chosen item reaches the window's callback.
TEST_F(GtkMainWindow, TrayIconInARealTray) {
    XClient tray(
        {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32"},
        "_NET_SYSTEM_TRAY_S0");
    ASSERT_TRUE(pump_until([&] { return tray.ready(); }, 5000)) << "trayer did not start";
    std::vector<int> chosen;
    window->tray_menu_items = {L"Play", L"-", L"Exit"};
    window->tray_menu_callback = [&](int index) { chosen.push_back(index); };
    ASSERT_TRUE(window->add_tray_icon());
    GdkWindow* icon = nullptr;
    ASSERT_TRUE(pump_until([&] { return (icon = tray_icon_window()) != nullptr; }, 5000));
    pump(200);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(icon, &x, &y);
    x += gdk_window_get_width(icon) / 2;
    y += gdk_window_get_height(icon) / 2;

    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    auto click = [&](unsigned button, bool press, bool release) {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        if (press) XTestFakeButtonEvent(display, button, True, CurrentTime);
        if (release) XTestFakeButtonEvent(display, button, False, CurrentTime);
        XFlush(display);
    };

    window->show(0);
    pump(100);
    ASSERT_FALSE(gtk_widget_get_visible(GTK_WIDGET(top)));
    click(1, true, false);
    EXPECT_TRUE(pump_until([&] { return gtk_widget_get_visible(GTK_WIDGET(top)); }));
    click(1, false, true);
    pump(100);
    EXPECT_EQ(open_menu(), nullptr);  // a left click opens no menu

    click(3, true, false);
    pump(200);
    EXPECT_EQ(open_menu(), nullptr);  // the menu waits for the release
    click(3, false, true);
    GtkMenu* menu = nullptr;
    ASSERT_TRUE(pump_until([&] { return (menu = open_menu()) != nullptr; }));
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    ASSERT_EQ(g_list_length(items), 3u);
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), GTK_WIDGET(g_list_nth_data(items, 2)), TRUE);
    g_list_free(items);
    EXPECT_EQ(chosen, std::vector<int>{2});
    EXPECT_TRUE(window->remove_tray_icon());
}

// Show commands need a window manager to minimise: the launcher page hides to the tray with 6
// then 0 and comes back with 6 then 9. With no tray to hide to, the window stays minimised.
TEST_F(GtkMainWindow, ShowCommandsUnderAWindowManager) {
    XClient wm({"openbox", "--sm-disable"}, "WM_S0");
    ASSERT_TRUE(pump_until([&] { return wm.ready(); }, 5000)) << "openbox did not start";
    GdkWindow* frame = gtk_widget_get_window(GTK_WIDGET(top));
    auto iconified = [&] {
        return (gdk_window_get_state(frame) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    };
    auto visible = [&] { return gtk_widget_get_visible(GTK_WIDGET(top)) != 0; };
    pump(300);

    window->show(6);
    EXPECT_TRUE(pump_until(iconified));
    window->show(0);
    pump(300);
    EXPECT_TRUE(visible() && iconified());
    window->show(6);
    window->show(9);
    EXPECT_TRUE(pump_until([&] { return visible() && !iconified(); }));

    window->minimize();
    EXPECT_TRUE(pump_until(iconified));
    window->show(5);  // shows, but leaves it minimised
    pump(300);
    EXPECT_TRUE(iconified());
    window->show(9);
    EXPECT_TRUE(pump_until([&] { return !iconified(); }));
}

}  // namespace

void CefQuitMessageLoop() { ++g_quit_calls; }

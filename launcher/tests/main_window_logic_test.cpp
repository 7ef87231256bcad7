// The main window's logic, driven through its event handlers over a fake platform window.
#include "launcher/main_window_impl.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "os/text.h"

namespace {

int g_quit_calls = 0;

// Records every call as text; geometry answers come from its fields.
class FakeWindow final : public NativeWindow {
public:
    std::vector<std::string>& log;
    bool splash_ok = true;
    WindowRect frame{100, 50, 1000, 650};
    WindowRect client{0, 0, 900, 600};
    WindowPoint cursor{0, 0};
    std::map<int, int> timers;  // id -> ms
    std::vector<TrayMenuEntry> menu;
    std::vector<TrayMenuEntry> host_menu;  // what set_tray_menu was given last
    WindowRect area{0, 0, 1280, 1000};     // the work area
    bool tray_shown = true;
    int handle_value = 0;

    explicit FakeWindow(std::vector<std::string>& l) : log(l) {}

    void add(const std::string& entry) { log.push_back(entry); }
    static std::string rect(const WindowRect& r) {
        std::ostringstream out;
        out << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom;
        return out.str();
    }

    CefWindowHandle handle() override { return &handle_value; }
    bool alive() override { return true; }
    bool show_splash() override {
        add("show_splash");
        return splash_ok;
    }
    void destroy_splash() override { add("destroy_splash"); }
    void set_child_rect(CefWindowHandle, const WindowRect& r) override {
        add("child_rect " + rect(r));
    }
    void move_child(CefWindowHandle, int x, int y) override {
        add("move_child " + std::to_string(x) + "," + std::to_string(y));
    }
    WindowRect window_rect() override { return frame; }
    WindowRect client_rect() override { return client; }
    bool move_to(int x, int y) override {
        add("move_to " + std::to_string(x) + "," + std::to_string(y));
        return true;
    }
    bool set_size(int cx, int cy) override {
        add("set_size " + std::to_string(cx) + "," + std::to_string(cy));
        return true;
    }
    void center_on_work_area() override { add("center"); }
    WindowRect work_area(const WindowRect&) override { return area; }
    bool show(int cmd) override {
        add("show " + std::to_string(cmd));
        return cmd != 0;
    }
    bool minimize() override { return true; }
    void bring_to_front() override { add("bring_to_front"); }
    void set_title(const std::wstring& title) override { add("title " + os::utf16_to_utf8(title)); }
    bool post_close() override { return true; }
    void set_startup_id(const std::string& id) override { add("startup_id " + id); }
    void end_startup(const std::string& id) override { add("end_startup " + id); }
    void set_timer(int id, int ms) override {
        add("set_timer " + std::to_string(id));
        timers[id] = ms;
    }
    void kill_timer(int id) override {
        add("kill_timer " + std::to_string(id));
        timers.erase(id);
    }
    bool add_tray_icon() override { return true; }
    bool remove_tray_icon() override { return true; }
    bool tray_icon_shown() override { return tray_shown; }
    void set_tray_menu(const std::vector<TrayMenuEntry>& entries) override {
        add("set_tray_menu");
        host_menu = entries;
    }
    void show_tray_menu(const std::vector<TrayMenuEntry>& entries) override {
        add("menu");
        menu = entries;
    }
    WindowPoint cursor_pos() override { return cursor; }
    void capture() override { add("capture"); }
    void release_capture() override { add("release_capture"); }
    int last_error() override { return 0; }
};

class MainWindowLogic : public ::testing::Test {
protected:
    std::vector<std::string> log;
    FakeWindow* fake = nullptr;
    NativeWindowEvents* events = nullptr;
    NativeWindowParams params;
    int browser_widget = 0;
    std::vector<std::pair<int, int>> move_stops;  // what the end-of-drag callback was given

    std::shared_ptr<MainWindowImpl> make(bool splash_ok = true) {
        auto window = std::make_shared<MainWindowImpl>(
            [&](const NativeWindowParams& p, NativeWindowEvents& e) {
                params = p;
                events = &e;
                auto made = std::make_unique<FakeWindow>(log);
                made->splash_ok = splash_ok;
                fake = made.get();
                return made;
            });
        return window;
    }

    // Creates the window with a browser in it and an end-of-drag callback, and forgets the
    // creation's calls.
    std::shared_ptr<MainWindowImpl> make_with_browser(bool splash_ok = true) {
        auto window = make(splash_ok);
        window->set_browser_hwnd(&browser_widget);
        window->move_stop_callback = [this](int x, int y) { move_stops.push_back({x, y}); };
        log.clear();
        return window;
    }
};

TEST_F(MainWindowLogic, CreationCentresTheWindowWithSplashAndItsBrowserShowsIt) {
    auto window = make();
    EXPECT_EQ(params.class_name, L"example.kelvor_pellion.Launcher");
    EXPECT_EQ(params.title, L"The Kelvor: Pellion");
    EXPECT_EQ(params.width, 900);
    EXPECT_EQ(params.height, 600);
    EXPECT_TRUE(params.icon_png.starts_with("\x89PNG"));
    EXPECT_TRUE(params.splash.starts_with("GIF89a"));
    EXPECT_EQ(log, (std::vector<std::string>{"show_splash", "center"}));
    EXPECT_TRUE(window->splash_shown());
    EXPECT_EQ(window->browser_rect(), (WindowRect{900, 600, 1800, 1200}));

    // Shown once, when its browser is in place.
    window->set_browser_hwnd(&browser_widget);
    window->set_browser_hwnd(&browser_widget);
    EXPECT_EQ(log,
              (std::vector<std::string>{"show_splash", "center", "child_rect 900,600,1800,1200",
                                        "show 1", "child_rect 900,600,1800,1200"}));
}

TEST_F(MainWindowLogic, SplashTimersAreSeparateAndTheFirstToFireCloses) {
    auto window = make_with_browser();
    window->close_splash(1000);
    window->close_splash(100);
    window->close_splash(100);  // re-arms the same timer
    EXPECT_EQ(fake->timers, (std::map<int, int>{{100, 100}, {1000, 1000}}));

    events->on_timer(100);
    EXPECT_FALSE(window->splash_shown());
    events->on_timer(1000);
    window->close_splash(0);
    window->close_splash(100);
    EXPECT_EQ(log, (std::vector<std::string>{"set_timer 1000", "set_timer 100", "set_timer 100",
                                             "kill_timer 100", "move_child 0,0", "destroy_splash",
                                             "kill_timer 1000"}));
    EXPECT_TRUE(fake->timers.empty());
}

TEST_F(MainWindowLogic, AnyTimerIdClosesTheSplash) {
    auto window = make_with_browser();
    events->on_timer(7);
    EXPECT_EQ(log, (std::vector<std::string>{"kill_timer 7", "move_child 0,0", "destroy_splash"}));
}

TEST_F(MainWindowLogic, WithoutSplashTheBrowserIsShownAtOnce) {
    auto window = make(/*splash_ok=*/false);
    EXPECT_FALSE(window->splash_shown());
    log.clear();
    window->set_browser_hwnd(&browser_widget);
    window->close_splash(1000);
    window->close_splash(0);
    EXPECT_EQ(log, (std::vector<std::string>{"child_rect 0,0,900,600", "show 1"}));
}

TEST_F(MainWindowLogic, ResizeAndShowArmTheShortSplashTimer) {
    auto window = make_with_browser();
    EXPECT_TRUE(window->resize(900, 601));
    fake->client = {0, 0, 900, 601};
    events->on_size();
    EXPECT_FALSE(window->show(0));
    EXPECT_TRUE(window->show(9));
    EXPECT_EQ(log, (std::vector<std::string>{"set_timer 100", "set_size 900,601",
                                             "child_rect 0,0,900,601", "set_timer 100", "show 0",
                                             "set_timer 100", "show 9"}));
    EXPECT_TRUE(window->splash_shown());
}

// A second start's bring-forward leaves the splash alone: no timer, nothing moved. Its startup
// id goes to the window before the restore that raises it.
TEST_F(MainWindowLogic, BringForwardLeavesTheSplash) {
    auto window = make_with_browser();
    window->bring_forward("");
    EXPECT_EQ(log, (std::vector<std::string>{"show 6", "show 9"}));
    EXPECT_TRUE(window->splash_shown());
    log.clear();
    window->bring_forward("start_TIME42");
    window->end_startup("");
    window->end_startup("other_TIME43");
    EXPECT_EQ(log, (std::vector<std::string>{"startup_id start_TIME42", "show 6", "show 9",
                                             "end_startup other_TIME43"}));
}

TEST_F(MainWindowLogic, SizeChangesBeforeTheBrowserExistsAreIgnored) {
    auto window = make();
    log.clear();
    events->on_size();
    EXPECT_TRUE(log.empty());
}

TEST_F(MainWindowLogic, TrayMouse) {
    auto window = make_with_browser();
    window->tray_menu_items = {L"A", L"-", L"B"};
    for (TrayMouse ignored : {TrayMouse::left_release, TrayMouse::left_double,
                              TrayMouse::right_press, TrayMouse::other}) {
        events->on_tray_mouse(ignored);
    }
    EXPECT_TRUE(log.empty());
    events->on_tray_mouse(TrayMouse::left_press);
    EXPECT_EQ(log, (std::vector<std::string>{"show 9", "bring_to_front"}));
}

TEST_F(MainWindowLogic, TrayMenuEntries) {
    auto window = make_with_browser();
    window->tray_menu_items = {L"Play", L"-", L" -", L"--", L"Настройки"};
    events->on_tray_mouse(TrayMouse::right_release);
    ASSERT_EQ(fake->menu.size(), 5u);
    EXPECT_FALSE(fake->menu[0].separator);
    EXPECT_EQ(fake->menu[0].id, 60);
    EXPECT_EQ(fake->menu[0].text, L"Play");
    EXPECT_TRUE(fake->menu[1].separator);
    EXPECT_EQ(fake->menu[2].id, 62);
    EXPECT_EQ(fake->menu[2].text, L" -");
    EXPECT_FALSE(fake->menu[3].separator);
    EXPECT_EQ(fake->menu[4].id, 64);
    EXPECT_EQ(fake->menu[4].text, L"Настройки");

    log.clear();
    window->tray_menu_items.clear();
    events->on_tray_mouse(TrayMouse::right_release);
    EXPECT_TRUE(log.empty());
}

// A host that shows the menu itself gets the same entries when the items change.
TEST_F(MainWindowLogic, TrayMenuChangesReachTheHost) {
    auto window = make_with_browser();
    window->tray_menu_items = {L"Open", L"-", L"Quit"};
    window->tray_menu_changed();
    ASSERT_EQ(fake->host_menu.size(), 3u);
    EXPECT_EQ(fake->host_menu[0].id, 60);
    EXPECT_TRUE(fake->host_menu[1].separator);
    EXPECT_EQ(fake->host_menu[2].id, 62);
    EXPECT_EQ(fake->host_menu[2].text, L"Quit");
}

// Hiding needs a tray to come back from: without one shown the window is minimised instead, and
// a tray that goes while the window hides in it gives the window back, minimised.
TEST_F(MainWindowLogic, HideWithoutATrayMinimises) {
    auto window = make_with_browser();
    window->close_splash(0);
    fake->tray_shown = false;
    window->show(6);
    window->show(0);
    fake->tray_shown = true;
    window->show(0);
    events->on_tray_shown_changed();  // still shown: stays hidden
    fake->tray_shown = false;
    events->on_tray_shown_changed();
    events->on_tray_shown_changed();  // once only
    EXPECT_EQ(log, (std::vector<std::string>{"move_child 0,0", "destroy_splash", "show 6", "show 6",
                                             "show 0", "show 6"}));
}

// moveTo keeps a position from which the window can be reached, and pulls any other into the
// work area (1280x1000 here; the window is 900x600).
TEST_F(MainWindowLogic, MovesKeepTheWindowWithinReach) {
    auto window = make_with_browser();
    struct Case {
        int x, y;
        std::string at;
    } cases[] = {
        {100, 50, "100,50"},      // inside
        {-15, 0, "-15,0"},        // a little beyond the left edge, as a drag may leave it
        {700, 500, "700,500"},    // more than half still inside
        {3000, 2000, "380,400"},  // beyond the screen
        {-800, 100, "0,100"},     // mostly beyond the left edge
        {200, -3, "200,0"},       // its top edge above the work area
        {200, 900, "200,400"},    // mostly below
    };
    for (const auto& c : cases) {
        log.clear();
        window->move_to(c.x, c.y);
        EXPECT_EQ(log, (std::vector<std::string>{"move_to " + c.at})) << c.x << "," << c.y;
    }
    // No work area known: as asked.
    fake->area = {};
    log.clear();
    window->move_to(3000, 2000);
    EXPECT_EQ(log, (std::vector<std::string>{"move_to 3000,2000"}));
}

TEST_F(MainWindowLogic, MenuCommandsReachTheCallbackOnlyForTheFirstTenIds) {
    auto window = make_with_browser();
    std::vector<int> chosen;
    events->on_command(60);  // no callback yet: nothing, no failure
    window->tray_menu_callback = [&](int index) { chosen.push_back(index); };
    for (int id : {60, 62, 69, 70, 71, 59, 0})
        events->on_command(id);
    EXPECT_EQ(chosen, (std::vector<int>{0, 2, 9}));
}

TEST_F(MainWindowLogic, DragFollowsTheCursorAndReportsTheEndOnce) {
    auto window = make_with_browser();
    fake->frame = {100, 50, 1000, 650};
    fake->cursor = {130, 60};
    window->begin_move();
    EXPECT_TRUE(window->dragging());
    fake->cursor = {20, 7};
    events->on_mouse_move(true);
    fake->frame = {-10, -3, 890, 597};
    events->on_left_button_up();
    events->on_left_button_up();
    events->on_capture_lost();
    events->on_mouse_move(true);
    EXPECT_FALSE(window->dragging());
    EXPECT_EQ(log, (std::vector<std::string>{"capture", "move_to -10,-3", "release_capture"}));
    EXPECT_EQ(move_stops, (std::vector<std::pair<int, int>>{{-10, -3}}));
}

TEST_F(MainWindowLogic, DragEndsWithoutTheButtonOrWhenTheGrabIsLost) {
    auto window = make_with_browser();
    fake->frame = {512, -8, 1412, 592};
    window->begin_move();
    events->on_mouse_move(false);
    window->begin_move();
    events->on_capture_lost();
    EXPECT_EQ(log, (std::vector<std::string>{"capture", "release_capture", "capture"}));
    EXPECT_EQ(move_stops, (std::vector<std::pair<int, int>>{{512, -8}, {512, -8}}));
}

TEST_F(MainWindowLogic, DragWithoutCallbackEndsQuietly) {
    auto window = make();
    window->begin_move();
    events->on_left_button_up();
    EXPECT_FALSE(window->dragging());
    EXPECT_TRUE(move_stops.empty());
}

TEST_F(MainWindowLogic, DestroyQuitsTheMessageLoop) {
    auto window = make_with_browser();
    const int before = g_quit_calls;
    events->on_destroy();
    EXPECT_EQ(g_quit_calls, before + 1);
}

}  // namespace

void CefQuitMessageLoop() { ++g_quit_calls; }

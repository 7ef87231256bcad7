#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "browser/cef_command_line.h"
#include "launcher/api/browser_api.h"
#include "launcher/api/client_run.h"
#include "os/relaunch.h"
#include "pageapi/shutting_down.h"
#include "testing/fake_browser.h"
#include "testing/fake_ui_thread.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Writes its arguments, one a line, to out.txt beside itself, after an optional pause
// given by $PAUSE.
constexpr char kClient[] =
    "#!/bin/sh\n"
    "sleep \"${PAUSE:-0}\"\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/out.txt\"\n";

class RunClient : public ::testing::Test {
protected:
    void SetUp() override {
        api = make_browser_api();
        impl = static_cast<BrowserAPI_Impl*>(api.get());
        api->attach(browser.get());
        impl->root_dir = root.wstring();
        install_client("my games/client one");
    }
    void TearDown() override {
        if (api) api->shutdown();
        g_shutting_down = false;
    }

    void install_client(const std::string& relative) {
        const fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << kClient;
        fs::permissions(path, fs::perms::owner_all);
    }

    void call(const char* name, const std::wstring& arg) {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("api");
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        args->SetString(0, name);
        args->SetInt(1, -1);
        args->SetString(2, arg);
        api->on_message(browser.get(), message);
    }

    std::size_t notices() {
        auto codes = browser->frame().codes();
        return std::count(codes.begin(), codes.end(), std::wstring(kClientExitScript));
    }

    // Runs the UI thread for `ms` and returns the notices seen.
    std::size_t notices_after(int ms) {
        ui.run_until([] { return false; }, std::chrono::milliseconds(ms));
        return notices();
    }

    FakeUiThread ui;
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    CefRefPtr<BrowserAPI> api;
    BrowserAPI_Impl* impl = nullptr;
    TempDir dir{"run-client"};
    fs::path root = dir.path();
};

}  // namespace

TEST_F(RunClient, StartsUnderTheRootWithArgumentsAndNoticesTheEnd) {
    call("run_client", L"my games/client one /x \"two words\"");
    // noresult: nothing goes to the page for a call that worked.
    EXPECT_TRUE(browser->frame().codes().empty());
    ASSERT_TRUE(ui.run_until([&] { return notices() == 1; }));
    EXPECT_EQ(read_file(root / "my games/out.txt"), "/x\ntwo words\n");
    EXPECT_EQ(notices_after(200), 1u);
}

TEST_F(RunClient, BackslashesSeparateFoldersInTheProgramOnly) {
    // Quoted arguments, escaped quotes, backslashes inside and outside quotes, non-ASCII text.
    call("run_client",
         L"my games\\client one \"a b\" c\\\"d x\\y \"\\\\srv\\share\\\\\" "
         L"\u00dc\u00f1\u20ac\xD83D\xDE00 \"q \\\"in\\\" q\"");
    ASSERT_TRUE(ui.run_until([&] { return notices() == 1; }));
    EXPECT_EQ(read_file(root / "my games/out.txt"),
              "a b\n"
              "c\"d\n"
              "x\\y\n"
              "\\\\srv\\share\\\n"
              "\u00dc\u00f1\u20ac\U0001F600\n"
              "q \"in\" q\n");
}

TEST_F(RunClient, PrefixThatIsNoProgramIsPassedOver) {
    // "my" (before the space of "my games") is a file, but not an executable one.
    std::ofstream(root / "my") << "not a program";
    fs::permissions(root / "my", fs::perms::owner_read | fs::perms::owner_write);
    call("run_client", L"my games/client one 1");
    ASSERT_TRUE(ui.run_until([&] { return notices() == 1; }));
    EXPECT_EQ(read_file(root / "my games/out.txt"), "1\n");
}

TEST_F(RunClient, TwoClientsTwoNotices) {
    install_client("second/client");
    ::setenv("PAUSE", "0.3", 1);
    call("run_client", L"my games\\client one");
    ::setenv("PAUSE", "0", 1);
    call("run_client", L"second/client");
    ::unsetenv("PAUSE");
    ASSERT_TRUE(ui.run_until([&] { return notices() == 1; }));
    EXPECT_TRUE(fs::exists(root / "second/out.txt"));
    EXPECT_FALSE(fs::exists(root / "my games/out.txt"));
    ASSERT_TRUE(ui.run_until([&] { return notices() == 2; }));
    EXPECT_EQ(notices_after(200), 2u);
}

TEST_F(RunClient, EndsNoPageRanGoToThePageShownNext) {
    FakeFrame& frame = browser->frame();
    frame.hold_done = true;
    install_client("second/client");
    install_client("third/client");

    // Run by the page a while before its web process ends: not sent again.
    call("run_client", L"my games/client one");
    ASSERT_TRUE(ui.run_until([&] { return notices() == 1; }));
    std::exchange(frame.held_done, {}).front()();
    EXPECT_EQ(notices_after(1200), 1u);
    // On its way when the web process ends.
    call("run_client", L"second/client");
    ASSERT_TRUE(ui.run_until([&] { return notices() == 2; }));
    api->on_web_process_ended();
    // Ended while no page runs.
    call("run_client", L"third/client");
    ASSERT_TRUE(ui.run_until([&] { return fs::exists(root / "third/out.txt"); }));
    EXPECT_EQ(notices_after(200), 2u);
    // The engine gives up the script the ended process did not run.
    for (auto& done : std::exchange(frame.held_done, {}))
        done();

    api->on_main_frame_loaded();
    EXPECT_EQ(notices(), 4u);
    // Both run; a web process that ends right after may have cut them off: they go again.
    for (auto& done : std::exchange(frame.held_done, {}))
        done();
    api->on_web_process_ended();
    api->on_main_frame_loaded();
    EXPECT_EQ(notices(), 6u);
    for (auto& done : std::exchange(frame.held_done, {}))
        done();
    EXPECT_EQ(notices_after(1200), 6u);
    api->on_web_process_ended();
    api->on_main_frame_loaded();
    EXPECT_EQ(notices_after(100), 6u);
}

TEST_F(RunClient, StartThatFailsIsAnEndAtOnce) {
    std::ofstream(root / "not runnable") << "#!/bin/sh\n";
    fs::permissions(root / "not runnable", fs::perms::owner_read | fs::perms::owner_write);
    call("run_client", L"no such/game.exe");
    call("run_client", L"my games");  // a folder
    call("run_client", L"not runnable");
    // Not during the call: the page's call returns before it hears of the end.
    EXPECT_TRUE(browser->frame().codes().empty());
    EXPECT_EQ(notices_after(300), 3u);

    // Held like any other end while no page runs.
    api->on_web_process_ended();
    call("run_client", L"no such/game.exe");
    EXPECT_EQ(notices_after(200), 3u);
    api->on_main_frame_loaded();
    EXPECT_EQ(notices(), 4u);
    // And while the main frame loads another document, until it has loaded.
    api->on_main_frame_committed();
    call("run_client", L"no such/game.exe");
    EXPECT_EQ(notices_after(200), 4u);
    api->on_main_frame_loaded();
    EXPECT_EQ(notices(), 5u);
}

TEST_F(RunClient, EndAfterShutdownIsNotReported) {
    ::setenv("PAUSE", "0.3", 1);
    call("run_client", L"my games/client one");
    ::unsetenv("PAUSE");
    g_shutting_down = true;
    api->shutdown();
    api = nullptr;  // the waiting notice keeps what it needs
    ASSERT_TRUE(ui.run_until([&] { return fs::exists(root / "my games/out.txt"); }));
    EXPECT_EQ(notices_after(300), 0u);
}

TEST(GetArguments, ProgramThenArgumentsAsWritten) {
    FakeUiThread ui;
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    CefRefPtr<BrowserAPI> api = make_browser_api();
    api->attach(browser.get());
    const char* argv[] = {"/opt/kelvor/kelvor-launcher", "--quick-run", "/fast", "a b", "--url=x"};
    CefCommandLine::GetGlobalCommandLine()->InitFromArgv(5, argv);

    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("api");
    message->GetArgumentList()->SetString(0, "cli.getArguments");
    message->GetArgumentList()->SetInt(1, 4);
    api->on_message(browser.get(), message);
    EXPECT_EQ(browser->frame().codes().back(),
              L"launcher._end_call(4,[\"/opt/kelvor/kelvor-launcher\",\"--quick-run\",\"/"
              L"fast\",\"a b\",\"--url=x\",],undefined)");

    CefCommandLine::GetGlobalCommandLine()->InitFromArgv(1, argv);
    api->on_message(browser.get(), message);
    EXPECT_EQ(browser->frame().codes().back(),
              L"launcher._end_call(4,[\"/opt/kelvor/kelvor-launcher\",],undefined)");
    api->shutdown();
}

TEST(Restart, RequestsTheRelaunch) {
    FakeUiThread ui;
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    CefRefPtr<BrowserAPI> api = make_browser_api();
    api->attach(browser.get());
    ASSERT_FALSE(os::relaunch_requested());
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("api");
    message->GetArgumentList()->SetString(0, "restart");
    message->GetArgumentList()->SetInt(1, -1);
    api->on_message(browser.get(), message);
    EXPECT_TRUE(os::relaunch_requested());
    EXPECT_TRUE(browser->frame().codes().empty());
    api->shutdown();
}

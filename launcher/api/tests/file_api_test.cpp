#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <boost/system/system_error.hpp>

#include "launcher/api/components.h"
#include "launcher/api/file_api.h"
#include "os/move_aside.h"
#include "os/paths.h"
#include "os/process.h"
#include "pageapi/bg_thread.h"
#include "pageapi/dispatch.h"
#include "pageapi/js_gen.h"
#include "testing/fake_browser.h"
#include "testing/fake_ui_thread.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The file component on a temporary root, driven through handle() like the dispatcher does.
class FileApi : public ::testing::Test {
protected:
    void SetUp() override {
        api = make_file_api(root.wstring());
        api->init(browser.get(), bg.get());
    }
    void TearDown() override { bg->stop(); }

    // The page's view of one call: "result|error" as the two literals of launcher._end_call.
    std::wstring call(const std::string& name, const std::vector<std::wstring>& args) {
        CefRefPtr<CefListValue> list = CefListValue::Create();
        list->SetString(0, name);
        list->SetInt(1, ++id);
        for (std::size_t i = 0; i < args.size(); ++i)
            list->SetString(2 + i, args[i]);
        CefString cef_name = name;
        CefRefPtr<CompletionCallback> callback = new CompletionCallback(id, browser.get());
        ApiCall api_call{list.get(), &cef_name, callback.get()};
        EXPECT_TRUE(api->handle(api_call)) << name;
        callback = nullptr;

        const std::wstring prefix = L"launcher._end_call(" + std::to_wstring(id) + L",";
        std::wstring found;
        ui.run_until([&] {
            for (const auto& code : browser->frame().codes()) {
                if (code.rfind(prefix, 0) == 0)
                    found = code.substr(prefix.size(), code.size() - prefix.size() - 1);
            }
            return !found.empty();
        });
        const std::size_t comma = found.rfind(L",");
        return found.substr(0, comma) + L"|" + found.substr(comma + 1);
    }

    FakeUiThread ui;
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    std::shared_ptr<BgThread> bg = make_bg_thread("bg_thread");
    CefRefPtr<ComponentAPI> api;
    TempDir dir{"file-api"};
    fs::path root = dir.path();
    int id = 0;
};

std::wstring repeat(const std::wstring& unit, std::size_t n) {
    std::wstring s;
    for (std::size_t i = 0; i < n; ++i)
        s += unit;
    return s;
}

}  // namespace

TEST_F(FileApi, ContentLimitIs63Bytes) {
    struct Case {
        std::wstring text;
        std::wstring write_outcome;
    };
    const Case cases[] = {
        {repeat(L"a", 63), L"undefined|undefined"},
        {repeat(L"a", 64), L"undefined|'file_write:system:111'"},
        {repeat(L"\u0436", 31) + L"a", L"undefined|undefined"},  // 63 bytes
        {repeat(L"\u0436", 32), L"undefined|'file_write:system:111'"},
        {L"", L"undefined|undefined"},
    };
    for (const Case& c : cases) {
        std::ofstream(root / "v.txt") << "previous";
        EXPECT_EQ(call("file.write", {L"v.txt", c.text}), c.write_outcome);
        if (c.write_outcome == L"undefined|undefined") {
            EXPECT_EQ(call("file.read", {L"v.txt"}), L"\"" + c.text + L"\"|undefined");
        } else {
            EXPECT_EQ(read_file(root / "v.txt"), "previous");  // untouched
        }
    }
    std::ofstream(root / "64.txt") << std::string(64, 'x');
    EXPECT_EQ(call("file.read", {L"64.txt"}), L"undefined|'file_read:system:111'");
}

TEST_F(FileApi, MissingFilesAndFolders) {
    EXPECT_EQ(call("file.read", {L"none.txt"}), L"undefined|'file_read:system:2'");
    EXPECT_EQ(call("file.read", {L"nodir/none.txt"}), L"undefined|'file_read:system:3'");
    EXPECT_EQ(call("file.remove", {L"none.txt"}), L"undefined|':system:2'");
    EXPECT_EQ(call("file.remove", {L"nodir/none.txt"}), L"undefined|':system:3'");
    fs::create_directory(root / "folder");
    EXPECT_EQ(call("file.remove", {L"folder"}), L"undefined|':system:5'");
    EXPECT_TRUE(fs::is_directory(root / "folder"));
    EXPECT_EQ(call("file.read", {L"folder"}), L"undefined|'file_read:system:5'");

    std::ofstream(root / "gone.txt") << "x";
    EXPECT_EQ(call("file.remove", {L"gone.txt"}), L"undefined|undefined");
    EXPECT_FALSE(fs::exists(root / "gone.txt"));
}

TEST_F(FileApi, WriteCreatesFolders) {
    EXPECT_EQ(call("file.write", {L"a/b\\c.txt", L"v1.2"}), L"undefined|undefined");
    EXPECT_EQ(read_file(root / "a/b/c.txt"), "v1.2");
    EXPECT_EQ(call("file.read", {L"a\\b/c.txt"}), L"\"v1.2\"|undefined");

    // Too long: the folders stay, no file.
    EXPECT_EQ(call("file.write", {L"x/y/z.txt", repeat(L"a", 64)}),
              L"undefined|'file_write:system:111'");
    EXPECT_TRUE(fs::is_directory(root / "x/y"));
    EXPECT_FALSE(fs::exists(root / "x/y/z.txt"));

    // A file where a folder should be.
    std::ofstream(root / "f") << "x";
    EXPECT_EQ(call("file.write", {L"f/g/h.txt", L"x"}), L"undefined|'dir.create:system:3'");

    // Paths may climb out of the root, as the page names them.
    fs::create_directory(root / "game");
    CefRefPtr<ComponentAPI> nested = make_file_api((root / "game").wstring());
    EXPECT_EQ(static_cast<FileAPI_Impl*>(nested.get())->resolve_path(L"../up.txt"),
              (root / "game/../up.txt").wstring());
}

TEST_F(FileApi, WriteReplacesTheFileWhole) {
    // The old file is never emptied in place: whoever holds it open (a reader, a running
    // program) keeps the old bytes, and the name gets the new text only once it is complete.
    TempDir aside("file-api-aside");
    const std::string deleteme = os::deleteme_dir();
    os::set_deleteme_dir((aside.path() / "deleteme").string());
    const fs::path target = root / "held.txt";
    fs::copy_file("/bin/sleep", target);
    fs::permissions(target, fs::perms::owner_all);
    pid_t pid = 0;
    boost::system::error_code ec;
    ASSERT_TRUE(os::start_process({target.string(), "10"}, pid, ec)) << ec;
    ui.run_until([] { return false; }, std::chrono::milliseconds(100));  // let it exec
    std::ifstream held(target, std::ios::binary);
    std::ofstream(root / "plain.txt") << "old text";
    std::ifstream reader(root / "plain.txt");

    EXPECT_EQ(call("file.write", {L"plain.txt", L"new text"}), L"undefined|undefined");
    EXPECT_EQ(read_file(root / "plain.txt"), "new text");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old text");
    EXPECT_EQ(call("file.write", {L"held.txt", L"new"}), L"undefined|undefined");
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string old_bytes((std::istreambuf_iterator<char>(held)), {});
    EXPECT_EQ(old_bytes.size(), fs::file_size("/bin/sleep"));

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    os::set_deleteme_dir(deleteme);
    // Nothing was left beside the files or moved aside.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);
    EXPECT_FALSE(fs::exists(aside.path() / "deleteme"));
}

TEST_F(FileApi, ReadOnlyFileIsReplacedAndStaysReadOnly) {
    // A user who may not write a file in a folder they may write gets the new text in a file
    // that is read-only again, as the move-aside open gave it. Run as a user other than root.
    fs::permissions(root, fs::perms::all);
    std::ofstream(root / "ro.txt") << "old";
    const fs::perms read_only =
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(root / "ro.txt", read_only);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        try {
            static_cast<FileAPI_Impl*>(api.get())->write(L"ro.txt", L"new");
        } catch (const boost::system::system_error&) { ::_exit(3); }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot change user";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(root / "ro.txt"), "new");
    EXPECT_EQ(fs::status(root / "ro.txt").permissions() & fs::perms::all, read_only);
}

TEST_F(FileApi, FindPatterns) {
    for (const char* name : {"a.txt", "b.txt", "c.ini", "\xD0\xB6.txt"})
        std::ofstream(root / name) << "x";
    fs::create_directory(root / "sub");
    auto find = [&](const std::wstring& mask) { return call("file.find", {mask}); };
    // Entry order is the file system's: look for each name.
    const std::wstring all = find(L"*");
    for (const wchar_t* name :
         {L"\"a.txt\",", L"\"b.txt\",", L"\"c.ini\",", L"\"\u0436.txt\",", L"\"sub\","})
        EXPECT_NE(all.find(name), std::wstring::npos) << name;
    EXPECT_EQ(all.find(L"\".\""), std::wstring::npos);
    EXPECT_EQ(all.find(L"\"..\""), std::wstring::npos);
    EXPECT_EQ(
        all.size(),
        std::wstring(L"[\"a.txt\",\"b.txt\",\"c.ini\",\"\u0436.txt\",\"sub\",]|undefined").size());

    EXPECT_EQ(find(L"?.ini"), L"[\"c.ini\",]|undefined");
    EXPECT_EQ(find(L"*.none"), L"[]|undefined");
    EXPECT_EQ(find(L"missing/*"), L"undefined|':system:3'");
}

TEST_F(FileApi, PageScript) {
    std::ostringstream out;
    JsGenVisitor visitor{out};
    FileAPI_Impl::write_js(visitor);
    const std::string text = out.str();
    EXPECT_EQ(text.rfind("\n    // --- files ---\n\n    launcher.readFile = function(name) {\n", 0),
              0u);
    EXPECT_NE(
        text.find(
            "            if (on_writeFile) on_writeFile(name, 1287); // ERROR_UNIDENTIFIED_ERROR\n"
            "        });\n    };\n"),
        std::string::npos);
    const std::size_t read_at = text.find("launcher.file.read=function(fileName)");
    const std::size_t write_at = text.find("launcher.file.write=function(fileName, data)");
    const std::size_t remove_at = text.find("launcher.file.remove=function(fileName)");
    const std::size_t find_at = text.find("launcher.file.find=function(mask)");
    EXPECT_LT(text.find("    };\n"), read_at);
    EXPECT_LT(read_at, write_at);
    EXPECT_LT(write_at, remove_at);
    EXPECT_LT(remove_at, find_at);
    EXPECT_NE(find_at, std::string::npos);
}

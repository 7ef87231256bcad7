// The API root folder in the portable form (kelvor.ini next to the executable) and in the
// installed form (the settings file under $XDG_CONFIG_HOME). This binary is built into a folder
// of its own, so the settings file it writes there is seen by no other test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "launcher/api/browser_api.h"
#include "os/paths.h"
#include "os/text.h"
#include "testing/fake_browser.h"
#include "testing/fake_ui_thread.h"
#include "testing/temp_dir.h"

namespace {

std::string cwd() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// Attaches an API object and returns its root folder; the current folder must be `expected_cwd`
// unless that is empty.
std::wstring attached_root(const std::string& expected_cwd) {
    FakeUiThread ui;
    CefRefPtr<BrowserAPI> api = make_browser_api();
    api->attach(new FakeBrowser());
    auto* impl = static_cast<BrowserAPI_Impl*>(api.get());
    std::wstring root = impl->root_dir;
    if (!expected_cwd.empty()) { EXPECT_EQ(cwd(), expected_cwd); }
    api->shutdown();
    return root;
}

void check_portable_root() {
    const std::string dir = executable_dir();
    const std::string ini = dir + "/kelvor.ini";
    ::mkdir((dir + "/game").c_str(), 0755);
    TempDir elsewhere("root-abs");

    struct Case {
        std::string file;
        std::wstring root;
        std::string cwd;
    } cases[] = {
        {"", L"/..", dir.substr(0, dir.rfind('/'))},
        {"[misc]\nroot=game\n", L"/game", dir + "/game"},
        {"[MISC]\nROOT=..\\game\n", L"/../game", ""},
        {"[misc]\nroot=\n", L"/", dir},
    };
    for (const auto& c : cases) {
        std::ofstream(ini) << c.file;
        EXPECT_EQ(attached_root(c.cwd), os::utf8_to_utf16(dir) + c.root) << c.file;
    }
    // An absolute folder is taken as it is.
    std::ofstream(ini) << "[misc]\nroot=" << elsewhere.str() << "\n";
    EXPECT_EQ(attached_root(elsewhere.str()), os::utf8_to_utf16(elsewhere.str()));
    std::remove(ini.c_str());
    ::rmdir((dir + "/game").c_str());
}

void check_installed_root() {
    const std::string dir = executable_dir();
    std::remove((dir + "/kelvor.ini").c_str());
    TempDir home("root-xdg");
    const std::string config = home.str() + "/config";
    const std::string data = home.str() + "/data";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);

    // No settings file: the launcher's own game folder, created on first use.
    const std::string game = data + "/kelvor-launcher/game";
    EXPECT_EQ(attached_root(game), os::utf8_to_utf16(game));
    EXPECT_TRUE(std::filesystem::is_directory(game));

    // A relative folder starts at the settings file's folder.
    std::filesystem::create_directories(config + "/kelvor-launcher/mine");
    std::ofstream(config + "/kelvor-launcher/kelvor.ini") << "[misc]\nroot=mine\n";
    EXPECT_EQ(attached_root(config + "/kelvor-launcher/mine"),
              os::utf8_to_utf16(config + "/kelvor-launcher/mine"));
    // Nothing was written next to the executable.
    EXPECT_FALSE(std::filesystem::exists(dir + "/kelvor.ini"));
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
}

// One test: both forms depend on the settings file next to this binary.
TEST(BrowserApi, RootFolderInThePortableAndTheInstalledForm) {
    check_portable_root();
    check_installed_root();
}

}  // namespace

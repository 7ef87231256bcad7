// The API root folder read from kelvor.ini next to the executable. This binary is built into a
// folder of its own, so the settings file it writes there is seen by no other test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "launcher/api/browser_api.h"
#include "os/paths.h"
#include "os/text.h"
#include "testing/fake_browser.h"
#include "testing/fake_ui_thread.h"

namespace {

std::string cwd() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}

TEST(BrowserApi, RootFolderFromTheSettingsFileNextToTheExecutable) {
    const std::string dir = executable_dir();
    const std::string ini = dir + "/kelvor.ini";
    std::remove(ini.c_str());
    ::mkdir((dir + "/game").c_str(), 0755);

    struct Case {
        const char* file;  // null: no settings file
        std::wstring root;
        std::string cwd;
    } cases[] = {
        {nullptr, L"/..", dir.substr(0, dir.rfind('/'))},
        {"[misc]\nroot=game\n", L"/game", dir + "/game"},
        {"[MISC]\nROOT=..\\game\n", L"/../game", ""},
        {"[misc]\nroot=\n", L"/", dir},
    };
    FakeUiThread ui;
    for (const auto& c : cases) {
        if (c.file) std::ofstream(ini) << c.file;
        EXPECT_EQ(read_root_setting(), c.root);
        CefRefPtr<BrowserAPI> api = make_browser_api();
        api->attach(new FakeBrowser());
        auto* impl = static_cast<BrowserAPI_Impl*>(api.get());
        EXPECT_EQ(impl->root_dir, utf8_to_utf16(dir) + c.root);
        if (!c.cwd.empty()) { EXPECT_EQ(cwd(), c.cwd); }
        api->shutdown();
        std::remove(ini.c_str());
    }
    ::rmdir((dir + "/game").c_str());
}

}  // namespace

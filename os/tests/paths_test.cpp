// Where the launcher keeps its files: portable beside a kelvor.ini, else in the user's XDG
// folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "os/paths.h"
#include "testing/temp_dir.h"

namespace {

using Env = std::map<std::string, std::string>;

os::LauncherFolders folders_for(const std::string& exe_dir, const Env& env) {
    return os::find_launcher_folders(
        exe_dir,
        [&](const char* name) {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        },
        "/home/u");
}

TEST(LauncherFolders, PortableWhenTheSettingsFileLiesNextToTheExecutable) {
    TempDir dir("folders");
    const std::string exe = dir.str();
    std::ofstream(exe + "/kelvor.ini") << "[misc]\nroot=game\n";
    // The user's folders do not matter then.
    const auto f = folders_for(exe, {{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}});
    EXPECT_TRUE(f.portable);
    EXPECT_EQ(f.settings_file, exe + "/kelvor.ini");
    EXPECT_EQ(f.settings_dir, exe);
    EXPECT_EQ(f.data_dir, exe + "/data");
    EXPECT_EQ(f.cache_dir, exe + "/data");
    EXPECT_EQ(f.deleteme_dir, exe + "/deleteme");
    EXPECT_EQ(f.default_root, exe + "/..");
}

TEST(LauncherFolders, InstalledInTheUsersFolders) {
    TempDir dir("folders");
    std::filesystem::create_directory(dir / "kelvor.ini");  // a folder of that name does not count
    struct Case {
        Env env;
        std::string config, data, cache;
    } cases[] = {
        {{}, "/home/u/.config", "/home/u/.local/share", "/home/u/.cache"},
        {{{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/k"}},
         "/c",
         "/d",
         "/k"},
        // Relative or empty values are ignored.
        {{{"XDG_CONFIG_HOME", "rel"}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", "./k"}},
         "/home/u/.config",
         "/home/u/.local/share",
         "/home/u/.cache"},
    };
    for (const auto& c : cases) {
        const auto f = folders_for(dir.str(), c.env);
        SCOPED_TRACE(c.config);
        EXPECT_FALSE(f.portable);
        EXPECT_EQ(f.settings_file, c.config + "/kelvor-launcher/kelvor.ini");
        EXPECT_EQ(f.settings_dir, c.config + "/kelvor-launcher");
        EXPECT_EQ(f.data_dir, c.data + "/kelvor-launcher/data");
        EXPECT_EQ(f.cache_dir, c.cache + "/kelvor-launcher");
        EXPECT_EQ(f.deleteme_dir, c.data + "/kelvor-launcher/deleteme");
        EXPECT_EQ(f.default_root, c.data + "/kelvor-launcher/game");
    }
}

}  // namespace

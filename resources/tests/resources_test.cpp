#include "resources/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

std::string bytes(std::string_view name) {
    auto found = find_resource(name);
    return found ? std::string(*found) : std::string("<missing>");
}

}  // namespace

// "NAME<tab>PATH" lines of the files embedded from outside resources/ (external.cmake).
std::vector<std::pair<std::string, std::string>> external_resources() {
    std::vector<std::pair<std::string, std::string>> list;
    std::ifstream in(KELVOR_EXTERNAL_RESOURCES);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos) list.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return list;
}

// The table in the executable holds exactly the files on disk, byte for byte: those under
// resources/ and the installed third-party files.
TEST(Resources, TableMatchesFilesOnDisk) {
    const fs::path root = KELVOR_RESOURCES_DIR;
    std::vector<std::string> expected;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string rel = fs::relative(entry.path(), root).generic_string();
        const std::string top = rel.substr(0, rel.find('/'));
        if (top == "tests" || top == "licences" || top == "tools" || top == "icons") continue;
        if (rel == "CMakeLists.txt" || rel == "external.cmake" ||
            (top == rel && (rel.ends_with(".h") || rel.ends_with(".cpp"))))
            continue;
        if (rel.find("/.") != std::string::npos || rel.starts_with(".")) continue;
        std::string name = upper(rel);
        for (std::size_t pos = 0; (pos = name.find('/', pos)) != std::string::npos; pos += 2) {
            name.replace(pos, 1, "__");
        }
        EXPECT_EQ(bytes(name), read_file(entry.path())) << rel;
        expected.push_back(name);
    }
    const auto external = external_resources();
    EXPECT_FALSE(external.empty());
    for (const auto& [name, path] : external) {
        EXPECT_EQ(bytes(name), read_file(path)) << name << " from " << path;
        expected.push_back(name);
    }
    auto names = resource_names();
    std::vector<std::string> actual(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, expected);
}

TEST(Resources, LookupIgnoresCaseOnly) {
    const std::string page = bytes("ERROR.HTML");
    ASSERT_NE(page, "<missing>");
    EXPECT_EQ(bytes("error.html"), page);
    EXPECT_EQ(bytes("Error.Html"), page);
    for (const char* name : {"error.htm", "error.html ", "error.html?x=1", "launcher://error.html",
                             "ERROR_HTML", "", "MAIN_ICON"}) {
        EXPECT_FALSE(find_resource(name).has_value()) << name;
    }
}

TEST(Resources, RequiredContent) {
    const std::string error = bytes("error.html");
    EXPECT_TRUE(error.starts_with("\xEF\xBB\xBF")) << "error page needs a UTF-8 byte-order mark";
    for (const char* placeholder : {"{url}", "{error}", "{code}"}) {
        EXPECT_NE(error.find(placeholder), std::string::npos) << placeholder;
    }
    for (const char* page : {"test.html", "test_download.html", "test_patch.html"}) {
        EXPECT_TRUE(find_resource(page).has_value()) << page;
    }

    // GIF header: signature, then width and height as little-endian 16-bit values.
    const std::string gif = bytes("splash.gif");
    ASSERT_GE(gif.size(), 10u);
    EXPECT_TRUE(gif.starts_with("GIF89a") || gif.starts_with("GIF87a"));
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<std::uint8_t>(gif[at])) |
               static_cast<unsigned>(static_cast<std::uint8_t>(gif[at + 1])) << 8;
    };
    EXPECT_EQ(u16(6), 900u);
    EXPECT_EQ(u16(8), 600u);

    // The launcher page's files, by the names its page and scripts use.
    std::vector<std::string> page = {
        "LAUNCHER_PAGE__INDEX.HTML",
        "LAUNCHER_PAGE__JS__LAUNCHER.JS",
        "LAUNCHER_PAGE__JS__SCRIPT.JS",
        "LAUNCHER_PAGE__JS__MOCK-LAUNCHER.JS",
        "LAUNCHER_PAGE__JS__VENDOR__JQUERY.MIN.JS",
        "LAUNCHER_PAGE__JS__VENDOR__JQUERY.FLEXSLIDER-MIN.JS",
        "LAUNCHER_PAGE__JS__VENDOR__ION.SOUND-2.1.3__ION.SOUND.MIN.JS",
        "LAUNCHER_PAGE__JS__VENDOR__ION.SOUND-2.1.3__SOUNDS__BUTTON_CLICK.MP3",
        "LAUNCHER_PAGE__JS__VENDOR__ION.SOUND-2.1.3__SOUNDS__COMPUTER_ERROR.MP3",
        "LAUNCHER_PAGE__IMAGES__BG_LOADER.PNG",
        "LAUNCHER_PAGE__IMAGES__BG_LOADER2.PNG",
        "LAUNCHER_PAGE__IMAGES__ICONS.PNG",
        "LAUNCHER_PAGE__IMAGES__LOGO.PNG",
        "LAUNCHER_PAGE__IMAGES__NEWS__PIC3.PNG",
        "LAUNCHER_PAGE__IMAGES__SLIDES__IMG_01.JPG",
        "FONTS__DEJAVUSERIF-BOLD.TTF",
    };
    for (const char* font : {"ROBOTO", "ROBOTOBOLD", "ROBOTOLIGHT"}) {
        for (const char* ext : {".TTF", ".WOFF", ".WOFF2"})
            page.push_back(std::string("LAUNCHER_PAGE__FONTS__") + font + ext);
    }
    for (const auto& name : page) {
        auto found = find_resource(name);
        EXPECT_TRUE(found.has_value() && !found->empty()) << name;
    }
    // Each kind of file by its signature.
    const std::pair<const char*, std::string> signatures[] = {
        {"LAUNCHER_PAGE__FONTS__ROBOTOBOLD.TTF", std::string("\0\1\0\0", 4)},
        {"LAUNCHER_PAGE__FONTS__ROBOTOLIGHT.WOFF", "wOFF"},
        {"LAUNCHER_PAGE__FONTS__ROBOTO.WOFF2", "wOF2"},
        {"LAUNCHER_PAGE__JS__VENDOR__ION.SOUND-2.1.3__SOUNDS__BUTTON_CLICK.MP3", "\xFF\xFB"},
        {"LAUNCHER_PAGE__IMAGES__SLIDES__IMG_01.JPG", "\xFF\xD8\xFF"},
        {"LAUNCHER_PAGE__IMAGES__LOGO.PNG", "\x89PNG"},
    };
    for (const auto& [name, signature] : signatures) {
        EXPECT_TRUE(bytes(name).starts_with(signature)) << name;
    }

    auto icon = find_icon("main_icon");
    ASSERT_TRUE(icon.has_value());
    EXPECT_TRUE(icon->starts_with("\x89PNG\r\n\x1a\n"));
    EXPECT_FALSE(find_icon("splash.gif").has_value());
}

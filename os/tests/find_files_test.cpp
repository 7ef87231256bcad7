#include "os/find_files.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace fs = std::filesystem;

TEST(WildcardMatch, Patterns) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*", "anything.txt", true},
        {"*", "", true},
        {"*.txt", "a.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", "a.TXT", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c",
         "a\xD0\x96"
         "c",
         true},  // one Cyrillic letter, two bytes
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"*.*", "noext", true},
        {"name.*", "name", true},
        {"name.*", "name.ini", true},
        {"[ab]", "[ab]", true},
        {"[ab]", "a", false},
        {"exact", "exact", true},
        {"exact", "exactly", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(os::wildcard_match(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

class FindFiles : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* f : {"a.txt", "b.txt", "c.ini", "\xD0\x96.txt"})
            std::ofstream(root + "/" + f) << "x";
        fs::create_directory(root + "/sub.txt");
    }

    std::vector<std::string> find(const std::string& pattern, int expected_error = 0) {
        std::vector<std::string> names;
        boost::system::error_code ec;
        const bool ok = os::find_files(pattern, names, ec);
        EXPECT_EQ(ok, expected_error == 0) << pattern;
        EXPECT_EQ(ec.value(), expected_error) << pattern;
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir{"find"};
    std::string root = dir.str();
};

TEST_F(FindFiles, ListsMatchesWithFoldersWithoutDots) {
    using V = std::vector<std::string>;
    EXPECT_EQ(find(root + "/*"), (V{"a.txt", "b.txt", "c.ini", "sub.txt", "\xD0\x96.txt"}));
    EXPECT_EQ(find(root + "/*.txt"), (V{"a.txt", "b.txt", "sub.txt", "\xD0\x96.txt"}));
    EXPECT_EQ(find(root + "/?.ini"), V{"c.ini"});
    EXPECT_EQ(find(root + "/c.ini"), V{"c.ini"});
    // A folder's own name finds its entry in the parent.
    EXPECT_EQ(find(root), V{fs::path(root).filename().string()});
}

TEST_F(FindFiles, Failures) {
    EXPECT_TRUE(find(root + "/*.none", 2).empty());
    EXPECT_TRUE(find(root + "/", 2).empty());
    EXPECT_TRUE(find(root + "/missing/*", 3).empty());
    EXPECT_TRUE(find(root + "/a.txt/*", 3).empty());
    // A NUL would cut the pattern: "a.txt" must not be found.
    EXPECT_TRUE(find(root + std::string("/a.txt\0*", 8), 123).empty());
}

TEST(FindFilesOrder, NamesComeAsNtfsSortsThem) {
    TempDir dir("find-order");
    const std::string root = dir.str();
    // Created out of order. Each UTF-16 unit is upper-cased, then units compare as numbers: "_"
    // (5F) after "Z", "é" as "É" (C9), "ж" as "Ж" (416), a surrogate pair (D83D DE00) before the
    // fullwidth "Ａ" (FF21) although its code point is higher.
    const std::vector<std::string> sorted = {
        "A.txt",           "a2.txt",       "b.txt",
        "Z.txt",           "_x.txt",       "\xC3\xA9.txt",
        "\xC3\xBF.txt",    "\xD0\xB6.txt", "\xF0\x9F\x98\x80.txt",
        "\xEF\xBC\xA1.txt"};
    for (int i : {2, 6, 4, 9, 3, 7, 1, 8, 0, 5})
        std::ofstream(root + "/" + sorted[i]) << "x";

    std::vector<std::string> names;
    boost::system::error_code ec;
    ASSERT_TRUE(os::find_files(root + "/*", names, ec)) << ec;
    EXPECT_EQ(names, sorted);
}

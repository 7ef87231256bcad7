#include "os/fs_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "os/tests/fs_util_test_support.h"
#include "os/text.h"
#include "os/win_error.h"

using boost::system::error_code;
using os_test::exists;
using os_test::is_dir;

TEST(CreateParentDirectories, CreatesEveryFolderASeparatorEnds) {
    TempDir dir("mkparents");
    struct Case {
        std::string path;
        std::vector<std::string> folders;  // must exist afterwards
        std::vector<std::string> absent;   // must not exist afterwards
    } cases[] = {
        {dir / "a/b/c/", {"a", "a/b", "a/b/c"}, {}},
        {dir / "d/e/file.txt", {"d", "d/e"}, {"d/e/file.txt"}},
        {dir / "plain", {}, {"plain"}},
        {dir / "a/b/again/", {"a/b/again"}, {}},  // existing prefixes are passed over
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        error_code ec = os::win_error_code(0);
        EXPECT_EQ(os::create_parent_directories(c.path, ec), nullptr);
        EXPECT_FALSE(ec);
        for (const auto& f : c.folders)
            EXPECT_TRUE(is_dir(dir / f)) << f;
        for (const auto& f : c.absent)
            EXPECT_FALSE(exists(dir / f)) << f;
    }
}

TEST(CreateParentDirectories, FailsWithDirCreate) {
    TempDir dir("mkparents-fail");
    write_file(dir / "file", "x");
    error_code ec = os::win_error_code(0);
    // A file on the way counts as existing; the folder below it cannot be made.
    EXPECT_STREQ(os::create_parent_directories(dir / "file/sub/x", ec), "dir.create");
    EXPECT_EQ(ec.value(), 3);
    EXPECT_EQ(&ec.category(), &boost::system::system_category());

    ec = os::win_error_code(0);
    std::string long_name(300, 'n');
    EXPECT_STREQ(os::create_parent_directories(dir / (long_name + "/x"), ec), "dir.create");
    EXPECT_EQ(ec.value(), 206);

    // A NUL would cut the path: no folder "n" is made.
    ec = os::win_error_code(0);
    EXPECT_STREQ(os::create_parent_directories(dir.str() + std::string("/n\0o/x", 6), ec),
                 "dir.create");
    EXPECT_EQ(ec.value(), 123);
    EXPECT_FALSE(exists(dir / "n"));
}

TEST(CreateParentDirectories, RelativeAndWidePaths) {
    TempDir dir("mkparents-rel");
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    error_code ec = os::win_error_code(0);
    EXPECT_EQ(os::create_parent_directories(std::wstring(L"r\u00e9p/\u65e5\u672c/f"), ec), nullptr);
    EXPECT_EQ(::chdir(cwd), 0);
    EXPECT_TRUE(is_dir(dir / "r\xc3\xa9p/\xe6\x97\xa5\xe6\x9c\xac"));
}

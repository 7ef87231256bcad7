#include "os/file_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "os/tests/fs_util_test_support.h"
#include "os/text.h"
#include "os/win_error.h"

using boost::system::error_code;
using os::FileHandle;

namespace {

error_code zero() { return os::win_error_code(0); }

// Entries this process moved into the shared "deleteme" folder.
int own_moved_files() {
    int count = 0;
    std::error_code ec;
    std::string mark = "-" + std::to_string(::getpid()) + "-";
    for (auto& entry : std::filesystem::directory_iterator(os::deleteme_dir(), ec))
        if (entry.path().filename().string().find(mark) != std::string::npos) ++count;
    return count;
}

}  // namespace

TEST(FileHandle, OpenFailuresGiveWindowsCodes) {
    TempDir dir("fh-open");
    write_file(dir / "file", "x");
    std::filesystem::create_directory(dir / "folder");

    struct Case {
        const char* what;
        std::string path;
        bool write;
        std::uint32_t code;
    } cases[] = {
        {"missing file", dir / "missing", false, 2},
        {"missing folder", dir / "no/such", false, 3},
        {"file used as folder", dir / "file/inner", false, 3},
        {"folder as file (read)", dir / "folder", false, 5},
        {"folder as file (write)", dir / "folder", true, 5},
        {"create in missing folder", dir / "no/new", true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileHandle fh;
        error_code ec = zero();
        bool ok = c.write ? fh.create(c.path, ec) : fh.open_read(c.path, ec);
        EXPECT_FALSE(ok);
        EXPECT_EQ(ec.value(), static_cast<int>(c.code));
        EXPECT_EQ(&ec.category(), &boost::system::system_category());
        EXPECT_FALSE(fh.is_open());
        EXPECT_EQ(fh.get(), os::invalid_file);
    }
    EXPECT_TRUE(os_test::is_dir(dir / "folder"));
    EXPECT_EQ(own_moved_files(), 0);
}

TEST(FileHandle, CreateTruncatesAtOnceAndWritesAll) {
    TempDir dir("fh-create");
    std::string path = dir / "f";
    write_file(path, "old content that is long");

    FileHandle fh;
    error_code ec = zero();
    ASSERT_TRUE(fh.create(path, ec));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_TRUE(fh.write_all("hello ", 6, ec));
    EXPECT_TRUE(fh.write_string(std::string("wor\0ld", 6), ec));
    EXPECT_EQ(fh.size(), 12u);
    EXPECT_EQ(fh.close(), 1);
    EXPECT_EQ(fh.close(), -1);
    EXPECT_FALSE(ec);
    EXPECT_EQ(read_file(path), std::string("hello wor\0ld", 12));

    // The wide overload reaches the same file.
    FileHandle wide;
    ASSERT_TRUE(wide.open_read(os::utf8_to_utf16(path), ec));
    EXPECT_EQ(wide.size(), 12u);
}

TEST(FileHandle, ShortReadLeavesCodeAndKeepsBytes) {
    TempDir dir("fh-short");
    write_file(dir / "six", "abcdef");

    FileHandle fh;
    error_code ec = zero();
    ASSERT_TRUE(fh.open_read(dir / "six", ec));
    char buf[10] = {};
    EXPECT_FALSE(fh.read_all(buf, 10, ec));
    EXPECT_FALSE(ec);
    EXPECT_EQ(std::string(buf, 6), "abcdef");

    // At end of file: read_some gives 0 and leaves the code alone.
    EXPECT_EQ(fh.read_some(buf, 10, ec), 0u);
    EXPECT_FALSE(ec);

    ASSERT_TRUE(fh.seek(2, ec));
    std::string bytes = "previous";
    EXPECT_TRUE(fh.read_string(3, bytes, ec));
    EXPECT_EQ(bytes, "cde");
    // Past the end: fails with code 0 before allocating 4 GiB.
    EXPECT_FALSE(fh.read_string(0xFFFFFFFFu, bytes, ec));
    EXPECT_FALSE(ec);
    EXPECT_FALSE(fh.seek(-1, ec));
    EXPECT_EQ(ec.value(), 131);
}

TEST(FileHandle, EmptyTransfersMakeNoSystemCall) {
    // Nothing is open, so any system call would fail with an invalid handle.
    FileHandle fh;
    error_code ec = zero();
    char buf[1];
    EXPECT_TRUE(fh.read_all(buf, 0, ec));
    EXPECT_TRUE(fh.write_all(buf, 0, ec));
    EXPECT_TRUE(fh.write_string("", ec));
    EXPECT_FALSE(ec);
    EXPECT_EQ(fh.close(), -1);
    EXPECT_EQ(fh.size(), 0u);

    EXPECT_FALSE(fh.read_all(buf, 1, ec));
    EXPECT_EQ(ec.value(), 6);
    ec = zero();
    EXPECT_FALSE(fh.write_all(buf, 1, ec));
    EXPECT_EQ(ec.value(), 6);
}

TEST(FileHandle, MoveTransfersOwnership) {
    TempDir dir("fh-move");
    write_file(dir / "f", "abc");
    FileHandle a;
    error_code ec = zero();
    ASSERT_TRUE(a.open_read(dir / "f", ec));
    int fd = a.get();
    FileHandle b(std::move(a));
    EXPECT_FALSE(a.is_open());
    EXPECT_EQ(b.get(), fd);
    FileHandle c;
    c = std::move(b);
    EXPECT_EQ(c.get(), fd);
    EXPECT_EQ(c.close(), 1);
}

TEST(FileHandle, ReopenReleasesTheFirstFile) {
    TempDir dir("fh-reopen");
    write_file(dir / "a", "a");
    write_file(dir / "b", "bb");
    auto open_descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    auto before = open_descriptors();
    FileHandle fh;
    error_code ec = zero();
    ASSERT_TRUE(fh.open_read(dir / "a", ec));
    ASSERT_TRUE(fh.open_read(dir / "b", ec));
    EXPECT_EQ(open_descriptors(), before + 1);
    EXPECT_EQ(fh.size(), 2u);
}

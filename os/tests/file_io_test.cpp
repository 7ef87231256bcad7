#include "os/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "os/clock.h"
#include "os/paths.h"
#include "os/tests/fs_util_test_support.h"

namespace {

TEST(FileIo, ReadFileReadsToTheEndAndRefusesWhatIsNoPlainFile) {
    TempDir dir("file_io");
    const std::string bytes("a\0b\nc", 5);
    write_file(dir / "plain", bytes);
    write_file(dir / "empty", "");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    EXPECT_EQ(os::read_file(dir / "plain"), bytes);
    EXPECT_EQ(os::read_file(dir / "empty"), std::string());
    // /proc files report size 0 yet have content.
    const auto status = os::read_file("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Pid:"), std::string::npos);
    EXPECT_FALSE(os::read_file(dir / "missing"));
    EXPECT_FALSE(os::read_file(dir.path()));
    EXPECT_FALSE(os::read_file(dir / "fifo"));  // returns at once instead of waiting for a writer
}

TEST(FileIo, ReadFileAtReusesTheBuffer) {
    TempDir dir("file_io_at");
    write_file(dir / "f", "short");
    const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    std::string buffer(100000, 'x');
    EXPECT_TRUE(os::read_file_at(dir_fd, "f", buffer));
    EXPECT_EQ(buffer, "short");
    EXPECT_FALSE(os::read_file_at(dir_fd, "missing", buffer));
    EXPECT_TRUE(buffer.empty());
    ::close(dir_fd);
}

TEST(FileIo, WriteFullyGetsPastShortWrites) {
    // A pipe takes 64 KiB at a time, so a larger buffer needs several writes.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string sent(1 << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7);
    std::string received;
    std::thread reader([&] {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0)
            received.append(chunk, static_cast<std::size_t>(n));
    });
    EXPECT_TRUE(os::write_fully(fds[1], sent.data(), sent.size()));
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_TRUE(received == sent);

    errno = 0;
    EXPECT_FALSE(os::write_fully(-1, "x", 1));
    EXPECT_EQ(errno, EBADF);
}

TEST(Paths, ToNativeSeparatorsFromAPosition) {
    struct Case {
        const char* in;
        std::size_t from;
        const char* out;
    } cases[] = {
        {"a\\b\\c", 0, "a/b/c"}, {"a\\b\\c", 2, "a\\b/c"},
        {"\\\\x", 0, "//x"},     {"no separators", 0, "no separators"},
        {"a\\b", 10, "a\\b"},    {"", 0, ""},
    };
    for (const Case& c : cases) {
        std::string narrow = c.in;
        os::to_native_separators(narrow, c.from);
        EXPECT_EQ(narrow, c.out) << c.in << " from " << c.from;
        std::string in = c.in;
        std::wstring wide_in(in.begin(), in.end());
        os::to_native_separators(wide_in, c.from);
        EXPECT_EQ(wide_in, std::wstring(narrow.begin(), narrow.end())) << c.in;
    }
}

TEST(Clock, TickCountCountsMillisecondsSinceBoot) {
    // /proc/uptime counts from boot, sleep included, like the tick count.
    const std::uint32_t before = os::tick_count();
    const auto uptime = os::read_file("/proc/uptime");
    const std::uint32_t after = os::tick_count();
    ASSERT_TRUE(uptime);
    const auto uptime_ms = static_cast<std::uint32_t>(std::stod(*uptime) * 1000.0);
    EXPECT_LE(static_cast<std::int32_t>(uptime_ms - before), 20);
    EXPECT_GE(static_cast<std::int32_t>(uptime_ms - after), -20);
}

}  // namespace

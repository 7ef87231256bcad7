#include "os/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

void write_file(const std::string& path, const std::string& text, fs::perms perms) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

const fs::perms kExec = fs::perms::owner_all;
const fs::perms kPlain = fs::perms::owner_read | fs::perms::owner_write;

// A script that writes its arguments, one a line, to the file named by $OUT.
const char kEchoArgs[] = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OUT\"\n";

int wait_exit_code(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(SplitArguments, WindowsRules) {
    const std::map<std::string, std::vector<std::string>> cases = {
        {"", {}},
        {"   ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  /x  ", {"/x"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"a\\b", {"a\\b"}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"a\\\"b", {"a\"b"}},
        {"\"unterminated arg", {"unterminated arg"}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(os::split_arguments(text), expected) << text;
}

TEST(ParseCommandLine, TriesEachPrefixUpToASpace) {
    TempDir dir("process");
    const std::string games = dir.str() + "/My Games";
    write_file(games + "/run me", "", kExec);
    // "My" names a folder: folders are skipped.
    fs::create_directories(dir.str() + "/My");

    os::CommandLine cl;
    boost::system::error_code ec;
    ASSERT_TRUE(os::parse_command_line(games + "/run me --quick-run \"x y\"", cl, ec)) << ec;
    EXPECT_EQ(cl.program, games + "/run me");
    EXPECT_EQ(cl.arguments, (std::vector<std::string>{"--quick-run", "x y"}));

    // A shorter prefix that is a file wins, as on Windows.
    write_file(games + "/run", "", kExec);
    ASSERT_TRUE(os::parse_command_line(games + "/run me", cl, ec));
    EXPECT_EQ(cl.program, games + "/run");
    EXPECT_EQ(cl.arguments, std::vector<std::string>{"me"});

    ASSERT_TRUE(os::parse_command_line("\"" + games + "/run me\" a", cl, ec));
    EXPECT_EQ(cl.program, games + "/run me");
    EXPECT_EQ(cl.arguments, std::vector<std::string>{"a"});
}

TEST(ParseCommandLine, PassesOverWhatIsNoProgram) {
    TempDir dir("process");
    const std::string games = dir.str() + "/My Games";
    write_file(games + "/run me", "", kExec);
    write_file(dir.str() + "/My", "text", kPlain);
    write_file(games + "/run", "text", kPlain);

    os::CommandLine cl;
    boost::system::error_code ec;
    ASSERT_TRUE(os::parse_command_line(games + "/run me x", cl, ec)) << ec;
    EXPECT_EQ(cl.program, games + "/run me");
    EXPECT_EQ(cl.arguments, std::vector<std::string>{"x"});

    // With no program at all, the first file is taken, and starting it says why it cannot run.
    ASSERT_TRUE(os::parse_command_line(games + "/run", cl, ec)) << ec;
    EXPECT_EQ(cl.program, dir.str() + "/My");
    EXPECT_EQ(cl.arguments, std::vector<std::string>{"Games/run"});
}

TEST(ParseCommandLine, BackslashSeparatesFoldersInTheProgramOnly) {
    TempDir dir("process");
    // The caller's folder keeps its own backslash; the page's part has them as separators.
    const std::string root = dir.str() + "/odd\\name/";
    write_file(root + "My Games/run me", "", kExec);

    os::CommandLine cl;
    boost::system::error_code ec;
    ASSERT_TRUE(
        os::parse_command_line(root + "My Games\\run me a\\b \"c\\\"d\"", cl, ec, root.size()))
        << ec;
    EXPECT_EQ(cl.program, root + "My Games/run me");
    EXPECT_EQ(cl.arguments, (std::vector<std::string>{"a\\b", "c\"d"}));
    EXPECT_FALSE(os::parse_command_line(root + "My Games\\run me", cl, ec));
    EXPECT_EQ(ec.value(), 2);
}

TEST(ParseCommandLine, MissingProgram) {
    TempDir dir("process");
    for (const std::string& line :
         {std::string(), dir.str(), dir.str() + "/none at all", "\"" + dir.str() + "/x\""}) {
        os::CommandLine cl;
        boost::system::error_code ec;
        EXPECT_FALSE(os::parse_command_line(line, cl, ec)) << line;
        EXPECT_EQ(ec.value(), 2) << line;
        EXPECT_EQ(ec.category(), boost::system::system_category());
    }
}

TEST(StartProcess, PassesArgumentsAndDirectory) {
    TempDir dir("process");
    const std::string program = dir.str() + "/bin dir/echo args";
    write_file(program, kEchoArgs, kExec);
    const std::string out = dir.str() + "/out.txt";
    ::setenv("OUT", out.c_str(), 1);

    pid_t pid = 0;
    boost::system::error_code ec;
    ASSERT_TRUE(os::start_command_line(program + " /x \"two words\"", pid, ec)) << ec;
    EXPECT_EQ(wait_exit_code(pid), 0);
    EXPECT_EQ(read_file(out), "/x\ntwo words\n");
    ::unsetenv("OUT");
}

TEST(StartProcess, Failures) {
    TempDir dir("process");
    write_file(dir.str() + "/plain", "text", kPlain);
    pid_t pid = 0;
    boost::system::error_code ec;
    EXPECT_FALSE(os::start_command_line(dir.str() + "/plain", pid, ec));
    EXPECT_EQ(ec.value(), 5);
    ec.clear();
    EXPECT_FALSE(os::start_process({dir.str() + "/missing"}, pid, ec));
    EXPECT_EQ(ec.value(), 2);
    ec.clear();
    EXPECT_FALSE(os::start_process({}, pid, ec));
    EXPECT_EQ(ec.value(), 2);
}

TEST(StartProcess, DescriptorsAreNotInherited) {
    const int fd = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GE(fd, 3);
    pid_t pid = 0;
    boost::system::error_code ec;
    const std::string probe = "test -e /proc/self/fd/" + std::to_string(fd);
    ASSERT_TRUE(os::start_process({"/bin/sh", "-c", probe}, pid, ec)) << ec;
    EXPECT_EQ(wait_exit_code(pid), 1);
    ::close(fd);
}

TEST(WatchProcessExit, OneNoticePerProcess) {
    std::mutex m;
    std::condition_variable cv;
    std::map<pid_t, std::vector<int>> notices;

    pid_t slow = 0, fast = 0;
    boost::system::error_code ec;
    ASSERT_TRUE(os::start_process({"/bin/sh", "-c", "sleep 0.3; exit 7"}, slow, ec)) << ec;
    ASSERT_TRUE(os::start_process({"/bin/sh", "-c", "exit 3"}, fast, ec)) << ec;
    for (pid_t pid : {slow, fast}) {
        os::watch_process_exit(pid, [&, pid](int status) {
            std::lock_guard lock(m);
            notices[pid].push_back(WEXITSTATUS(status));
            cv.notify_all();
        });
    }
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return notices.size() == 2; }));
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    lock.lock();
    EXPECT_EQ(notices[slow], std::vector<int>{7});
    EXPECT_EQ(notices[fast], std::vector<int>{3});
    // Reaped: no zombie left behind.
    EXPECT_EQ(::waitpid(slow, nullptr, WNOHANG), -1);
}

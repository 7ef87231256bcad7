#include "os/move_aside.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "os/paths.h"
#include "os/tests/fs_util_test_support.h"
#include "os/tests/permission_override.h"

// Each scenario runs in a fresh process started from a copy of this test
// binary inside a scratch folder, so it has its own "deleteme" folder next to
// its executable, its move counter starts at 0, and the copy it runs from is a
// real running executable.

namespace fs = std::filesystem;
using os_test::exists;

namespace {

const char kScenarioVar[] = "KELVOR_MOVE_ASIDE_SCENARIO";
const char kDirVar[] = "KELVOR_MOVE_ASIDE_DIR";

int g_failures = 0;

#define CHILD_CHECK(cond)                                                                 \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++g_failures;                                                                 \
        }                                                                                 \
    } while (0)

std::uint32_t boot_ms() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<std::uint32_t>(ts.tv_sec * 1000ull + ts.tv_nsec / 1000000);
}

struct Moved {
    std::string path;
    std::uint32_t tick;
    unsigned long pid;
    unsigned long counter;
};

// The moved files, ordered by counter; names that do not parse fail a check.
std::vector<Moved> moved_files() {
    std::vector<Moved> out;
    std::error_code ec;
    static const std::regex name(R"((\d+)-(\d+)-(\d+)\.~tmp)");
    for (auto& entry : fs::directory_iterator(os::deleteme_dir(), ec)) {
        std::smatch m;
        std::string file = entry.path().filename().string();
        CHILD_CHECK(std::regex_match(file, m, name));
        if (m.empty()) continue;
        out.push_back({entry.path().string(), static_cast<std::uint32_t>(std::stoul(m[1])),
                       std::stoul(m[2]), std::stoul(m[3])});
    }
    std::sort(out.begin(), out.end(),
              [](const Moved& a, const Moved& b) { return a.counter < b.counter; });
    return out;
}

// Root bypasses permission bits; a read-only file must refuse writing as it
// does for a user.
void drop_permission_override() { CHILD_CHECK(os_test::set_permission_override(false)); }

void scenario_held_executable(const std::string& dir) {
    std::uint32_t error = 0;
    // A missing file or folder: the first open's code, nothing moved, no folder.
    CHILD_CHECK(os::create_file_moving_aside(dir + "/missing", os::generic_write,
                                             os::file_share_read, os::open_existing, 0,
                                             error) == os::invalid_file);
    CHILD_CHECK(error == 2);
    CHILD_CHECK(os::create_file_moving_aside(dir + "/no/missing", os::generic_write, 0,
                                             os::open_existing, 0, error) == os::invalid_file);
    CHILD_CHECK(error == 3);
    CHILD_CHECK(!exists(os::deleteme_dir()));

    // Opening for reading never moves, even when it fails.
    std::string self = executable_path();
    int fd = os::create_file_moving_aside(self, os::generic_read, os::file_share_read,
                                          os::open_existing, 0, error);
    CHILD_CHECK(fd >= 0);
    ::close(fd);
    CHILD_CHECK(!exists(os::deleteme_dir()));

    // Our own running executable refuses writing (ETXTBSY): it is moved, a copy
    // takes its place with the same bytes and mode, and the open succeeds.
    std::string image = read_file(self);
    std::uint32_t before = boot_ms();
    fd = os::create_file_moving_aside(self, os::generic_write, os::file_share_read,
                                      os::open_existing, os::file_attribute_normal, error);
    std::uint32_t after = boot_ms();
    CHILD_CHECK(fd >= 0);
    auto moved = moved_files();
    CHILD_CHECK(moved.size() == 1);
    if (moved.size() != 1) return;
    CHILD_CHECK(moved[0].counter == 1);
    CHILD_CHECK(moved[0].pid == static_cast<unsigned long>(::getpid()));
    CHILD_CHECK(moved[0].tick - before <= after - before);
    CHILD_CHECK(read_file(moved[0].path) == image);
    CHILD_CHECK(read_file(self) == image);
    struct stat st {};
    CHILD_CHECK(::stat(self.c_str(), &st) == 0 && (st.st_mode & 07777) == 0755);

    // Writing changes the copy, not the running image.
    CHILD_CHECK(::pwrite(fd, "X", 1, 0) == 1);
    ::close(fd);
    CHILD_CHECK(read_file(self)[0] == 'X');
    CHILD_CHECK(read_file(moved[0].path)[0] == image[0]);

    // The copy is not held: opening it again moves nothing.
    fd = os::create_file_moving_aside(self, os::generic_write, 0, os::open_existing, 0, error);
    CHILD_CHECK(fd >= 0);
    ::close(fd);
    CHILD_CHECK(moved_files().size() == 1);
}

void scenario_read_only(const std::string& dir) {
    drop_permission_override();
    for (const char* name : {"a", "b"}) {
        write_file(dir + "/" + name, std::string("content of ") + name);
        ::chmod((dir + "/" + name).c_str(), 0444);
    }
    std::uint32_t error = 0;

    // Recreated: moved, nothing copied back, a new empty file.
    int fd = os::create_file_moving_aside(dir + "/a", os::generic_write, os::file_share_read,
                                          os::create_always, os::file_attribute_normal, error);
    CHILD_CHECK(fd >= 0);
    ::close(fd);
    auto moved = moved_files();
    CHILD_CHECK(moved.size() == 1 && moved[0].counter == 1);
    CHILD_CHECK(!moved.empty() && read_file(moved[0].path) == "content of a");
    CHILD_CHECK(read_file(dir + "/a").empty());

    // Opened as it is: moved and copied back read-only, so the second open is
    // refused as the first was.
    fd = os::create_file_moving_aside(dir + "/b", os::generic_write, os::file_share_read,
                                      os::open_existing, 0, error);
    CHILD_CHECK(fd == os::invalid_file);
    CHILD_CHECK(error == 5);
    moved = moved_files();
    CHILD_CHECK(moved.size() == 2 && moved[1].counter == 2);
    CHILD_CHECK(moved.size() == 2 && read_file(moved[1].path) == "content of b");
    CHILD_CHECK(read_file(dir + "/b") == "content of b");

    // A folder is never moved, and an unreadable file opened for reading stays.
    fs::create_directory(dir + "/folder");
    CHILD_CHECK(os::create_file_moving_aside(dir + "/folder", os::generic_write, 0,
                                             os::create_always, 0, error) == os::invalid_file);
    CHILD_CHECK(error == 5);
    CHILD_CHECK(os_test::is_dir(dir + "/folder"));
    write_file(dir + "/secret", "s");
    ::chmod((dir + "/secret").c_str(), 0);
    CHILD_CHECK(os::create_file_moving_aside(dir + "/secret", os::generic_read, 0,
                                             os::open_existing, 0, error) == os::invalid_file);
    CHILD_CHECK(error == 5);
    CHILD_CHECK(moved_files().size() == 2);

    // A NUL after the name of a file that refuses writing: refused, the file is not moved.
    for (std::uint32_t access : {os::generic_read, os::generic_write}) {
        CHILD_CHECK(os::create_file_moving_aside(dir + std::string("/b\0.txt", 7), access, 0,
                                                 os::create_always, 0, error) == os::invalid_file);
        CHILD_CHECK(error == 123);
    }
    CHILD_CHECK(moved_files().size() == 2);
    CHILD_CHECK(read_file(dir + "/b") == "content of b");

    // The next move takes the next counter value.
    write_file(dir + "/c", "c");
    std::string name = os::move_aside(dir + "/c");
    moved = moved_files();
    CHILD_CHECK(moved.size() == 3 && moved[2].counter == 3 && moved[2].path == name);
    CHILD_CHECK(!exists(dir + "/c"));
}

pid_t spawn(const std::string& program, const char* arg) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program.c_str(), program.c_str(), arg, static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    return pid;
}

// Starts `program` with one argument; the pid once the child runs its image.
pid_t start_program(const std::string& program, const char* arg) {
    pid_t pid = spawn(program, arg);
    std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (fs::read_symlink(exe, ec) == fs::path(program)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

int run_program(const std::string& program) {
    pid_t pid = spawn(program, nullptr);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void scenario_recreated(const std::string& dir) {
    // A running copy of a small program (ETXTBSY) and a read-only executable
    // (EACCES), both recreated with new content: "true" in place of "sleep".
    const std::string game = dir + "/game", tool = dir + "/tool";
    fs::copy_file("/bin/sleep", game);
    fs::copy_file("/bin/sleep", tool);
    ::chmod(game.c_str(), 0755);
    ::chmod(tool.c_str(), 0555);
    const std::string image = read_file("/bin/true");
    pid_t running = start_program(game, "60");
    drop_permission_override();

    for (const auto& [path, mode] : {std::pair{game, 0755}, std::pair{tool, 0555}}) {
        std::uint32_t error = 0;
        int fd = os::create_file_moving_aside(path, os::generic_write, os::file_share_read,
                                              os::create_always, os::file_attribute_normal, error);
        CHILD_CHECK(fd >= 0);
        CHILD_CHECK(::write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size()));
        ::close(fd);
        struct stat st {};
        CHILD_CHECK(::stat(path.c_str(), &st) == 0 && static_cast<int>(st.st_mode & 07777) == mode);
        CHILD_CHECK(read_file(path) == image);
        CHILD_CHECK(run_program(path) == 0);
    }
    auto moved = moved_files();
    CHILD_CHECK(moved.size() == 2);

    // The old process runs on, from its image in "deleteme".
    CHILD_CHECK(::waitpid(running, nullptr, WNOHANG) == 0);
    std::error_code ec;
    CHILD_CHECK(!moved.empty() &&
                fs::read_symlink("/proc/" + std::to_string(running) + "/exe", ec) == moved[0].path);
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
}

void scenario_threads(const std::string& dir) {
    constexpr int kThreads = 4, kEach = 25;
    for (int i = 0; i < kThreads * kEach; ++i)
        write_file(dir + "/f" + std::to_string(i), "x");
    std::vector<std::thread> threads;
    std::vector<std::vector<std::string>> names(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                names[t].push_back(os::move_aside(dir + "/f" + std::to_string(t * kEach + i)));
        });
    for (auto& th : threads)
        th.join();
    std::set<std::string> distinct;
    for (auto& list : names)
        distinct.insert(list.begin(), list.end());
    CHILD_CHECK(distinct.size() == kThreads * kEach);
    auto moved = moved_files();
    CHILD_CHECK(moved.size() == kThreads * kEach);
    for (std::size_t i = 0; i < moved.size(); ++i)
        CHILD_CHECK(moved[i].counter == i + 1);
}

// Runs a scenario when this process was started as a child, before gtest.
const bool g_is_child = [] {
    const char* scenario = std::getenv(kScenarioVar);
    const char* dir = std::getenv(kDirVar);
    if (!scenario || !dir) return false;
    std::string which = scenario;
    if (which == "held")
        scenario_held_executable(dir);
    else if (which == "read_only")
        scenario_read_only(dir);
    else if (which == "threads")
        scenario_threads(dir);
    else if (which == "recreated")
        scenario_recreated(dir);
    else
        ++g_failures;
    std::fflush(stderr);
    std::_Exit(g_failures == 0 ? 0 : 1);
}();

// Copies this binary into a scratch folder and runs `scenario` there.
void run_scenario(const std::string& scenario) {
    TempDir dir("moveaside-" + scenario);
    fs::create_directory(dir / "bin");
    std::string probe = dir / "bin/probe";
    fs::copy_file(executable_path(), probe);
    ::chmod(probe.c_str(), 0755);
    fs::create_directory(dir / "work");
    std::string work = dir / "work";

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv(kScenarioVar, scenario.c_str(), 1);
        ::setenv(kDirVar, work.c_str(), 1);
        ::execl(probe.c_str(), probe.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "scenario " << scenario << " failed; see its output above";
    // Moved files land next to the executable that moved them.
    EXPECT_TRUE(os_test::is_dir(dir / "bin/deleteme"));
}

}  // namespace

TEST(MoveAside, RunningExecutableIsMovedAndCopiedBack) { run_scenario("held"); }

TEST(MoveAside, ReadOnlyFileIsMovedAsideAndCountersFollowMoves) { run_scenario("read_only"); }

TEST(MoveAside, RecreatedFileKeepsTheMovedFilesPermissions) { run_scenario("recreated"); }

TEST(MoveAside, ConcurrentMovesGetDistinctNames) { run_scenario("threads"); }

TEST(MoveAside, DeletemeFolderIsNextToTheExecutable) {
    EXPECT_EQ(os::deleteme_dir(), executable_dir() + "/deleteme");
}

namespace {

std::string file_text(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    std::string text;
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f))
        text.append(buf, n);
    std::fclose(f);
    return text;
}

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// A library a running program has loaded can be opened for writing on Linux; whoever writes it
// through the move-aside open must get a file of its own, and the mapping keep its pages. A file
// nobody else holds is opened in place.
TEST(MoveAside, FileMappedElsewhereIsReplacedByACopyBeforeWriting) {
    struct Case {
        const char* name;
        std::uint32_t disposition;
        bool mapped;
        const char* content_after_open;
    };
    const Case cases[] = {
        {"open_existing, mapped", os::open_existing, true, "library image v1"},
        {"create_always, mapped", os::create_always, true, ""},
        {"truncate_existing, mapped", os::truncate_existing, true, ""},
        {"open_existing, free", os::open_existing, false, "library image v1"},
        {"create_always, free", os::create_always, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("inuse");
        const std::string path = dir / "libgame.so";
        write_file(path, "library image v1");
        ::chmod(path.c_str(), 0751);
        const ino_t before = inode_of(path);
        void* image = nullptr;
        if (c.mapped) {
            const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(in, 0);
            image = ::mmap(nullptr, 16, PROT_READ, MAP_SHARED, in, 0);
            ::close(in);  // the mapping alone holds the file, as a loaded library's does
            ASSERT_NE(image, MAP_FAILED);
        }
        std::uint32_t error = 0;
        const int fd = os::create_file_moving_aside(path, os::generic_read | os::generic_write,
                                                    os::file_share_read, c.disposition, 0, error);
        ASSERT_NE(fd, os::invalid_file) << error;
        EXPECT_EQ(file_text(path), c.content_after_open);
        EXPECT_EQ(::pwrite(fd, "NEW!", 4, 0), 4);
        ::close(fd);
        EXPECT_EQ(file_text(path).substr(0, 4), "NEW!");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0751u);
        EXPECT_EQ(inode_of(path) != before, c.mapped);
        if (c.mapped) {
            EXPECT_EQ(std::string(static_cast<const char*>(image), 16), "library image v1");
            ::munmap(image, 16);
        }
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"libgame.so"});
    }
}

// The game folder may lie on another file system than "deleteme" (a second disk): a running
// program there cannot be moved aside, and gets a copy renamed over it instead.
TEST(MoveAside, RunningProgramOnAnotherFileSystemThanDeletemeGetsACopy) {
    TempDir shm("moveaside-xdev", "/dev/shm");
    TempDir here("moveaside-xdev");
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(shm.str().c_str(), &a), 0);
    ASSERT_EQ(::stat(here.str().c_str(), &b), 0);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the build folder's file system";
    const std::string program = shm / "game";
    fs::copy_file("/bin/sleep", program);
    ::chmod(program.c_str(), 0755);
    const ino_t before = inode_of(program);
    const pid_t running = ::fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    // Running once its image is the program's (open for writing then fails with ETXTBSY).
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(running) + "/exe", ec).string() == program)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string saved = os::deleteme_dir();
    os::set_deleteme_dir(here.str() + "/deleteme");
    std::uint32_t error = 0;
    const int fd = os::create_file_moving_aside(program, os::generic_read | os::generic_write,
                                                os::file_share_read, os::open_existing, 0, error);
    os::set_deleteme_dir(saved);
    EXPECT_NE(fd, os::invalid_file) << error;
    if (fd != os::invalid_file) ::close(fd);
    EXPECT_NE(inode_of(program), before);
    EXPECT_EQ(file_text(program), file_text("/bin/sleep"));
    struct stat st {};
    EXPECT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(::kill(running, 0), 0) << "the running program ended";
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
}

// Taking the write lease that tells whether another process holds the file briefly gives this
// process a lease: an open by anyone in that moment breaks it and signals the holder, which must
// not end the launcher.
TEST(MoveAside, OpensByOthersDuringTheCheckAreHarmless) {
    TempDir dir("inuse-race");
    const std::string path = dir / "data.pak";
    write_file(path, "content");
    const pid_t opener = ::fork();
    ASSERT_GE(opener, 0);
    if (opener == 0) {
        for (;;) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    const pid_t checker = ::fork();
    ASSERT_GE(checker, 0);
    if (checker == 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
        while (std::chrono::steady_clock::now() < end) {
            std::uint32_t error = 0;
            const int fd =
                os::create_file_moving_aside(path, os::generic_read | os::generic_write,
                                             os::file_share_read, os::open_existing, 0, error);
            if (fd == os::invalid_file) std::_Exit(1);
            ::close(fd);
        }
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(checker, &status, 0), checker);
    ::kill(opener, SIGKILL);
    ::waitpid(opener, nullptr, 0);
    EXPECT_TRUE(WIFEXITED(status))
        << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_EQ(file_text(path), "content");
}

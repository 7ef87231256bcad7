#include "os/folder_copy.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A process id that no process has: a child's, once it has ended and been waited for.
pid_t ended_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) std::_Exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace

// What processes load later comes from the copy: replacing the installed files (a new file
// renamed over the old, as a package upgrade does) leaves it as it was; the copy goes when the
// process that made it exits.
TEST(FolderCopy, CopyKeepsTheStartFilesAndGoesAtExit) {
    TempDir dir("foldercopy");
    fs::create_directories(dir / "webext");
    fs::create_directories(dir / "run");
    write(dir / "webext/libext.so", "build 1");
    fs::permissions(dir / "webext/libext.so", fs::perms(0755));
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string copy =
            os::private_folder_copy(dir.str() + "/webext", "ext", dir.str() + "/run");
        std::string line = copy + "\n";
        if (::write(ready[1], line.data(), line.size()) < 0) std::_Exit(2);
        ::close(go[1]);
        char byte;
        if (::read(go[0], &byte, 1) < 0) std::_Exit(2);  // the parent has looked at it
        std::exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char buf[4096];
    const ssize_t n = ::read(ready[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    const fs::path copy = std::string(buf, static_cast<std::size_t>(n) - 1);
    EXPECT_EQ(copy.parent_path(), dir / "run");
    EXPECT_EQ(copy.filename().string().rfind("ext." + std::to_string(child) + ".", 0), 0u) << copy;
    EXPECT_EQ(names_in(copy), std::set<std::string>{"libext.so"});
    write(dir / "webext/libext.so.new", "build 2");
    fs::rename(dir / "webext/libext.so.new", dir / "webext/libext.so");
    EXPECT_EQ(read(copy / "libext.so"), "build 1");
    EXPECT_NE(fs::status(copy / "libext.so").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    ::close(ready[0]);
    ::close(go[1]);  // the child's read ends: it exits
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(copy));
}

// Copies of launchers that were killed go at the next start; a running one's, other names and
// a folder that cannot be copied are left alone.
TEST(FolderCopy, StaleCopiesGoAndAFailedCopyFallsBack) {
    TempDir dir("foldercopy");
    const fs::path run = dir / "run";
    fs::create_directories(run);
    const std::string dead = "ext." + std::to_string(ended_pid()) + ".aaaaaa";
    const std::string alive = "ext." + std::to_string(::getppid()) + ".bbbbbb";
    for (const std::string& name : {dead, alive, std::string("other.1.cccccc")}) {
        fs::create_directories(run / name);
        write(run / name / "libext.so", "old");
    }
    write(run / "ext.notapid.dddddd", "a file");
    EXPECT_EQ(os::remove_stale_folder_copies(run.string(), "ext"), 1);
    EXPECT_EQ(names_in(run),
              (std::set<std::string>{alive, "other.1.cccccc", "ext.notapid.dddddd"}));

    const std::string missing = dir.str() + "/no-such-folder";
    EXPECT_EQ(os::private_folder_copy(missing, "ext", run.string()), missing);
    EXPECT_EQ(names_in(run),
              (std::set<std::string>{alive, "other.1.cccccc", "ext.notapid.dddddd"}));
}

// A runtime folder mounted noexec (a hardened /tmp) could hold the copy but no process could load
// it: the original folder serves instead.
TEST(FolderCopy, NoCopyOnANoexecFileSystem) {
    TempDir dir("foldercopy");
    fs::create_directories(dir / "webext");
    fs::create_directories(dir / "run");
    write(dir / "webext/libext.so", "build 1");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A mount namespace of its own, where the runtime folder is a noexec tmpfs.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", (dir / "run").c_str(), "tmpfs", MS_NOEXEC, "size=1m") != 0) {
            std::_Exit(77);
        }
        const std::string source = dir.str() + "/webext";
        const bool fell_back =
            os::private_folder_copy(source, "ext", dir.str() + "/run") == source &&
            fs::is_empty(dir / "run");
        std::_Exit(fell_back ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace to be had";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

#include "os/leftovers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/tests/fs_util_test_support.h"

namespace fs = std::filesystem;

namespace {

// A move's name whose process id no process can have (beyond any pid_max).
std::string moved_name(int counter) {
    return "1000-4294967295-" + std::to_string(counter) + ".~tmp";
}

std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> out;
    for (auto& entry : fs::directory_iterator(folder))
        out.insert(entry.path().filename().string());
    return out;
}

// Children that hold a file, ended with the test.
class Holders {
public:
    ~Holders() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // A child that runs `program` (a copy of sleep) and is running it on return.
    void run(const std::string& program) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        pids_.push_back(pid);
        const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
        for (int i = 0; i < 500; ++i) {
            std::error_code ec;
            if (fs::read_symlink(exe, ec) == fs::path(program)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << program << " did not start";
    }

    // A child that keeps `path` open, or only mapped (its descriptor closed).
    void hold(const std::string& path, bool map_only) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            int fd = ::open(path.c_str(), O_RDONLY);
            if (map_only) {
                if (::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED)
                    std::_Exit(1);
                ::close(fd);
            }
            char c = fd >= 0 ? 'y' : 'n';
            (void)::write(ready[1], &c, 1);
            ::pause();
            std::_Exit(0);
        }
        ::close(ready[1]);
        pids_.push_back(pid);
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y') << path;
        ::close(ready[0]);
    }

private:
    std::vector<pid_t> pids_;
};

}  // namespace

TEST(Leftovers, OnlyFilesNoProcessHoldsAreRemoved) {
    TempDir dir("leftovers");
    const std::string folder = dir / "deleteme";
    fs::create_directory(folder);
    const std::string block(4096, 'x');

    Holders holders;
    // A running program moved aside, as a patch of a running game does.
    fs::copy_file("/bin/sleep", dir / "game");
    ::chmod((dir / "game").c_str(), 0755);
    holders.run(dir / "game");
    ASSERT_EQ(::rename((dir / "game").c_str(), (folder + "/" + moved_name(1)).c_str()), 0);
    // One held open, one mapped with no descriptor left.
    write_file(folder + "/" + moved_name(2), block);
    holders.hold(folder + "/" + moved_name(2), false);
    write_file(folder + "/" + moved_name(3), block);
    holders.hold(folder + "/" + moved_name(3), true);
    // Moved by a process that still runs (this one): it may be copying back from it.
    const std::string ours = "1000-" + std::to_string(::getpid()) + "-1.~tmp";
    write_file(folder + "/" + ours, block);
    // Not ours to remove: other names, names of another form ending the same way, a folder.
    write_file(folder + "/notes.txt", "n");
    write_file(folder + "/other.~tmp", block);
    write_file(folder + "/12-x-3.~tmp", block);
    write_file(folder + "/1-2-3-4.~tmp", block);
    fs::create_directory(folder + "/sub.~tmp");
    // Unheld: a moved file, one whose holder has ended.
    write_file(folder + "/" + moved_name(4), block);
    fs::copy_file("/bin/true", folder + "/" + moved_name(5));
    ::chmod((folder + "/" + moved_name(5)).c_str(), 0755);
    ASSERT_EQ(std::system((folder + "/" + moved_name(5)).c_str()), 0);

    // A "deleteme" that is a link to another folder is left alone.
    fs::create_directory_symlink(folder, dir / "link");
    EXPECT_EQ(os::remove_unheld_leftovers(dir / "link"), 0u);
    EXPECT_EQ(names_in(folder).size(), 11u);
    // Reached through a linked parent: holders name the folder by its real path.
    fs::create_directory_symlink(dir.path(), dir / "parent");
    EXPECT_EQ(os::remove_unheld_leftovers(dir / "parent" / "deleteme"), 2u);
    EXPECT_EQ(names_in(folder),
              (std::set<std::string>{moved_name(1), moved_name(2), moved_name(3), ours, "notes.txt",
                                     "other.~tmp", "12-x-3.~tmp", "1-2-3-4.~tmp", "sub.~tmp"}));
}

TEST(Leftovers, MissingOrEmptyFolder) {
    TempDir dir("leftovers-empty");
    EXPECT_EQ(os::remove_unheld_leftovers(dir / "none"), 0u);
    EXPECT_EQ(os::remove_unheld_leftovers(dir.path()), 0u);
}

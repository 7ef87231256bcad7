#include "os/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "os/file_io.h"

namespace os {

namespace {

constexpr std::string_view kSuffix = ".~tmp";

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool process_exists(std::string_view pid) {
    struct stat st;
    return ::stat(("/proc/" + std::string(pid)).c_str(), &st) == 0;
}

// The PID part of a move's name "TICK-PID-N.~tmp", or empty.
std::string_view mover_pid(std::string_view name) {
    name.remove_suffix(kSuffix.size());
    const std::size_t first = name.find('-');
    const std::size_t second = name.find('-', first == std::string_view::npos ? first : first + 1);
    if (second == std::string_view::npos || name.find('-', second + 1) != std::string_view::npos)
        return {};
    const std::string_view tick = name.substr(0, first),
                           pid = name.substr(first + 1, second - first - 1),
                           counter = name.substr(second + 1);
    if (!all_digits(tick) || !all_digits(pid) || !all_digits(counter)) return {};
    return pid;
}

// Candidates still unheld; the scan takes out what it finds held.
class Candidates {
public:
    void add(std::string path, ino_t inode) {
        if (inodes_.emplace(path, inode).second) by_inode_.insert(inode);
    }
    bool empty() const { return inodes_.empty(); }
    void hold_path(const std::string& path) {
        auto it = inodes_.find(path);
        if (it == inodes_.end()) return;
        by_inode_.erase(by_inode_.find(it->second));
        inodes_.erase(it);
    }
    // A mapping names its file by device and inode, but the device number there need not be
    // the one stat gives (overlay and some other file systems): the inode alone decides, which
    // can only keep too much.
    void hold_inode(ino_t inode) {
        if (!by_inode_.count(inode)) return;
        std::erase_if(inodes_, [inode](const auto& entry) { return entry.second == inode; });
        by_inode_.erase(inode);
    }
    const std::map<std::string, ino_t>& paths() const { return inodes_; }

private:
    std::map<std::string, ino_t> inodes_;
    std::multiset<ino_t> by_inode_;
};

// The target of a /proc link. Only the link is read, never the file behind it, so a
// descriptor on a hung network or FUSE file system cannot stop the scan.
bool read_link(int dir, const char* name, std::string& target) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlinkat(dir, name, buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof buf) return false;
    target.assign(buf, static_cast<std::size_t>(n));
    return true;
}

void scan_descriptors(int proc_dir, Candidates& candidates, std::string& target) {
    int fd = ::openat(proc_dir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    Dir dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;
        if (read_link(fd, entry->d_name, target)) candidates.hold_path(target);
        if (candidates.empty()) return;
    }
}

// Lines of /proc/PID/maps: "start-end perms offset major:minor inode   path".
void scan_mappings(int proc_dir, Candidates& candidates, std::string& buffer) {
    // A failed read leaves what was read so far; those lines still count.
    read_file_at(proc_dir, "maps", buffer);
    std::string_view text(buffer);
    while (!text.empty() && !candidates.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        for (int field = 0; field < 4; ++field) {
            const std::size_t space = line.find(' ');
            line = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
        }
        std::uint64_t inode = 0;
        const auto parsed = std::from_chars(line.data(), line.data() + line.size(), inode);
        if (parsed.ec == std::errc() && inode != 0)
            candidates.hold_inode(static_cast<ino_t>(inode));
    }
}

void scan_processes(Candidates& candidates) {
    Dir proc(::opendir("/proc"));
    if (!proc) return;
    std::string buffer, target;
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!all_digits(entry->d_name)) continue;
        int dir = ::openat(dirfd(proc.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) continue;  // ended meanwhile
        if (read_link(dir, "exe", target)) candidates.hold_path(target);
        if (!candidates.empty()) scan_descriptors(dir, candidates, target);
        if (!candidates.empty()) scan_mappings(dir, candidates, buffer);
        ::close(dir);
        if (candidates.empty()) return;
    }
}

}  // namespace

std::size_t remove_unheld_leftovers(const std::string& folder) {
    // A "deleteme" that is a link (or no folder at all) is not ours to empty.
    struct stat folder_st;
    if (::lstat(folder.c_str(), &folder_st) != 0 || !S_ISDIR(folder_st.st_mode)) return 0;
    // Links in /proc name files by their path with every symbolic link resolved; above
    // "deleteme" there may be some.
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real) return 0;
    const std::string real_folder = real;
    std::free(real);
    Candidates candidates;
    {
        Dir dir(::opendir(real_folder.c_str()));
        if (!dir) return 0;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name(entry->d_name);
            if (name.size() < kSuffix.size() ||
                name.substr(name.size() - kSuffix.size()) != kSuffix)
                continue;
            // Only names of the launcher's own moves go.
            const std::string_view pid = mover_pid(name);
            if (pid.empty() || process_exists(pid)) continue;
            std::string path = real_folder + "/" + std::string(name);
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            candidates.add(std::move(path), st.st_ino);
        }
    }
    if (candidates.empty()) return 0;
    scan_processes(candidates);
    std::size_t removed = 0;
    for (const auto& [path, inode] : candidates.paths()) {
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace os

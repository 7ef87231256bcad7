#include "os/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

namespace os {

namespace {

constexpr std::string_view kSuffix = ".~tmp";

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

using FileId = std::pair<dev_t, ino_t>;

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
  if (second == std::string_view::npos || name.find('-', second + 1) != std::string_view::npos) return {};
  const std::string_view tick = name.substr(0, first), pid = name.substr(first + 1, second - first - 1),
                         counter = name.substr(second + 1);
  if (!all_digits(tick) || !all_digits(pid) || !all_digits(counter)) return {};
  return pid;
}

// Candidates still unheld, by file identity; the scan takes out what it finds held.
class Candidates {
 public:
  void add(const FileId& id, std::string path) {
    if (paths_.emplace(id, std::move(path)).second) inodes_.insert(id.second);
  }
  bool empty() const { return paths_.empty(); }
  void hold(const FileId& id) {
    if (paths_.erase(id)) inodes_.erase(inodes_.find(id.second));
  }
  // A mapping names its file by device and inode, but the device number there need not be
  // the one stat gives (overlay and some other file systems): the inode alone decides, which
  // can only keep too much.
  void hold_inode(ino_t inode) {
    if (!inodes_.count(inode)) return;
    for (auto it = paths_.begin(); it != paths_.end();) {
      it = it->first.second == inode ? paths_.erase(it) : std::next(it);
    }
    inodes_.erase(inode);
  }
  const std::map<FileId, std::string>& paths() const { return paths_; }

 private:
  std::map<FileId, std::string> paths_;
  std::multiset<ino_t> inodes_;
};

void scan_descriptors(int proc_dir, Candidates& candidates) {
  int fd = ::openat(proc_dir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  Dir dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    struct stat st;
    if (::fstatat(fd, entry->d_name, &st, 0) == 0) candidates.hold({st.st_dev, st.st_ino});
    if (candidates.empty()) return;
  }
}

// Lines of /proc/PID/maps: "start-end perms offset major:minor inode   path".
void scan_mappings(int proc_dir, Candidates& candidates, std::string& buffer) {
  int fd = ::openat(proc_dir, "maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  buffer.clear();
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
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
    if (parsed.ec == std::errc() && inode != 0) candidates.hold_inode(static_cast<ino_t>(inode));
  }
}

void scan_processes(Candidates& candidates) {
  Dir proc(::opendir("/proc"));
  if (!proc) return;
  std::string buffer;
  while (const dirent* entry = ::readdir(proc.get())) {
    if (!all_digits(entry->d_name)) continue;
    int dir = ::openat(dirfd(proc.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) continue;  // ended meanwhile
    struct stat st;
    if (::fstatat(dir, "exe", &st, 0) == 0) candidates.hold({st.st_dev, st.st_ino});
    if (!candidates.empty()) scan_descriptors(dir, candidates);
    if (!candidates.empty()) scan_mappings(dir, candidates, buffer);
    ::close(dir);
    if (candidates.empty()) return;
  }
}

}  // namespace

std::size_t remove_unheld_leftovers(const std::string& folder) {
  Candidates candidates;
  {
    Dir dir(::opendir(folder.c_str()));
    if (!dir) return 0;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name(entry->d_name);
      if (name.size() < kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) continue;
      const std::string_view pid = mover_pid(name);
      if (!pid.empty() && process_exists(pid)) continue;
      std::string path = folder + "/" + std::string(name);
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      candidates.add({st.st_dev, st.st_ino}, std::move(path));
    }
  }
  if (candidates.empty()) return 0;
  scan_processes(candidates);
  std::size_t removed = 0;
  for (const auto& [id, path] : candidates.paths()) {
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace os

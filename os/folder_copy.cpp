#include "os/folder_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "os/file_io.h"

namespace os {

namespace {

// Empties the folder `path` of its files and removes it; sub-folders are never made here.
void remove_copy(const std::string& path) {
    if (DIR* dir = ::opendir(path.c_str())) {
        const int fd = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') ::unlinkat(fd, entry->d_name, 0);
        }
        ::closedir(dir);
    }
    ::rmdir(path.c_str());
}

// The copies this process made, removed at its exit.
std::mutex g_copies_lock;
std::vector<std::string>* g_copies = nullptr;

void remove_copies_at_exit() {
    std::lock_guard<std::mutex> hold(g_copies_lock);
    for (const std::string& path : *g_copies)
        remove_copy(path);
    g_copies->clear();
}

void remove_at_exit(const std::string& path) {
    std::lock_guard<std::mutex> hold(g_copies_lock);
    if (!g_copies) {
        g_copies = new std::vector<std::string>;
        std::atexit(remove_copies_at_exit);
    }
    g_copies->push_back(path);
}

bool copy_file_into(int from_dir, const char* name, int to_dir) {
    const int in = ::openat(from_dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return false;
    struct stat st {};
    bool ok = ::fstat(in, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        ::close(in);
        return true;  // not a library: the engine loads regular files only
    }
    const int out = ok ? ::openat(to_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700) : -1;
    ok = out >= 0 && copy_contents(in, out);
    if (out >= 0) ok = ::close(out) == 0 && ok;
    ::close(in);
    return ok;
}

std::string copies_base() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::getuid()) {
        return runtime;
    }
    const char* tmp = std::getenv("TMPDIR");
    return tmp && tmp[0] == '/' ? tmp : "/tmp";
}

}  // namespace

int remove_stale_folder_copies(const std::string& base, const std::string& prefix) {
    DIR* dir = ::opendir(base.c_str());
    if (!dir) return 0;
    const int fd = ::dirfd(dir);
    const std::string start = prefix + ".";
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with(start)) continue;
        const std::string_view rest = name.substr(start.size());
        int pid = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
        if (error != std::errc() || pid <= 0 || end == rest.data() + rest.size() || *end != '.')
            continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::getuid()) {
            continue;
        }
        if (::kill(pid, 0) == 0 || errno == EPERM) continue;  // that launcher still runs
        stale.push_back(base + "/" + entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& path : stale)
        remove_copy(path);
    return static_cast<int>(stale.size());
}

std::string private_folder_copy(const std::string& folder, const std::string& prefix,
                                const std::string& base_dir) {
    const std::string base = base_dir.empty() ? copies_base() : base_dir;
    remove_stale_folder_copies(base, prefix);
    std::string path = base + "/" + prefix + "." + std::to_string(::getpid()) + ".XXXXXX";
    if (!::mkdtemp(path.data())) return folder;
    // Nothing could load a library from a file system mounted noexec (a hardened /tmp).
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0 || (fs.f_flag & ST_NOEXEC) != 0) {
        ::rmdir(path.c_str());
        return folder;
    }
    DIR* from = ::opendir(folder.c_str());
    const int to = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = from != nullptr && to >= 0;
    while (ok) {
        const dirent* entry = ::readdir(from);
        if (!entry) break;
        if (entry->d_name[0] != '.') ok = copy_file_into(::dirfd(from), entry->d_name, to);
    }
    if (from) ::closedir(from);
    if (to >= 0) ::close(to);
    if (!ok) {
        remove_copy(path);
        return folder;
    }
    remove_at_exit(path);
    return path;
}

}  // namespace os

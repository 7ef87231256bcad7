#include "os/move_aside.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "os/clock.h"
#include "os/file_io.h"
#include "os/file_replacement.h"
#include "os/fs_util.h"
#include "os/paths.h"
#include "os/text.h"
#include "os/win_error.h"

namespace os {

namespace {

std::atomic<std::uint32_t> g_move_aside_counter{0};

// Copies `from` over `to` with its permission bits, so a moved executable's
// copy stays executable and a read-only file's copy stays read-only. A failed
// copy leaves no file at `to`.
void copy_file_back(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        ::close(in);
        return;
    }
    mode_t mode = st.st_mode & 07777;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (out < 0) {
        ::close(in);
        return;
    }
    bool ok = copy_contents(in, out) && ::fchmod(out, mode) == 0;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok) ::unlink(to.c_str());
}

// True when another open file or a mapping holds the file open as `fd` (open for writing): the
// system grants a write lease only to a file's sole holder. Where no lease can be had for another
// reason (another user's file, a file system without leases) nothing is known, and it is false.
bool held_elsewhere(int fd) {
    // While the lease is held, an open by anyone breaks it and signals this process, by default
    // with SIGIO, which would end it; SIGURG is ignored unless handled, and nothing here does.
    ::fcntl(fd, F_SETSIG, SIGURG);
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno == EAGAIN;
}

}  // namespace

namespace {
std::string& deleteme_dir_value() {
    static std::string dir = ::executable_dir() + "/deleteme";
    return dir;
}
}  // namespace

const std::string& deleteme_dir() { return deleteme_dir_value(); }

void set_deleteme_dir(const std::string& dir) { deleteme_dir_value() = dir; }

int open_file(const std::string& path, std::uint32_t access, std::uint32_t disposition,
              std::uint32_t& error) {
    if (has_nul(path)) {
        error = win::invalid_name;
        return invalid_file;
    }
    int flags = O_CLOEXEC;
    bool writing = (access & generic_write) != 0;
    if (writing)
        flags |= (access & generic_read) ? O_RDWR : O_WRONLY;
    else
        flags |= O_RDONLY;
    switch (disposition) {
        case create_new: flags |= O_CREAT | O_EXCL; break;
        case create_always: flags |= O_CREAT | O_TRUNC; break;
        case open_existing: break;
        case open_always: flags |= O_CREAT; break;
        case truncate_existing:
            if (!writing) {
                error = win::invalid_parameter;
                return invalid_file;
            }
            flags |= O_TRUNC;
            break;
        default: error = win::invalid_parameter; return invalid_file;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int err = errno;
        error = (err == EEXIST && disposition == create_new) ? win::file_exists
                                                             : win_error_from_errno_at(err, path);
        return invalid_file;
    }
    // Linux opens a folder for reading; Windows refuses any folder as a file.
    struct stat st {};
    if (!writing && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        error = win::access_denied;
        return invalid_file;
    }
    return fd;
}

std::string move_aside(const std::string& path) {
    const std::string& dir = deleteme_dir();
    ::mkdir(dir.c_str(), 0777);  // an existing folder is fine
    std::uint32_t counter = g_move_aside_counter.fetch_add(1) + 1;
    std::string to = dir + "/" + std::to_string(tick_count()) + "-" +
                     std::to_string(static_cast<std::uint32_t>(::getpid())) + "-" +
                     std::to_string(counter) + ".~tmp";
    ::rename(path.c_str(), to.c_str());
    return to;
}

std::wstring move_aside(const std::wstring& path) {
    return utf8_to_utf16(move_aside(utf16_to_utf8(path)));
}

int create_file_moving_aside(const std::string& path, std::uint32_t access, std::uint32_t share,
                             std::uint32_t disposition, std::uint32_t flags, std::uint32_t& error) {
    (void)share;
    (void)flags;
    const bool writing = (access & generic_write) != 0;
    // A truncating open truncates only once the file is known to be nobody else's: cutting a
    // file another process has mapped kills that process at its next read of the lost pages.
    const bool truncating =
        writing && (disposition == create_always || disposition == truncate_existing);
    const std::uint32_t first = !truncating                    ? disposition
                                : disposition == create_always ? open_always
                                                               : open_existing;
    int fd = open_file(path, access, first, error);
    if (fd != invalid_file && writing && held_elsewhere(fd)) {
        ::close(fd);
        // Another process keeps the old file; this open gets a copy in its place.
        if (replace_with_copy(path)) return open_file(path, access, disposition, error);
        fd = open_file(path, access, first, error);
    }
    struct stat opened {};
    // As O_TRUNC does, only a regular file is cut (a device or a FIFO takes no truncation).
    if (fd != invalid_file && truncating && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        ::ftruncate(fd, 0) != 0) {
        error = win_error_from_errno_at(errno, path);
        ::close(fd);
        return invalid_file;
    }
    if (fd != invalid_file || !writing || error == win::invalid_name) return fd;

    std::uint32_t first_error = error;
    struct stat st {};
    // Only files are moved: a folder at the path stays where it is.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        error = first_error;
        return invalid_file;
    }
    std::string moved = move_aside(path);
    struct stat still {};
    if (::lstat(path.c_str(), &still) == 0 && still.st_ino == st.st_ino &&
        still.st_dev == st.st_dev) {
        // Not moved ("deleteme" lies on another file system than the game): a copy renamed over
        // the file takes its place instead, which the running program does not hold.
        if (replace_with_copy(path)) return open_file(path, access, disposition, error);
        error = first_error;
        return invalid_file;
    }
    if (disposition != create_always) copy_file_back(moved, path);
    fd = open_file(path, access, disposition, error);
    // A file made anew in the moved one's place takes its permission bits: a
    // patched running program stays executable. The open descriptor keeps its
    // write access even when those bits are read-only.
    struct stat moved_st {};
    if (fd != invalid_file && ::stat(moved.c_str(), &moved_st) == 0)
        ::fchmod(fd, moved_st.st_mode & 07777);
    return fd;
}

int create_file_moving_aside(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                             std::uint32_t disposition, std::uint32_t flags, std::uint32_t& error) {
    return create_file_moving_aside(utf16_to_utf8(path), access, share, disposition, flags, error);
}

}  // namespace os

#include "os/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "os/file_io.h"
#include "os/fs_util.h"
#include "os/text.h"
#include "os/win_error.h"

namespace os {

namespace {

std::atomic<std::uint32_t> g_replacement_counter{0};

// Long enough for any name the folder takes, short enough that the hidden
// name built from it still fits in a name's 255 bytes.
constexpr std::size_t hidden_base_max = 200;
constexpr int name_attempts = 100;

std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// ".NAME.PID-N.~new" in the target's folder.
std::string hidden_name(const std::string& path) {
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.size() > hidden_base_max) base.resize(hidden_base_max);
    return folder + "." + base + "." + std::to_string(static_cast<std::uint32_t>(::getpid())) +
           "-" + std::to_string(g_replacement_counter.fetch_add(1) + 1) + ".~new";
}

boost::system::error_code error_at(int err, const std::string& path) {
    return win_error_code(win_error_from_errno_at(err, path));
}

}  // namespace

FileReplacement::~FileReplacement() { discard(); }

void FileReplacement::discard() {
    file_.close();
    if (kind_ == Kind::named || (kind_ == Kind::unnamed && !temp_.empty())) ::unlink(temp_.c_str());
    temp_.clear();
    kind_ = Kind::none;
}

bool FileReplacement::begin(const std::wstring& path, std::uint32_t new_file_mode,
                            boost::system::error_code& ec) {
    return begin(utf16_to_utf8(path), new_file_mode, ec);
}

bool FileReplacement::begin(const std::string& path, std::uint32_t new_file_mode,
                            boost::system::error_code& ec) {
    discard();
    path_ = path;
    const mode_t mode = new_file_mode & 0777;
    struct stat st {};
    bool replaceable = !has_nul(path) && !path.empty() && path.back() != '/';
    target_missing_ = false;
    if (replaceable && ::lstat(path.c_str(), &st) == 0)
        replaceable = S_ISREG(st.st_mode);
    else if (replaceable)
        replaceable = target_missing_ = errno == ENOENT;
    if (replaceable) {
        int fd;
        do {
            fd = ::open(folder_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            file_.attach(fd);
            kind_ = Kind::unnamed;
            return true;
        }
        // Only a file system without unnamed files gets a named one.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            for (int attempt = 0; attempt < name_attempts; ++attempt) {
                temp_ = hidden_name(path);
                fd = ::open(temp_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
                if (fd >= 0 || errno != EEXIST) break;
            }
            if (fd >= 0) {
                file_.attach(fd);
                kind_ = Kind::named;
                return true;
            }
            temp_.clear();
        }
    }
    // What a rename cannot do is done in place, with the errors that gives.
    if (!file_.create(path, ec)) return false;
    kind_ = Kind::in_place;
    return true;
}

bool FileReplacement::commit(boost::system::error_code& ec) {
    if (kind_ == Kind::in_place) {
        kind_ = Kind::none;
        if (file_.close() == 1) return true;
        ec = error_at(errno, path_);
        return false;
    }
    if (kind_ == Kind::none || !file_.is_open()) {
        ec = win_error_code(win::invalid_handle);
        return false;
    }
    char fd_path[32];
    std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", file_.get());
    // A target that did not exist gets the complete file linked straight under
    // its name; the link fails rather than replace a target made meanwhile,
    // which is then replaced as any other.
    if (kind_ == Kind::unnamed && target_missing_ &&
        ::linkat(AT_FDCWD, fd_path, AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        if (file_.close() == 1) {
            kind_ = Kind::none;
            return true;
        }
        ec = error_at(errno, path_);
        ::unlink(path_.c_str());
        discard();
        return false;
    }
    // The replaced file's permission bits carry over (a program stays
    // executable, a read-only file read-only).
    struct stat old {};
    if (::lstat(path_.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(file_.get(), old.st_mode & 07777) != 0) {
        ec = error_at(errno, path_);
        discard();
        return false;
    }
    if (kind_ == Kind::unnamed) {
        int rc = -1;
        for (int attempt = 0; attempt < name_attempts; ++attempt) {
            temp_ = hidden_name(path_);
            rc = ::linkat(AT_FDCWD, fd_path, AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW);
            if (rc == 0 || errno != EEXIST) break;
        }
        if (rc != 0) {
            ec = error_at(errno, path_);
            temp_.clear();
            discard();
            return false;
        }
    }
    if (file_.close() != 1 || ::rename(temp_.c_str(), path_.c_str()) != 0) {
        ec = error_at(errno, path_);
        discard();
        return false;
    }
    temp_.clear();
    kind_ = Kind::none;
    return true;
}

bool replace_with_copy(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    std::string temp;
    int out = -1;
    for (int attempt = 0; attempt < name_attempts && out < 0; ++attempt) {
        temp = hidden_name(path);
        out = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST) break;
    }
    bool ok = out >= 0 && copy_contents(in, out) && ::fchmod(out, st.st_mode & 07777) == 0;
    if (out >= 0) ok = ::close(out) == 0 && ok;
    ::close(in);
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok && out >= 0) ::unlink(temp.c_str());
    return ok;
}

}  // namespace os

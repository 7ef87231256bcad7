#include "os/file_handle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/file_io.h"
#include "os/text.h"
#include "os/win_error.h"

namespace os {

namespace {

void set_errno(boost::system::error_code& ec, int err) {
    ec = win_error_code(win_error_from_errno(err));
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = invalid_file;
    }
    return *this;
}

bool FileHandle::open(const std::string& path, std::uint32_t access, std::uint32_t share,
                      std::uint32_t disposition, std::uint32_t flags,
                      boost::system::error_code& ec) {
    close();  // a handle reused for another file must not leak the first
    std::uint32_t error = 0;
    fd_ = create_file_moving_aside(path, access, share, disposition, flags, error);
    if (fd_ != invalid_file) return true;
    ec = win_error_code(error);
    return false;
}

bool FileHandle::open(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                      std::uint32_t disposition, std::uint32_t flags,
                      boost::system::error_code& ec) {
    return open(utf16_to_utf8(path), access, share, disposition, flags, ec);
}

bool FileHandle::open_read(const std::string& path, boost::system::error_code& ec) {
    return open(path, generic_read, file_share_read, open_existing, 0, ec);
}

bool FileHandle::open_read(const std::wstring& path, boost::system::error_code& ec) {
    return open_read(utf16_to_utf8(path), ec);
}

bool FileHandle::create(const std::string& path, boost::system::error_code& ec) {
    return open(path, generic_write, file_share_read, create_always, file_attribute_normal, ec);
}

bool FileHandle::create(const std::wstring& path, boost::system::error_code& ec) {
    return create(utf16_to_utf8(path), ec);
}

std::uint32_t FileHandle::read_some(void* buffer, std::uint32_t size,
                                    boost::system::error_code& ec) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return static_cast<std::uint32_t>(n);
        if (errno == EINTR) continue;
        set_errno(ec, errno);
        return 0;
    }
}

bool FileHandle::read_all(void* buffer, std::uint32_t size, boost::system::error_code& ec) {
    auto* at = static_cast<char*>(buffer);
    while (size > 0) {
        boost::system::error_code step;
        const std::uint32_t n = read_some(at, size, step);
        if (step) {
            ec = step;
            return false;
        }
        if (n == 0) return false;
        at += n;
        size -= n;
    }
    return true;
}

bool FileHandle::write_all(const void* data, std::size_t size, boost::system::error_code& ec) {
    if (write_fully(fd_, data, size)) return true;
    if (errno != 0) set_errno(ec, errno);
    return false;
}

bool FileHandle::write_string(const std::string& bytes, boost::system::error_code& ec) {
    return write_all(bytes.data(), bytes.size(), ec);
}

bool FileHandle::read_string(std::uint32_t n, std::string& bytes, boost::system::error_code& ec) {
    ec = win_error_code(win::success);
    bytes.clear();
    if (n == 0) return true;
    // A length from a damaged header must not allocate more than the file holds.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        off_t pos = ::lseek(fd_, 0, SEEK_CUR);
        if (pos >= 0 && (pos > st.st_size || static_cast<std::uint64_t>(st.st_size - pos) < n))
            return false;
    }
    bytes.resize(n);
    if (read_all(bytes.data(), n, ec)) return true;
    return false;
}

bool FileHandle::seek(std::int64_t offset, boost::system::error_code& ec) {
    if (offset < 0) {
        ec = win_error_code(win::negative_seek);
        return false;
    }
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        set_errno(ec, errno);
        return false;
    }
    return true;
}

std::uint64_t FileHandle::size() const {
    struct stat st {};
    if (fd_ == invalid_file || ::fstat(fd_, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

int FileHandle::close() {
    if (fd_ == invalid_file) return -1;
    int rc = ::close(fd_);
    fd_ = invalid_file;
    // EINTR still released the descriptor on Linux.
    return rc == 0 || errno == EINTR ? 1 : 0;
}

}  // namespace os

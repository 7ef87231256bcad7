// Owner of one open file, with transfers that report errors instead of
// throwing.
//
// Every open goes through create_file_moving_aside(), so a file that cannot be
// opened for writing is moved aside and opened again. Operations write a
// Windows error code (system category) into `ec` only when a system call
// fails; on success, and on the short transfers described below, `ec` is left
// as it was, so callers clear it first. Transfers use the file's own position
// and go straight to the system with the caller's buffer. Not thread-safe: one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/system/error_code.hpp>

#include "os/move_aside.h"

namespace os {

class FileHandle {
public:
    FileHandle() = default;
    ~FileHandle() { close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = invalid_file; }
    FileHandle& operator=(FileHandle&& other) noexcept;

    // Opens into this (empty) handle; false with `ec` set when the open fails.
    // Paths are UTF-8 (std::string) or UTF-16 (std::wstring).
    bool open(const std::string& path, std::uint32_t access, std::uint32_t share,
              std::uint32_t disposition, std::uint32_t flags, boost::system::error_code& ec);
    bool open(const std::wstring& path, std::uint32_t access, std::uint32_t share,
              std::uint32_t disposition, std::uint32_t flags, boost::system::error_code& ec);
    // Read access, read sharing, the file must exist. Never moves a file.
    bool open_read(const std::string& path, boost::system::error_code& ec);
    bool open_read(const std::wstring& path, boost::system::error_code& ec);
    // Write access, read sharing, created or truncated at once. Missing folders
    // are not created.
    bool create(const std::string& path, boost::system::error_code& ec);
    bool create(const std::wstring& path, boost::system::error_code& ec);

    // Exactly `size` bytes. False with `ec` untouched when the file ends first
    // (read) or a write makes no progress; false with `ec` set when the system
    // refuses. Size 0 succeeds without a system call.
    bool read_all(void* buffer, std::uint32_t size, boost::system::error_code& ec);
    bool write_all(const void* data, std::size_t size, boost::system::error_code& ec);
    // One system call; the count moved (0 at end of file), or 0 with `ec` set.
    std::uint32_t read_some(void* buffer, std::uint32_t size, boost::system::error_code& ec);
    // write_all of the whole string.
    bool write_string(const std::string& bytes, boost::system::error_code& ec);
    // Replaces `bytes` with exactly `n` bytes read from the current position.
    // Sets `ec` to 0 first; false with `ec` 0 when the file ends first, which is
    // found out before anything is allocated.
    bool read_string(std::uint32_t n, std::string& bytes, boost::system::error_code& ec);

    // Moves the position to `offset` from the file's start; a negative offset
    // fails with 131, as on Windows.
    bool seek(std::int64_t offset, boost::system::error_code& ec);

    // The file's size, or 0 when it cannot be asked.
    std::uint64_t size() const;

    // The descriptor, or invalid_file (-1) when none is held. Test with
    // is_open(): 0 is a valid descriptor.
    int get() const { return fd_; }
    bool is_open() const { return fd_ != invalid_file; }

    // Takes over `fd`, an open descriptor, closing what was held before.
    void attach(int fd) {
        close();
        fd_ = fd;
    }

    // -1 when nothing is held; otherwise closes, forgets the descriptor (even
    // when closing failed) and returns 1 for success, 0 for failure.
    int close();

private:
    int fd_ = invalid_file;
};

}  // namespace os

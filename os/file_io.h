// Whole-file reads and whole-buffer writes on plain descriptors, for files the launcher owns or
// only reads (settings, resume data, /proc). Page-facing files go through FileHandle instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace os {

// Reads `name` (relative to the folder open as `dir_fd`, or AT_FDCWD) to its end into `out`,
// which is cleared first and keeps its capacity. Reads to the end rather than to the size the
// file reports, as /proc files report none. False when the file cannot be opened, is not a
// regular file (a FIFO would block) or a read fails; `out` then holds what was read.
bool read_file_at(int dir_fd, const char* name, std::string& out);
// The whole file at `path`, or nothing on any of the failures above.
std::optional<std::string> read_file(const std::string& path);

// Writes all `size` bytes, retrying after EINTR and short writes. False when a write fails
// (errno says why) or makes no progress (errno 0).
bool write_fully(int fd, const void* data, std::size_t size);

// Copies what is left of `in` from its offset to `out` at its offset, in the kernel where the
// file systems allow it. False when a read or a write fails.
bool copy_contents(int in, int out);

}  // namespace os

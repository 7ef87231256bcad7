// Opening files for writing even while another program uses them.
//
// Every file the launcher opens goes through create_file_moving_aside(), except
// the new content of a patched or downloaded file, which replaces its target by
// a rename (os/file_replacement.h) and falls back to this open only where a
// rename cannot replace the target. When
// an open that asks for write access fails and something other than a folder
// is at the path (a running executable gives ETXTBSY, a read-only file EACCES),
// the file is moved into the "deleteme" folder next to the executable, a copy
// is put back in its place (unless the open recreates the file anyway), and
// the open is tried once more.
//
// An open for writing that succeeds on a file another process holds open or
// mapped (a library the game has loaded: Linux lets it be written, and the
// game would run the changed pages) gets a copy of the file renamed over it
// instead, so the other process keeps the old file as it was. A truncating
// open truncates only after that.
//
// Moved files are named "TICK-PID-COUNTER.~tmp": milliseconds since boot
// (32 bits, wrapping), the process id, and a per-process counter that starts
// at 1. A program may still run from one: the launcher removes them at its
// start only once nothing holds them (os/leftovers.h). Moves do not cross file
// systems: a file on another file system than "deleteme" gets a copy renamed
// over it instead, as a file held elsewhere does.
#pragma once

#include <cstdint>
#include <string>

namespace os {

// Open parameters, with the values the Windows open takes.
inline constexpr std::uint32_t generic_read = 0x80000000u;
inline constexpr std::uint32_t generic_write = 0x40000000u;

// Share modes. Linux has no mandatory share modes: they are accepted and
// ignored.
inline constexpr std::uint32_t file_share_read = 1;
inline constexpr std::uint32_t file_share_write = 2;
inline constexpr std::uint32_t file_share_delete = 4;

// Creation dispositions.
inline constexpr std::uint32_t create_new = 1;         // fails with 80 when the file exists
inline constexpr std::uint32_t create_always = 2;      // creates or truncates
inline constexpr std::uint32_t open_existing = 3;      // fails with 2 (or 3) when missing
inline constexpr std::uint32_t open_always = 4;        // opens or creates
inline constexpr std::uint32_t truncate_existing = 5;  // truncates; the file must exist

// Flags and attributes are accepted and ignored.
inline constexpr std::uint32_t file_attribute_normal = 0x80;

inline constexpr int invalid_file = -1;

// Opens `path` (UTF-8) with the meaning of the Windows open: a descriptor
// (close-on-exec) or invalid_file with `error` set to the Windows error code.
// A folder cannot be opened (5), as on Windows; a path with a NUL gives 123.
// No moving aside.
int open_file(const std::string& path, std::uint32_t access, std::uint32_t disposition,
              std::uint32_t& error);

// The move-aside open described above. Thread-safe.
int create_file_moving_aside(const std::string& path, std::uint32_t access, std::uint32_t share,
                             std::uint32_t disposition, std::uint32_t flags, std::uint32_t& error);
int create_file_moving_aside(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                             std::uint32_t disposition, std::uint32_t flags, std::uint32_t& error);

// Moves the file at `path` into deleteme_dir() under a fresh name and returns
// that name, whether or not the move worked. Creates the folder when needed.
std::string move_aside(const std::string& path);
std::wstring move_aside(const std::wstring& path);

// "<executable's folder>/deleteme" (UTF-8) unless set_deleteme_dir chose another.
const std::string& deleteme_dir();
// Chooses the folder; only at start-up, before any other thread runs.
void set_deleteme_dir(const std::string& dir);

}  // namespace os

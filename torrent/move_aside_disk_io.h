#pragma once
// The engine's disk I/O, with torrent data files opened for writing through
// the move-aside open first.

#include <libtorrent/session_params.hpp>

namespace torrent {

// Wraps `inner`; when empty, the engine's POSIX disk I/O (plain file reads and
// writes, on the engine's network thread). The memory-mapped default would
// leave every downloaded page mapped, counted as the launcher's resident memory.
// Before the first write into a file of a torrent, the wrapper opens that file
// for writing through os::create_file_moving_aside: a file another program
// holds (a running executable, a read-only file) is moved into "deleteme", a
// copy takes its place, and the engine's own open then finds a file it can write.
lt::disk_io_constructor_type move_aside_disk_io_constructor(
    lt::disk_io_constructor_type inner = {});

}  // namespace torrent

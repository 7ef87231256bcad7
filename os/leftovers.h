// Removing what earlier moves left in the "deleteme" folder.
//
// An entry goes only when it is a file named as the launcher names its moves,
// "TICK-PID-N.~tmp" (decimal numbers), and no process holds it,
// as far as /proc tells: none runs it (/proc/PID/exe), has it open
// (/proc/PID/fd) or mapped (/proc/PID/maps). Processes whose entries cannot be
// read (another user's) are passed over. A name "TICK-PID-N.~tmp" whose PID is
// a live process is kept as well: that process may be between its move and
// the copy back it makes from the moved file.
#pragma once

#include <cstddef>
#include <string>

namespace os {

// Removes the unheld leftovers in `folder` (UTF-8) and returns how many went.
// A missing folder is no error; a `folder` that is a symbolic link is left
// alone. Runs on any thread; it reads all of /proc, so
// keep it off the UI thread.
std::size_t remove_unheld_leftovers(const std::string& folder);

}  // namespace os

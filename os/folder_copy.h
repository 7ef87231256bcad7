// A private copy of a folder of libraries that processes started later will load.
//
// The engine starts a web process whenever it needs one (a new view, a crashed one replaced) and
// each loads the launcher's web-process extension from its folder. A package upgrade replaces
// the installed files while a launcher runs; a web process started after it would load the new
// build's extension into a session with the old launcher, whose messages may no longer match.
// The launcher therefore points the engine at a copy it makes at start-up, which nothing
// replaces: it keeps running with the files it started with until it is started again.
//
// The copy lies in $XDG_RUNTIME_DIR (else the temporary folder) in a folder
// "PREFIX.PID.XXXXXX" of the user's own, and goes when the process exits. Copies left by
// launchers that ended without removing theirs (killed) go at the next start, once their PID is
// no longer a running process.
#pragma once

#include <string>

namespace os {

// Copies the regular files of `folder` into a new private folder and returns that folder; it is
// removed when the process exits normally. Returns `folder` itself when no copy can be made or
// the copy's file system is mounted noexec.
// `base`: where the copy goes; empty for $XDG_RUNTIME_DIR or the temporary folder.
std::string private_folder_copy(const std::string& folder, const std::string& prefix,
                                const std::string& base = {});

// Removes the folders "PREFIX.PID.*" in `base` that belong to this user and to a PID that no
// longer runs; returns how many went.
int remove_stale_folder_copies(const std::string& base, const std::string& prefix);

}  // namespace os

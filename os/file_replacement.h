// Replacing a file's content without touching the file that is there.
//
// The new content is written into a new file in the target's folder and
// renamed over the target once it is complete. Whoever has the old file open,
// mapped or running keeps the old inode, a reader of the folder sees the old
// content or the new one and never a part, and a writer that fails or is
// killed leaves the target as it was. The new file is made unnamed
// (O_TMPFILE) and linked under a hidden name only just before the rename, so
// a killed writer leaves nothing behind; file systems without unnamed files
// get a hidden ".NAME.PID-N.~new" beside the target instead. A target that
// does not exist yet is linked under its own name, which needs no rename.
//
// A replaced file keeps its permission bits; a file that did not exist takes
// the bits given to begin(), less the umask. What a rename cannot replace (a
// symbolic link, a folder, a target whose folder takes no new files) is
// opened in place through the move-aside open, as before, so such a target
// and its errors behave as they always did.
#pragma once

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>

#include "os/file_handle.h"

namespace os {

class FileReplacement {
public:
    FileReplacement() = default;
    // Discards a new file that was not committed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Starts the new content of `path` (UTF-8 or UTF-16): file() is then an
    // empty file open for writing. False with the Windows code of the failed
    // open, as FileHandle::create gives it.
    bool begin(const std::string& path, std::uint32_t new_file_mode, boost::system::error_code& ec);
    bool begin(const std::wstring& path, std::uint32_t new_file_mode,
               boost::system::error_code& ec);

    FileHandle& file() { return file_; }

    // Puts the written file in the target's place. False with the failed
    // step's code; the target is then unchanged.
    bool commit(boost::system::error_code& ec);

    // Drops the new file; the target stays as it was.
    void discard();

private:
    enum class Kind { none, unnamed, named, in_place };

    std::string path_;
    std::string temp_;  // the hidden name, once there is one
    FileHandle file_;
    Kind kind_ = Kind::none;
    bool target_missing_ = false;  // no file had the target's name at begin()
};

// The permission bits today's files get: read and write for all, less the umask.
inline constexpr std::uint32_t default_file_mode = 0666;

// Puts a copy of the regular file at `path` in its place: a new file beside it with the same
// content and permission bits, renamed over it, so whoever holds the old file keeps it as it
// was. False, with nothing changed, when the copy cannot be made.
bool replace_with_copy(const std::string& path);

}  // namespace os

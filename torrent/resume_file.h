// Plain reads and replacing writes of resume-data files (no move-aside: these
// files belong to the launcher alone).
#pragma once

#include <string>
#include <vector>

namespace torrent {

// The whole file, or nothing when it cannot be opened or read.
std::vector<char> read_whole_file(const std::string& path);

// Writes `path`.tmp, then renames it over `path`: the old file is only ever replaced by a
// complete one, and a failed write leaves no tmp file. Returns 0, or the errno of the failure.
int write_file_replacing(const std::string& path, const std::vector<char>& bytes);

}  // namespace torrent

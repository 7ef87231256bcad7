// Applying a binary-diff item to a file of the game folder.
//
// The old file is read whole, the new one built whole in memory
// (BsdiffPatch) and only then written beside the target and renamed over it,
// so a failure at any point leaves the target as it was. Modes:
//   0  no check
//   1  the item's last 4 bytes are the CRC-32 of the old file
//   2  as 1, and the 4 bytes before them the CRC-32 of the new file
// Keys: "bsdiff.signature", "old.read", "bsdiff.crc_old", the keys of
// BsdiffPatch, "bsdiff.crc_new", "new.open", "new.write".
#pragma once

#include <boost/system/error_code.hpp>

#include <string>

namespace patch {

// `ec` is 0 (system) on entry.
const char* apply_bsdiff_item(const std::wstring& target, const std::string& item, int mode,
                              boost::system::error_code& ec);

// The whole content of `path`, opened for reading; false with the failed
// step's code (0 when the file ended early).
bool read_file_to_string(const std::wstring& path, std::string& bytes,
                         boost::system::error_code& ec);

}  // namespace patch

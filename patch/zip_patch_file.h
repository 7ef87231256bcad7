// One open patch archive: its file, the zip reader over it and the buffer
// that receives the decoded bytes of the item being applied.
#pragma once

#include "os/file_handle.h"
#include "patch/zip_reader.h"

#include <boost/system/error_code.hpp>

#include <string>
#include <unordered_set>

namespace patch {

class PatchFile {
public:
    PatchFile() : reader(file) {}
    PatchFile(const PatchFile&) = delete;
    PatchFile& operator=(const PatchFile&) = delete;

    // Opens the archive for reading and reads its directory. The path is used
    // as given (relative paths resolve against the current directory).
    // "zip.open" with the open's error, or a key of ZipReader::read_directory.
    const char* open(const std::wstring& path, boost::system::error_code& ec);

    // Applies entry `index` to the game folder; defined with item application.
    const char* apply_item(int index, boost::system::error_code& ec);

    os::FileHandle file;  // closed when the PatchFile goes
    ZipReader reader;     // bound to `file`
    std::string item;     // reused from item to item
    // Folders this archive's items found or made; a folder item that removes
    // one forgets them all.
    std::unordered_set<std::wstring> known_folders;
};

}  // namespace patch

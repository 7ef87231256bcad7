#include "patch/zip_patch_file.h"

namespace patch {

const char* PatchFile::open(const std::wstring& path, boost::system::error_code& ec) {
    if (!file.open(path, os::generic_read, os::file_share_read, os::open_existing, 0, ec))
        return "zip.open";
    known_folders.clear();
    return reader.read_directory(ec);
}

}  // namespace patch

#include "patch/bsdiff_item.h"

#include "os/file_handle.h"
#include "os/file_replacement.h"
#include "patch/bsdiff_patch.h"
#include "patch/crc32.h"

#include <cstring>

namespace patch {

namespace {

constexpr char magic[8] = {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'};

std::uint32_t u32_at(const std::string& s, std::size_t pos) {
    auto p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

bool read_file_to_string(const std::wstring& path, std::string& bytes,
                         boost::system::error_code& ec) {
    os::FileHandle file;
    if (!file.open_read(path, ec)) return false;
    // File sizes are 32-bit here, as everywhere in the patch engine.
    return file.read_string(static_cast<std::uint32_t>(file.size()), bytes, ec);
}

const char* apply_bsdiff_item(const std::wstring& target, const std::string& item, int mode,
                              boost::system::error_code& ec) {
    if (item.size() < sizeof magic || std::memcmp(item.data(), magic, sizeof magic) != 0)
        return "bsdiff.signature";

    std::string old_bytes;
    if (!read_file_to_string(target, old_bytes, ec)) return "old.read";
    if (mode >= 1 && u32_at(item, item.size() - 4) != crc32(old_bytes)) return "bsdiff.crc_old";

    BsdiffPatch patch;
    auto body = reinterpret_cast<const unsigned char*>(item.data()) + sizeof magic;
    if (const char* key = patch.apply(reinterpret_cast<const unsigned char*>(old_bytes.data()),
                                      old_bytes.size(), body, item.size() - sizeof magic, ec))
        return key;
    if (mode == 2 && u32_at(item, item.size() - 8) != crc32(patch.new_bytes(), patch.new_size()))
        return "bsdiff.crc_new";

    os::FileReplacement replacement;
    if (!replacement.begin(target, os::default_file_mode, ec)) return "new.open";
    if (!replacement.file().write_all(patch.new_bytes(), patch.new_size(), ec) ||
        !replacement.commit(ec))
        return "new.write";
    return nullptr;
}

}  // namespace patch

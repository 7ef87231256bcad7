#include "patch/zip_reader.h"

#include "os/file_replacement.h"
#include "os/text.h"
#include "os/win_error.h"
#include "patch/crc32.h"
#include "patch/zip_codecs.h"

#include <algorithm>
#include <cstring>

// Keys and codes (system category unless noted):
//   zip.tail.seek, zip.cd.seek, zip.hdr.seek, zip.data.seek   the seek's error
//   zip.tail.read, zip.cd.read, zip.hdr.read, zip.data.read   the read's error,
//                                                             0 when the file ended
//   zip.eocd, zip.cd.signature, zip.hdr.signature              11
//   zip.idx                                                    22, generic
//   zip.zip64                                                  0
//   zip.method (also for an encrypted entry)                   0
//   zip.size   a stored entry's two sizes differ, or the decoded
//              bytes are not the uncompressed size                0
//   zip.crc    the decoded bytes' CRC-32 is not the header's      0

namespace patch {

namespace {

constexpr std::uint32_t tail_limit = 8192;
constexpr std::size_t eocd_size = 22;
constexpr std::size_t central_size = 46;
constexpr std::size_t local_size = 30;
constexpr std::size_t zip64_locator_size = 20;
constexpr unsigned char eocd_signature[4] = {0x50, 0x4B, 0x05, 0x06};
constexpr unsigned char zip64_locator_signature[4] = {0x50, 0x4B, 0x06, 0x07};
constexpr unsigned char central_signature[4] = {0x50, 0x4B, 0x01, 0x02};
constexpr unsigned char local_signature[4] = {0x50, 0x4B, 0x03, 0x04};
constexpr int bad_format = 11;
constexpr unsigned char unix_host = 3;
// General-purpose flags: bit 0 encrypted, bit 6 strong encryption.
constexpr std::uint16_t encrypted_flags = 0x0001 | 0x0040;
constexpr unsigned utf8_code_page = 65001;

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_u32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

const unsigned char* bytes_of(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Positions are 32-bit signed, as the archive format's seeks take them: a
// value that wraps below zero fails as a negative seek.
std::int64_t position32(std::uint32_t value) { return static_cast<std::int32_t>(value); }

boost::system::error_code system_code(int value) {
    return {value, boost::system::system_category()};
}

}  // namespace

const char* ZipReader::read_directory(boost::system::error_code& ec) {
    auto size = static_cast<std::uint32_t>(file_.size());
    std::uint32_t n = std::min(tail_limit, size);
    std::uint32_t tail_start = size - n;
    if (!file_.seek(tail_start, ec)) return "zip.tail.seek";
    std::string tail;
    if (!file_.read_string(n, tail, ec)) return "zip.tail.read";

    if (n < eocd_size) {
        ec = system_code(bad_format);
        return "zip.eocd";
    }
    const unsigned char* t = bytes_of(tail);
    std::size_t match = n - eocd_size + 1;
    for (std::size_t i = n - eocd_size + 1; i-- > 0;) {
        if (std::memcmp(t + i, eocd_signature, 4) == 0) {
            match = i;
            break;
        }
    }
    if (match > n - eocd_size) {
        ec = system_code(bad_format);
        return "zip.eocd";
    }

    // The ZIP64 locator stands right before the end record; the classic
    // record's fields are then placeholders. A long comment can push it out
    // of the tail: then it is read from the file.
    unsigned char locator[4];
    bool has_locator = false;
    if (match >= zip64_locator_size) {
        has_locator = std::memcmp(t + match - zip64_locator_size, zip64_locator_signature, 4) == 0;
    } else if (tail_start + match >= zip64_locator_size) {
        if (!file_.seek(tail_start + match - zip64_locator_size, ec)) return "zip.tail.seek";
        if (!file_.read_all(locator, sizeof locator, ec)) return "zip.tail.read";
        has_locator = std::memcmp(locator, zip64_locator_signature, 4) == 0;
    }
    if (has_locator) {
        ec = system_code(0);
        return "zip.zip64";
    }

    const unsigned char* record = t + match;
    std::uint32_t record_pos = tail_start + static_cast<std::uint32_t>(match);
    std::uint16_t count = u16(record + 10);
    std::uint32_t cd_size = u32(record + 12);
    std::uint32_t cd_offset = u32(record + 16);
    base_ = static_cast<std::int32_t>(record_pos - cd_offset - cd_size);

    if (!file_.seek(position32(record_pos - cd_size), ec)) return "zip.cd.seek";
    if (!file_.read_string(cd_size, directory_, ec)) return "zip.cd.read";

    headers_.assign(count, 0);
    names_.assign(count, std::wstring());
    return parse_directory(ec);
}

const char* ZipReader::parse_directory(boost::system::error_code& ec) {
    auto* dir = reinterpret_cast<unsigned char*>(directory_.data());
    std::size_t end = directory_.size();
    std::size_t pos = 0;
    for (std::size_t i = 0; i < headers_.size(); ++i) {
        // The walk stays inside the directory: a header that does not fit is
        // as damaged as one without its signature.
        if (end - pos < central_size || std::memcmp(dir + pos, central_signature, 4) != 0) {
            ec = system_code(bad_format);
            return "zip.cd.signature";
        }
        std::size_t name_length = u16(dir + pos + 28);
        std::size_t record = central_size + name_length + u16(dir + pos + 30) + u16(dir + pos + 32);
        if (end - pos < record) {
            ec = system_code(bad_format);
            return "zip.cd.signature";
        }
        put_u32(dir + pos + 42, u32(dir + pos + 42) + static_cast<std::uint32_t>(base_));
        headers_[i] = pos;
        names_[i] = multibyte_to_wide(
            std::string_view(directory_.data() + pos + central_size, name_length), utf8_code_page);
        pos += record;
    }
    return nullptr;
}

const char* ZipReader::read_entry(int index, std::string& bytes, boost::system::error_code& ec) {
    ec = system_code(0);
    if (index < 0 || static_cast<std::size_t>(index) >= headers_.size()) {
        ec = boost::system::error_code(22, boost::system::generic_category());
        return "zip.idx";
    }
    return read_zip_entry(file_, bytes_of(directory_) + headers_[index], bytes, ec);
}

const char* ZipReader::locate_entry(int index, EntryLocation& entry,
                                    boost::system::error_code& ec) {
    ec = system_code(0);
    if (index < 0 || static_cast<std::size_t>(index) >= headers_.size()) {
        ec = boost::system::error_code(22, boost::system::generic_category());
        return "zip.idx";
    }
    return locate_zip_entry(file_, bytes_of(directory_) + headers_[index], entry, ec);
}

std::uint32_t ZipReader::new_file_mode(int index) const {
    const unsigned char* header = bytes_of(directory_) + headers_[index];
    std::uint32_t mode = (u32(header + 38) >> 16) & 0777;
    // Made on Unix (host 3), with permission bits: those, without set-id or
    // sticky bits.
    if (header[5] == unix_host && mode != 0) return mode;
    return os::default_file_mode;
}

const char* locate_zip_entry(os::FileHandle& file, const unsigned char* header,
                             EntryLocation& entry, boost::system::error_code& ec) {
    std::uint32_t local_pos = u32(header + 42);
    if (!file.seek(position32(local_pos), ec)) return "zip.hdr.seek";
    unsigned char local[local_size];
    if (!file.read_all(local, local_size, ec)) return "zip.hdr.read";
    if (std::memcmp(local, local_signature, 4) != 0) {
        ec = system_code(bad_format);
        return "zip.hdr.signature";
    }
    entry.data_pos =
        local_pos + static_cast<std::uint32_t>(local_size) + u16(local + 26) + u16(local + 28);
    entry.method = u16(header + 10);
    entry.crc = u32(header + 16);
    entry.compressed_size = u32(header + 20);
    entry.uncompressed_size = u32(header + 24);
    if (position32(entry.data_pos) < 0) {
        ec = os::win_error_code(os::win::negative_seek);
        return "zip.data.seek";
    }
    // Data that runs past the end of the file is found before anything is decoded.
    if (std::uint64_t{entry.data_pos} + entry.compressed_size > file.size()) {
        ec = system_code(0);
        return "zip.data.read";
    }
    // Encrypted data would decode as noise; it fails before any target is written.
    if (u16(header + 8) & encrypted_flags) return "zip.method";
    if (entry.method != 0 && entry.method != 8 && entry.method != 12 && entry.method != 14)
        return "zip.method";
    if (entry.method == 0 && entry.compressed_size != entry.uncompressed_size) return "zip.size";
    return nullptr;
}

const char* read_zip_entry(os::FileHandle& file, const unsigned char* header, std::string& bytes,
                           boost::system::error_code& ec) {
    EntryLocation entry;
    if (const char* key = locate_zip_entry(file, header, entry, ec)) return key;
    if (!file.seek(position32(entry.data_pos), ec)) return "zip.data.seek";
    if (!file.read_string(entry.compressed_size, bytes, ec)) return "zip.data.read";
    if (const char* key = decode_zip_entry(entry.method, bytes, entry.uncompressed_size, ec))
        return key;
    if (crc32(bytes) != entry.crc) {
        ec = system_code(0);
        return "zip.crc";
    }
    return nullptr;
}

std::wstring multibyte_to_wide(std::string_view bytes, unsigned code_page) {
    if (code_page != utf8_code_page || bytes.empty()) return {};
    std::wstring wide = os::utf8_to_utf16(bytes.data(), bytes.size());
    // utf8_to_utf16 drops a counted terminator; here every unit stays.
    if (bytes.back() == '\0') wide.push_back(L'\0');
    return wide;
}

}  // namespace patch

// Reading a zip archive: the directory once, then single entries on request.
//
// Records used (little-endian; other fields are skipped):
//   end of central directory, 22 bytes before an optional comment:
//     0 signature 50 4B 05 06, 10 total entries (16), 12 directory size (32),
//     16 directory offset (32)
//   central header, 46 bytes, then name, extra field and comment:
//     0 signature 50 4B 01 02, 8 flags (16), 10 method (16), 20 compressed size (32),
//     24 uncompressed size (32), 28 name length, 30 extra length,
//     32 comment length (16 each), 42 local header offset (32)
//   local header, 30 bytes, then name and extra field, then the data:
//     0 signature 50 4B 03 04, 26 name length, 28 extra length (16 each)
// The end record is searched for in the last 8192 bytes only. The directory
// is taken to end where the end record begins; the difference from the
// stored offset is `base`, the bytes put in front of the archive, and every
// local header offset is shifted by it. The central header's method and
// sizes govern; an entry flagged encrypted (flag bit 0 or 6) is refused like
// an unknown method. Every entry's decoded bytes must match the central
// header's uncompressed size and CRC-32 (offset 16), and a stored entry's two
// sizes must agree. Other flags and extra fields are not interpreted. An
// archive with a ZIP64 end-of-central-directory locator (20 bytes, signature
// 50 4B 06 07, right before the end record) is refused ("zip.zip64"); file
// positions are 32-bit. A new file takes the permission bits of an entry made
// on Unix (made-by host 3 at central offset 5, mode in the high half of the
// external attributes at offset 38).
//
// Operations return nullptr or an error key ("zip.eocd", "zip.idx", ...)
// with its code in `ec`; the codes are listed in zip_reader.cpp.
#pragma once

#include "os/file_handle.h"
#include "patch/zip_extract.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace patch {

class ZipReader {
public:
    explicit ZipReader(os::FileHandle& file) : file_(file) {}

    const char* read_directory(boost::system::error_code& ec);
    const char* parse_directory(boost::system::error_code& ec);
    // Reads and decodes entry `index` into `bytes`.
    const char* read_entry(int index, std::string& bytes, boost::system::error_code& ec);
    // Reads entry `index`'s local header and checks what can be checked
    // before decoding: the data lies inside the file, the method is known, a
    // stored entry's sizes agree. Then extract_zip_entry decodes it.
    const char* locate_entry(int index, EntryLocation& entry, boost::system::error_code& ec);
    // The permission bits a file made from entry `index` gets (less the
    // umask); the caller has tested the index.
    std::uint32_t new_file_mode(int index) const;
    os::FileHandle& file() { return file_; }
    // The caller has tested the index.
    std::wstring entry_name(int index) const { return names_[index]; }
    int count() const { return static_cast<int>(names_.size()); }

private:
    os::FileHandle& file_;
    std::int32_t base_ = 0;
    // As read, with each local header offset made absolute.
    std::string directory_;
    std::vector<std::size_t> headers_;  // offsets of the central headers in directory_
    std::vector<std::wstring> names_;
};

// The work of locate_entry for one central header.
const char* locate_zip_entry(os::FileHandle& file, const unsigned char* header,
                             EntryLocation& entry, boost::system::error_code& ec);

// The work of read_entry for one central header.
const char* read_zip_entry(os::FileHandle& file, const unsigned char* header, std::string& bytes,
                           boost::system::error_code& ec);

// Converts exactly `bytes` with a code page (65001, UTF-8, is the one
// supported); every unit stays, a NUL included. Invalid UTF-8 becomes
// U+FFFD. Empty input or another code page gives an empty string.
std::wstring multibyte_to_wide(std::string_view bytes, unsigned code_page);

}  // namespace patch

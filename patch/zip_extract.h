// Decoding one zip entry straight into a file, for ".raw" items.
//
// The compressed bytes are read from the archive through a window of at most
// 1 MiB and decoded into the output through a fixed buffer (stored, deflate,
// bzip2) or a ring as long as the LZMA dictionary (at most the entry's size),
// so memory does not grow with the entry. The decoded bytes must come to
// exactly the central header's uncompressed size, with its CRC-32.
//
// Keys, with the codes of the whole-entry decoders (zip_codecs.h,
// lzma/zip_unlzma.h):
//   zip.data.read            the archive's read error, or 0 when it ended first
//   deflate.error, deflate.size, bz2.open, bz2.unpack,
//   lzma.header_size, lzma.props_size, lzma.props, lzma.eof, lzma.bad_stream
//   zip.crc                  the decoded bytes' CRC-32 differs (code 0)
//   file.write               writing the output failed
#pragma once

#include <boost/system/error_code.hpp>

#include <cstdint>

#include "os/file_handle.h"

namespace patch {

// Where an entry's data lies and how it is to be decoded (zip_reader.h).
struct EntryLocation {
    std::uint32_t data_pos = 0;
    std::uint16_t method = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::uint32_t crc = 0;
};

// `ec` is 0 (system) on entry.
const char* extract_zip_entry(os::FileHandle& archive, const EntryLocation& entry,
                              os::FileHandle& out, boost::system::error_code& ec);

}  // namespace patch

// Zip entries compressed with LZMA (method 14).
#pragma once

#include <cstdint>
#include <string>

#include <boost/system/error_code.hpp>

namespace patch {

// Decodes a zip entry of compression method 14 in place.
//
// Entry layout: 2 bytes LZMA version (ignored), 2 bytes properties size
// (little-endian, must be 5), 5 bytes LZMA properties, then the LZMA data.
// The output is exactly `uncompressed_size` bytes and is also the decoder's
// dictionary; it is grown as it is decoded, so a stated size the data does
// not reach costs only the bytes decoded.
//
// Sets `ec` to 0 (system category). Returns nullptr on success, with `entry`
// replaced by the decoded bytes; otherwise returns the error key
// ("lzma.header_size", "lzma.props_size", "lzma.props", "lzma.eof",
// "lzma.bad_stream") and leaves `ec` at 0. A size larger than the data could
// ever produce is "lzma.eof" before anything is allocated. A failed allocation
// propagates as std::bad_alloc.
const char* zip_unlzma(std::string& entry, std::uint32_t uncompressed_size,
                       boost::system::error_code& ec);

}  // namespace patch

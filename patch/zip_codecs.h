// Decoding of one zip entry by its compression method.
//
// Each routine takes the entry's compressed bytes in `entry`, replaces them
// with the decoded bytes and returns nullptr, or returns an error key and
// leaves `entry` holding a partial buffer for the caller to discard.
//
//   method 0   stored: the bytes stay as read, whatever the size says
//   method 8   raw deflate (no zlib header, no Adler-32): "deflate.error"
//              for bad, short or overlong data, "deflate.size" when the
//              output is shorter than the uncompressed size; code untouched
//   method 12  bzip2: "bz2.open" with the libbz2 result, "bz2.unpack" with
//              the read's code (4 stream ended, 0 input ran out, <0 bad
//              data); bytes after the uncompressed size are ignored
//   method 14  LZMA: see patch/lzma/zip_unlzma.h
//   other      "zip.method", code untouched
//
// Output buffers grow as bytes are decoded (codec_memory.h), so a stated
// size the data does not reach costs only what was decoded. Output that
// outgrows physical memory, or a bzip2 size larger than it, throws
// std::bad_alloc.
#pragma once

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>

namespace patch {

const char* zip_inflate(std::string& entry, std::uint32_t uncompressed_size,
                        boost::system::error_code& ec);
const char* zip_bunzip2(std::string& entry, std::uint32_t uncompressed_size,
                        boost::system::error_code& ec);

// Dispatch by method; `ec` is 0 (system) on entry.
const char* decode_zip_entry(std::uint16_t method, std::string& entry,
                             std::uint32_t uncompressed_size, boost::system::error_code& ec);

}  // namespace patch

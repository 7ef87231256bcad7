// A bzip2 decompression stream over one block of memory.
//
// The block is given whole to open() and is not owned: it must outlive the
// stream. read() decompresses exactly the bytes asked for. Result codes go to
// the caller's error code in the "bz2" category:
//   open   BZ2_bzDecompressInit's result (0 on success);
//   read   0 "bz2" after a call that ended with BZ_OK, 0 "system" after one
//          that delivered everything and met the end of the stream; on
//          failure 4 when the stream ended first, 0 when its input ran out,
//          the negative libbz2 error for bad data. A read of 0 bytes changes
//          nothing.
#pragma once

#include <bzlib.h>

#include <boost/system/error_code.hpp>

#include <cstddef>

namespace bz2 {

class InputStream {
public:
    InputStream();
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    bool open(const void* block, std::size_t length, boost::system::error_code& ec);
    bool read(void* buffer, std::size_t n, boost::system::error_code& ec);
    // BZ2_bzDecompressEnd; harmless when not open.
    void close();

private:
    bz_stream stream_;
    const char* input_end_ = nullptr;  // end of the block; libbz2 takes 32-bit counts
    bool open_ = false;
    bool ended_ = false;
};

}  // namespace bz2

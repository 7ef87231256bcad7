#include "patch/bz2_stream.h"

#include "patch/bz2_error.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace bz2 {

namespace {

constexpr std::size_t max_chunk = std::numeric_limits<unsigned int>::max();

}  // namespace

InputStream::InputStream() { std::memset(&stream_, 0, sizeof stream_); }

InputStream::~InputStream() { close(); }

bool InputStream::open(const void* block, std::size_t length, boost::system::error_code& ec) {
    close();
    std::memset(&stream_, 0, sizeof stream_);
    ended_ = false;
    int r = BZ2_bzDecompressInit(&stream_, 0, 0);
    ec = make_error_code(r);
    if (r != BZ_OK) return false;
    open_ = true;
    stream_.next_in = const_cast<char*>(static_cast<const char*>(block));
    stream_.avail_in = static_cast<unsigned int>(std::min(length, max_chunk));
    input_end_ = static_cast<const char*>(block) + length;
    return true;
}

bool InputStream::read(void* buffer, std::size_t n, boost::system::error_code& ec) {
    if (n == 0) return true;
    if (!open_ || ended_) {
        // libbz2 refuses calls after the end; report it as the stream having ended.
        ec = make_error_code(open_ ? BZ_STREAM_END : BZ_PARAM_ERROR);
        return false;
    }
    char* out = static_cast<char*>(buffer);
    std::size_t left = n;
    int r = BZ_OK;
    // With the whole input in memory one call fills the buffer; the loop only
    // splits requests and inputs larger than libbz2's 32-bit counts.
    for (;;) {
        if (stream_.avail_in == 0 && stream_.next_in < input_end_)
            stream_.avail_in = static_cast<unsigned int>(
                std::min<std::size_t>(input_end_ - stream_.next_in, max_chunk));
        unsigned int room = static_cast<unsigned int>(std::min(left, max_chunk));
        stream_.next_out = out;
        stream_.avail_out = room;
        r = BZ2_bzDecompress(&stream_);
        std::size_t produced = room - stream_.avail_out;
        out += produced;
        left -= produced;
        if (r != BZ_OK || left == 0) break;
        // Room left over after BZ_OK means this slice of input is used up.
        if (stream_.avail_out > 0 && stream_.next_in >= input_end_) break;
    }
    if (r == BZ_STREAM_END) ended_ = true;
    if (left == 0 && r == BZ_STREAM_END) {
        ec = boost::system::error_code(0, boost::system::system_category());
        return true;
    }
    ec = make_error_code(r);
    return left == 0 && r == BZ_OK;
}

void InputStream::close() {
    if (open_) {
        BZ2_bzDecompressEnd(&stream_);
        open_ = false;
    }
}

}  // namespace bz2

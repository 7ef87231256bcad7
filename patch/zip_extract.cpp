#include "patch/zip_extract.h"

#include "patch/bz2_error.h"
#include "patch/lzma/decoder.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace patch {

namespace {

constexpr std::size_t input_window = 1u << 20;
constexpr std::size_t output_window = 1u << 18;
// Zip LZMA entry: 2 bytes version, 2 bytes properties size, 5 bytes properties.
constexpr std::size_t lzma_header_size = 4 + lzma::Decoder::kPropsSize;
// The most output one LZMA input byte can carry (lzma/zip_unlzma.cpp).
constexpr std::uint64_t lzma_max_expansion = 8192;

boost::system::error_code system_zero() { return {0, boost::system::system_category()}; }

struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

Buffer allocate(std::size_t size, bool zeroed) {
    void* p = zeroed ? std::calloc(std::max<std::size_t>(size, 1), 1)
                     : std::malloc(std::max<std::size_t>(size, 1));
    if (p == nullptr) throw std::bad_alloc();
    return Buffer(static_cast<std::uint8_t*>(p));
}

// The entry's compressed bytes, a window at a time. The archive's position
// is at the entry's data.
class Input {
public:
    Input(os::FileHandle& file, std::uint32_t size)
        : file_(file),
          left_(size),
          capacity_(std::min<std::size_t>(size, input_window)),
          buffer_(allocate(capacity_, false)) {}

    const std::uint8_t* data() const { return buffer_.get() + pos_; }
    std::size_t available() const { return end_ - pos_; }
    void consume(std::size_t n) { pos_ += n; }
    // Nothing in the window and nothing left to read.
    bool exhausted() const { return pos_ == end_ && left_ == 0; }
    std::uint32_t unread() const { return left_; }

    // Reads the next window once the current one is used up.
    bool refill(boost::system::error_code& ec) {
        if (pos_ != end_ || left_ == 0) return true;
        auto n = static_cast<std::uint32_t>(std::min<std::size_t>(left_, capacity_));
        ec = system_zero();
        if (!file_.read_all(buffer_.get(), n, ec)) return false;
        left_ -= n;
        pos_ = 0;
        end_ = n;
        return true;
    }

private:
    os::FileHandle& file_;
    std::uint32_t left_;
    std::size_t capacity_;
    Buffer buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// The decoded bytes: counted, summed into the CRC-32 and written.
class Output {
public:
    explicit Output(os::FileHandle& file) : file_(file) {}

    bool write(const std::uint8_t* data, std::size_t n, boost::system::error_code& ec) {
        if (n == 0) return true;
        crc_ = ::crc32_z(crc_, data, n);
        total_ += n;
        return file_.write_all(data, n, ec);
    }
    std::uint64_t total() const { return total_; }
    std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }

private:
    os::FileHandle& file_;
    uLong crc_ = ::crc32(0L, Z_NULL, 0);
    std::uint64_t total_ = 0;
};

const char* copy_stored(Input& in, Output& out, boost::system::error_code& ec) {
    while (!in.exhausted()) {
        if (!in.refill(ec)) return "zip.data.read";
        std::size_t n = in.available();
        if (!out.write(in.data(), n, ec)) return "file.write";
        in.consume(n);
    }
    return nullptr;
}

// Raw deflate; more output than the stated size, or data that stops short of
// its end, is "deflate.error", an end before the stated size "deflate.size".
const char* inflate_entry(Input& in, Output& out, std::uint32_t size,
                          boost::system::error_code& ec) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return "deflate.error";
    std::unique_ptr<z_stream, int (*)(z_streamp)> end(&z, inflateEnd);
    const std::size_t capacity = std::min<std::size_t>(output_window, std::size_t{size} + 1);
    Buffer buffer = allocate(capacity, false);
    for (;;) {
        if (!in.refill(ec)) return "zip.data.read";
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(in.available());
        // One byte of room past the stated size shows an overlong stream.
        std::uint64_t left = size - out.total();
        z.next_out = buffer.get();
        z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(capacity, left + 1));
        const uInt room = z.avail_out;
        int r = inflate(&z, Z_NO_FLUSH);
        in.consume(in.available() - z.avail_in);
        std::size_t produced = room - z.avail_out;
        if (produced > left) return "deflate.error";
        if (!out.write(buffer.get(), produced, ec)) return "file.write";
        if (r == Z_STREAM_END) break;
        if (r == Z_BUF_ERROR && in.exhausted()) return "deflate.error";
        if (r != Z_OK && r != Z_BUF_ERROR) return "deflate.error";
    }
    if (out.total() != size) return "deflate.size";
    return nullptr;
}

// bzip2, with the codes of the whole-entry decoder: 4 when the stream ends
// before the stated size, 0 (bz2) when the data runs out, a negative libbz2
// error for bad data. Bytes after the stated size are ignored.
const char* bunzip2_entry(Input& in, Output& out, std::uint32_t size,
                          boost::system::error_code& ec) {
    if (size == 0) return nullptr;
    bz_stream stream;
    std::memset(&stream, 0, sizeof stream);
    int result = BZ2_bzDecompressInit(&stream, 0, 0);
    if (result != BZ_OK) {
        ec = bz2::make_error_code(result);
        return "bz2.open";
    }
    struct DecompressEnd {
        bz_stream& s;
        ~DecompressEnd() { BZ2_bzDecompressEnd(&s); }
    } end{stream};
    Buffer buffer = allocate(std::min<std::size_t>(output_window, size), false);
    const std::size_t capacity = std::min<std::size_t>(output_window, size);
    while (out.total() < size) {
        if (!in.refill(ec)) return "zip.data.read";
        stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
        stream.avail_in = static_cast<unsigned>(in.available());
        auto room = static_cast<unsigned>(std::min<std::uint64_t>(capacity, size - out.total()));
        stream.next_out = reinterpret_cast<char*>(buffer.get());
        stream.avail_out = room;
        result = BZ2_bzDecompress(&stream);
        in.consume(in.available() - stream.avail_in);
        std::size_t produced = room - stream.avail_out;
        if (result != BZ_OK && result != BZ_STREAM_END) {
            ec = bz2::make_error_code(result);
            return "bz2.unpack";
        }
        if (!out.write(buffer.get(), produced, ec)) return "file.write";
        if (out.total() == size) break;
        if (result == BZ_STREAM_END || (produced == 0 && in.exhausted())) {
            ec = bz2::make_error_code(result);
            return "bz2.unpack";
        }
    }
    ec = system_zero();
    return nullptr;
}

// LZMA (method 14) through a ring as long as the dictionary, or the entry's
// size when that is smaller, so the ring never wraps for small entries.
const char* unlzma_entry(Input& in, Output& out, std::uint32_t size,
                         boost::system::error_code& ec) {
    if (in.unread() < lzma_header_size) return "lzma.header_size";
    std::uint8_t header[lzma_header_size];
    std::size_t got = 0;
    while (got < lzma_header_size) {
        if (!in.refill(ec)) return "zip.data.read";
        std::size_t n = std::min(in.available(), lzma_header_size - got);
        std::memcpy(header + got, in.data(), n);
        in.consume(n);
        got += n;
    }
    ec = system_zero();
    if ((header[2] | (unsigned{header[3]} << 8)) != lzma::Decoder::kPropsSize)
        return "lzma.props_size";
    lzma::Props props;
    if (!lzma::Decoder::decode_props(header + 4, props)) return "lzma.props";
    const std::uint64_t packed = std::uint64_t{in.unread()} + in.available();
    if (size > (packed + 8) * lzma_max_expansion) return "lzma.eof";

    const std::uint32_t ring_size = std::max<std::uint32_t>(std::min(props.dic_size, size), 1);
    // calloc hands out untouched zero pages: a large dictionary costs only
    // what the entry fills.
    Buffer ring = allocate(ring_size, true);
    std::vector<std::uint32_t> probs(lzma::Decoder::probs_count(props.lc, props.lp));
    lzma::Decoder decoder(props, probs.data());
    decoder.dic = ring.get();
    decoder.dic_buf_size = ring_size;
    decoder.dic_pos = 0;
    decoder.init_dic_and_state(true, true);

    lzma::Status status = lzma::Status::not_specified;
    try {
        for (;;) {
            if (!in.refill(ec)) return "zip.data.read";
            if (decoder.dic_pos == ring_size) decoder.dic_pos = 0;
            const std::uint32_t from = decoder.dic_pos;
            const std::uint64_t left = size - out.total();
            const bool last = left <= ring_size - from;
            const auto limit = static_cast<std::uint32_t>(from + (last ? left : ring_size - from));
            std::size_t consumed = in.available();
            decoder.decode_to_dic(limit, in.data(), consumed,
                                  last ? lzma::FinishMode::end : lzma::FinishMode::any, status);
            in.consume(consumed);
            if (!out.write(ring.get() + from, decoder.dic_pos - from, ec)) return "file.write";
            if (status == lzma::Status::needs_more_input) {
                if (in.exhausted()) break;
                continue;
            }
            if (out.total() == size || status == lzma::Status::finished_with_mark) break;
            if (consumed == 0 && decoder.dic_pos == from) break;
        }
    } catch (const lzma::BadStream&) {
        ec = system_zero();
        return "lzma.bad_stream";
    }
    ec = system_zero();
    // An end marker before the stated size also means the data ended early.
    if (status == lzma::Status::needs_more_input || out.total() != size) return "lzma.eof";
    return nullptr;
}

}  // namespace

const char* extract_zip_entry(os::FileHandle& archive, const EntryLocation& entry,
                              os::FileHandle& out, boost::system::error_code& ec) {
    ec = system_zero();
    if (!archive.seek(entry.data_pos, ec)) return "zip.data.seek";
    Input in(archive, entry.compressed_size);
    Output output(out);
    const char* key = nullptr;
    switch (entry.method) {
        case 0: key = copy_stored(in, output, ec); break;
        case 8: key = inflate_entry(in, output, entry.uncompressed_size, ec); break;
        case 12: key = bunzip2_entry(in, output, entry.uncompressed_size, ec); break;
        case 14: key = unlzma_entry(in, output, entry.uncompressed_size, ec); break;
        default: return "zip.method";
    }
    if (key) return key;
    if (output.total() != entry.uncompressed_size || output.crc() != entry.crc) {
        ec = system_zero();
        return output.total() != entry.uncompressed_size ? "zip.size" : "zip.crc";
    }
    return nullptr;
}

}  // namespace patch

#include "patch/zip_codecs.h"

#include "patch/bz2_stream.h"
#include "patch/codec_memory.h"
#include "patch/lzma/zip_unlzma.h"

#include <zlib.h>

#include <algorithm>

namespace patch {

namespace {

// bzip2 has no useful expansion bound (a block of runs packs about a
// million to one), so its output buffer starts at a size in proportion to
// the input and doubles only as decoded bytes fill it.
constexpr std::size_t bunzip2_first_buffer_min = 1u << 20;
constexpr std::size_t bunzip2_first_buffer_ratio = 32;

}  // namespace

const char* zip_inflate(std::string& entry, std::uint32_t uncompressed_size,
                        boost::system::error_code&) {
    std::string packed;
    packed.swap(entry);
    entry.assign(first_output_size(packed.size(), uncompressed_size), '\0');

    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return "deflate.error";
    struct InflateEnd {
        z_stream& z;
        ~InflateEnd() { inflateEnd(&z); }
    } end{z};
    z.next_in = reinterpret_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    int r;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(entry.data()) + z.total_out;
        z.avail_out = static_cast<uInt>(entry.size() - z.total_out);
        r = inflate(&z, Z_NO_FLUSH);
        // Room left over means the input ran out; none left at the stated
        // size means the data would produce more.
        if (r == Z_STREAM_END || (r != Z_OK && r != Z_BUF_ERROR) || z.avail_out != 0 ||
            entry.size() == uncompressed_size)
            break;
        entry.resize(next_output_size(entry.size(), uncompressed_size));
    }
    if (r != Z_STREAM_END) return "deflate.error";
    if (z.total_out != uncompressed_size) return "deflate.size";
    return nullptr;
}

const char* zip_bunzip2(std::string& entry, std::uint32_t uncompressed_size,
                        boost::system::error_code& ec) {
    std::string packed;
    packed.swap(entry);
    require_memory(uncompressed_size);
    auto first = std::max(bunzip2_first_buffer_min, packed.size() * bunzip2_first_buffer_ratio);
    entry.assign(std::min<std::size_t>(uncompressed_size, first), '\0');

    bz2::InputStream in;
    if (!in.open(packed.data(), packed.size(), ec)) return "bz2.open";
    ec = boost::system::error_code(0, boost::system::system_category());
    std::size_t done = 0;
    for (;;) {
        if (!in.read(entry.data() + done, entry.size() - done, ec)) return "bz2.unpack";
        done = entry.size();
        if (done == uncompressed_size) return nullptr;
        entry.resize(std::min<std::size_t>(uncompressed_size, done * 2));
    }
}

const char* decode_zip_entry(std::uint16_t method, std::string& entry,
                             std::uint32_t uncompressed_size, boost::system::error_code& ec) {
    switch (method) {
        case 0: return nullptr;
        case 8: return zip_inflate(entry, uncompressed_size, ec);
        case 12: return zip_bunzip2(entry, uncompressed_size, ec);
        case 14: return zip_unlzma(entry, uncompressed_size, ec);
        default: return "zip.method";
    }
}

}  // namespace patch

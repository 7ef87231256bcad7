#include "patch/zip_codecs.h"

#include "patch/bz2_stream.h"
#include "patch/codec_memory.h"
#include "patch/lzma/zip_unlzma.h"

#include <zlib.h>

#include <algorithm>

namespace patch {

namespace {

// Deflate cannot expand more than 1032:1 (a 258-byte match in two bits), so
// a buffer this large holds whatever `packed` bytes can produce.
std::uint64_t deflate_output_bound(std::size_t packed) {
    return static_cast<std::uint64_t>(packed) * 1032 + 1024;
}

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
    // A buffer capped at what the input can produce behaves like one of the
    // full size: overlong data still fails, short data still gives the size key.
    auto room = std::min<std::uint64_t>(uncompressed_size, deflate_output_bound(packed.size()));
    require_memory(room);
    entry.assign(static_cast<std::size_t>(room), '\0');

    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return "deflate.error";
    z.next_in = reinterpret_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(entry.data());
    z.avail_out = static_cast<uInt>(entry.size());
    int r = inflate(&z, Z_FINISH);
    uLong produced = z.total_out;
    inflateEnd(&z);
    if (r != Z_STREAM_END) return "deflate.error";
    if (produced != uncompressed_size) return "deflate.size";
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
    case 0:
        return nullptr;
    case 8:
        return zip_inflate(entry, uncompressed_size, ec);
    case 12:
        return zip_bunzip2(entry, uncompressed_size, ec);
    case 14:
        // The LZMA decoder sizes its output from the header at once.
        require_memory(uncompressed_size);
        return zip_unlzma(entry, uncompressed_size, ec);
    default:
        return "zip.method";
    }
}

}  // namespace patch

#include "patch/bsdiff_patch.h"

#include "patch/codec_memory.h"

#include <algorithm>
#include <new>

namespace patch {

namespace {

constexpr std::size_t header_size = 24;  // the three numbers after the magic
constexpr std::size_t triple_size = 24;
constexpr std::uint64_t first_buffer_min = 64u << 20;

}  // namespace

std::int64_t bsdiff_number(const unsigned char* p) {
    std::uint64_t magnitude = p[7] & 0x7f;
    for (int i = 6; i >= 0; --i)
        magnitude = (magnitude << 8) | p[i];
    auto value = static_cast<std::int64_t>(magnitude);
    return (p[7] & 0x80) ? -value : value;
}

void BsdiffPatch::reserve(std::size_t bytes) {
    if (bytes <= capacity_) return;
    std::size_t grown = std::min(new_size_, std::max(bytes, capacity_ * 2));
    auto* p = static_cast<unsigned char*>(std::realloc(new_bytes_.get(), grown));
    if (p == nullptr) throw std::bad_alloc();
    new_bytes_.release();
    new_bytes_.reset(p);
    capacity_ = grown;
}

const char* BsdiffPatch::open_streams(boost::system::error_code& ec) {
    if (body_length_ < header_size) return "bsdiff.header";
    std::int64_t control_length = bsdiff_number(body_);
    std::int64_t diff_length = bsdiff_number(body_ + 8);
    std::int64_t new_size = bsdiff_number(body_ + 16);
    if (control_length < 0 || diff_length < 0 || new_size < 0) return "bsdiff.header";
    std::uint64_t streams = body_length_ - header_size;
    if (static_cast<std::uint64_t>(control_length) > streams ||
        static_cast<std::uint64_t>(diff_length) > streams - control_length)
        return "bsdiff.header";

    require_memory(static_cast<std::uint64_t>(new_size));
    new_size_ = static_cast<std::size_t>(new_size);
    // Untouched pages of the buffer cost nothing; it grows past this only
    // as decoded bytes arrive.
    std::uint64_t first = std::max<std::uint64_t>(
        first_buffer_min, 2 * static_cast<std::uint64_t>(old_count_) + 64 * streams);
    capacity_ = 0;
    new_bytes_.reset();
    reserve(static_cast<std::size_t>(std::min<std::uint64_t>(new_size_, first)));

    const unsigned char* control = body_ + header_size;
    const unsigned char* diff = control + control_length;
    const unsigned char* extra = diff + diff_length;
    if (!control_.open(control, control_length, ec)) return "control.open";
    if (!diff_.open(diff, diff_length, ec)) return "diff.open";
    if (!extra_.open(extra, body_ + body_length_ - extra, ec)) return "extra.open";
    return nullptr;
}

const char* BsdiffPatch::apply(const unsigned char* old_bytes, std::size_t old_count,
                               const unsigned char* body, std::size_t body_length,
                               boost::system::error_code& ec) {
    old_ = old_bytes;
    old_count_ = old_count;
    body_ = body;
    body_length_ = body_length;
    if (const char* key = open_streams(ec)) return key;

    std::size_t new_pos = 0;
    // Wraps like the two's-complement arithmetic of the tools; only its
    // overlap with the old file matters.
    std::uint64_t old_pos = 0;
    while (new_pos < new_size_) {
        unsigned char triple[triple_size];
        if (!control_.read(triple, triple_size, ec)) return "bsdiff.ctrl.bz2";
        std::int64_t x = bsdiff_number(triple);
        std::int64_t y = bsdiff_number(triple + 8);
        std::int64_t z = bsdiff_number(triple + 16);

        if (x < 0 || static_cast<std::uint64_t>(x) > new_size_ - new_pos) return "bsdiff.ctrl.diff";
        reserve(new_pos + x);
        unsigned char* out = new_bytes_.get() + new_pos;
        if (!diff_.read(out, x, ec)) return "bsdiff.diff.bz2";

        // Old bytes at positions [start, start + x) that lie inside the old file.
        __int128 start = static_cast<std::int64_t>(old_pos);
        __int128 lo = std::max<__int128>(start, 0);
        __int128 hi = std::min<__int128>(start + x, old_count_);
        if (lo < hi) {
            unsigned char* dst = out + static_cast<std::size_t>(lo - start);
            const unsigned char* src = old_ + static_cast<std::size_t>(lo);
            std::size_t n = static_cast<std::size_t>(hi - lo);
            for (std::size_t i = 0; i < n; ++i)
                dst[i] = static_cast<unsigned char>(dst[i] + src[i]);
        }
        new_pos += x;
        old_pos += static_cast<std::uint64_t>(x);

        if (y < 0 || static_cast<std::uint64_t>(y) > new_size_ - new_pos)
            return "bsdiff.ctrl.extra";
        reserve(new_pos + y);
        if (!extra_.read(new_bytes_.get() + new_pos, y, ec)) return "bsdiff.extra.bz2";
        new_pos += y;
        old_pos += static_cast<std::uint64_t>(z);
    }
    return nullptr;
}

}  // namespace patch

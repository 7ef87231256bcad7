#include "patch/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace patch {

std::uint32_t crc32(const void* data, std::size_t length) {
    if (data == nullptr) return 0;
    // zlib takes a 32-bit length; feed larger buffers in slices.
    auto p = static_cast<const Bytef*>(data);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    while (length > 0) {
        auto n = static_cast<uInt>(std::min<std::size_t>(length, std::numeric_limits<uInt>::max()));
        crc = ::crc32(crc, p, n);
        p += n;
        length -= n;
    }
    return static_cast<std::uint32_t>(crc);
}

std::uint32_t crc32(const std::string& bytes) { return crc32(bytes.data(), bytes.size()); }

std::uint32_t crc32(const std::vector<unsigned char>& bytes) {
    return crc32(bytes.data(), bytes.size());
}

}  // namespace patch

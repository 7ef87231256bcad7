#include "patch/codec_memory.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>

namespace patch {

namespace {

std::uint64_t physical_memory() {
    static const std::uint64_t bytes = [] {
        long pages = sysconf(_SC_PHYS_PAGES);
        long page_size = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || page_size <= 0)
            return std::uint64_t{std::numeric_limits<std::ptrdiff_t>::max()};
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    }();
    return bytes;
}

// A few times the input covers most real entries in one buffer; more
// compressible ones double a few times.
constexpr std::size_t first_output_min = 1u << 20;
constexpr std::size_t first_output_ratio = 4;

}  // namespace

bool memory_can_hold(std::uint64_t bytes) {
    return bytes <= physical_memory() &&
           bytes <= static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
}

void require_memory(std::uint64_t bytes) {
    if (!memory_can_hold(bytes)) throw std::bad_alloc();
}

std::size_t first_output_size(std::size_t packed, std::uint32_t stated) {
    std::uint64_t plausible =
        std::max<std::uint64_t>(first_output_min, std::uint64_t{packed} * first_output_ratio);
    return static_cast<std::size_t>(std::min<std::uint64_t>(stated, plausible));
}

std::size_t next_output_size(std::size_t current, std::uint32_t stated) {
    auto next =
        static_cast<std::size_t>(std::min<std::uint64_t>(stated, std::uint64_t{current} * 2));
    require_memory(next);
    return next;
}

}  // namespace patch

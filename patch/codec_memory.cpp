#include "patch/codec_memory.h"

#include <unistd.h>

#include <cstddef>
#include <limits>
#include <new>

namespace patch {

namespace {

std::uint64_t physical_memory() {
    static const std::uint64_t bytes = [] {
        long pages = sysconf(_SC_PHYS_PAGES);
        long page_size = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || page_size <= 0) return std::uint64_t{std::numeric_limits<std::ptrdiff_t>::max()};
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    }();
    return bytes;
}

}  // namespace

bool memory_can_hold(std::uint64_t bytes) {
    return bytes <= physical_memory() &&
           bytes <= static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
}

void require_memory(std::uint64_t bytes) {
    if (!memory_can_hold(bytes)) throw std::bad_alloc();
}

}  // namespace patch

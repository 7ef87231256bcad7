// Sizes taken from archive headers are checked here before anything that
// large is allocated: a damaged size must end in an error, not in the
// out-of-memory killer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace patch {

// True when `bytes` fits in the machine's physical memory.
bool memory_can_hold(std::uint64_t bytes);

// Throws std::bad_alloc unless memory_can_hold(bytes).
void require_memory(std::uint64_t bytes);

// Output buffer sizes for a decoder whose output size an archive header
// states: the first buffer is what `packed` input bytes plausibly give, each
// later one doubles as decoded bytes fill the last, and none exceeds the
// stated size. A false size thus costs no more than the output really made.
std::size_t first_output_size(std::size_t packed, std::uint32_t stated);
// Throws std::bad_alloc when the next size does not fit in memory.
std::size_t next_output_size(std::size_t current, std::uint32_t stated);

}  // namespace patch

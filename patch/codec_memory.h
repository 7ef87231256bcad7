#pragma once
// Sizes taken from archive headers are checked here before anything that
// large is allocated: a damaged size must end in an error, not in the
// out-of-memory killer.

#include <cstdint>

namespace patch {

// True when `bytes` fits in the machine's physical memory.
bool memory_can_hold(std::uint64_t bytes);

// Throws std::bad_alloc unless memory_can_hold(bytes).
void require_memory(std::uint64_t bytes);

}  // namespace patch

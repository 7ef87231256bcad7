// A millisecond clock that counts from boot, as the Windows tick count does.
#pragma once

#include <cstdint>

namespace os {

// Milliseconds since boot, sleep included, in 32 bits: wraps after 49.7 days, so take
// differences as unsigned 32-bit numbers.
std::uint32_t tick_count();

}  // namespace os

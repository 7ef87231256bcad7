// libFuzzer target: builds a new file from an old one and a BSDIFF40 item.
// Input: one byte giving the old file's length, the old file, then the item.

#include "patch/bsdiff_patch.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Larger new sizes only make each run slower.
constexpr std::int64_t max_new_size = 4 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::size_t old_count = data[0];
    if (size < 1 + old_count) return 0;
    const std::uint8_t* old_bytes = data + 1;
    const std::uint8_t* item = old_bytes + old_count;
    std::size_t item_length = size - 1 - old_count;
    if (item_length < 8 || std::memcmp(item, "BSDIFF40", 8) != 0) return 0;
    if (item_length >= 32 && patch::bsdiff_number(item + 24) > max_new_size) return 0;

    patch::BsdiffPatch patch;
    boost::system::error_code ec;
    if (patch.apply(old_bytes, old_count, item + 8, item_length - 8, ec) == nullptr &&
        patch.new_size() > 0) {
        // Touch every byte so the sanitizer sees reads of the whole result.
        volatile std::uint8_t sum = 0;
        for (std::size_t i = 0; i < patch.new_size(); ++i)
            sum = sum + patch.new_bytes()[i];
    }
    return 0;
}

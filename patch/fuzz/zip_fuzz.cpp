// libFuzzer target: opens the input as a patch archive and reads every entry.

#include "os/text.h"
#include "patch/zip_patch_file.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int max_entries = 64;
constexpr std::uint32_t max_lzma_size = 64u << 20;

// LZMA entries allocate their declared size before decoding; inputs that
// declare a large one only measure the allocator.
bool declares_large_lzma_entry(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i + 28 <= size; ++i) {
        if (std::memcmp(data + i, "PK\x01\x02", 4) != 0) continue;
        std::uint16_t method = static_cast<std::uint16_t>(data[i + 10] | data[i + 11] << 8);
        std::uint32_t out = static_cast<std::uint32_t>(data[i + 24]) | static_cast<std::uint32_t>(data[i + 25]) << 8 |
                            static_cast<std::uint32_t>(data[i + 26]) << 16 |
                            static_cast<std::uint32_t>(data[i + 27]) << 24;
        if (method == 14 && out > max_lzma_size) return true;
    }
    return false;
}

const std::string& scratch_path() {
    static const std::string path = "/tmp/kelvor-zip-fuzz-" + std::to_string(::getpid()) + ".zip";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (declares_large_lzma_entry(data, size)) return 0;
    FILE* f = std::fopen(scratch_path().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    patch::PatchFile file;
    boost::system::error_code ec;
    if (file.open(utf8_to_utf16(scratch_path()), ec) != nullptr) return 0;
    int count = file.reader.count();
    for (int i = 0; i < count && i < max_entries; ++i) {
        (void)file.reader.entry_name(i);
        (void)file.reader.read_entry(i, file.item, ec);
    }
    return 0;
}

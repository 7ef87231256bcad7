// libFuzzer target: opens the input as a patch archive and reads every entry.

#include "os/text.h"
#include "patch/zip_patch_file.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr int max_entries = 64;
const std::string& scratch_path() {
    static const std::string path = "/tmp/kelvor-zip-fuzz-" + std::to_string(::getpid()) + ".zip";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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

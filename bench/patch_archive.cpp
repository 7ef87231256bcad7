// The patch engine alone on a whole archive: every item applied in order to the current
// directory, as the page's update does through launcher.patch (bench/run-scale.sh times it
// against the page and unzip -o). Prints the item count and the failed items.
//   bench_patch_archive ARCHIVE

#include <cstdio>
#include <stdexcept>
#include <string>

#include "os/text.h"
#include "patch/patcher.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
        return 2;
    }
    auto patcher = patch::make_patcher();
    int count = 0;
    try {
        count = patcher->open(os::utf8_to_utf16(argv[1]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "open: %s\n", e.what());
        return 1;
    }
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        try {
            patcher->process(i);
        } catch (const std::exception&) { ++failed; }
    }
    std::printf("items %d failed %d\n", count, failed);
    return failed == 0 ? 0 : 1;
}

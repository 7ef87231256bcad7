// The patch engine alone on one archive, for bench/run-page-apply.sh: every item applied in
// order in the current folder, as the page's routine asks for them; prints the milliseconds.
//   bench_page_apply_engine ARCHIVE
#include <chrono>
#include <cstdio>
#include <exception>

#include "os/text.h"
#include "patch/patcher.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_page_apply_engine ARCHIVE\n");
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    std::shared_ptr<patch::Patcher> patcher = patch::make_patcher();
    int failed = 0;
    try {
        const int count = patcher->open(os::utf8_to_utf16(argv[1]));
        for (int i = 0; i < count; ++i) {
            try {
                patcher->process(i);
            } catch (const std::exception&) { ++failed; }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    std::printf("%.1f %d\n", ms, failed);
    return 0;
}

// Downloads URL into FILE once through the launcher's download client on a GLib main loop, as
// launcher.file.download_to does, and prints "seconds bytes rss_before_kib rss_peak_kib".
//   bench_download URL FILE
#include <glib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "launcher/api/download.h"
#include "os/text.h"

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL FILE\n", argv[0]);
        return 2;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const long rss_before = peak_rss_kib();
    boost::system::error_code outcome;
    const auto start = std::chrono::steady_clock::now();
    {
        CefRefPtr<DownloadToFileRequestClient> client =
            new DownloadToFileRequestClient(os::utf8_to_utf16(argv[2]));
        client->set_completion([&](const boost::system::error_code& code) {
            outcome = code;
            g_main_loop_quit(loop);
        });
        CefRefPtr<CefURLRequest> request = start_download(os::utf8_to_utf16(argv[1]), client.get());
        g_main_loop_run(loop);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_main_loop_unref(loop);
    if (outcome) {
        std::fprintf(stderr, "download failed: %s:%d\n", outcome.category().name(),
                     outcome.value());
        return 1;
    }
    std::printf("%.3f %ju %ld %ld\n", seconds,
                static_cast<std::uintmax_t>(std::filesystem::file_size(argv[2])), rss_before,
                peak_rss_kib());
    return 0;
}

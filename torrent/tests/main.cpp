// The main of every torrent test binary: it enters the network namespace before anything else
// runs, since a process with more than one thread can no longer change namespaces.
#include <gtest/gtest.h>

#include "testing/glib_tsan_suppressions.h"
#include "torrent/tests/fixture.h"

int main(int argc, char** argv) {
    torrent::testing::enter_network_namespace();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#if defined(__SANITIZE_THREAD__)
// The engine's library is not built with ThreadSanitizer: its threads hand objects over through
// synchronisation the tool cannot see, so freeing an engine object after the engine's threads
// used it looks like a race. add_url's fetch brings GLib and libsoup in, likewise.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libtorrent-rasterbar.so\n" KELVOR_GLIB_TSAN_SUPPRESSIONS;
}
#endif

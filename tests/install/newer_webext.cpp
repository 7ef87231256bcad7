// A stand-in for the web-process extension of a later release, whose messages a running launcher
// of this one would not understand: it says that it was loaded and gives pages nothing.
#include <cstdio>

extern "C" __attribute__((visibility("default"))) void
webkit_web_extension_initialize_with_user_data(void*, void*) {
    std::fputs("newer web-process extension loaded\n", stderr);
}

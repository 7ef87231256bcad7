// ThreadSanitizer suppressions for tests that run GLib, GIO, libsoup, libproxy and the TLS stack
// under them (GnuTLS and its helpers): those libraries are not built for ThreadSanitizer, and
// their own locks and worker threads look like races to it. Only races with both sides in those
// libraries are of this kind, but TSan cannot tell, so every report that passes through them is
// left out. For a test's __tsan_default_suppressions.
#pragma once

#define KELVOR_GLIB_TSAN_SUPPRESSIONS       \
    "called_from_lib:libglib-2.0.so.0\n"    \
    "called_from_lib:libgio-2.0.so.0\n"     \
    "called_from_lib:libgobject-2.0.so.0\n" \
    "race:libglib-2.0.so.0\n"               \
    "race:libgio-2.0.so.0\n"                \
    "race:libgobject-2.0.so.0\n"            \
    "race:libsoup-3.0.so.0\n"               \
    "race:libproxy.so.1\n"                  \
    "race:libgiognutls.so\n"                \
    "race:libgnutls.so.30\n"                \
    "race:libtasn1.so.6\n"                  \
    "race:libnettle.so.8\n"                 \
    "race:libhogweed.so.6\n"                \
    "race:libp11-kit.so.0\n"                \
    "mutex:libsoup-3.0.so.0\n"              \
    "mutex:libglib-2.0.so.0\n"

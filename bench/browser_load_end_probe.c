/* Preloaded into a browser program under measurement: reports the first time the program asks
 * for the main resource of a finished load (both the launcher and the bare program do so at
 * every load end) with the CLOCK_MONOTONIC time in nanoseconds on standard error. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <time.h>

typedef void* (*get_main_resource_fn)(void*);

void* webkit_web_view_get_main_resource(void* view) {
    static int reported;
    static get_main_resource_fn real;
    if (!reported) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        fprintf(stderr, "KV-LOAD-END %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
        fflush(stderr);
        reported = 1;
    }
    if (!real) real = (get_main_resource_fn)dlsym(RTLD_NEXT, "webkit_web_view_get_main_resource");
    return real(view);
}

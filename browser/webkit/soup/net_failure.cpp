/*
 * Translates a GError from a GIO or resolver operation into a NetFailure pair: the framework error
 * number plus a Winsock code, or 0 when none fits. Resolver errors always become
 * ERR_NAME_NOT_RESOLVED, and their system code is chosen by resolver_system_error. For GIO errors,
 * a switch over a few codes picks the pair. Every other domain, and a null error, gives ERR_FAILED
 * with 0.
 */
#include "browser/webkit/soup/net_failure.h"

#include <gio/gio.h>
#include <netdb.h>

#include <cstring>

#include "os/win_error.h"

namespace browser_soup {

namespace {

// A tail longer than the text never matches, and an empty tail matches any text.
bool ends_with(const char* text, const char* tail) {
    const std::size_t n = std::strlen(text), m = std::strlen(tail);
    return n >= m && std::strcmp(text + n - m, tail) == 0;
}

// GIO folds getaddrinfo's EAI_NONAME, EAI_NODATA and EAI_FAIL into one "not found" code; its
// message ends with gai_strerror() of the real one, in the same locale, which tells them apart.
int resolver_system_error(const GError* error) {
    // Any resolver code other than these two, such as G_RESOLVER_ERROR_INTERNAL, lands in default
    // as no_recovery.
    switch (error->code) {
        case G_RESOLVER_ERROR_TEMPORARY_FAILURE: return os::win::wsa_try_again;
        case G_RESOLVER_ERROR_NOT_FOUND: {
            // With a null message nothing can match below, so the error falls through to
            // host_not_found.
            const char* message = error->message ? error->message : "";
            // The NODATA suffix is tested before the FAIL suffix. A message that ends with
            // neither, for example one ending in gai_strerror(EAI_NONAME), gives host_not_found.
            if (ends_with(message, gai_strerror(EAI_NODATA))) return os::win::wsa_no_data;
            if (ends_with(message, gai_strerror(EAI_FAIL))) return os::win::wsa_no_recovery;
            return os::win::wsa_host_not_found;
        }
        default: return os::win::wsa_no_recovery;
    }
}

}  // namespace

NetFailure net_failure_from(const GError* error) {
    // A null error still yields a failure, so callers always get a non-success number.
    if (!error) return {ERR_FAILED, 0};
    if (error->domain == G_RESOLVER_ERROR)
        return {ERR_NAME_NOT_RESOLVED, resolver_system_error(error)};
    // Errors from other domains, such as G_TLS_ERROR, carry no system code.
    if (error->domain != G_IO_ERROR) return {ERR_FAILED, 0};
    switch (error->code) {
        case G_IO_ERROR_CANCELLED: return {ERR_ABORTED, 0};
        case G_IO_ERROR_NOT_FOUND: return {ERR_FILE_NOT_FOUND, 0};
        case G_IO_ERROR_CONNECTION_REFUSED:
            return {ERR_CONNECTION_REFUSED, os::win::wsa_connection_refused};
        case G_IO_ERROR_TIMED_OUT: return {ERR_CONNECTION_TIMED_OUT, os::win::wsa_timed_out};
        case G_IO_ERROR_HOST_NOT_FOUND: return {ERR_NAME_NOT_RESOLVED, os::win::wsa_host_not_found};
        // These failures have no closer framework number, so only the system code tells them
        // apart.
        case G_IO_ERROR_HOST_UNREACHABLE: return {ERR_FAILED, os::win::wsa_host_unreachable};
        case G_IO_ERROR_NETWORK_UNREACHABLE: return {ERR_FAILED, os::win::wsa_network_unreachable};
        case G_IO_ERROR_CONNECTION_CLOSED:
            return {ERR_FAILED, os::win::wsa_connection_reset};  // also EPIPE
        default: return {ERR_FAILED, 0};
    }
}

}  // namespace browser_soup

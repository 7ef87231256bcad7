#include "browser/webkit/soup/net_failure.h"

#include <gio/gio.h>
#include <netdb.h>

#include <cstring>

namespace browser_soup {

namespace {

// Winsock's numbers, which pages see for socket failures.
constexpr int kWsaConnectionReset = 10054;
constexpr int kWsaTimedOut = 10060;
constexpr int kWsaConnectionRefused = 10061;
constexpr int kWsaNetworkUnreachable = 10051;
constexpr int kWsaHostUnreachable = 10065;
constexpr int kWsaHostNotFound = 11001;
constexpr int kWsaTryAgain = 11002;
constexpr int kWsaNoRecovery = 11003;
constexpr int kWsaNoData = 11004;

bool ends_with(const char* text, const char* tail) {
    const std::size_t n = std::strlen(text), m = std::strlen(tail);
    return n >= m && std::strcmp(text + n - m, tail) == 0;
}

// GIO folds getaddrinfo's EAI_NONAME, EAI_NODATA and EAI_FAIL into one "not found" code; its
// message ends with gai_strerror() of the real one, in the same locale, which tells them apart.
int resolver_system_error(const GError* error) {
    switch (error->code) {
        case G_RESOLVER_ERROR_TEMPORARY_FAILURE: return kWsaTryAgain;
        case G_RESOLVER_ERROR_NOT_FOUND: {
            const char* message = error->message ? error->message : "";
            if (ends_with(message, gai_strerror(EAI_NODATA))) return kWsaNoData;
            if (ends_with(message, gai_strerror(EAI_FAIL))) return kWsaNoRecovery;
            return kWsaHostNotFound;
        }
        default: return kWsaNoRecovery;
    }
}

}  // namespace

NetFailure net_failure_from(const GError* error) {
    if (!error) return {ERR_FAILED, 0};
    if (error->domain == G_RESOLVER_ERROR)
        return {ERR_NAME_NOT_RESOLVED, resolver_system_error(error)};
    if (error->domain != G_IO_ERROR) return {ERR_FAILED, 0};
    switch (error->code) {
        case G_IO_ERROR_CANCELLED: return {ERR_ABORTED, 0};
        case G_IO_ERROR_NOT_FOUND: return {ERR_FILE_NOT_FOUND, 0};
        case G_IO_ERROR_CONNECTION_REFUSED: return {ERR_CONNECTION_REFUSED, kWsaConnectionRefused};
        case G_IO_ERROR_TIMED_OUT: return {ERR_CONNECTION_TIMED_OUT, kWsaTimedOut};
        case G_IO_ERROR_HOST_NOT_FOUND: return {ERR_NAME_NOT_RESOLVED, kWsaHostNotFound};
        case G_IO_ERROR_HOST_UNREACHABLE: return {ERR_FAILED, kWsaHostUnreachable};
        case G_IO_ERROR_NETWORK_UNREACHABLE: return {ERR_FAILED, kWsaNetworkUnreachable};
        case G_IO_ERROR_CONNECTION_CLOSED: return {ERR_FAILED, kWsaConnectionReset};  // also EPIPE
        default: return {ERR_FAILED, 0};
    }
}

}  // namespace browser_soup

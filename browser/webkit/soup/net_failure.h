// Failures of GIO network operations (connections, name lookups) in the numbers the layer's
// users know: the framework's network error number and the Windows code of the same failure.
// Shared by the URL requests and the WebKit backend's load errors.
#pragma once

#include <glib.h>

#include "browser/cef_client.h"  // cef_errorcode_t

namespace browser_soup {

struct NetFailure {
    cef_errorcode_t net;  // ERR_FAILED when nothing closer fits
    int system;           // Winsock code (10061 refused, 11001 host not found, ...); 0 when none
};

// GIO (G_IO_ERROR) and resolver (G_RESOLVER_ERROR) errors; any other domain is ERR_FAILED
// without a system code.
NetFailure net_failure_from(const GError* error);

}  // namespace browser_soup

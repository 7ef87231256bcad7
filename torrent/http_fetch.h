#pragma once
// Fetching a .torrent file over HTTP or HTTPS.

#include <cstddef>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

namespace torrent {

struct FetchLimits {
  std::size_t max_body = 32u << 20;
  int timeout_ms = 60000;  // the whole exchange, connect to last byte
};

// GETs `url` (http:// or https://, certificate and host name checked) and
// returns the body of a 200 answer. Anything else fails with `ec` set:
//  - another scheme or a malformed URL: the engine's unsupported-protocol code;
//  - a status other than 200 (redirects included): the status in the engine's
//    HTTP category;
//  - a body over the bound: Windows 223 (file too large);
//  - network failures: the Windows (Winsock) code of the failure, 1460 on
//    time-out.
std::vector<char> fetch_url(const std::string& url, boost::system::error_code& ec,
                            const FetchLimits& limits = {});

}  // namespace torrent

// Socket failures as the Windows codes pages know (Winsock's WSAE* numbers,
// system category), for the few errno values sockets give.
#pragma once

#include <boost/system/error_code.hpp>

namespace torrent {

// A system- or generic-category socket error as its Windows code; other
// categories (name resolution, TLS, HTTP) are returned unchanged.
boost::system::error_code page_socket_error(const boost::system::error_code& ec);

}  // namespace torrent

#include "torrent/net_error.h"

#include <boost/asio/error.hpp>

#include "os/win_error.h"

namespace torrent {

boost::system::error_code page_socket_error(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::host_not_found)
        return os::win_error_code(os::win::wsa_host_not_found);
    if (ec.category() == boost::system::system_category() ||
        ec.category() == boost::system::generic_category())
        return os::win_error_code(os::win_socket_error_from_errno(ec.value()));
    return ec;
}

}  // namespace torrent

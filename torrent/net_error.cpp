#include "torrent/net_error.h"

#include <boost/asio/error.hpp>

#include "os/win_error.h"

namespace torrent {

boost::system::error_code page_socket_error(const boost::system::error_code& ec) {
    // Name lookups, as add_url's fetch reports them.
    if (ec.category() == boost::asio::error::get_netdb_category()) {
        switch (ec.value()) {
            case boost::asio::error::host_not_found:
                return os::win_error_code(os::win::wsa_host_not_found);
            case boost::asio::error::host_not_found_try_again:
                return os::win_error_code(os::win::wsa_try_again);
            case boost::asio::error::no_recovery:
                return os::win_error_code(os::win::wsa_no_recovery);
            case boost::asio::error::no_data: return os::win_error_code(os::win::wsa_no_data);
            default: return ec;
        }
    }
    if (ec.category() == boost::system::system_category() ||
        ec.category() == boost::system::generic_category())
        return os::win_error_code(os::win_socket_error_from_errno(ec.value()));
    return ec;
}

}  // namespace torrent

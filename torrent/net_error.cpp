#include "torrent/net_error.h"

#include <cerrno>

#include <boost/asio/error.hpp>

#include "os/win_error.h"

namespace torrent {

namespace {

int wsa_code(int err) {
    switch (err) {
        case EADDRINUSE: return kWsaAddressInUse;
        case EADDRNOTAVAIL: return 10049;
        case ENETDOWN: return 10050;
        case ENETUNREACH: return 10051;
        case ECONNABORTED: return 10053;
        case ECONNRESET: return 10054;
        case ENOTCONN: return 10057;
        case ETIMEDOUT: return 10060;
        case ECONNREFUSED: return 10061;
        case EHOSTUNREACH: return 10065;
        default: return static_cast<int>(os::win_error_from_errno(err));
    }
}

}  // namespace

boost::system::error_code page_socket_error(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::host_not_found)
        return os::win_error_code(11001);  // WSAHOST_NOT_FOUND
    if (ec.category() == boost::system::system_category() ||
        ec.category() == boost::system::generic_category())
        return os::win_error_code(static_cast<std::uint32_t>(wsa_code(ec.value())));
    return ec;
}

}  // namespace torrent

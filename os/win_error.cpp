#include "os/win_error.h"

#include <sys/stat.h>

#include <cerrno>

namespace os {

std::uint32_t win_error_from_errno(int err) {
    switch (err) {
        case 0: return win::success;
        case ENOENT: return win::file_not_found;
        case ENOTDIR: return win::path_not_found;
        case EMFILE:
        case ENFILE: return win::too_many_open_files;
        case EACCES:
        case EPERM:
        case EISDIR: return win::access_denied;
        case EBADF: return win::invalid_handle;
        case ENOMEM: return win::not_enough_memory;
        case EXDEV: return win::not_same_device;
        case EROFS: return win::write_protect;
        case ETXTBSY: return win::sharing_violation;
        case ENOSYS:
        case EOPNOTSUPP: return win::not_supported;
        case EINVAL: return win::invalid_parameter;
        case EPIPE: return win::broken_pipe;
        case ENOSPC: return win::disk_full;
        case ENOTEMPTY: return win::dir_not_empty;
        case EBUSY: return win::busy;
        case EEXIST: return win::already_exists;
        case ENOEXEC: return win::bad_exe_format;
        case ENAMETOOLONG: return win::filename_exced_range;
        case EFBIG: return win::file_too_large;
        case EIO: return win::io_device;
        case EDQUOT: return win::disk_quota_exceeded;
        case ETIMEDOUT: return win::timeout;
        case ELOOP: return win::cant_resolve_filename;
        default: return win::unmapped_errno_bit | static_cast<std::uint32_t>(err);
    }
}

std::uint32_t win_socket_error_from_errno(int err) {
    switch (err) {
        case EADDRINUSE: return win::wsa_address_in_use;
        case EADDRNOTAVAIL: return win::wsa_address_not_available;
        case ENETDOWN: return win::wsa_network_down;
        case ENETUNREACH: return win::wsa_network_unreachable;
        case ECONNABORTED: return win::wsa_connection_aborted;
        case ECONNRESET: return win::wsa_connection_reset;
        case ENOTCONN: return win::wsa_not_connected;
        case ETIMEDOUT: return win::wsa_timed_out;
        case ECONNREFUSED: return win::wsa_connection_refused;
        case EHOSTUNREACH: return win::wsa_host_unreachable;
        default: return win_error_from_errno(err);
    }
}

std::uint32_t win_error_from_errno_at(int err, const std::string& path) {
    if (err != ENOENT) return win_error_from_errno(err);
    // The parent is everything before the last separator ("." for a bare name).
    std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) return win::file_not_found;
    std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat st;
    if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return win::file_not_found;
    return win::path_not_found;
}

}  // namespace os

// Windows error codes for POSIX failures.
//
// Pages see the codes a Windows build gives (2 file not found, 5 access
// denied, 32 sharing violation, ...), so every errno the OS layer meets is
// mapped to the code the same failure has there. Codes travel in
// boost::system::system_category() (name "system").
#pragma once

#include <cstdint>
#include <string>

#include <boost/system/error_code.hpp>

namespace os {

// The codes the launcher uses by name.
namespace win {
inline constexpr std::uint32_t success = 0;
inline constexpr std::uint32_t file_not_found = 2;
inline constexpr std::uint32_t path_not_found = 3;
inline constexpr std::uint32_t too_many_open_files = 4;
inline constexpr std::uint32_t access_denied = 5;
inline constexpr std::uint32_t invalid_handle = 6;
inline constexpr std::uint32_t not_enough_memory = 8;
inline constexpr std::uint32_t bad_format = 11;
inline constexpr std::uint32_t not_same_device = 17;
inline constexpr std::uint32_t write_protect = 19;
inline constexpr std::uint32_t not_ready = 21;
inline constexpr std::uint32_t gen_failure = 31;
inline constexpr std::uint32_t sharing_violation = 32;
inline constexpr std::uint32_t not_supported = 50;
inline constexpr std::uint32_t file_exists = 80;
inline constexpr std::uint32_t invalid_parameter = 87;
inline constexpr std::uint32_t broken_pipe = 109;
inline constexpr std::uint32_t buffer_overflow = 111;
inline constexpr std::uint32_t invalid_name = 123;
inline constexpr std::uint32_t disk_full = 112;
inline constexpr std::uint32_t negative_seek = 131;
inline constexpr std::uint32_t dir_not_empty = 145;
inline constexpr std::uint32_t busy = 170;
inline constexpr std::uint32_t already_exists = 183;
inline constexpr std::uint32_t bad_exe_format = 193;
inline constexpr std::uint32_t filename_exced_range = 206;
inline constexpr std::uint32_t file_too_large = 223;
inline constexpr std::uint32_t directory = 267;
inline constexpr std::uint32_t operation_aborted = 995;
inline constexpr std::uint32_t io_device = 1117;
inline constexpr std::uint32_t not_found = 1168;
inline constexpr std::uint32_t disk_quota_exceeded = 1295;
inline constexpr std::uint32_t timeout = 1460;
inline constexpr std::uint32_t cant_resolve_filename = 1921;
// Winsock's numbers, which pages see for socket and name-lookup failures.
inline constexpr std::uint32_t wsa_address_in_use = 10048;
inline constexpr std::uint32_t wsa_address_not_available = 10049;
inline constexpr std::uint32_t wsa_network_down = 10050;
inline constexpr std::uint32_t wsa_network_unreachable = 10051;
inline constexpr std::uint32_t wsa_connection_aborted = 10053;
inline constexpr std::uint32_t wsa_connection_reset = 10054;
inline constexpr std::uint32_t wsa_not_connected = 10057;
inline constexpr std::uint32_t wsa_timed_out = 10060;
inline constexpr std::uint32_t wsa_connection_refused = 10061;
inline constexpr std::uint32_t wsa_host_unreachable = 10065;
inline constexpr std::uint32_t wsa_host_not_found = 11001;
inline constexpr std::uint32_t wsa_try_again = 11002;
inline constexpr std::uint32_t wsa_no_recovery = 11003;
inline constexpr std::uint32_t wsa_no_data = 11004;
// Windows leaves bit 29 to applications: an errno without a Windows
// counterpart is reported as this bit plus the errno value.
inline constexpr std::uint32_t unmapped_errno_bit = 0x20000000;
}  // namespace win

// Maps errno to the Windows code of the same failure. Context-free, so:
//  - ENOENT gives 2 (file not found); where Windows tells a missing folder on
//    the way (3) from a missing last component (2), use
//    win_error_from_errno_at(), which looks at the parent folder;
//  - ENOTDIR gives 3 (a component of the path is not a folder);
//  - EEXIST gives 183 (already exists); opens with "create new" give 80;
//  - EISDIR gives 5, as opening a folder as a file does on Windows;
//  - ETXTBSY (a running executable) gives 32, a sharing violation.
// 0 gives 0.
std::uint32_t win_error_from_errno(int err);

// As win_error_from_errno, but the errno values sockets give become their
// Winsock codes (ECONNREFUSED 10061, ETIMEDOUT 10060, ...).
std::uint32_t win_socket_error_from_errno(int err);

// As win_error_from_errno, but ENOENT gives 2 when the parent folder of
// `path` (UTF-8) exists and 3 when it does not.
std::uint32_t win_error_from_errno_at(int err, const std::string& path);

// The code in the system category.
inline boost::system::error_code win_error_code(std::uint32_t code) {
    return {static_cast<int>(code), boost::system::system_category()};
}

}  // namespace os

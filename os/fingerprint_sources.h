// The machine facts a system fingerprint is made of. Each reader gives
// nothing when its source cannot be read.
//
//   root_volume_serial   the root file system's id (statvfs f_fsid, folded to 32 bits)
//   system_folder_birth  birth time of /usr/bin (statx), as a Windows file time:
//                        100 ns ticks since 1601-01-01 UTC; nothing when the
//                        file system gives none or gives 0
//   root_volume_size     total bytes of the root file system (statvfs)
//   machine_id           /etc/machine-id, without its line feed
//   processor_name       "model name" of the first processor in /proc/cpuinfo
//   processor_identifier "<arch> Family F Model M Stepping S" from /proc/cpuinfo
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace os {

std::optional<std::uint32_t> root_volume_serial();
std::optional<std::uint64_t> system_folder_birth();
// A birth time (Unix seconds and nanoseconds) as a Windows file time; nothing
// for 0 (unknown) and for times before 1601.
std::optional<std::uint64_t> birth_file_time(std::int64_t seconds, std::uint32_t nanoseconds);
std::optional<std::uint64_t> root_volume_size();
std::optional<std::string> machine_id();
std::optional<std::string> processor_name();
std::optional<std::string> processor_identifier();

// The value of the first "key : value" line for key in cpuinfo-style text.
std::optional<std::string> cpuinfo_field(const std::string& text, const std::string& key);

}  // namespace os

#include "os/fingerprint_sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <sstream>

#include "os/file_io.h"

namespace os {

namespace {

constexpr char kSystemFolder[] = "/usr/bin";
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kEpochDifference = 11644473600ULL;

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::uint32_t> root_volume_serial() {
    struct statvfs st;
    if (::statvfs("/", &st) != 0) return std::nullopt;
    const std::uint64_t id = st.f_fsid;
    return static_cast<std::uint32_t>(id ^ (id >> 32));
}

std::optional<std::uint64_t> birth_file_time(std::int64_t seconds, std::uint32_t nanoseconds) {
    // Some file systems report a birth time they do not keep as 0.
    if (seconds == 0 && nanoseconds == 0) return std::nullopt;
    const std::int64_t since_1601 = seconds + static_cast<std::int64_t>(kEpochDifference);
    if (since_1601 < 0) return std::nullopt;
    return static_cast<std::uint64_t>(since_1601) * 10000000ULL + nanoseconds / 100;
}

std::optional<std::uint64_t> system_folder_birth() {
    struct statx st;
    if (::statx(AT_FDCWD, kSystemFolder, 0, STATX_BTIME, &st) != 0) return std::nullopt;
    if (!(st.stx_mask & STATX_BTIME)) return std::nullopt;
    return birth_file_time(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
}

std::optional<std::uint64_t> root_volume_size() {
    struct statvfs st;
    if (::statvfs("/", &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
}

std::optional<std::string> machine_id() {
    auto text = read_file("/etc/machine-id");
    if (!text) return std::nullopt;
    std::string id = trim(*text);
    if (id.empty()) return std::nullopt;
    return id;
}

std::optional<std::string> cpuinfo_field(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (trim(line.substr(0, colon)) == key) return trim(line.substr(colon + 1));
    }
    return std::nullopt;
}

std::optional<std::string> processor_name() {
    auto text = read_file("/proc/cpuinfo");
    if (!text) return std::nullopt;
    return cpuinfo_field(*text, "model name");
}

std::optional<std::string> processor_identifier() {
    auto text = read_file("/proc/cpuinfo");
    if (!text) return std::nullopt;
    auto family = cpuinfo_field(*text, "cpu family");
    auto model = cpuinfo_field(*text, "model");
    auto stepping = cpuinfo_field(*text, "stepping");
    if (!family || !model || !stepping) return std::nullopt;
#if defined(__x86_64__)
    const std::string arch =
        cpuinfo_field(*text, "vendor_id") == "GenuineIntel" ? "Intel64" : "AMD64";
#else
    const std::string arch = "x86";
#endif
    return arch + " Family " + *family + " Model " + *model + " Stepping " + *stepping;
}

}  // namespace os

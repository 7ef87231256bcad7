#include "os/paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

std::string executable_path() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

std::string executable_dir() {
    std::string path = executable_path();
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash);
}

namespace os {

void to_native_separators(std::string& path, std::size_t from) {
    if (from < path.size()) std::replace(path.begin() + from, path.end(), '\\', '/');
}

void to_native_separators(std::wstring& path, std::size_t from) {
    if (from < path.size()) std::replace(path.begin() + from, path.end(), L'\\', L'/');
}

}  // namespace os

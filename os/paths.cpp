#include "os/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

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

namespace {

constexpr char kSettingsFileName[] = "kelvor.ini";

// $HOME, or the password database's home folder when it is unset.
std::string user_home() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return "/";
}

}  // namespace

LauncherFolders find_launcher_folders(const std::string& exe_dir,
                                      const std::function<const char*(const char*)>& getenv,
                                      const std::string& home) {
    LauncherFolders f;
    const std::string beside = exe_dir + "/" + kSettingsFileName;
    struct stat st {};
    if (::stat(beside.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        f.portable = true;
        f.settings_dir = exe_dir;
        f.settings_file = beside;
        f.data_dir = exe_dir + "/data";
        f.cache_dir = f.data_dir;
        f.deleteme_dir = exe_dir + "/deleteme";
        f.default_root = exe_dir + "/..";
        return f;
    }
    auto base = [&](const char* name, const char* fallback) {
        const char* value = getenv(name);
        std::string dir = value != nullptr && value[0] == '/' ? value : home + fallback;
        return dir + "/" + kUserFolderName;
    };
    const std::string data = base("XDG_DATA_HOME", "/.local/share");
    f.portable = false;
    f.settings_dir = base("XDG_CONFIG_HOME", "/.config");
    f.settings_file = f.settings_dir + "/" + kSettingsFileName;
    f.data_dir = data + "/data";
    f.cache_dir = base("XDG_CACHE_HOME", "/.cache");
    f.deleteme_dir = data + "/deleteme";
    f.default_root = data + "/game";
    return f;
}

LauncherFolders find_launcher_folders() {
    return find_launcher_folders(
        executable_dir(), [](const char* name) { return std::getenv(name); }, user_home());
}

}  // namespace os

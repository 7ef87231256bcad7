// Where the running executable lives, and where the launcher keeps its files.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Full path of the running executable (UTF-8), from /proc/self/exe; empty when unreadable.
std::string executable_path();
// The executable's folder, without a trailing "/".
std::string executable_dir();

namespace os {

// Paths from pages, patch archives and settings written for Windows may use "\" between
// folders; the file system wants "/". Turns every "\" from position `from` on into "/".
void to_native_separators(std::string& path, std::size_t from = 0);
void to_native_separators(std::wstring& path, std::size_t from = 0);

// The folder name the installed launcher uses under each of the user's XDG base folders.
inline constexpr char kUserFolderName[] = "kelvor-launcher";

// The launcher's files, in one of two forms:
// - portable, when "kelvor.ini" lies next to the executable: everything beside the executable
//   ("data", "deleteme", the game folder ".." by default);
// - installed, otherwise: the settings file in $XDG_CONFIG_HOME/kelvor-launcher/, the cache in
//   $XDG_CACHE_HOME/kelvor-launcher/, the rest under $XDG_DATA_HOME/kelvor-launcher/, so that a
//   read-only install serves every user. No folder is created here.
struct LauncherFolders {
    bool portable = true;
    std::string settings_file;  // "kelvor.ini"
    std::string settings_dir;   // its folder; a relative "root" setting starts here
    std::string data_dir;       // the browser's site data, cookies and log
    std::string cache_dir;      // the browser's cache
    std::string deleteme_dir;   // files moved aside
    std::string default_root;   // the game folder when the settings name none
};

// Looks the variables up with `getenv` (a value that is not an absolute path counts as unset,
// as the XDG base directory rules say); `home` is the user's home folder.
LauncherFolders find_launcher_folders(const std::string& exe_dir,
                                      const std::function<const char*(const char*)>& getenv,
                                      const std::string& home);
// The same for this process's executable, environment and user, looked up on every call.
LauncherFolders find_launcher_folders();

}  // namespace os

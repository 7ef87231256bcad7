// Where the running executable lives.
#pragma once

#include <cstddef>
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

}  // namespace os

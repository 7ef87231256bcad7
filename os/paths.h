// Where the running executable lives.
#pragma once

#include <string>

// Full path of the running executable (UTF-8), from /proc/self/exe; empty when unreadable.
std::string executable_path();
// The executable's folder, without a trailing "/".
std::string executable_dir();

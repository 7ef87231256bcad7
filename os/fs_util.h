// Creating the folders on a path.
#pragma once

#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace os {

// Creates every folder that a "/" in `path` ends, from the first to the last,
// so "a/b/c" creates "a" and "a/b", and "a/b/" creates "a/b" too. A prefix that
// already exists (as a folder or otherwise) is passed over; the root of an
// absolute path always exists. Returns nullptr on success, or "dir.create"
// with `ec` set to the Windows code of the failed creation (3 when a folder
// above it is missing). `ec` is not touched on success.
// A path that holds a NUL names no file: the system would see only what comes before it. The
// functions of this layer that take a path refuse one with 123 (invalid name).
const char* create_parent_directories(const std::string& path, boost::system::error_code& ec);
const char* create_parent_directories(const std::wstring& path, boost::system::error_code& ec);

inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }
inline bool has_nul(std::wstring_view path) { return path.find(L'\0') != std::wstring_view::npos; }

}  // namespace os

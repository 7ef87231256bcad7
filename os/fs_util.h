#pragma once
// Creating the folders on a path.

#include <string>

#include <boost/system/error_code.hpp>

namespace os {

// Creates every folder that a "/" in `path` ends, from the first to the last,
// so "a/b/c" creates "a" and "a/b", and "a/b/" creates "a/b" too. A prefix that
// already exists (as a folder or otherwise) is passed over; the root of an
// absolute path always exists. Returns nullptr on success, or "dir.create"
// with `ec` set to the Windows code of the failed creation (3 when a folder
// above it is missing). `ec` is not touched on success.
const char* create_parent_directories(const std::string& path, boost::system::error_code& ec);
const char* create_parent_directories(const std::wstring& path, boost::system::error_code& ec);

}  // namespace os

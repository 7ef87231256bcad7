// Wildcard search in one folder: the pattern's last component may hold "*"
// (any run of characters) and "?" (any one character, a whole UTF-8 sequence);
// every other character, "[" included, matches itself, case-sensitive as the
// file system's names are. A trailing ".*" also matches a name without the dot,
// so "*.*" matches every name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>

namespace os {

bool wildcard_match(std::string_view pattern, std::string_view name);

// Bare names of the entries of the pattern's folder that match its last
// component, folders included, "." and ".." left out, in the order NTFS lists
// them (by UTF-16 code units, each upper-cased: "a.txt" before "B.txt").
// Errors: 2 when nothing matches, 3 when the folder is missing or not a
// folder, 123 when the pattern holds a NUL, else the mapped errno.
bool find_files(const std::string& pattern, std::vector<std::string>& names,
                boost::system::error_code& ec);

}  // namespace os

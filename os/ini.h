// Reading the settings file ("kelvor.ini") the way the Windows profile functions read it.
//
// Lines "[section]" open a section; lines "key=value" inside it hold values. Section and key
// names compare without regard to ASCII case; blanks around names and values are trimmed, and
// one pair of matching quotes around a value is removed. The first matching section and key
// win. A missing file, section or key gives `default_value` (with its trailing blanks removed).
// The file is UTF-8; a byte-order mark is skipped.
#pragma once

#include <string>
#include <string_view>

namespace os {

std::wstring read_profile_string(const std::string& file_utf8, std::wstring_view section,
                                 std::wstring_view key, std::wstring_view default_value);

}  // namespace os

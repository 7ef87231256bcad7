#include "os/ini.h"

#include <optional>

#include "os/file_io.h"
#include "os/text.h"

namespace os {

namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r'; }

std::wstring_view trim(std::wstring_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

wchar_t fold(wchar_t c) { return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c; }

bool same_name(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

std::wstring_view unquote(std::wstring_view value) {
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

std::wstring read_profile_string(const std::string& file_utf8, std::wstring_view section,
                                 std::wstring_view key, std::wstring_view default_value) {
    std::wstring fallback(default_value);
    while (!fallback.empty() && is_blank(fallback.back()))
        fallback.pop_back();

    std::optional<std::string> read = os::read_file(file_utf8);
    if (!read) return fallback;
    std::string& raw = *read;
    if (raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
    std::wstring text = utf8_to_utf16(raw);

    std::wstring_view rest(text);
    bool in_section = false;
    bool section_seen = false;
    while (!rest.empty()) {
        std::size_t eol = rest.find(L'\n');
        std::wstring_view line = trim(rest.substr(0, eol));
        rest = eol == std::wstring_view::npos ? std::wstring_view() : rest.substr(eol + 1);

        if (!line.empty() && line.front() == L'[') {
            if (section_seen) break;  // only the first matching section counts
            std::size_t close = line.find(L']');
            std::wstring_view name = trim(line.substr(
                1, close == std::wstring_view::npos ? std::wstring_view::npos : close - 1));
            in_section = same_name(name, section);
            section_seen = in_section;
            continue;
        }
        if (!in_section) continue;
        std::size_t eq = line.find(L'=');
        if (eq == std::wstring_view::npos) continue;
        if (same_name(trim(line.substr(0, eq)), key)) {
            return std::wstring(unquote(trim(line.substr(eq + 1))));
        }
    }
    return fallback;
}

}  // namespace os

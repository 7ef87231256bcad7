#include "os/find_files.h"

#include <dirent.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "os/fs_util.h"
#include "os/text.h"
#include "os/win_error.h"

namespace os {

namespace {

// Length of the UTF-8 sequence that starts at name[i] (1 for a stray byte).
std::size_t sequence_length(std::string_view name, std::size_t i) {
    std::size_t len = 1;
    while (i + len < name.size() && (static_cast<unsigned char>(name[i + len]) & 0xC0) == 0x80)
        ++len;
    return len;
}

bool match_plain(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n += sequence_length(name, n);
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // Let the last star take one more character and try again.
            p = star + 1;
            resume += sequence_length(name, resume);
            n = resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// One UTF-16 code unit upper-cased by the Unicode simple mapping; surrogates
// and units whose upper case lies outside the BMP stay as they are.
wchar_t upper_unit(wchar_t unit) {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
    if (!utf8) return unit >= L'a' && unit <= L'z' ? unit - L'a' + L'A' : unit;
    const wint_t upper = ::towupper_l(static_cast<wint_t>(unit), utf8);
    return upper <= 0xFFFF ? static_cast<wchar_t>(upper) : unit;
}

// NTFS keeps a folder's names ordered by their UTF-16 code units, each
// upper-cased; equal keys (names that differ in case only) keep byte order.
void sort_as_ntfs(std::vector<std::string>& names) {
    std::vector<std::pair<std::wstring, std::string>> keyed;
    keyed.reserve(names.size());
    for (std::string& name : names) {
        std::wstring key = utf8_to_utf16(name);
        for (wchar_t& unit : key)
            unit = upper_unit(unit);
        keyed.emplace_back(std::move(key), std::move(name));
    }
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = std::move(keyed[i].second);
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
    if (match_plain(pattern, name)) return true;
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
        return match_plain(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

bool find_files(const std::string& pattern, std::vector<std::string>& names,
                boost::system::error_code& ec) {
    if (has_nul(pattern)) {
        ec = win_error_code(win::invalid_name);
        return false;
    }
    const std::size_t slash = pattern.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : pattern.substr(0, slash);
    const std::string_view mask = slash == std::string::npos
                                      ? std::string_view(pattern)
                                      : std::string_view(pattern).substr(slash + 1);

    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        const int err = errno;
        ec = win_error_code(err == ENOENT || err == ENOTDIR ? win::path_not_found
                                                            : win_error_from_errno(err));
        return false;
    }
    names.clear();
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0 && names.empty()) {
                ec = win_error_code(win_error_from_errno(errno));
                return false;
            }
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (wildcard_match(mask, name)) names.emplace_back(name);
    }
    if (names.empty()) {
        ec = win_error_code(win::file_not_found);
        return false;
    }
    sort_as_ntfs(names);
    return true;
}

}  // namespace os

// UTF-8 <-> UTF-16 conversions at every boundary between page text and files, the BitTorrent
// engine and zip names. A std::wstring holds UTF-16 code units, one per wchar_t.
//
// Neither conversion fails loudly: invalid input is converted with U+FFFD in place of each
// maximal invalid subsequence (invalid UTF-8) or each lone surrogate (invalid UTF-16).
// One trailing NUL (input that counted its own terminator) is dropped from the result.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace os {

std::wstring utf8_to_utf16(const char* bytes, std::size_t length);
std::wstring utf8_to_utf16(const std::string& text);
std::string utf16_to_utf8(const std::wstring& text);
// True for valid UTF-8 without a trailing NUL: text that utf16_to_utf8(utf8_to_utf16(text))
// gives back unchanged.
bool is_valid_utf8(std::string_view text);
// `text` as utf16_to_utf8(utf8_to_utf16(text)) gives it, converted only when not valid.
std::string valid_utf8(std::string text);

// Each UTF-16 unit cut to its low byte: the plain narrowing of ASCII names and settings.
std::string low_bytes(const std::wstring& text);

// Replaces every `from` in `text`, left to right; each search resumes after the text just
// inserted, so a replacement is never searched again.
template <class Char>
void replace_all(std::basic_string<Char>& text,
                 const std::type_identity_t<std::basic_string<Char>>& from,
                 const std::type_identity_t<std::basic_string<Char>>& to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::basic_string<Char>::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

}  // namespace os

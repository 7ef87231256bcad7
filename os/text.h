// UTF-8 <-> UTF-16 conversions at every boundary between page text and files, the BitTorrent
// engine and zip names. A std::wstring holds UTF-16 code units, one per wchar_t.
//
// Neither conversion fails loudly: invalid input is converted with U+FFFD in place of each
// maximal invalid subsequence (invalid UTF-8) or each lone surrogate (invalid UTF-16).
// One trailing NUL (input that counted its own terminator) is dropped from the result.
#pragma once

#include <cstddef>
#include <string>

std::wstring utf8_to_utf16(const char* bytes, std::size_t length);
std::wstring utf8_to_utf16(const std::string& text);
std::string utf16_to_utf8(const std::wstring& text);

// Each UTF-16 unit cut to its low byte: the plain narrowing of ASCII names and settings.
std::string low_bytes(const std::wstring& text);

#include "os/text.h"

namespace os {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

void append_utf16(std::wstring& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<wchar_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    }
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// For a lead byte: the number of continuation bytes and the allowed range of the first one
// (the narrowed ranges exclude overlong forms, surrogates and values past U+10FFFF); false for a
// byte that cannot lead.
bool lead_byte(unsigned char b, int& need, unsigned char& lo, unsigned char& hi) {
    lo = 0x80;
    hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::wstring utf8_to_utf16(const char* bytes, std::size_t length) {
    std::wstring out;
    if (length == 0 || bytes == nullptr) return out;
    out.reserve(length);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    while (i < length) {
        unsigned char b = p[i];
        if (b < 0x80) {
            // A run of ASCII is widened in one go (alert texts are mostly ASCII).
            std::size_t end = i + 1;
            while (end < length && p[end] < 0x80)
                ++end;
            const std::size_t at = out.size();
            out.resize(at + (end - i));
            for (std::size_t k = i; k < end; ++k)
                out[at + (k - i)] = static_cast<wchar_t>(p[k]);
            i = end;
            continue;
        }
        int need = 0;
        unsigned char lo = 0, hi = 0;
        if (!lead_byte(b, need, lo, hi)) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        char32_t cp = b & (0x7F >> (need + 1));
        ++i;
        bool complete = true;
        for (int k = 0; k < need; ++k, ++i) {
            unsigned char c = i < length ? p[i] : 0;
            bool ok = i < length && (k == 0 ? (c >= lo && c <= hi) : is_continuation(c));
            if (!ok) {
                complete = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (complete) {
            append_utf16(out, cp);
        } else {
            out.push_back(kReplacement);  // the valid prefix; the failing byte starts anew
        }
    }
    if (!out.empty() && out.back() == L'\0') out.pop_back();
    return out;
}

std::wstring utf8_to_utf16(const std::string& text) {
    return utf8_to_utf16(text.data(), text.size());
}

std::string utf16_to_utf8(const std::wstring& text) {
    std::string out;
    if (text.empty()) return out;
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto unit = static_cast<char32_t>(text[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
            auto next = static_cast<char32_t>(text[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        if ((unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF) unit = kReplacement;
        append_utf8(out, unit);
    }
    if (!out.empty() && out.back() == '\0') out.pop_back();
    return out;
}

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t length = text.size();
    bool valid = length == 0 || p[length - 1] != 0;
    for (std::size_t i = 0; valid && i < length;) {
        int need = 0;
        unsigned char lo = 0, hi = 0;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        valid = lead_byte(p[i], need, lo, hi) && length - i > static_cast<std::size_t>(need) &&
                p[i + 1] >= lo && p[i + 1] <= hi;
        for (int k = 2; valid && k <= need; ++k)
            valid = is_continuation(p[i + k]);
        i += static_cast<std::size_t>(need) + 1;
    }
    return valid;
}

std::string valid_utf8(std::string text) {
    return is_valid_utf8(text) ? text : utf16_to_utf8(utf8_to_utf16(text));
}

std::string low_bytes(const std::wstring& text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (wchar_t unit : text)
        narrow.push_back(static_cast<char>(unit & 0xFF));
    return narrow;
}

}  // namespace os

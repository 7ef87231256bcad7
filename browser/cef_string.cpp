#include "browser/cef_string.h"

#include "os/text.h"

// The text conversions drop one trailing NUL (a counted terminator); a CefString keeps it.
CefString::CefString(std::string_view utf8) {
    std::wstring wide = os::utf8_to_utf16(utf8.data(), utf8.size());
    text_.assign(wide.begin(), wide.end());
    if (!utf8.empty() && utf8.back() == '\0') text_.push_back(u'\0');
}

std::string CefString::ToString() const {
    std::string utf8 = os::utf16_to_utf8(ToWString());
    if (!text_.empty() && text_.back() == u'\0') utf8.push_back('\0');
    return utf8;
}

bool CefString::equals_utf8(std::string_view utf8) const {
    // UTF-8 never takes fewer bytes than UTF-16 takes units, and only non-ASCII takes more.
    if (utf8.size() < text_.size()) return false;
    if (utf8.size() == text_.size()) {
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            auto byte = static_cast<unsigned char>(utf8[i]);
            if (byte >= 0x80) return CefString(utf8).text_ == text_;
            if (text_[i] != byte) return false;
        }
        return true;
    }
    for (char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80) return CefString(utf8).text_ == text_;
    }
    return false;
}

namespace {

// A UTF-16 unit as a number; a wchar_t holds one in its low 16 bits.
template <class Unit>
char32_t unit_value(Unit unit) {
    return static_cast<char32_t>(unit) & 0xFFFF;
}

template <class Unit>
void append_units_utf8(std::string& out, const Unit* units, std::size_t count) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t i = 0;
    while (i < count) {
        // ASCII, by far the most usual, is narrowed a run at a time.
        std::size_t end = i;
        while (end < count && unit_value(units[end]) < 0x80)
            ++end;
        if (end > i) {
            const std::size_t at = out.size();
            out.resize(at + (end - i));
            char* to = out.data() + at;
            for (std::size_t k = i; k < end; ++k)
                *to++ = static_cast<char>(units[k]);
            i = end;
            continue;
        }
        const char32_t unit = unit_value(units[i++]);
        const char32_t next = i < count ? unit_value(units[i]) : 0;
        if (unit < 0x800) {
            const char bytes[] = {static_cast<char>(0xC0 | unit >> 6),
                                  static_cast<char>(0x80 | (unit & 0x3F))};
            out.append(bytes, sizeof bytes);
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            const char bytes[] = {static_cast<char>(0xE0 | unit >> 12),
                                  static_cast<char>(0x80 | (unit >> 6 & 0x3F)),
                                  static_cast<char>(0x80 | (unit & 0x3F))};
            out.append(bytes, sizeof bytes);
        } else if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            const char32_t point = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
            ++i;
            const char bytes[] = {static_cast<char>(0xF0 | point >> 18),
                                  static_cast<char>(0x80 | (point >> 12 & 0x3F)),
                                  static_cast<char>(0x80 | (point >> 6 & 0x3F)),
                                  static_cast<char>(0x80 | (point & 0x3F))};
            out.append(bytes, sizeof bytes);
        } else {
            const char escape[] = {'\\',
                                   'u',
                                   kHex[unit >> 12],
                                   kHex[unit >> 8 & 0xF],
                                   kHex[unit >> 4 & 0xF],
                                   kHex[unit & 0xF]};
            out.append(escape, sizeof escape);
        }
    }
}

}  // namespace

void append_script_utf8(std::string& out, std::u16string_view units) {
    append_units_utf8(out, units.data(), units.size());
}

void append_script_utf8(std::string& out, std::wstring_view units) {
    append_units_utf8(out, units.data(), units.size());
}

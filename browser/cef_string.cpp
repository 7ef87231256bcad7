#include "browser/cef_string.h"

#include "os/text.h"

// The text conversions drop one trailing NUL (a counted terminator); a CefString keeps it.
CefString::CefString(std::string_view utf8) {
    std::wstring wide = utf8_to_utf16(utf8.data(), utf8.size());
    text_.assign(wide.begin(), wide.end());
    if (!utf8.empty() && utf8.back() == '\0') text_.push_back(u'\0');
}

std::string CefString::ToString() const {
    std::string utf8 = utf16_to_utf8(ToWString());
    if (!text_.empty() && text_.back() == u'\0') utf8.push_back('\0');
    return utf8;
}

bool CefString::equals_utf8(std::string_view utf8) const {
    bool ascii = true;
    for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) return CefString(utf8).text_ == text_;
    if (utf8.size() != text_.size()) return false;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (text_[i] != static_cast<char16_t>(utf8[i])) return false;
    }
    return true;
}

#include "browser/cef_string.h"

#include "os/text.h"

CefString::CefString(std::string_view utf8) {
    std::wstring wide = utf8_to_utf16(utf8.data(), utf8.size());
    text_.assign(wide.begin(), wide.end());
}

std::string CefString::ToString() const {
    return utf16_to_utf8(ToWString());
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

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

// CefString: UTF-16 text, as the framework keeps it.
//
// Converts to and from UTF-8 (std::string) and std::wstring. A std::wstring holds UTF-16 code
// units, one per wchar_t, so the wide conversion copies unit by unit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class CefString {
public:
    CefString() = default;
    CefString(const char* utf8) : CefString(std::string_view(utf8 ? utf8 : "")) {}
    CefString(std::string_view utf8);
    CefString(const std::string& utf8) : CefString(std::string_view(utf8)) {}
    CefString(const wchar_t* wide) : CefString(std::wstring_view(wide ? wide : L"")) {}
    CefString(std::wstring_view wide) : text_(wide.begin(), wide.end()) {}
    CefString(const std::wstring& wide) : CefString(std::wstring_view(wide)) {}
    CefString(std::u16string utf16) : text_(std::move(utf16)) {}
    CefString(const char16_t* utf16) : text_(utf16 ? utf16 : u"") {}

    std::string ToString() const;  // UTF-8
    std::wstring ToWString() const { return std::wstring(text_.begin(), text_.end()); }
    const std::u16string& ToString16() const { return text_; }
    operator std::wstring() const { return ToWString(); }

    const char16_t* c_str() const { return text_.c_str(); }
    std::size_t length() const { return text_.size(); }
    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    void clear() { text_.clear(); }

    // True when the text equals the UTF-8 text `utf8`; ASCII is compared without allocating.
    bool equals_utf8(std::string_view utf8) const;

    friend bool operator==(const CefString& a, const CefString& b) { return a.text_ == b.text_; }
    friend auto operator<=>(const CefString& a, const CefString& b) { return a.text_ <=> b.text_; }

private:
    std::u16string text_;
};

// Appends UTF-16 code units to `out` as script text for the engine, which takes UTF-8. An
// unpaired surrogate, which UTF-8 cannot hold, is written as its escape \uXXXX: script texts hold
// such units only inside string literals, where the escape stands for the same unit.
void append_script_utf8(std::string& out, std::u16string_view units);
// The same for a std::wstring's units (one UTF-16 unit per wchar_t).
void append_script_utf8(std::string& out, std::wstring_view units);

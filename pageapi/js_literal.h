// JavaScript literal text: how results, errors and call arguments are written for the page.
//
// Strings go out double-quoted with escape_js; numbers as decimal digits; a JsLiteral (text
// that already is JavaScript source) goes out unchanged. Error texts follow "key:category:code"
// for system errors, where the key is the text the exception was constructed with.
//
// Results and errors of page calls are written straight into UTF-8 script text (a std::string,
// as the engine takes it; append_script_utf8), since a result may be tens of megabytes.
// make_js_call writes wide text.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "browser/cef_string.h"

// Text that already is JavaScript source (an object literal, for example). Its maker is
// responsible for its being valid JavaScript.
struct JsLiteral {
    std::wstring text;
};

// '"', '\'' and '\\' get a backslash; units below 0x20 become \u00XX (upper-case hex);
// everything else, surrogates included, is copied.
std::wstring escape_js(std::wstring_view text);

// UTF-8 script text. Strings by escape_js's rules, then as append_script_utf8 writes units.
void write_js_string(std::string& out, std::wstring_view text);
// Error texts are bytes taken as characters 0x00..0xFF, escaped by escape_js's rules and with
// every byte from 0x80 up escaped too, so UTF-8 reaches the page one character per byte.
void write_error_text(std::string& out, const char* text);
void write_system_error(std::string& out, const boost::system::system_error& error);
void write_error_code(std::string& out, const boost::system::error_code& code);
void write_js_object(std::string& out, const std::map<std::string, unsigned>& object);
void write_js_array(std::string& out, const std::vector<CefString>& array);

// Result literals of page API members, by result type.
inline void write_result(std::string& out, int value) { out += std::to_string(value); }
inline void write_result(std::string& out, unsigned value) { out += std::to_string(value); }
inline void write_result(std::string& out, const std::wstring& value) {
    write_js_string(out, value);
}
inline void write_result(std::string& out, const JsLiteral& value) {
    append_script_utf8(out, std::wstring_view(value.text));
}
inline void write_result(std::string& out, const std::map<std::string, unsigned>& value) {
    write_js_object(out, value);
}
inline void write_result(std::string& out, const std::vector<CefString>& value) {
    write_js_array(out, value);
}

namespace js_call_detail {
// Argument texts of make_js_call: integers in decimal, wide strings escaped and quoted,
// JsLiteral and narrow literals ("undefined") unchanged.
template <class T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)void append(std::wstring& out, T value) {
    out += std::to_wstring(value);
}
inline void append(std::wstring& out, std::wstring_view text) {
    out += L'"';
    out += escape_js(text);
    out += L'"';
}
inline void append(std::wstring& out, const std::wstring& text) {
    append(out, std::wstring_view(text));
}
inline void append(std::wstring& out, const wchar_t* text) { append(out, std::wstring_view(text)); }
inline void append(std::wstring& out, const CefString& text) { append(out, text.ToWString()); }
inline void append(std::wstring& out, const JsLiteral& literal) { out += literal.text; }
inline void append(std::wstring& out, const char* literal) {
    for (; *literal; ++literal)
        out += static_cast<wchar_t>(static_cast<unsigned char>(*literal));
}
}  // namespace js_call_detail

// "name(arg,arg,...)"; "name()" without arguments.
template <class... Args>
std::wstring make_js_call(const char* name, const Args&... args) {
    std::wstring out;
    js_call_detail::append(out, name);
    out += L'(';
    ((js_call_detail::append(out, args), out += L','), ...);
    if constexpr (sizeof...(Args) > 0) out.pop_back();
    out += L')';
    return out;
}

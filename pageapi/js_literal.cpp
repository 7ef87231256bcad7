#include "pageapi/js_literal.h"

namespace {

constexpr wchar_t kHex[] = L"0123456789ABCDEF";

// Appends `unit` (a UTF-16 unit, or a byte when `escape_high` is set) by the escaping rules.
void append_escaped(std::wstring& out, unsigned unit, bool escape_high) {
    if (unit == L'"' || unit == L'\'' || unit == L'\\') {
        out += L'\\';
        out += static_cast<wchar_t>(unit);
    } else if (unit < 0x20 || (escape_high && unit >= 0x80)) {
        out += L"\\u00";
        out += kHex[(unit >> 4) & 0xF];
        out += kHex[unit & 0xF];
    } else {
        out += static_cast<wchar_t>(unit);
    }
}

void write_narrow_unchanged(std::wostream& out, std::string_view text) {
    for (char c : text)
        out.put(static_cast<wchar_t>(static_cast<unsigned char>(c)));
}

}  // namespace

std::wstring escape_js(std::wstring_view text) {
    // Runs that need no escaping are copied whole: every alert's message passes here.
    std::wstring out;
    out.reserve(text.size() + 8);
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned unit = static_cast<unsigned>(text[i]);
        if (unit >= 0x20 && unit != L'"' && unit != L'\'' && unit != L'\\') continue;
        out.append(text, run, i - run);
        append_escaped(out, unit, false);
        run = i + 1;
    }
    out.append(text, run, text.size() - run);
    return out;
}

std::wstring escape_js_narrow(std::string_view text) {
    std::wstring out;
    out.reserve(text.size() + 8);
    for (char byte : text)
        append_escaped(out, static_cast<unsigned char>(byte), true);
    return out;
}

std::wstring escape_js_cstr(const char* text) {
    return escape_js_narrow(text ? std::string_view(text) : std::string_view());
}

void write_js_string(std::wostream& out, std::wstring_view text) {
    // Written run by run: an escaped copy of a long string would take up to six times its size.
    out << L'"';
    std::wstring escape;
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned unit = static_cast<unsigned>(text[i]);
        if (unit >= 0x20 && unit != L'"' && unit != L'\'' && unit != L'\\') continue;
        out.write(text.data() + run, static_cast<std::streamsize>(i - run));
        escape.clear();
        append_escaped(escape, unit, false);
        out << escape;
        run = i + 1;
    }
    out.write(text.data() + run, static_cast<std::streamsize>(text.size() - run));
    out << L'"';
}

void write_error_text(std::wostream& out, const char* text) {
    out << L'"' << escape_js_cstr(text) << L'"';
}

void write_system_error(std::wostream& out, const boost::system::system_error& error) {
    // The text the exception was constructed with (its error key), not what(), which appends
    // the category's description of the code.
    const char* key = error.std::runtime_error::what();
    out << L'\'' << escape_js_cstr(key) << L':' << escape_js_cstr(error.code().category().name())
        << L':' << error.code().value() << L'\'';
}

void write_error_code(std::wostream& out, const boost::system::error_code& code) {
    if (code.value() == 0) {
        out << L"undefined";
        return;
    }
    out << L"'n/a:" << escape_js_cstr(code.category().name()) << L':' << code.value() << L'\'';
}

void write_js_object(std::wostream& out, const std::map<std::string, unsigned>& object) {
    out << L'{';
    for (const auto& [key, value] : object) {
        out << L'"';
        write_narrow_unchanged(out, key);
        out << L"\":" << value << L',';
    }
    out << L'}';
}

void write_js_array(std::wostream& out, const std::vector<CefString>& array) {
    out << L'[';
    for (const CefString& item : array) {
        out << L'"' << escape_js(item.ToWString()) << L"\",";
    }
    out << L']';
}

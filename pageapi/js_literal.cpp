#include "pageapi/js_literal.h"

#include <iterator>

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool needs_escape(char32_t unit) {
    return unit < 0x20 || unit == '"' || unit == '\'' || unit == '\\';
}

// The escape of a unit escape_js escapes, or of a byte from 0x80 up of an error text.
template <class Char>
void append_escape(std::basic_string<Char>& out, char32_t unit) {
    if (unit < 0x20 || unit >= 0x80) {
        const Char escape[] = {'\\',
                               'u',
                               '0',
                               '0',
                               static_cast<Char>(kHex[unit >> 4 & 0xF]),
                               static_cast<Char>(kHex[unit & 0xF])};
        out.append(escape, std::size(escape));
    } else {
        out += static_cast<Char>('\\');
        out += static_cast<Char>(unit);
    }
}

// At least the size of the escaped text, so that a long string is written without the
// buffer growing (and being copied) on the way.
template <class Unit>
std::size_t escaped_size(std::basic_string_view<Unit> text) {
    std::size_t size = 0;
    for (Unit c : text) {
        const char32_t unit = static_cast<char32_t>(c) & 0xFFFF;
        if (unit < 0x20) {
            size += 6;
        } else if (unit < 0x80) {
            size += needs_escape(unit) ? 2 : 1;
        } else if (unit < 0x800) {
            size += 2;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            size += 6;  // a pair takes 4 for both units, an unpaired one its escape
        } else {
            size += 3;
        }
    }
    return size;
}

// The quoted string: runs that need no escape go through append_script_utf8 whole (a surrogate
// pair never spans an escaped unit).
// Room left after a literal for the call around it (CompletionCallback: "launcher._end_call(ID,"
// and ",undefined)"), so that a long result is settled without its text being moved elsewhere.
constexpr std::size_t kCallRoom = 64;

template <class Unit>
void write_quoted(std::string& out, std::basic_string_view<Unit> text) {
    out.reserve(out.size() + escaped_size(text) + 2 + kCallRoom);
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = static_cast<char32_t>(text[i]) & 0xFFFF;
        if (!needs_escape(unit)) continue;
        if (i > run) append_script_utf8(out, text.substr(run, i - run));
        append_escape(out, unit);
        run = i + 1;
    }
    if (text.size() > run) append_script_utf8(out, text.substr(run));
    out += '"';
}

void write_bytes_escaped(std::string& out, const char* text) {
    for (; text && *text; ++text) {
        const auto byte = static_cast<unsigned char>(*text);
        if (needs_escape(byte) || byte >= 0x80) {
            append_escape(out, byte);
        } else {
            out += static_cast<char>(byte);
        }
    }
}

}  // namespace

std::wstring escape_js(std::wstring_view text) {
    // Runs that need no escaping are copied whole: every alert's message passes here.
    std::wstring out;
    out.reserve(text.size() + 8);
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<char32_t>(text[i]);
        if (!needs_escape(unit)) continue;
        out.append(text, run, i - run);
        append_escape(out, unit);
        run = i + 1;
    }
    out.append(text, run, text.size() - run);
    return out;
}

void write_js_string(std::string& out, std::wstring_view text) { write_quoted(out, text); }

void write_error_text(std::string& out, const char* text) {
    out += '"';
    write_bytes_escaped(out, text);
    out += '"';
}

void write_system_error(std::string& out, const boost::system::system_error& error) {
    // The text the exception was constructed with (its error key), not what(), which appends
    // the category's description of the code.
    out += '\'';
    write_bytes_escaped(out, error.std::runtime_error::what());
    out += ':';
    write_bytes_escaped(out, error.code().category().name());
    out += ':';
    out += std::to_string(error.code().value());
    out += '\'';
}

void write_error_code(std::string& out, const boost::system::error_code& code) {
    if (code.value() == 0) {
        out += "undefined";
        return;
    }
    out += "'n/a:";
    write_bytes_escaped(out, code.category().name());
    out += ':';
    out += std::to_string(code.value());
    out += '\'';
}

void write_js_object(std::string& out, const std::map<std::string, unsigned>& object) {
    out += '{';
    for (const auto& [key, value] : object) {
        // Each byte of the key is a character of its own, as it always reached the page.
        out += '"';
        for (char c : key) {
            const char32_t byte = static_cast<unsigned char>(c);
            if (byte < 0x80) {
                out += c;
            } else {
                out += static_cast<char>(0xC0 | byte >> 6);
                out += static_cast<char>(0x80 | (byte & 0x3F));
            }
        }
        out += "\":";
        out += std::to_string(value);
        out += ',';
    }
    out += '}';
}

void write_js_array(std::string& out, const std::vector<CefString>& array) {
    out += '[';
    for (const CefString& item : array) {
        write_quoted(out, std::u16string_view(item.ToString16()));
        out += ',';
    }
    out += ']';
}

/*
 * Frames messages between processes as GVariant "(tay)" tuples, a 64-bit number with a byte
 * payload, and builds and parses those payloads. A call payload holds one or more CefListValue
 * lists in a tagged binary form, with counts in host byte order. put_list writes them, and
 * ListReader reads them back, checking every count and the nesting depth against the bytes left.
 * AnswerBatch gathers answers into segments, each a kind byte, a uint32 length, text and a '\0'.
 * In it, launcher._end_call scripts become compact JSON or UTF-16 items and anything else stays
 * script. LiteralReader and string_literal_units turn script literals into JSON or UTF-16 units,
 * and finish closes the last open segment and returns the bytes.
 */
#include "browser/webkit/message_codec.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Element types of a message's argument list (see message_codec.h).
constexpr char kNullElement = 'N';
constexpr char kBoolElement = 'B';
constexpr char kIntElement = 'I';
constexpr char kDoubleElement = 'D';
constexpr char kStringElement = 'S';
constexpr char kListElement = 'L';
// Lists nest no deeper than this in a message; the page's calls take lists of strings at most.
constexpr int kMaxListDepth = 32;

// The bytes a list takes on the wire.
std::size_t encoded_size(const CefListValue& list) {
    // Counts the uint32 element count, then one type byte per element plus its payload, with
    // strings taking a uint32 length and 2 bytes per unit; the total only sizes the reserve in
    // append_list, and a type put_list writes as null adds just its type byte.
    std::size_t size = sizeof(std::uint32_t);
    for (std::size_t i = 0; i < list.GetSize(); ++i) {
        size += 1;
        switch (list.GetType(i)) {
            case VTYPE_BOOL: size += 1; break;
            case VTYPE_INT: size += sizeof(std::int32_t); break;
            case VTYPE_DOUBLE: size += sizeof(double); break;
            case VTYPE_STRING:
                size += sizeof(std::uint32_t) + list.GetString(i).size() * sizeof(char16_t);
                break;
            case VTYPE_LIST: size += encoded_size(*list.GetList(i)); break;
            default: break;
        }
    }
    return size;
}

template <class T>
void put(std::string& out, T value) {
    // Copies the value's bytes in host byte order with no alignment, and ListReader::get reads
    // them back the same way, so the format assumes both ends share a byte order.
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void put_list(std::string& out, const CefListValue& list) {
    // Example: a list holding true and the string "hi" gives 4 count bytes, 'B' and 0x01, then
    // 'S', a uint32 of 2 and 4 bytes of UTF-16, 15 bytes in all.
    put(out, static_cast<std::uint32_t>(list.GetSize()));
    for (std::size_t i = 0; i < list.GetSize(); ++i) {
        switch (list.GetType(i)) {
            case VTYPE_BOOL:
                out += kBoolElement;
                out += list.GetBool(i) ? '\1' : '\0';
                break;
            case VTYPE_INT:
                out += kIntElement;
                put(out, static_cast<std::int32_t>(list.GetInt(i)));
                break;
            case VTYPE_DOUBLE:
                out += kDoubleElement;
                put(out, list.GetDouble(i));
                break;
            case VTYPE_STRING: {
                const std::u16string& units = list.GetString(i).ToString16();
                out += kStringElement;
                put(out, static_cast<std::uint32_t>(units.size()));
                out.append(reinterpret_cast<const char*>(units.data()),
                           units.size() * sizeof(char16_t));
                break;
            }
            case VTYPE_LIST:
                out += kListElement;
                put_list(out, *list.GetList(i));
                break;
            // Any other value type goes as a bare null tag with no payload and arrives as null.
            default: out += kNullElement; break;
        }
    }
}

// Reads a list from bytes another process wrote: every count is checked against the bytes
// left before it is used.
class ListReader {
public:
    ListReader(const char* at, std::size_t size) : at_(at), end_(at + size) {}

    // depth starts at 0 and grows by one per nested list, so reading fails once nesting passes
    // kMaxListDepth, which bounds the recursion; checking count before SetSize stops a forged
    // count from allocating far more elements than the message can fill.
    bool read_list(CefListValue& list, int depth) {
        std::uint32_t count = 0;
        // Every element takes at least one byte.
        if (depth > kMaxListDepth || !get(count) || count > left()) return false;
        list.SetSize(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            // Stops at the first bad element and leaves the list partly set; decode_message clears
            // it, and read_list_at leaves that to its caller.
            if (!read_element(list, i, depth)) return false;
        }
        return true;
    }

    // decode_message uses this to reject bytes left over after the top list.
    bool at_end() const { return at_ == end_; }
    const char* position() const { return at_; }

private:
    bool read_element(CefListValue& list, std::size_t index, int depth) {
        char type = 0;
        if (!get(type)) return false;
        switch (type) {
            case kNullElement: return list.SetNull(index);
            case kBoolElement: {
                char value = 0;
                // Any nonzero byte reads as true, though put_list writes only 0 or 1.
                return get(value) && list.SetBool(index, value != 0);
            }
            case kIntElement: {
                std::int32_t value = 0;
                return get(value) && list.SetInt(index, value);
            }
            case kDoubleElement: {
                double value = 0;
                return get(value) && list.SetDouble(index, value);
            }
            case kStringElement: {
                std::uint32_t count = 0;
                // Dividing the bytes left, rather than multiplying count, keeps a huge count from
                // overflowing the check; with 7 bytes left at most 3 units pass.
                if (!get(count) || count > left() / sizeof(char16_t)) return false;
                std::u16string units(count, u'\0');
                // memcpy into the string's buffer because the wire bytes need not be aligned for
                // char16_t.
                std::memcpy(units.data(), at_, count * sizeof(char16_t));
                at_ += count * sizeof(char16_t);
                return list.SetString(index, CefString(std::move(units)));
            }
            case kListElement: {
                // Filled in place: SetList stores a copy.
                list.SetList(index, CefListValue::Create());
                return read_list(*list.GetList(index), depth + 1);
            }
            // An unknown tag fails the whole read.
            default: return false;
        }
    }

    std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }

    template <class T>
    bool get(T& value) {
        if (left() < sizeof value) return false;
        std::memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        return true;
    }

    const char* at_;
    const char* end_;
};

// A floating "(tay)" that takes `bytes` over without copying them.
GVariant* numbered_bytes(guint64 number, std::string bytes) {
    // The string moves to the heap and the GBytes deletes it through the lambda, so the payload
    // lives as long as the last reference to the variant.
    auto* owned = new std::string(std::move(bytes));
    GBytes* data = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        owned);
    GVariant* children[] = {g_variant_new_uint64(number),
                            g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, data, TRUE)};
    // The bytestring variant holds its own reference to data; this drops only the local one.
    g_bytes_unref(data);
    return g_variant_new_tuple(children, 2);
}

}  // namespace

GVariant* encode_message(guint64 document, const CefListValue& list) {
    std::string bytes;
    append_list(bytes, list);
    return encode_calls(document, std::move(bytes));
}

// The list is cleared first so every failure returns it empty, and the payload must hold exactly
// one list with nothing after it, unlike read_list_at, which stops after one list.
bool decode_message(GVariant* variant, guint64& document, CefListValue& list) {
    list.Clear();
    const char* at = nullptr;
    std::size_t size = 0;
    if (!numbered_bytes_of(variant, document, at, size)) return false;
    ListReader reader(at, size);
    const bool read = reader.read_list(list, 0) && reader.at_end();
    if (!read) list.Clear();
    return read;
}

// Appends after whatever lists already holds, so several lists can be concatenated into one
// payload for encode_calls.
void append_list(std::string& lists, const CefListValue& list) {
    lists.reserve(lists.size() + encoded_size(list));
    put_list(lists, list);
}

GVariant* encode_calls(guint64 document, std::string lists) {
    return numbered_bytes(document, std::move(lists));
}

// Moves at past one list on success and leaves it unchanged on failure, so repeated calls can walk
// a payload of concatenated lists until at reaches end.
bool read_list_at(const char*& at, const char* end, CefListValue& list) {
    ListReader reader(at, static_cast<std::size_t>(end - at));
    if (!reader.read_list(list, 0)) return false;
    at = reader.position();
    return true;
}

bool numbered_bytes_of(GVariant* variant, guint64& number, const char*& bytes, std::size_t& size) {
    // A null or wrongly typed variant fails before any output is written.
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(tay)"))) return false;
    g_variant_get_child(variant, 0, "t", &number);
    // A child of a serialised tuple points into its parent's data, which `variant` keeps.
    GVariant* items = g_variant_get_child_value(variant, 1);
    gsize length = 0;
    // Element size 1 matches "ay"; an empty array gives size 0, which ListReader rejects on its
    // first read.
    bytes = static_cast<const char*>(g_variant_get_fixed_array(items, &length, 1));
    size = length;
    g_variant_unref(items);
    return true;
}

GVariant* encode_answers(guint64 document, std::string batch) {
    return numbered_bytes(document, std::move(batch));
}

namespace {

// Appends the UTF-16 form of `utf8`; ASCII, by far the most usual, is widened in place.
void append_utf8(std::u16string& units, std::string_view utf8) {
    // One byte at or above 0x80 sends the whole run through CefString's UTF-8 conversion;
    // otherwise each byte widens to one unit, so "abc" appends three units directly.
    for (char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            units += CefString(utf8).ToString16();
            return;
        }
    }
    units.append(utf8.begin(), utf8.end());
}

}  // namespace

namespace {

// The units of a string literal in double quotes: JSON's escapes, and \' too in a script's.
bool string_literal_units(std::string_view json, std::u16string& units, bool script) {
    // Both quotes are required; the literal "" yields no units.
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') return false;
    std::size_t i = 1;
    const std::size_t end = json.size() - 1;
    while (i < end) {
        // Inside the quotes a quotation mark or a line break may only come escaped.
        const std::size_t escape = std::min(json.find_first_of("\\\"\n\r", i), end);
        if (escape > i) {
            append_utf8(units, json.substr(i, escape - i));
            i = escape;
            continue;
        }
        // A raw quote or line break fails here, and so does a backslash just before the closing
        // quote, which would otherwise escape it, so "a\" is rejected.
        if (json[i] != '\\' || i + 1 >= end) return false;
        const char kind = json[i + 1];
        i += 2;
        // JSON has no \' escape, so it is accepted only in script mode.
        if (kind == '\'' && script) {
            units.push_back(u'\'');
            continue;
        }
        switch (kind) {
            case '"':
            case '\\':
            case '/': units.push_back(static_cast<char16_t>(kind)); break;
            case 'b': units.push_back(u'\b'); break;
            case 'f': units.push_back(u'\f'); break;
            case 'n': units.push_back(u'\n'); break;
            case 'r': units.push_back(u'\r'); break;
            case 't': units.push_back(u'\t'); break;
            case 'u': {
                if (i + 4 > end) return false;
                char16_t unit = 0;
                for (std::size_t k = 0; k < 4; ++k) {
                    const int digit = g_ascii_xdigit_value(json[i + k]);
                    if (digit < 0) return false;
                    unit = static_cast<char16_t>(unit << 4 | digit);
                }
                units.push_back(unit);
                i += 4;
                break;
            }
            // Any other escape, such as \x or \0, fails the literal.
            default: return false;
        }
    }
    return true;
}

}  // namespace

bool json_string_to_cef(std::string_view json, CefString& text) {
    std::u16string units;
    if (!string_literal_units(json, units, false)) return false;
    text = CefString(std::move(units));
    return true;
}

// On failure units may hold a partial decode.
bool script_string_to_units(std::string_view literal, std::u16string& units) {
    units.clear();
    // Every unit takes at least one byte of the literal.
    units.reserve(literal.size());
    return string_literal_units(literal, units, true);
}

std::string script_to_utf8(const CefString& code) {
    std::string out;
    out.reserve(code.size());
    append_script_utf8(out, std::u16string_view(code.ToString16()));
    return out;
}

namespace {

// A recursive-descent reader of the script literals the launcher writes, writing their JSON.
class LiteralReader {
public:
    // Output is appended to out in place; on failure out holds partial text, which
    // js_literal_to_json trims away.
    LiteralReader(std::string_view in, std::string& out) : in_(in), out_(out) {}

    // The input must be one value with only whitespace after it, so "1 2" fails at the 2.
    bool read_all() {
        if (!value(0)) return false;
        skip_space();
        return at_ == in_.size();
    }

private:
    static constexpr int kMaxDepth = 64;

    void skip_space() {
        while (at_ < in_.size() &&
               (in_[at_] == ' ' || in_[at_] == '\t' || in_[at_] == '\n' || in_[at_] == '\r'))
            ++at_;
    }
    // Whitespace is skipped first, so when this returns true at_ points at c, which callers rely
    // on for in_[at_++].
    bool next_is(char c) {
        skip_space();
        return at_ < in_.size() && in_[at_] == c;
    }
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    // A character a string literal and its JSON form hold alike.
    static bool plain_in_string(char c, char quote) {
        // A double quote counts as special even in a single-quoted literal because JSON needs it
        // escaped; bytes from 0x80 pass, so UTF-8 text is copied as is.
        return c != quote && c != '\\' && c != '"' && static_cast<unsigned char>(c) >= 0x20;
    }
    static bool is_word(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' ||
               c == '$';
    }

    bool value(int depth) {
        skip_space();
        if (at_ >= in_.size() || depth > kMaxDepth) return false;
        const char c = in_[at_];
        if (c == '"' || c == '\'') return string();
        if (c == '{') return sequence('}', true, depth);
        if (c == '[') return sequence(']', false, depth);
        if (c == '-' || is_digit(c)) return number();
        // Anything else must be one of the three words, so undefined, NaN, Infinity or a stray ','
        // (which reads as an empty word) fail.
        const std::string_view word = this->word();
        if (word != "true" && word != "false" && word != "null") return false;
        out_ += word;
        return true;
    }

    std::string_view word() {
        const std::size_t start = at_;
        while (at_ < in_.size() && is_word(in_[at_]))
            ++at_;
        return in_.substr(start, at_ - start);
    }

    // JSON's number grammar, which every number the launcher writes keeps to.
    bool number() {
        const std::size_t start = at_;
        if (in_[at_] == '-') ++at_;
        auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < in_.size() && is_digit(in_[at_]))
                ++at_;
            return at_ - from;
        };
        const std::size_t first = at_;
        const std::size_t whole = digits();
        // No digits or a leading zero fails: "-" and "01" are rejected, "0" and "-0" pass, and
        // "-0.5e+3" is copied whole.
        if (whole == 0 || (whole > 1 && in_[first] == '0')) return false;
        if (at_ < in_.size() && in_[at_] == '.') {
            ++at_;
            if (digits() == 0) return false;
        }
        if (at_ < in_.size() && (in_[at_] == 'e' || in_[at_] == 'E')) {
            ++at_;
            if (at_ < in_.size() && (in_[at_] == '+' || in_[at_] == '-')) ++at_;
            if (digits() == 0) return false;
        }
        // A word character right after the number fails it, so "0x1F" stops at the x and "1n" at
        // the n.
        if (at_ < in_.size() && is_word(in_[at_])) return false;
        out_.append(in_, start, at_ - start);
        return true;
    }

    bool string() {
        // Either quote may open the string, but the output always uses double quotes, so 'say
        // "hi"' becomes "say \"hi\"".
        const char quote = in_[at_++];
        out_ += '"';
        while (at_ < in_.size()) {
            // A run of characters that stay as they are goes at once: a string may be long.
            const std::size_t run = at_;
            while (at_ < in_.size() && plain_in_string(in_[at_], quote))
                ++at_;
            out_.append(in_, run, at_ - run);
            if (at_ >= in_.size()) break;
            const char c = in_[at_++];
            if (c == quote) {
                out_ += '"';
                return true;
            }
            if (c == '\\') {
                if (at_ >= in_.size()) return false;
                const char e = in_[at_++];
                // \' becomes a bare quote, which needs no escape inside double quotes.
                if (e == '\'') {
                    out_ += '\'';
                } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' ||
                           e == 'r' || e == 't') {
                    out_ += '\\';
                    out_ += e;
                } else if (e == 'u' && at_ + 4 <= in_.size() &&
                           std::all_of(in_.begin() + at_, in_.begin() + at_ + 4,
                                       [](char h) { return g_ascii_isxdigit(h); })) {
                    out_ += "\\u";
                    out_.append(in_, at_, 4);
                    at_ += 4;
                } else {
                    return false;
                }
            } else if (c == '"') {
                out_ += "\\\"";
            } else if (c == '\n' || c == '\r') {
                return false;  // not allowed in a script string either
            } else if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                g_snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
                out_ += escape;
            } else {
                out_ += c;
            }
        }
        // Reaching the input's end without the closing quote fails.
        return false;
    }

    bool key() {
        skip_space();
        if (at_ >= in_.size()) return false;
        const std::size_t start = out_.size();
        if (in_[at_] == '"' || in_[at_] == '\'') {
            if (!string()) return false;
        } else {
            const std::string_view name = word();
            // A bare key must be a non-empty word not starting with a digit, so {1:2} fails.
            if (name.empty() || is_digit(name.front())) return false;
            out_ += '"';
            out_ += name;
            out_ += '"';
        }
        // A literal's __proto__ sets the prototype; JSON's makes a property.
        return std::string_view(out_).substr(start) != "\"__proto__\"";
    }

    // An array, or with keys an object, whose last element may be followed by a comma.
    bool sequence(char close, bool keys, int depth) {
        out_ += in_[at_++];
        bool first = true;
        // A trailing comma is dropped, so [1,2,] becomes [1,2] and {a:'x',} becomes {"a":"x"}; a
        // leading or doubled comma, as in [,1], and a missing one, as in [1 2], fail.
        while (!next_is(close)) {
            if (!first) out_ += ',';
            first = false;
            if (keys) {
                if (!key() || !next_is(':')) return false;
                out_ += in_[at_++];
            }
            if (!value(depth + 1)) return false;
            if (next_is(',')) {
                ++at_;
            } else if (!next_is(close)) {
                return false;
            }
        }
        // next_is left at_ on the closing bracket, which is copied here.
        out_ += in_[at_++];
        return true;
    }

    std::string_view in_;
    std::string& out_;
    std::size_t at_ = 0;
};

constexpr std::string_view kEndCall = "launcher._end_call(";
constexpr std::string_view kUndefined = "undefined";

}  // namespace

// On failure json is cut back to its length on entry, so the caller's earlier text survives
// untouched.
bool js_literal_to_json(std::string_view literal, std::string& json) {
    const std::size_t start = json.size();
    if (LiteralReader(literal, json).read_all()) return true;
    json.resize(start);
    return false;
}

// open_ is the offset of the open segment's kind byte, or npos when none is open; the same kind
// already open is kept, so consecutive items share a segment, and the length placeholder is filled
// in by close.
void AnswerBatch::open(char kind) {
    if (open_ != std::string::npos && open_kind_ == kind) return;
    close();
    open_ = bytes_.size();
    open_kind_ = kind;
    bytes_ += kind;
    bytes_.append(sizeof(std::uint32_t), '\0');
    if (kind == kAnswerData) bytes_ += '[';
}

void AnswerBatch::add_calls(std::string_view function, std::size_t arity,
                            const std::vector<std::string>& arguments) {
    // Arguments are taken arity at a time, so with arity 2 and five arguments only the first four
    // make two calls, and arity 0 makes none.
    for (std::size_t at = 0; arity > 0 && at + arity <= arguments.size(); at += arity) {
        const bool continuing = open_ != std::string::npos && open_kind_ == kAnswerCalls;
        if (!continuing) {
            open(kAnswerCalls);
            bytes_ += "[\"";
            bytes_ += function;
            bytes_ += "\",";
            bytes_ += std::to_string(arity);
        }
        const std::size_t call = bytes_.size();
        bool json = true;
        // Each argument is preceded by a comma, and the loop stops at the first that is not a
        // readable literal.
        for (std::size_t i = 0; json && i < arity; ++i) {
            bytes_ += ',';
            json = js_literal_to_json(arguments[at + i], bytes_);
        }
        if (json) continue;
        // Example: add_calls("f", 2, {"1", "'a'", "x", "2"}) leaves a calls segment ["f",2,1,"a"];
        // the second call fails at x, so its comma is cut off and it goes as the script f(x,2).
        if (continuing) {
            bytes_.resize(call);
        } else {
            bytes_.resize(open_);  // the segment opened for this call goes again
            open_ = std::string::npos;
        }
        std::string script(function);
        script += '(';
        for (std::size_t i = 0; i < arity; ++i) {
            if (i > 0) script += ',';
            script += arguments[at + i];
        }
        script += ')';
        add_script(script);
    }
}

void AnswerBatch::close() {
    if (open_ == std::string::npos) return;
    if (open_kind_ == kAnswerData || open_kind_ == kAnswerCalls) bytes_ += ']';
    // Text starts after the kind byte and the 4-byte length, and the length counts the text
    // including ']' but not the '\0', so a data segment holding [5,1,42] records 8.
    const std::size_t text = open_ + 1 + sizeof(std::uint32_t);
    const auto length = static_cast<std::uint32_t>(bytes_.size() - text);
    std::memcpy(&bytes_[open_ + 1], &length, sizeof length);
    bytes_ += '\0';
    open_ = std::string::npos;
}

bool AnswerBatch::add_units(int id, int mask, std::string_view value) {
    std::u16string units;
    // The literal is about as long as its JSON: the units go only where they take less.
    if (!script_string_to_units(value, units) || value.size() <= 2 * units.size()) return false;
    // A units segment stands alone: any open segment is closed first and this one is closed below,
    // leaving open_ at npos.
    close();
    const std::size_t start = bytes_.size();
    bytes_ += kAnswerUnits;
    bytes_.append(sizeof(std::uint32_t), '\0');
    bytes_ += std::to_string(id);
    bytes_ += ',';
    // The mask is written as one digit; add passes 1 or 2 here.
    bytes_ += static_cast<char>('0' + mask);
    bytes_ += ',';
    bytes_.append(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(char16_t));
    const auto length =
        static_cast<std::uint32_t>(bytes_.size() - start - 1 - sizeof(std::uint32_t));
    std::memcpy(&bytes_[start + 1], &length, sizeof length);
    bytes_ += '\0';
    return true;
}

// Appends id,mask,json to the open data array, with a leading comma if it already held items, so
// id 5, mask 1 and {a:1} add 5,1,{"a":1}.
bool AnswerBatch::add_data(int id, int mask, std::string_view value) {
    const bool continuing = open_ != std::string::npos && open_kind_ == kAnswerData;
    open(kAnswerData);
    const std::size_t item = bytes_.size();
    if (continuing) bytes_ += ',';
    bytes_ += std::to_string(id);
    bytes_ += ',';
    bytes_ += static_cast<char>('0' + mask);
    bytes_ += ',';
    // Mask 0 means both values were undefined, so 0 is written and value is ignored.
    if (mask == 0) {
        bytes_ += '0';
        return true;
    }
    // The JSON goes straight into the batch: a result may be tens of megabytes, and its JSON
    // is about as long as its literal.
    bytes_.reserve(bytes_.size() + value.size() + 16);
    if (js_literal_to_json(value, bytes_)) return true;
    // Removes the partial item with its comma, or the whole segment if it was opened for this
    // item, so add can keep the call as a script.
    if (continuing) {
        bytes_.resize(item);
    } else {
        bytes_.resize(open_);  // the data segment opened for this item goes again
        open_ = std::string::npos;
    }
    return false;
}

void AnswerBatch::add(std::string_view script) {
    // launcher._end_call(ID,R,E): one of R and E is "undefined" in every settlement.
    if (script.starts_with(kEndCall) && script.ends_with(')')) {
        // rest holds ID,R,E without the prefix and the closing parenthesis.
        std::string_view rest = script.substr(kEndCall.size(), script.size() - kEndCall.size() - 1);
        const std::size_t comma = rest.find(',');
        int id = 0;
        const char* digits = rest.data();
        const auto [end, error] =
            std::from_chars(digits, digits + std::min(comma, rest.size()), id);
        // from_chars must consume exactly the text before the first comma, so "12x,..." or a
        // missing comma falls through to a plain script.
        if (comma != std::string_view::npos && error == std::errc() && end == digits + comma) {
            rest.remove_prefix(comma + 1);
            std::string_view value;
            int mask = 0;
            // Mask 2 means R is undefined and the value is E, and mask 1 means E is undefined and
            // the value is R, so launcher._end_call(7,{a:1},undefined) gives id 7, value {a:1} and
            // mask 1.
            if (rest.starts_with(kUndefined) && rest.substr(kUndefined.size()).starts_with(',')) {
                value = rest.substr(kUndefined.size() + 1);
                mask = 2;
            } else if (rest.ends_with(kUndefined) && rest.size() > kUndefined.size() &&
                       rest[rest.size() - kUndefined.size() - 1] == ',') {
                value = rest.substr(0, rest.size() - kUndefined.size() - 1);
                mask = 1;
            }
            if (value == kUndefined) mask = 0;
            // Long answers try the UTF-16 form first and fall back to data.
            if (mask && value.size() >= kLongAnswer && add_units(id, mask, value)) return;
            // A null data pointer means neither pattern matched; then, or when the value is not a
            // readable literal, the whole call stays a script.
            if (value.data() && add_data(id, mask, value)) return;
        }
    }
    add_script(script);
}

// Each script gets its own try, so its exception goes to reportError, and the newline before }
// keeps a trailing // comment in the script from hiding the brace.
void AnswerBatch::add_script(std::string_view script) {
    open(kAnswerScript);
    bytes_ += "try{";
    bytes_ += script;
    bytes_ += "\n}catch(e){reportError(e)}\n";
}

// Leaves the batch empty with no segment open, ready to collect a new batch.
std::string AnswerBatch::finish() {
    close();
    open_kind_ = 0;
    return std::exchange(bytes_, std::string());
}

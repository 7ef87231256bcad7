#include "browser/webkit/ext/jsc_binding.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "browser/webkit/message_codec.h"

namespace {

// reader(s, all): the units of `s` in a Uint16Array; for a string of 1024 units or more, unless
// `all`, its length instead. The engine runs s.charCodeAt(i) without a call; while a page's
// script has replaced it, the reader gives null.
constexpr char kUnitsReader[] =
    "(function(){var U=Uint16Array,S=String.prototype,c=S.charCodeAt;"
    "return function(s,all){if(S.charCodeAt!==c)return null;var n=s.length;"
    "if(n>=1024&&!all)return n;"
    "var a=new U(n);for(var i=0;i<n;i++)a[i]=s.charCodeAt(i);return a}})()";

// At least this many bytes of UTF-8 make a string long enough to measure before it is read: a
// short one is read faster from its JSON form (a call of the reader costs more than the rest).
constexpr gsize kLongString = 1024;

// How a string is best read, judged from its UTF-8 form (which ends early at an unpaired
// surrogate): by units when its JSON (six bytes for a control character or an unpaired
// surrogate, two for a quotation mark or a backslash) would take more than its units' two bytes
// each; `length` is its length when known.
bool json_longer_than_units(const unsigned char* utf8, gsize size, gsize length) {
    gsize json = 0;
    gsize units = 0;
    for (gsize i = 0; i < size; ++i) {
        const unsigned char byte = utf8[i];
        json += byte < 0x20 ? 6 : (byte == '"' || byte == '\\') ? 2 : 1;
        units += (byte & 0xC0) != 0x80 ? (byte >= 0xF0 ? 2 : 1) : 0;
    }
    return units < length || json > 2 * units;
}

// The units in `array` (a Uint16Array from the reader; taken over); false for anything else.
bool take_units(JSCValue* array, CefString& text) {
    const bool units = array && jsc_value_is_typed_array(array) &&
                       jsc_value_typed_array_get_type(array) == JSC_TYPED_ARRAY_UINT16;
    if (units) {
        const gsize count = jsc_value_typed_array_get_length(array);
        const auto* data =
            static_cast<const char16_t*>(jsc_value_typed_array_get_data(array, nullptr));
        text = CefString(std::u16string(data, data + count));
    }
    g_clear_object(&array);
    return units;
}

// True when the string `value` is better read by `reader` than from its JSON form: a long one
// whose JSON would be the longer, or whose UTF-8 form stopped at an unpaired surrogate (known
// once its length is), and one that starts with an unpaired surrogate (an empty UTF-8 form of a
// string that is not empty). A string that has one a little way in, with a short UTF-8 form
// before it, is read from its JSON form: only a call of the reader would tell its length.
bool read_by_units(JSCValue* value, JSCValue* reader) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes) return false;
    gsize size = 0;
    const auto* utf8 = static_cast<const unsigned char*>(g_bytes_get_data(bytes, &size));
    bool units = size == 0 && jsc_value_to_boolean(value);
    if (size >= kLongString) {
        JSCValue* length = jsc_value_function_call(reader, JSC_TYPE_VALUE, value, G_TYPE_BOOLEAN,
                                                   FALSE, G_TYPE_NONE);
        const gsize known = length && jsc_value_is_number(length)
                                ? static_cast<gsize>(jsc_value_to_double(length))
                                : 0;
        g_clear_object(&length);
        jsc_context_clear_exception(jsc_value_get_context(value));
        units = json_longer_than_units(utf8, size, known);
    }
    g_bytes_unref(bytes);
    return units;
}

// Every UTF-16 code unit of a script string: through `reader`, when there is one, where
// read_by_units says so.
CefString string_units(JSCValue* value, JSCValue* reader) {
    if (reader && read_by_units(value, reader)) {
        CefString text;
        JSCValue* read = jsc_value_function_call(reader, JSC_TYPE_VALUE, value, G_TYPE_BOOLEAN,
                                                 TRUE, G_TYPE_NONE);
        if (take_units(read, text)) return text;
        jsc_context_clear_exception(jsc_value_get_context(value));
    }
    // The engine's UTF-8 forms of a string stop at a NUL (jsc_value_to_string) or at an
    // unpaired surrogate (jsc_value_to_string_as_bytes); its JSON form escapes both.
    char* json = jsc_value_to_json(value, 0);
    CefString text;
    if (!json || !json_string_to_cef(json, text)) text = CefString();
    g_free(json);
    return text;
}

// Reads an array's elements in one call: the length and each element once, as the getters do,
// with no global the page could have replaced. Gives "LENGTHS|TEXT": each element's length in
// units followed by a comma, then their units one after the other (an element that is not a
// string counts as empty).
constexpr char kStringValuesReader[] =
    "(function(a){var n=a.length|0,l='',s='';for(var i=0;i<n;i++){var v=a[i];"
    "if(typeof v!=='string')v='';l+=v.length+',';s+=v}return l+'|'+s})";

// Splits the reader's text; false when it is not of that form.
bool split_string_values(const std::u16string& text, std::vector<CefString>& values) {
    const std::size_t bar = text.find(u'|');
    if (bar == std::u16string::npos) return false;
    std::size_t at = bar + 1;
    std::size_t length = 0;
    for (std::size_t i = 0; i < bar; ++i) {
        const char16_t c = text[i];
        if (c >= u'0' && c <= u'9') {
            length = length * 10 + (c - u'0');
            if (length > text.size()) return false;
            continue;
        }
        if (c != u',' || length > text.size() - at) return false;
        values.push_back(CefString(text.substr(at, length)));
        at += length;
        length = 0;
    }
    return at == text.size();
}

class JscV8Value : public CefV8Value {
public:
    JscV8Value(JSCValue* value, JSCValue* reader)
        : value_(static_cast<JSCValue*>(g_object_ref(value))),
          reader_(reader ? static_cast<JSCValue*>(g_object_ref(reader)) : nullptr) {}
    ~JscV8Value() override {
        g_object_unref(value_);
        g_clear_object(&reader_);
    }

    JSCValue* jsc() const { return value_; }

    bool IsValid() override { return true; }
    bool IsUndefined() override { return jsc_value_is_undefined(value_); }
    bool IsNull() override { return jsc_value_is_null(value_); }
    bool IsBool() override { return jsc_value_is_boolean(value_); }
    bool IsInt() override { return integral_in(INT32_MIN, INT32_MAX); }
    bool IsUInt() override { return integral_in(0, UINT32_MAX); }
    bool IsDouble() override { return jsc_value_is_number(value_); }
    bool IsString() override { return jsc_value_is_string(value_); }
    bool IsObject() override { return jsc_value_is_object(value_); }
    bool IsArray() override { return jsc_value_is_array(value_); }
    bool IsFunction() override { return jsc_value_is_function(value_); }

    bool GetBoolValue() override { return IsBool() && jsc_value_to_boolean(value_); }
    int GetIntValue() override {
        if (IsInt()) return static_cast<int>(jsc_value_to_double(value_));
        if (IsUInt()) return static_cast<int>(static_cast<uint32_t>(jsc_value_to_double(value_)));
        return 0;
    }
    unsigned GetUIntValue() override {
        if (IsUInt()) return static_cast<unsigned>(jsc_value_to_double(value_));
        if (IsInt()) return static_cast<unsigned>(static_cast<int>(jsc_value_to_double(value_)));
        return 0;
    }
    double GetDoubleValue() override { return IsDouble() ? jsc_value_to_double(value_) : 0.0; }
    CefString GetStringValue() override {
        if (!IsString()) return CefString();
        return string_units(value_, reader_);
    }

    int GetArrayLength() override {
        if (!IsArray()) return 0;
        JSCValue* length = jsc_value_object_get_property(value_, "length");
        int count = jsc_value_to_int32(length);
        g_object_unref(length);
        return count;
    }
    CefRefPtr<CefV8Value> GetValue(int index) override {
        if (!IsObject() || index < 0) return nullptr;
        JSCValue* element =
            jsc_value_object_get_property_at_index(value_, static_cast<guint>(index));
        CefRefPtr<CefV8Value> wrapped = new JscV8Value(element, reader_);
        g_object_unref(element);
        return wrapped;
    }

    std::vector<CefString> GetStringValues() override {
        if (!IsArray()) return {};
        JSCContext* context = jsc_value_get_context(value_);
        JSCValue* reader =
            jsc_context_evaluate(context, kStringValuesReader, sizeof kStringValuesReader - 1);
        JSCValue* text = reader && jsc_value_is_function(reader)
                             ? jsc_value_function_call(reader, JSC_TYPE_VALUE, value_, G_TYPE_NONE)
                             : nullptr;
        std::vector<CefString> values;
        const bool read = text && jsc_value_is_string(text) &&
                          split_string_values(string_units(text, reader_).ToString16(), values);
        g_clear_object(&text);
        g_clear_object(&reader);
        jsc_context_clear_exception(context);
        if (!read) return CefV8Value::GetStringValues();
        return values;
    }

private:
    bool integral_in(double low, double high) {
        if (!jsc_value_is_number(value_)) return false;
        double d = jsc_value_to_double(value_);
        return std::isfinite(d) && std::trunc(d) == d && d >= low && d <= high &&
               !(d == 0 && std::signbit(d));
    }

    JSCValue* value_;
    JSCValue* reader_;  // make_units_reader's, or null
    IMPLEMENT_REFCOUNTING(JscV8Value);
};

}  // namespace

CefRefPtr<CefV8Value> make_v8_value(JSCValue* value, JSCValue* units_reader) {
    return new JscV8Value(value, units_reader);
}

JSCValue* make_units_reader(JSCContext* context) {
    JSCValue* reader = jsc_context_evaluate(context, kUnitsReader, sizeof kUnitsReader - 1);
    jsc_context_clear_exception(context);
    if (reader && jsc_value_is_function(reader)) return reader;
    g_clear_object(&reader);
    return nullptr;
}

JSCValue* v8_value_jsc(CefRefPtr<CefV8Value> value) {
    auto* wrapped = dynamic_cast<JscV8Value*>(value.get());
    return wrapped ? wrapped->jsc() : nullptr;
}

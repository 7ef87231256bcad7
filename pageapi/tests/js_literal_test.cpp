#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include "pageapi/js_literal.h"

namespace {

template <class F>
std::string written(F write) {
    std::string out;
    write(out);
    return out;
}

struct NetCategory : boost::system::error_category {
    const char* name() const noexcept override { return "net"; }
    std::string message(int) const override { return "network failure"; }
};
struct HighByteCategory : boost::system::error_category {
    const char* name() const noexcept override { return "caf\xC3\xA9"; }
    std::string message(int) const override { return ""; }
};

TEST(EscapeJs, EscapesQuotesBackslashAndControlUnits) {
    std::wstring text = L"\"'\\\t\x1F a\x7F";
    text += wchar_t(0xD83D);
    text += wchar_t(0xE9);
    EXPECT_EQ(escape_js(text),
              std::wstring(L"\\\"\\'\\\\\\u0009\\u001F a\x7F") + wchar_t(0xD83D) + wchar_t(0xE9));
    EXPECT_EQ(escape_js(L"line\nbreak\r"), L"line\\u000Abreak\\u000D");
    EXPECT_EQ(escape_js(std::wstring(1, L'\0')), L"\\u0000");
}

// String results go out as UTF-8 script text: the escapes as before, every other unit as UTF-8,
// and a surrogate without its partner, which UTF-8 cannot hold, as its escape.
TEST(LiteralWriters, StringsAsUtf8ScriptText) {
    struct Case {
        std::wstring text;
        std::string expected;
    } cases[] = {
        {L"", "\"\""},
        {L"plain ASCII", "\"plain ASCII\""},
        {L"\"'\\\t\x1F\x7F", "\"\\\"\\'\\\\\\u0009\\u001F\x7F\""},
        {std::wstring(L"a\0b", 3), "\"a\\u0000b\""},
        {L"\xE9\x80\x7FF\x800\x2028\xFFFF",
         "\"\xC3\xA9\xC2\x80\xDF\xBF\xE0\xA0\x80\xE2\x80\xA8\xEF\xBF\xBF\""},
        {{wchar_t(0xD83D), wchar_t(0xDE00)}, "\"\xF0\x9F\x98\x80\""},
        {{wchar_t(0xD800), L'a', wchar_t(0xDC00)}, "\"\\uD800a\\uDC00\""},
        {{wchar_t(0xDE00), wchar_t(0xD83D)}, "\"\\uDE00\\uD83D\""},
        {{wchar_t(0xD83D), L'\n', wchar_t(0xDE00)}, "\"\\uD83D\\u000A\\uDE00\""},
        {{L'"', wchar_t(0xDBFF), wchar_t(0xDFFF), L'"'}, "\"\\\"\xF4\x8F\xBF\xBF\\\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written([&](auto& o) { write_result(o, c.text); }), c.expected);
    }
    EXPECT_EQ(written([](auto& o) {
                  write_result(o, JsLiteral{{L'[', wchar_t(0xD800), L']'}});
              }),
              "[\\uD800]");
}

TEST(LiteralWriters, ErrorTexts) {
    using boost::system::error_code;
    using boost::system::system_error;
    static NetCategory net;
    static HighByteCategory high;
    const auto& sys = boost::system::system_category();

    struct Case {
        std::string got, expected;
    } cases[] = {
        // The key is the constructed text, never what() with the code's description.
        {written([&](auto& o) {
             write_system_error(o, system_error(error_code(5, sys), "file.delete"));
         }),
         "'file.delete:system:5'"},
        {written([&](auto& o) { write_system_error(o, system_error(error_code(2, sys))); }),
         "':system:2'"},
        {written(
             [&](auto& o) { write_system_error(o, system_error(error_code(1, high), "k\xE9y")); }),
         "'k\\u00E9y:caf\\u00C3\\u00A9:1'"},
        {written([&](auto& o) { write_error_code(o, error_code(0, net)); }), "undefined"},
        {written([&](auto& o) { write_error_code(o, error_code()); }), "undefined"},
        {written([&](auto& o) { write_error_code(o, error_code(-105, net)); }), "'n/a:net:-105'"},
        {written([&](auto& o) { write_error_code(o, error_code(404, net)); }), "'n/a:net:404'"},
        {written([&](auto& o) { write_error_text(o, "bad \"x\"\xC3\xA9"); }),
         "\"bad \\\"x\\\"\\u00C3\\u00A9\""},
        {written([&](auto& o) { write_error_text(o, ""); }), "\"\""},
        // Every byte from 0x80 up is escaped; 0x7F is not.
        {written([&](auto& o) { write_error_text(o, "it's\xFF\x80\x7F"); }),
         "\"it\\'s\\u00FF\\u0080\x7F\""},
        {written([&](auto& o) { write_error_text(o, nullptr); }), "\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(LiteralWriters, ResultTexts) {
    struct Case {
        std::string got, expected;
    } cases[] = {
        {written([](auto& o) { write_js_array(o, {}); }), "[]"},
        {written([](auto& o) { write_js_array(o, {CefString("a")}); }), "[\"a\",]"},
        {written([](auto& o) {
             write_js_array(o, {CefString("x y"), CefString(L"q\"\n")});
         }),
         "[\"x y\",\"q\\\"\\u000A\",]"},
        {written([](auto& o) { write_js_object(o, {}); }), "{}"},
        {written([](auto& o) {
             write_js_object(o, {{"b", 4294967295u}, {"a", 1}});
         }),
         "{\"a\":1,\"b\":4294967295,}"},
        // Each byte of a key is one character: 0xC3 reaches the page as U+00C3.
        {written([](auto& o) {
             write_js_object(o, {{"k\xC3", 2}});
         }),
         "{\"k\xC3\x83\":2,}"},
        {written([](auto& o) {
             write_js_array(o, {CefString(std::u16string{u'\xE9', char16_t(0xDC00)})});
         }),
         "[\"\xC3\xA9\\uDC00\",]"},
        {written([](auto& o) { write_result(o, -42); }), "-42"},
        {written([](auto& o) { write_result(o, 7u); }), "7"},
        {written([](auto& o) { write_result(o, std::wstring(L"a'b")); }), "\"a\\'b\""},
        {written([](auto& o) { write_result(o, JsLiteral{L"{\"k\":\"v\"}"}); }), "{\"k\":\"v\"}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(MakeJsCall, WritesEachArgumentKind) {
    EXPECT_EQ(make_js_call("launcher.on_exit_client"), L"launcher.on_exit_client()");
    EXPECT_EQ(make_js_call("launcher.on_quick_run", 1), L"launcher.on_quick_run(1)");
    EXPECT_EQ(make_js_call("f", -3, std::wstring(L"a\"b"), JsLiteral{L"{x:1}"}, "undefined"),
              L"f(-3,\"a\\\"b\",{x:1},undefined)");
    EXPECT_EQ(make_js_call("alert", L"it's"), L"alert(\"it\\'s\")");
}

}  // namespace

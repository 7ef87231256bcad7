#include <gtest/gtest.h>

#include <sstream>

#include <boost/system/system_error.hpp>

#include "pageapi/js_literal.h"

namespace {

template <class F>
std::wstring written(F write) {
    std::wostringstream out;
    write(out);
    return out.str();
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

TEST(EscapeJs, NarrowFormsEscapeEveryByteFrom0x80) {
    EXPECT_EQ(escape_js_narrow("caf\xC3\xA9 \"x\"\n"), L"caf\\u00C3\\u00A9 \\\"x\\\"\\u000A");
    EXPECT_EQ(escape_js_narrow("\xFF\x80\x7F"), L"\\u00FF\\u0080\x7F");
    EXPECT_EQ(escape_js_cstr("it's"), L"it\\'s");
    EXPECT_EQ(escape_js_cstr(nullptr), L"");
}

TEST(LiteralWriters, ErrorTexts) {
    using boost::system::error_code;
    using boost::system::system_error;
    static NetCategory net;
    static HighByteCategory high;
    const auto& sys = boost::system::system_category();

    struct Case {
        std::wstring got, expected;
    } cases[] = {
        // The key is the constructed text, never what() with the code's description.
        {written([&](auto& o) {
             write_system_error(o, system_error(error_code(5, sys), "file.delete"));
         }),
         L"'file.delete:system:5'"},
        {written([&](auto& o) { write_system_error(o, system_error(error_code(2, sys))); }),
         L"':system:2'"},
        {written(
             [&](auto& o) { write_system_error(o, system_error(error_code(1, high), "k\xE9y")); }),
         L"'k\\u00E9y:caf\\u00C3\\u00A9:1'"},
        {written([&](auto& o) { write_error_code(o, error_code(0, net)); }), L"undefined"},
        {written([&](auto& o) { write_error_code(o, error_code()); }), L"undefined"},
        {written([&](auto& o) { write_error_code(o, error_code(-105, net)); }), L"'n/a:net:-105'"},
        {written([&](auto& o) { write_error_code(o, error_code(404, net)); }), L"'n/a:net:404'"},
        {written([&](auto& o) { write_error_text(o, "bad \"x\"\xC3\xA9"); }),
         L"\"bad \\\"x\\\"\\u00C3\\u00A9\""},
        {written([&](auto& o) { write_error_text(o, ""); }), L"\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(LiteralWriters, ResultTexts) {
    struct Case {
        std::wstring got, expected;
    } cases[] = {
        {written([](auto& o) { write_js_array(o, {}); }), L"[]"},
        {written([](auto& o) { write_js_array(o, {CefString("a")}); }), L"[\"a\",]"},
        {written([](auto& o) {
             write_js_array(o, {CefString("x y"), CefString(L"q\"\n")});
         }),
         L"[\"x y\",\"q\\\"\\u000A\",]"},
        {written([](auto& o) { write_js_object(o, {}); }), L"{}"},
        {written([](auto& o) {
             write_js_object(o, {{"b", 4294967295u}, {"a", 1}});
         }),
         L"{\"a\":1,\"b\":4294967295,}"},
        {written([](auto& o) { write_result(o, -42); }), L"-42"},
        {written([](auto& o) { write_result(o, 7u); }), L"7"},
        {written([](auto& o) { write_result(o, std::wstring(L"a'b")); }), L"\"a\\'b\""},
        {written([](auto& o) { write_result(o, JsLiteral{L"{\"k\":\"v\"}"}); }), L"{\"k\":\"v\"}"},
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

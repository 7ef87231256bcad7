#include <gtest/gtest.h>

#include "os/text.h"

namespace {

std::wstring units(std::initializer_list<unsigned> list) {
    std::wstring out;
    for (unsigned u : list)
        out.push_back(static_cast<wchar_t>(u));
    return out;
}

TEST(Utf8ToUtf16, ConvertsAndDropsOneCountedTerminator) {
    EXPECT_EQ(os::utf8_to_utf16("abc", 4), L"abc");
    EXPECT_EQ(os::utf8_to_utf16(std::string("ab\0\0", 4)), units({'a', 'b', 0}));
    EXPECT_EQ(os::utf8_to_utf16(std::string("a\0b", 3)), units({'a', 0, 'b'}));
    EXPECT_EQ(os::utf8_to_utf16("", 0), L"");
    EXPECT_EQ(os::utf8_to_utf16(nullptr, 0), L"");
    EXPECT_EQ(os::utf8_to_utf16("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
              units({0xE9, 0x20AC, 0xD83D, 0xDE00}));
}

TEST(Utf8ToUtf16, ReplacesInvalidSequences) {
    struct Case {
        const char* input;
        std::wstring expected;
    } cases[] = {
        {"a\x80z", units({'a', 0xFFFD, 'z'})},                          // stray continuation
        {"\xC0\xAF", units({0xFFFD, 0xFFFD})},                          // overlong lead bytes
        {"\xE0\x80\x80", units({0xFFFD, 0xFFFD, 0xFFFD})},              // overlong three-byte form
        {"\xED\xA0\x80", units({0xFFFD, 0xFFFD, 0xFFFD})},              // encoded surrogate
        {"\xF4\x90\x80\x80", units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},  // past U+10FFFF
        {"\xE2\x82z", units({0xFFFD, 'z'})},                            // truncated, then ASCII
        {"\xF0\x9F\x98", units({0xFFFD})},                              // truncated at the end
        {"\xFF", units({0xFFFD})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::utf8_to_utf16(std::string(c.input)), c.expected) << c.input;
    }
}

TEST(Utf16ToUtf8, ConvertsPairsAndReplacesLoneSurrogates) {
    EXPECT_EQ(os::utf16_to_utf8(units({0xD83D, 0xDE00})), "\xF0\x9F\x98\x80");
    EXPECT_EQ(os::utf16_to_utf8(units({'x', 0xE9, 0x20AC})), "x\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(os::utf16_to_utf8(units({0xD83D, 'a'})),
              "\xEF\xBF\xBD"
              "a");
    EXPECT_EQ(os::utf16_to_utf8(units({0xDE00})), "\xEF\xBF\xBD");
    EXPECT_EQ(os::utf16_to_utf8(units({'a', 'b', 0})), "ab");
    EXPECT_EQ(os::utf16_to_utf8(L""), "");
}

// Valid text is kept as it is; anything else comes out as the round trip through UTF-16 makes it.
TEST(ValidUtf8, KeepsValidTextAndOtherwiseMatchesTheRoundTrip) {
    const std::string cases[] = {
        "",
        "plain",
        "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
        "\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
        std::string("a\0b", 3),
        std::string("ab\0", 3),
        "a\x80z",
        "\xC0\xAF",
        "\xE0\x80\x80",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "\xE2\x82z",
        "\xF0\x9F\x98",
        "\xFF",
        "\xC3",
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(os::valid_utf8(text), os::utf16_to_utf8(os::utf8_to_utf16(text))) << text;
    }
    EXPECT_EQ(os::valid_utf8("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
}

}  // namespace

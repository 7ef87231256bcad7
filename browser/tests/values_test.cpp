#include <gtest/gtest.h>

#include "browser/cef_process_message.h"
#include "browser/cef_string.h"
#include "browser/cef_values.h"

namespace {

TEST(CefListValue, GettersGiveDefaultsForMissingOrOtherTypes) {
    auto list = CefListValue::Create();
    list->SetString(0, CefString("text"));
    list->SetInt(1, 7);
    list->SetBool(2, true);

    // Past the end.
    EXPECT_EQ(list->GetInt(9), 0);
    EXPECT_FALSE(list->GetBool(9));
    EXPECT_EQ(list->GetDouble(9), 0.0);
    EXPECT_TRUE(list->GetString(9).empty());
    EXPECT_EQ(list->GetList(9), nullptr);
    EXPECT_EQ(list->GetType(9), VTYPE_INVALID);

    // Another type.
    EXPECT_EQ(list->GetInt(0), 0);
    EXPECT_FALSE(list->GetBool(1));
    EXPECT_TRUE(list->GetString(1).empty());
    EXPECT_EQ(list->GetList(0), nullptr);
    EXPECT_EQ(list->GetInt(2), 0);

    // An int reads as a double, as the framework does.
    EXPECT_EQ(list->GetDouble(1), 7.0);
    EXPECT_EQ(list->GetInt(1), 7);
    EXPECT_TRUE(list->GetBool(2));
}

TEST(CefListValue, SettersGrowWithNullsAndListsAreCopiedIn) {
    auto list = CefListValue::Create();
    list->SetDouble(3, 2.5);
    ASSERT_EQ(list->GetSize(), 4u);
    EXPECT_EQ(list->GetType(0), VTYPE_NULL);
    EXPECT_EQ(list->GetType(3), VTYPE_DOUBLE);

    auto inner = CefListValue::Create();
    inner->SetString(0, CefString("a"));
    list->SetList(0, inner);
    inner->SetString(0, CefString("changed later"));
    auto held = list->GetList(0);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->GetString(0).ToString(), "a");

    // The held list is shared with the parent, and Copy is deep.
    held->SetInt(1, 5);
    auto copy = list->Copy();
    held->SetInt(1, 6);
    EXPECT_EQ(list->GetList(0)->GetInt(1), 6);
    EXPECT_EQ(copy->GetList(0)->GetInt(1), 5);
}

TEST(CefProcessMessage, KeepsNameAndArguments) {
    auto message = CefProcessMessage::Create("api");
    message->GetArgumentList()->SetInt(1, -1);
    EXPECT_EQ(message->GetName().ToString(), "api");
    EXPECT_EQ(message->GetArgumentList()->GetInt(1), -1);
    auto copy = message->Copy();
    message->GetArgumentList()->SetInt(1, 3);
    EXPECT_EQ(copy->GetArgumentList()->GetInt(1), -1);
}

TEST(CefString, ConvertsBetweenUtf8WideAndUtf16) {
    CefString s(std::string("caf\xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_EQ(s.ToString16(), u"caf\u00E9 \U0001F600");
    EXPECT_EQ(s.length(), 7u);  // the emoji is a surrogate pair
    EXPECT_EQ(s.ToWString(), std::wstring(L"caf\u00E9 ") + wchar_t(0xD83D) + wchar_t(0xDE00));
    EXPECT_EQ(CefString(s.ToWString()).ToString(), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    // NULs are text like any other, also at the end.
    std::string with_nul("a\0b\0", 4);
    EXPECT_EQ(CefString(with_nul).length(), 4u);
    EXPECT_EQ(CefString(with_nul).ToString(), with_nul);
}

TEST(CefString, EqualsUtf8) {
    CefString name("test.echo_sync");
    EXPECT_TRUE(name.equals_utf8("test.echo_sync"));
    EXPECT_FALSE(name.equals_utf8("test.echo_Sync"));
    EXPECT_FALSE(name.equals_utf8("test.echo_sync2"));
    EXPECT_FALSE(name.equals_utf8("test.echo"));
    EXPECT_TRUE(CefString(L"\u00E9t\u00E9").equals_utf8("\xC3\xA9t\xC3\xA9"));
    EXPECT_FALSE(CefString(L"\u00E9t\u00E9").equals_utf8("\xC3\xA9t\xC3\xA8"));
}

}  // namespace

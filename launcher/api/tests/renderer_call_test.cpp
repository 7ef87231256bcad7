// The renderer's native api_call: checks against the tables and the "api" message it sends.
#include <gtest/gtest.h>

#include <variant>

#include "launcher/api/components.h"
#include "launcher/api/test_api.h"
#include "pageapi/marshal.h"
#include "testing/fake_browser.h"

namespace {

// A script value; getters of another type give what a binding gives for it here (0, false, "").
class FakeV8Value : public CefV8Value {
public:
    using Value = std::variant<std::monostate, bool, int, double, std::wstring,
                               std::vector<CefRefPtr<CefV8Value>>>;
    explicit FakeV8Value(Value v) : v_(std::move(v)) {}

    bool IsValid() override { return true; }
    bool IsUndefined() override { return v_.index() == 0; }
    bool IsNull() override { return false; }
    bool IsBool() override { return v_.index() == 1; }
    bool IsInt() override { return v_.index() == 2; }
    bool IsUInt() override { return false; }
    bool IsDouble() override { return v_.index() == 3; }
    bool IsString() override { return v_.index() == 4; }
    bool IsObject() override { return v_.index() == 5; }
    bool IsArray() override { return v_.index() == 5; }
    bool IsFunction() override { return false; }
    bool GetBoolValue() override { return IsBool() && std::get<bool>(v_); }
    int GetIntValue() override { return IsInt() ? std::get<int>(v_) : 0; }
    unsigned GetUIntValue() override { return static_cast<unsigned>(GetIntValue()); }
    double GetDoubleValue() override { return IsDouble() ? std::get<double>(v_) : GetIntValue(); }
    CefString GetStringValue() override {
        return IsString() ? CefString(std::get<std::wstring>(v_)) : CefString();
    }
    int GetArrayLength() override {
        return IsArray() ? static_cast<int>(std::get<5>(v_).size()) : 0;
    }
    CefRefPtr<CefV8Value> GetValue(int i) override {
        return std::get<5>(v_).at(static_cast<std::size_t>(i));
    }

private:
    Value v_;
    IMPLEMENT_REFCOUNTING(FakeV8Value);
};

CefRefPtr<CefV8Value> v8(FakeV8Value::Value v) { return new FakeV8Value(std::move(v)); }

class NativeCall : public ::testing::Test {
protected:
    // Runs the native function; returns the exception text ("" when none).
    std::string run(const CefV8ValueList& args, const char* function = "api_call") {
        static const std::vector<ApiSignature> table = api_signatures();
        CefString exception;
        handle_native_call(table, CefString(function), args, browser.get(), exception);
        return exception.ToString();
    }
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
};

TEST_F(NativeCall, SendsTheApiMessageWithTheParameterTypes) {
    EXPECT_EQ(run({v8(L"test.echo_async"), v8(7), v8(L"Async")}), "");
    // A missing wrapper argument is undefined and is read with the string getter.
    EXPECT_EQ(run({v8(L"test.echo_sync"), v8(8), v8({})}), "");
    EXPECT_EQ(run({v8(L"test.bug1"), v8(-1)}), "");
    // A number where a string goes is copied with the string getter all the same.
    EXPECT_EQ(run({v8(L"test.error_sync"), v8(9), v8(12)}), "");

    ASSERT_EQ(browser->sent.size(), 4u);
    struct Expected {
        const char* name;
        int id;
        std::size_t size;
        const char* arg;
    } expected[] = {{"test.echo_async", 7, 3, "Async"},
                    {"test.echo_sync", 8, 3, ""},
                    {"test.bug1", -1, 2, nullptr},
                    {"test.error_sync", 9, 3, ""}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(browser->sent[i].target, PID_BROWSER);
        auto message = browser->sent[i].message;
        EXPECT_EQ(message->GetName().ToString(), "api");
        auto list = message->GetArgumentList();
        ASSERT_EQ(list->GetSize(), expected[i].size);
        EXPECT_EQ(list->GetString(0).ToString(), expected[i].name);
        EXPECT_EQ(list->GetType(1), VTYPE_INT);
        EXPECT_EQ(list->GetInt(1), expected[i].id);
        if (expected[i].arg) {
            EXPECT_EQ(list->GetType(2), VTYPE_STRING);
            EXPECT_EQ(list->GetString(2).ToString(), expected[i].arg);
        }
    }
}

TEST_F(NativeCall, RefusalsThrowTheirTextAndSendNothing) {
    struct Case {
        CefV8ValueList args;
        const char* function;
        const char* exception;
    } cases[] = {
        {{v8(L"test.echo_sync"), v8(1), v8(L"x")}, "other_native", "Unknown native function"},
        {{v8(L"test.echo_sync")}, "api_call", "Not enough arguments"},
        {{}, "api_call", "Not enough arguments"},
        {{v8(L"test.nothing"), v8(1)}, "api_call", "Unknown API function"},
        {{v8(L"test.echo_sync"), v8(1)}, "api_call", "invalid number of arguments"},
        {{v8(L"test.echo_sync"), v8(1), v8(L"a"), v8(L"b")},
         "api_call",
         "invalid number of arguments"},
        {{v8(L"test.bug1"), v8(1), v8(L"a")}, "api_call", "invalid number of arguments"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.args, c.function), c.exception);
    EXPECT_TRUE(browser->sent.empty());
}

// A table with every parameter type, marshalled as the renderer does it.
struct TypesAPI_Impl : api_base<TypesAPI_Impl, ComponentAPI> {
    void all(int, bool, double, const std::wstring&, const std::vector<std::wstring>&) {}
    template <class V>
    static bool functions(V& v) {
        return v.def_noresult("t.all", "i, b, d, s, list", &TypesAPI_Impl::all, "");
    }
};

TEST(Marshal, CopiesEachParameterTypeWithItsSetter) {
    std::vector<CefRefPtr<CefV8Value>> three = {v8(L"a"), v8(L"b"), v8(L"c")};
    CefV8ValueList args = {v8(L"t.all"), v8(-1), v8(5), v8(true), v8(2.5), v8(L"s"), v8(three)};
    CefString name("t.all"), exception;
    auto list = CefListValue::Create();
    std::vector<ApiSignature> table;
    SignatureVisitor visitor{&table};
    TypesAPI_Impl::signatures(visitor);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_STREQ(table[0].args, "ibdsl");
    ASSERT_TRUE(marshal_call(table, name, args, *list, exception));
    EXPECT_TRUE(exception.empty());
    EXPECT_EQ(list->GetInt(2), 5);
    EXPECT_TRUE(list->GetBool(3));
    EXPECT_EQ(list->GetDouble(4), 2.5);
    EXPECT_EQ(list->GetType(4), VTYPE_DOUBLE);
    EXPECT_EQ(list->GetString(5).ToString(), "s");
    auto items = list->GetList(6);
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->GetSize(), 3u);
    EXPECT_EQ(items->GetString(2).ToString(), "c");

    args[6] = v8(std::vector<CefRefPtr<CefV8Value>>{});
    ASSERT_TRUE(marshal_call(table, name, args, *list, exception));
    ASSERT_NE(list->GetList(6), nullptr);
    EXPECT_EQ(list->GetList(6)->GetSize(), 0u);
}

}  // namespace

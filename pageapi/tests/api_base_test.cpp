// A component's table through api_base::handle: conversions, result literals, the catch
// clauses, kinds and threads, take_completion.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "pageapi/api_base.h"
#include "pageapi/bg_thread.h"
#include "pageapi/dispatch.h"
#include "pageapi/js_gen.h"
#include "pageapi/js_literal.h"
#include "pageapi/marshal.h"
#include "testing/fake_browser.h"
#include "testing/fake_ui_thread.h"

namespace {

struct SampleAPI_Impl : api_base<SampleAPI_Impl, ComponentAPI> {
    std::thread::id last_thread;
    CefRefPtr<CompletionCallback> held;

    int add(int a, int b) { return a + b; }
    std::wstring describe(bool flag, double x, const std::wstring& s) {
        return (flag ? L"T " : L"F ") + std::to_wstring(x) + L" " + s;
    }
    std::vector<CefString> reverse(std::vector<std::wstring> items) {
        std::vector<CefString> out(items.rbegin(), items.rend());
        return out;
    }
    JsLiteral object() { return JsLiteral{L"{\"a\":[1,2]}"}; }
    std::map<std::string, unsigned> counts() { return {{"z", 26}, {"a", 1}}; }
    void where() { last_thread = std::this_thread::get_id(); }
    void keyed() {
        throw boost::system::system_error(32, boost::system::system_category(), "file.open");
    }
    void keyless() { throw boost::system::system_error(5, boost::system::system_category()); }
    void standard() { throw std::out_of_range("out of range"); }
    void other() { throw 42; }
    void first() { last_thread = {}; }
    void later() { held = take_completion(); }

    template <class V>
    static bool functions(V& v) {
        return v.def_sync("s.add", "a, b", &SampleAPI_Impl::add, "Adds") ||
               v.def_sync("s.describe", "flag, x, s", &SampleAPI_Impl::describe, "") ||
               v.def_sync("s.reverse", "items", &SampleAPI_Impl::reverse, "") ||
               v.def_sync("s.object", "", &SampleAPI_Impl::object, "") ||
               v.def_sync("s.counts", "", &SampleAPI_Impl::counts, "") ||
               v.def_sync("s.where", "", &SampleAPI_Impl::where, "") ||
               v.def_async("s.where_async", "", &SampleAPI_Impl::where, "") ||
               v.def_sync("s.keyed", "", &SampleAPI_Impl::keyed, "") ||
               v.def_async("s.keyless_async", "", &SampleAPI_Impl::keyless, "") ||
               v.def_sync("s.standard", "", &SampleAPI_Impl::standard, "") ||
               v.def_sync("s.other", "", &SampleAPI_Impl::other, "") ||
               v.def_noresult("s.keyed_noresult", "", &SampleAPI_Impl::keyed, "") ||
               v.def_sync("s.dup", "", &SampleAPI_Impl::first, "") ||
               v.def_sync("s.dup", "", &SampleAPI_Impl::keyed, "") ||
               v.def_sync("s.later", "", &SampleAPI_Impl::later, "");
    }
};

class Component : public ::testing::Test {
protected:
    void SetUp() override { api->init(browser.get(), bg.get()); }
    void TearDown() override { bg->stop(); }

    // Offers one call as on_message does; returns what handle() answered.
    bool call(const char* name, int id, const std::function<void(CefListValue&)>& fill = {}) {
        auto args = CefListValue::Create();
        args->SetString(0, CefString(name));
        args->SetInt(1, id);
        if (fill) fill(*args);
        CefString fn = args->GetString(0);
        CefRefPtr<CompletionCallback> cb = new CompletionCallback(id, browser.get());
        ApiCall api_call{args.get(), &fn, cb.get()};
        bool taken = api->handle(api_call);
        EXPECT_EQ(api->current_call, nullptr);
        return taken;
    }
    std::wstring last_script() {
        auto codes = browser->frame().codes();
        return codes.empty() ? L"" : codes.back();
    }

    FakeUiThread ui;
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    std::shared_ptr<BgThread> bg = make_bg_thread("bg_thread");
    CefRefPtr<SampleAPI_Impl> api = new SampleAPI_Impl();
};

TEST_F(Component, ArgumentConversionsAndResultLiterals) {
    struct Case {
        const char* name;
        std::function<void(CefListValue&)> fill;
        const wchar_t* expected;
    } cases[] = {
        {"s.add",
         [](CefListValue& l) {
             l.SetInt(2, 40);
             l.SetInt(3, -2);
         },
         L"launcher._end_call(1,38,undefined)"},
        {"s.describe",
         [](CefListValue& l) {
             l.SetBool(2, true);
             l.SetDouble(3, 1.5);
             l.SetString(4, CefString("s"));
         },
         L"launcher._end_call(1,\"T 1.500000 s\",undefined)"},
        {"s.describe", nullptr, L"launcher._end_call(1,\"F 0.000000 \",undefined)"},
        {"s.reverse",
         [](CefListValue& l) {
             auto items = CefListValue::Create();
             items->SetString(0, CefString("a"));
             items->SetString(1, CefString("b\""));
             items->SetString(2, CefString("c"));
             l.SetList(2, items);
         },
         L"launcher._end_call(1,[\"c\",\"b\\\"\",\"a\",],undefined)"},
        {"s.reverse", [](CefListValue& l) { l.SetList(2, CefListValue::Create()); },
         L"launcher._end_call(1,[],undefined)"},
        {"s.object", nullptr, L"launcher._end_call(1,{\"a\":[1,2]},undefined)"},
        {"s.counts", nullptr, L"launcher._end_call(1,{\"a\":1,\"z\":26,},undefined)"},
        {"s.where", nullptr, L"launcher._end_call(1,undefined,undefined)"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(call(c.name, 1, c.fill));
        EXPECT_EQ(last_script(), c.expected) << c.name;
    }
}

TEST_F(Component, CatchClausesWriteKeyCategoryCodeOrMessage) {
    struct Case {
        const char* name;
        const wchar_t* expected;
    } cases[] = {
        {"s.keyed", L"launcher._end_call(2,undefined,'file.open:system:32')"},
        {"s.standard", L"launcher._end_call(2,undefined,\"out of range\")"},
        {"s.other", L"launcher._end_call(2,undefined,\"UNKNOWN_ERROR\")"},
        {"s.keyed_noresult", L"var $err = 'file.open:system:32'; console.error($err);"},
        {"s.dup", L"launcher._end_call(2,undefined,undefined)"},  // the first entry of a name wins
    };
    for (const auto& c : cases) {
        browser->frame().clear();
        EXPECT_TRUE(call(c.name, c.name == std::string("s.keyed_noresult") ? -1 : 2));
        EXPECT_EQ(last_script(), c.expected) << c.name;
    }
    EXPECT_FALSE(call("s.missing", 2));
}

TEST_F(Component, AsyncMembersRunOnTheBackgroundThread) {
    EXPECT_TRUE(call("s.where", 1));
    EXPECT_EQ(api->last_thread, std::this_thread::get_id());
    browser->frame().clear();

    EXPECT_TRUE(call("s.where_async", 2));
    EXPECT_TRUE(call("s.keyless_async", 3));
    ASSERT_TRUE(ui.run_until([&] { return browser->frame().scripts().size() == 2; }));
    EXPECT_NE(api->last_thread, std::this_thread::get_id());
    EXPECT_NE(api->last_thread, std::thread::id());
    EXPECT_EQ(browser->frame().codes(),
              (std::vector<std::wstring>{L"launcher._end_call(2,undefined,undefined)",
                                         L"launcher._end_call(3,undefined,':system:5')"}));
}

TEST_F(Component, TakeCompletionSettlesLater) {
    EXPECT_TRUE(call("s.later", 6));
    EXPECT_TRUE(browser->frame().scripts().empty());  // the kind's own completion was inert
    ASSERT_NE(api->held, nullptr);
    api->held->complete_error_code({});
    EXPECT_EQ(last_script(), L"launcher._end_call(6,undefined,undefined)");
    api->held = nullptr;
}

TEST_F(Component, AsyncJobKeepsComponentAndCallbackAlive) {
    std::promise<void> release;
    auto released = release.get_future().share();
    bg->post([released] { released.wait(); });
    EXPECT_TRUE(call("s.where_async", 4));
    SampleAPI_Impl* raw = api.get();
    int refs_with_job = raw->GetRefCt();
    EXPECT_EQ(refs_with_job, 2);
    api = nullptr;  // the queued job still holds it
    release.set_value();
    ASSERT_TRUE(ui.run_until([&] { return browser->frame().scripts().size() == 1; }));
    EXPECT_EQ(last_script(), L"launcher._end_call(4,undefined,undefined)");
    api = new SampleAPI_Impl();  // for TearDown
}

}  // namespace

// launcher.test.*: one succeeding and one failing call per kind, to exercise the machinery.
#pragma once

#include <string>

#include "pageapi/api_base.h"

struct TestAPI_Impl : api_base<TestAPI_Impl, ComponentAPI> {
    void alert(const std::wstring& str);
    std::wstring echo(const std::wstring& str);
    void error(const std::wstring& str);
    void bug1();

    template <class V>
    static bool functions(V& v) {
        return v.def_noresult("test.alert_noresult", "str", &TestAPI_Impl::alert, "") ||
               v.def_sync("test.echo_sync", "str", &TestAPI_Impl::echo, "") ||
               v.def_async("test.echo_async", "str", &TestAPI_Impl::echo, "") ||
               v.def_noresult("test.error_noresult", "str", &TestAPI_Impl::error, "") ||
               v.def_sync("test.error_sync", "str", &TestAPI_Impl::error, "") ||
               v.def_async("test.error_async", "str", &TestAPI_Impl::error, "") ||
               v.def_noresult("test.bug1", "", &TestAPI_Impl::bug1, "");
    }
};

CefRefPtr<ComponentAPI> make_test_api();

#include "launcher/api/test_api.h"

#include <stdexcept>

#include <boost/system/error_code.hpp>

#include "os/text.h"
#include "pageapi/dispatch.h"
#include "pageapi/js_literal.h"

CefRefPtr<ComponentAPI> make_test_api() { return new TestAPI_Impl(); }

void TestAPI_Impl::alert(const std::wstring& str) {
    execute_js(browser, make_js_call("alert", str));
}

std::wstring TestAPI_Impl::echo(const std::wstring& str) { return str; }

void TestAPI_Impl::error(const std::wstring& str) {
    throw std::runtime_error(os::utf16_to_utf8(str));
}

void TestAPI_Impl::bug1() {
    [[maybe_unused]] const char* name = boost::system::system_category().name();
}

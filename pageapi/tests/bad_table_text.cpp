// Compiled by the tests only: with TABLE_TEXT_PLAIN it compiles; without, its help text holds an
// apostrophe and the table must not compile.
#include <sstream>

#include "pageapi/api_base.h"
#include "pageapi/js_gen.h"

#ifdef TABLE_TEXT_PLAIN
#define HELP "Refused"
#else
#define HELP "It's refused"
#endif

struct BadAPI_Impl : api_base<BadAPI_Impl, ComponentAPI> {
    void f() {}
    template <class V>
    static bool functions(V& v) {
        return v.def_sync("bad.f", "", &BadAPI_Impl::f, HELP);
    }
};

int main() {
    std::ostringstream out;
    JsGenVisitor visitor{out};
    BadAPI_Impl::write_js(visitor);
}

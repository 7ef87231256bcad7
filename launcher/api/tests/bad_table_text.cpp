// Must not compile: a table text with an apostrophe.
#include "launcher/api/api_base.h"

struct BadAPI_Impl : api_base<BadAPI_Impl, ComponentAPI> {
    void f() {}
    template <class V>
    static bool functions(V& v) {
        return v.def_sync("bad.f", "", &BadAPI_Impl::f, "It's refused");
    }
};

int main() {
    std::ostringstream out;
    JsGenVisitor visitor{out};
    BadAPI_Impl::write_js(visitor);
}

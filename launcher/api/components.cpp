#include "launcher/api/components.h"

#include <sstream>

#include "launcher/api/browser_api.h"
#include "launcher/api/file_api.h"
#include "launcher/api/test_api.h"
#include "launcher/api/window_api.h"
#include "pageapi/dispatch.h"
#include "pageapi/js_gen.h"
#include "pageapi/marshal.h"
#include "patch/api/patcher_api.h"
#include "torrent/api/torrents_api.h"

#ifndef KELVOR_REVISION
#define KELVOR_REVISION "00000000"
#endif

namespace {

template <class... Components>
struct ComponentClasses {
    static void signatures(SignatureVisitor& visitor) { (Components::signatures(visitor), ...); }
    static void write_js(JsGenVisitor& visitor) { (Components::write_js(visitor), ...); }
};

// Renderer side and page script, in creation order (keep in step with make_components).
using PageComponents = ComponentClasses<BrowserAPI_Impl, TorrentsAPI_Impl, WindowAPI_Impl,
                                        PatcherAPI_Impl, FileAPI_Impl, TestAPI_Impl>;

}  // namespace

std::vector<CefRefPtr<ComponentAPI>> make_components(BrowserAPI_Impl* self,
                                                     const std::wstring& root_dir) {
    return {
        self,
        make_torrents_api(root_dir),
        make_window_api(),
        make_patcher_api(),
        make_file_api(root_dir),
        make_test_api(),
    };
}

const char* build_revision() { return KELVOR_REVISION; }

std::string make_extension_code() {
    std::ostringstream out;
    write_extension_head(out);
    write_revision_line(out, build_revision());
    JsGenVisitor visitor{out};
    PageComponents::write_js(visitor);
    write_extension_tail(out);
    return out.str();
}

std::vector<ApiSignature> api_signatures() {
    std::vector<ApiSignature> table;
    SignatureVisitor visitor{&table};
    PageComponents::signatures(visitor);
    return table;
}

#include "patch/api/patcher_api.h"

#include <stdexcept>

#include "os/paths.h"
#include "pageapi/bg_thread.h"
#include "pageapi/dispatch.h"
#include "pageapi/js_gen.h"

namespace {

// The page side of a whole run: close whatever is open, open the archive, then process and
// name each item in turn. Every patch call runs on the one background thread in posting
// order, so the unawaited close lands before the open, and each name request before the
// next item's process call. A failed item is reported and the run goes on.
constexpr char kPatchScript[] =
    "\n"
    "    // --- patcher ---\n"
    "\n"
    "    function for_n(n, body) {\n"
    "        return new Promise(function(fulfill, reject) {\n"
    "            var i = 0;\n"
    "            function next() {\n"
    "                if (i >= n) {\n"
    "                    fulfill();\n"
    "                    return;\n"
    "                }\n"
    "                body(i++).then(next, reject);\n"
    "            }\n"
    "            next();\n"
    "        });\n"
    "    }\n"
    "\n"
    "    launcher.patch.apply = function(fileName) {\n"
    "        launcher.patch.close();\n"
    "        if (fileName === '') return Promise.resolve();\n"
    "        if (!window.on_patchProgress) window.on_patchProgress = function(status) {};\n"
    "        return launcher.patch.open(fileName).then(function(num) {\n"
    "            return for_n(num, function(i) {\n"
    "                function report(error) {\n"
    "                    launcher.patch.name(i).then(function(name) {\n"
    "                        var status = {file_name: name, progress: i / num};\n"
    "                        if (error !== undefined) status.error_text = error;\n"
    "                        window.on_patchProgress(status);\n"
    "                    }, function(ignore_error) {});\n"
    "                }\n"
    "                return launcher.patch.process(i).then(function() {\n"
    "                    report(undefined);\n"
    "                }, function(error) {\n"
    "                    report(error);\n"
    "                });\n"
    "            }).then(function() {\n"
    "                launcher.patch.close();\n"
    "                window.on_patchProgress({finished: true, progress: 1});\n"
    "            });\n"
    "        });\n"
    "    };\n"
    "    launcher.patch.apply.proto = 'launcher.patch.apply(fileName)';\n"
    "    launcher.patch.apply.help = 'Apply patch. Calls on_patchProgress(status)';\n"
    "    launcher.applyPatch = launcher.patch.apply;\n"
    "    launcher.applyPatch.proto = launcher.patch.apply.proto;\n"
    "    launcher.applyPatch.help = launcher.patch.apply.help;\n";

patch::Patcher& opened(const std::shared_ptr<patch::Patcher>& patch) {
    if (!patch) throw std::runtime_error("patch not opened");
    return *patch;
}

}  // namespace

CefRefPtr<ComponentAPI> make_patcher_api() { return new PatcherAPI_Impl(); }

void PatcherAPI_Impl::write_js(JsGenVisitor& visitor) {
    visitor.out << kPatchScript;
    functions(visitor);
}

int PatcherAPI_Impl::open(const std::wstring& file_name) {
    BG_REQUIRE_THREAD(bg_thread);
    if (patch) throw std::runtime_error("patch already opened");
    // Page paths may use either separator, as on Windows.
    std::wstring path = file_name;
    os::to_native_separators(path);
    std::shared_ptr<patch::Patcher> opened = patch::make_patcher();
    int count = opened->open(path);
    patch = std::move(opened);
    return count;
}

void PatcherAPI_Impl::close() {
    BG_REQUIRE_THREAD(bg_thread);
    patch.reset();
}

void PatcherAPI_Impl::process(int index) {
    BG_REQUIRE_THREAD(bg_thread);
    opened(patch).process(index);
}

std::wstring PatcherAPI_Impl::name(int index) {
    BG_REQUIRE_THREAD(bg_thread);
    return opened(patch).name(index);
}

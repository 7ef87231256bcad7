// launcher.patch.*: one patch archive at a time, applied item by item on the background thread,
// and the page routine launcher.patch.apply that drives a whole archive.
#pragma once

#include <memory>
#include <string>

#include "pageapi/api_base.h"
#include "patch/patcher.h"

struct PatcherAPI_Impl : api_base<PatcherAPI_Impl, ComponentAPI> {
    // Background thread:
    int open(const std::wstring& file_name);
    void close();
    void process(int index);
    std::wstring name(int index);

    // for_n, launcher.patch.apply and launcher.applyPatch, then the table's wrappers.
    static void write_js(JsGenVisitor& visitor);

    template <class V>
    static bool functions(V& v) {
        return v.def_async("patch.open", "fileName", &PatcherAPI_Impl::open,
                           "Open patch file. Returns number of elements (as Promise)") ||
               v.def_async("patch.close", "", &PatcherAPI_Impl::close, "Close patch file") ||
               v.def_async("patch.process", "index", &PatcherAPI_Impl::process,
                           "Process patch item with given index") ||
               v.def_async("patch.name", "index", &PatcherAPI_Impl::name,
                           "Returns name of patch item with given index (as Promise)");
    }

    // The open archive; empty while none is open. Background thread only.
    std::shared_ptr<patch::Patcher> patch;
};

CefRefPtr<ComponentAPI> make_patcher_api();

// launcher.file.*: small text files under the API root folder, on the background thread.
//
// Contents are UTF-8 on disk and UTF-16 in the page, at most 63 bytes a file. Page paths
// are taken relative to the root folder, "\" read as "/"; a name with a NUL is refused with 123
// (invalid name), nothing else about them is checked.
#pragma once

#include <string>
#include <vector>

#include "pageapi/api_base.h"

// root + "/" + name, with every "\" of the name turned into "/".
std::wstring resolve_page_path(const std::wstring& root, const std::wstring& name);

struct FileAPI_Impl : api_base<FileAPI_Impl, ComponentAPI> {
    explicit FileAPI_Impl(std::wstring root) : root_dir(std::move(root)) {}

    const std::wstring root_dir;

    // Background thread:
    std::wstring read(const std::wstring& file_name);
    void write(const std::wstring& file_name, const std::wstring& data);
    void remove(const std::wstring& file_name);
    std::vector<CefString> find(const std::wstring& mask);

    std::wstring resolve_path(const std::wstring& file_name) const {
        return resolve_page_path(root_dir, file_name);
    }

    // The callback-style launcher.readFile / launcher.writeFile, then the table's wrappers.
    static void write_js(JsGenVisitor& visitor);

    template <class V>
    static bool functions(V& v) {
        return v.def_async("file.read", "fileName", &FileAPI_Impl::read,
                           "Read file. Returns file text promise") ||
               v.def_async("file.write", "fileName, data", &FileAPI_Impl::write,
                           "Write text to file") ||
               v.def_async("file.remove", "fileName", &FileAPI_Impl::remove, "Remove file") ||
               v.def_async("file.find", "mask", &FileAPI_Impl::find, "Find files");
    }
};

CefRefPtr<ComponentAPI> make_file_api(const std::wstring& root);

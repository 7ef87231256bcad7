// The page API components, in creation order: the browser API itself, torrent, window, patch,
// file, test. This order holds everywhere: dispatch, the renderer's checks and the page script.
#pragma once

#include <string>
#include <vector>

#include "pageapi/component_api.h"
#include "pageapi/marshal.h"

struct BrowserAPI_Impl;

// Browser process: every component, `self` first.
std::vector<CefRefPtr<ComponentAPI>> make_components(BrowserAPI_Impl* self,
                                                     const std::wstring& root_dir);

// Every entry's signature, in the page script's order.
std::vector<ApiSignature> api_signatures();

// The page script, written from the components. The renderer side registers the copy that
// renderer_gen writes from it at build time (launcher/renderer_table.h).
std::string make_extension_code();
// Eight lower-case hexadecimal digits identifying the build.
const char* build_revision();

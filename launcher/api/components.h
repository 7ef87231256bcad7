// The page API components, in creation order: the browser API itself, torrent, window, patch,
// file, test. This order holds everywhere: dispatch, the renderer's checks and the page script.
#pragma once

#include <string>
#include <vector>

#include "browser/cef_browser.h"
#include "browser/cef_v8.h"
#include "pageapi/component_api.h"
#include "pageapi/marshal.h"

struct BrowserAPI_Impl;

// Browser process: every component, `self` first.
std::vector<CefRefPtr<ComponentAPI>> make_components(BrowserAPI_Impl* self,
                                                     const std::wstring& root_dir);

// Every entry's signature, in the page script's order.
std::vector<ApiSignature> api_signatures();

// The page script registered in every renderer. This and handle_native_call are defined twice:
// here from the components, and for the web process (which links no component) by the source
// renderer_gen writes from them at build time.
std::string make_extension_code();
// Eight lower-case hexadecimal digits identifying the build.
const char* build_revision();

// Renderer side of the native function: checks a page call of `function_name` with the script
// arguments and sends the "api" message through `browser` (when not null). Sets `exception`
// when the call is refused.
void handle_native_call(const CefString& function_name, const CefV8ValueList& arguments,
                        CefBrowser* browser, CefString& exception);

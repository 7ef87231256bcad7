// The renderer side's copy of the page script and of the tables' signatures: renderer_gen
// writes renderer_table.cpp from the page API components at build time, so the web process
// links no component and no engine.
#pragma once

#include <string>

#include "browser/cef_browser.h"
#include "browser/cef_string.h"
#include "browser/cef_v8.h"

// The page script registered in every renderer.
std::string renderer_extension_code();

// The native function: checks a page call of `function_name` with the script arguments and
// sends the "api" message through `browser` (when not null). Sets `exception` when the call is
// refused.
void handle_native_call(const CefString& function_name, const CefV8ValueList& arguments,
                        CefBrowser* browser, CefString& exception);

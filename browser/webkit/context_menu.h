// The context menu of a browser: the engine's menu as a CefMenuModel, and our items as actions
// that reach the client's context-menu handler.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "browser/cef_client.h"

namespace webkit_backend {

class WebKitBrowser;

// Lets `handler` change `menu` for the hit `hit`. False when the menu ended up empty (nothing
// is shown then).
bool build_context_menu(WebKitBrowser* browser, CefRefPtr<CefContextMenuHandler> handler,
                        WebKitContextMenu* menu, WebKitHitTestResult* hit);

// Takes the engine's download items out of `menu`: the engine's downloads are all cancelled.
void remove_download_items(WebKitContextMenu* menu);

// The framework's type flags of a hit.
int context_type_flags(WebKitHitTestResult* hit);

// A label with "&" access keys ("&Reload", "&&" for "&") as a GTK mnemonic label ("_Reload").
std::string mnemonic_label(const std::string& label);

}  // namespace webkit_backend

#include "browser/cef_client.h"

CefRefPtr<CefClient> CefBrowserHost::GetClient() { return nullptr; }

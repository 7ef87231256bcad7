// The cookie store of the browser process.
#pragma once

#include "browser/cef_base.h"
#include "browser/cef_string.h"

class CefCookieManager : public virtual CefBase {
public:
    // The store every browser uses; null before CefInitialize.
    static CefRefPtr<CefCookieManager> GetGlobalManager();

    // UI thread. Keeps cookies in a database in the folder `path` (created when missing).
    // Session cookies are kept only while the program runs unless `persist_session_cookies`.
    virtual bool SetStoragePath(const CefString& path, bool persist_session_cookies) = 0;
};

// The client of a browser and its handlers, the browser's window description and the
// context-menu model.
//
// Every handler operation runs on the UI thread. Operations a client does not override keep the
// default shown here.
#pragma once

#include <string>
#include <vector>

#include "browser/cef_base.h"
#include "browser/cef_browser.h"
#include "browser/cef_process_message.h"
#include "browser/cef_string.h"

struct CefRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where a browser's view goes: a child of `parent_window` at `bounds`, or, with no parent, a
// top-level window of its own titled `window_name`.
struct CefWindowInfo {
    CefWindowHandle parent_window = nullptr;
    CefRect bounds;
    CefString window_name;

    void SetAsChild(CefWindowHandle parent, const CefRect& rect) {
        parent_window = parent;
        bounds = rect;
    }
    void SetAsPopup(CefWindowHandle owner, const CefString& name) {
        parent_window = nullptr;
        owner_window = owner;
        window_name = name;
    }
    CefWindowHandle owner_window = nullptr;
};

struct CefBrowserSettings {};

// Browsers share the engine's one context; there is nothing to choose.
class CefRequestContext : public virtual CefBase {};

enum cef_context_menu_type_flags_t {
    CM_TYPEFLAG_NONE = 0,
    CM_TYPEFLAG_PAGE = 1 << 0,
    CM_TYPEFLAG_FRAME = 1 << 1,
    CM_TYPEFLAG_LINK = 1 << 2,
    CM_TYPEFLAG_MEDIA = 1 << 3,
    CM_TYPEFLAG_SELECTION = 1 << 4,
    CM_TYPEFLAG_EDITABLE = 1 << 5,
};

enum cef_event_flags_t { EVENTFLAG_NONE = 0 };

class CefContextMenuParams : public virtual CefBase {
public:
    virtual int GetTypeFlags() = 0;
    virtual CefString GetLinkUrl() = 0;
};

// The items of one context menu. Command ids below 26500 belong to the engine.
class CefMenuModel : public virtual CefBase {
public:
    virtual bool Clear() = 0;
    virtual int GetCount() = 0;
    virtual bool AddSeparator() = 0;
    // `label` may mark its access key with "&" ("&Reload"; "&&" is a literal "&").
    virtual bool AddItem(int command_id, const CefString& label) = 0;
};

class CefContextMenuHandler : public virtual CefBase {
public:
    virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> /*browser*/,
                                     CefRefPtr<CefFrame> /*frame*/,
                                     CefRefPtr<CefContextMenuParams> /*params*/,
                                     CefRefPtr<CefMenuModel> /*model*/) {}
    // True when the command was handled; false lets the engine run its own.
    virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser> /*browser*/,
                                      CefRefPtr<CefFrame> /*frame*/,
                                      CefRefPtr<CefContextMenuParams> /*params*/,
                                      int /*command_id*/, cef_event_flags_t /*event_flags*/) {
        return false;
    }
    virtual void OnContextMenuDismissed(CefRefPtr<CefBrowser> /*browser*/,
                                        CefRefPtr<CefFrame> /*frame*/) {}
};

class CefDisplayHandler : public virtual CefBase {
public:
    virtual void OnTitleChange(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*title*/) {}
};

class CefClient;

struct CefPopupFeatures {};

class CefLifeSpanHandler : public virtual CefBase {
public:
    // True cancels the pop-up. May adjust `window_info`, `client` and `settings` of the new
    // browser.
    virtual bool OnBeforePopup(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                               const CefString& /*target_url*/,
                               const CefString& /*target_frame_name*/,
                               const CefPopupFeatures& /*popup_features*/,
                               CefWindowInfo& /*window_info*/, CefRefPtr<CefClient>& /*client*/,
                               CefBrowserSettings& /*settings*/, bool* /*no_javascript_access*/) {
        return false;
    }
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> /*browser*/) {}
    virtual bool DoClose(CefRefPtr<CefBrowser> /*browser*/) { return false; }
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> /*browser*/) {}
};

enum cef_errorcode_t {
    ERR_NONE = 0,
    ERR_FAILED = -2,
    ERR_ABORTED = -3,
    ERR_FILE_NOT_FOUND = -6,
    ERR_TIMED_OUT = -7,
    ERR_CONNECTION_REFUSED = -102,
    ERR_NAME_NOT_RESOLVED = -105,
    ERR_CONNECTION_TIMED_OUT = -118,
    ERR_CONTENT_LENGTH_MISMATCH = -354,
};

class CefLoadHandler : public virtual CefBase {
public:
    // A frame committed a new document: the one it showed is gone, the new one's scripts may
    // run from now on, before its load ends.
    virtual void OnLoadStart(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/) {}
    // A frame finished loading. `http_status_code` is the response's status for HTTP loads and
    // 200 for loads that succeed without an HTTP response (files, text, embedded resources).
    virtual void OnLoadEnd(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                           int /*http_status_code*/) {}
    // A frame's load failed; `error_code` is one of cef_errorcode_t.
    virtual void OnLoadError(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                             cef_errorcode_t /*error_code*/, const CefString& /*error_text*/,
                             const CefString& /*failed_url*/) {}
};

enum cef_termination_status_t {
    TS_ABNORMAL_TERMINATION,  // ended by itself or by a signal from outside
    TS_PROCESS_CRASHED,
    TS_PROCESS_OOM,  // ended for the memory limit
};

class CefRequestHandler : public virtual CefBase {
public:
    // The browser's web process ended without being asked to; the page it showed is gone.
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> /*browser*/,
                                           cef_termination_status_t /*status*/) {}
};

class CefClient : public virtual CefBase {
public:
    virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
    virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
    virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
    // A message from a renderer, sent while `frame` showed the document it came from: scripts
    // run through `frame` reach that document only, never one loaded after it. True when handled.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/,
                                          CefRefPtr<CefFrame> /*frame*/,
                                          CefProcessId /*source_process*/,
                                          CefRefPtr<CefProcessMessage> /*message*/) {
        return false;
    }
};

// Opens `url` with the user's default application for it (the system's web browser for http).
bool CefOpenExternal(const CefString& url);

// The top-level page API object (g_api): owns the background thread, the API root folder and
// the components, receives every page call and offers it to them in creation order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "browser/cef_browser.h"
#include "browser/cef_process_message.h"
#include "browser/cef_urlrequest.h"
#include "launcher/api/client_run.h"
#include "launcher/api/download.h"
#include "launcher/api/fingerprint.h"
#include "pageapi/api_base.h"
#include "pageapi/bg_thread.h"

class BrowserAPI : public ComponentAPI {
public:
    // UI thread of the browser process, once the browser exists.
    virtual void attach(CefRefPtr<CefBrowser> browser) = 0;
    // UI thread: every process message named "api". The call is answered in `frame`, the
    // document that made it; without one, in whatever the browser's main frame shows then.
    virtual void on_message(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message,
                            CefRefPtr<CefFrame> frame = nullptr) = 0;
    // Main thread, after the message loop has ended and g_shutting_down is set.
    virtual void shutdown() = 0;
    // UI thread: the browser's web process ended; the main frame committed another document
    // (the one it showed is gone); the main frame loaded a page, or stopped loading one.
    virtual void on_web_process_ended() = 0;
    virtual void on_main_frame_committed() = 0;
    virtual void on_main_frame_loaded() = 0;
};

// The top-level functions' members are declared beside their sources: download.h,
// fingerprint.h and client_run.h.
struct BrowserAPI_Impl : api_base<BrowserAPI_Impl, BrowserAPI>,
                         DownloadFunctions,
                         FingerprintFunctions,
                         ClientRunFunctions {
    std::wstring root_dir;              // API root folder; empty until attach
    CefRefPtr<CefBrowser> browser_ref;  // empty until attach and after shutdown
    std::shared_ptr<BgThread> bg_thread_ref;
    std::vector<CefRefPtr<ComponentAPI>> components;  // creation order, this object first
    bool closed = false;
    CefRefPtr<CefURLRequest> request;  // the running file.download_to, or empty

    ~BrowserAPI_Impl() override;

    // BrowserAPI methods:
    void attach(CefRefPtr<CefBrowser> browser) override;
    void on_message(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message,
                    CefRefPtr<CefFrame> frame = nullptr) override;
    void shutdown() override;
    void on_web_process_ended() override {
        client_notices_page_gone();
        download_page_gone();
    }
    void on_main_frame_committed() override {
        client_notices_page_replaced();
        download_page_gone();
    }
    void on_main_frame_loaded() override { client_notices_page_shown(); }

    // The top-level launcher.* functions, in page order.
    template <class V>
    static bool functions(V& v) {
        return v.def_sync("file.download_to", "URL, fileName", &BrowserAPI_Impl::download_to,
                          "Download URL to file") ||
               v.def_sync("os_id", "", &BrowserAPI_Impl::os_id,
                          "Returns promise of a string which is unique to OS") ||
               v.def_sync("fingerprint", "", &BrowserAPI_Impl::fingerprint, "System fingerprint") ||
               v.def_noresult("restart", "", &BrowserAPI_Impl::restart, "Restarts launcher") ||
               v.def_noresult("run_client", "filePath", &BrowserAPI_Impl::run_client,
                              "Run file with given path") ||
               v.def_sync("cli.getArguments", "", &BrowserAPI_Impl::get_arguments,
                          "Returns an array of all arguments");
    }
};

CefRefPtr<BrowserAPI> make_browser_api();

// The API root folder: the "root" key of section "misc" of the settings file, taken as it is
// when absolute, else after the settings file's folder and a "/" (not normalised). Without the
// key: ".." after the executable's folder in the portable form, the launcher's own game folder
// (created here) in the installed form (os/paths.h).
std::wstring api_root_folder();

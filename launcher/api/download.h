// launcher.file.download_to: one URL streamed into a file under the API root folder.
//
// The request client writes every chunk as it arrives into a new file beside the target, which
// replaces the target when the request ends, whatever its outcome (os/file_replacement.h): until
// then the target keeps its old content, and whoever has it open, mapped or running keeps the
// old file. An outcome no page will hear of (the launcher closing, the page that asked gone
// with its web process or replaced by another document) replaces the target only with the
// whole new file. The call's
// promise settles when the request ends: fulfilled for HTTP 200, otherwise rejected with
// n/a:net:STATUS, n/a:net:ERROR (the framework's negative network error numbers) or n/a:system:CODE
// for a failed write. Everything here runs on the UI thread.
#pragma once

#include <functional>
#include <string>

#include <boost/system/error_code.hpp>

#include "browser/get_request.h"
#include "os/file_replacement.h"
#include "pageapi/net_category.h"

class DownloadToFileRequestClient : public BodyRequestClient {
public:
    using Completion = std::function<void(const boost::system::error_code&)>;

    // Starts the target's new file (missing folders are not created); throws
    // boost::system::system_error "file.open" when it cannot.
    explicit DownloadToFileRequestClient(const std::wstring& path);
    ~DownloadToFileRequestClient() override;

    // Called once, with the request's outcome; set before the request starts.
    void set_completion(Completion completion);
    // The page that asked has gone (its web process ended, or the main frame shows another
    // document): only a whole new file replaces the target from now on.
    void set_page_gone();

    // CefURLRequestClient methods:
    void OnRequestComplete(CefRefPtr<CefURLRequest> request) override;
    void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data,
                        size_t data_length) override;

private:
    boost::system::error_code write_error;
    bool page_gone = false;
    // Discarded with the client when the request never ended.
    os::FileReplacement file;
    Completion completion;

    IMPLEMENT_REFCOUNTING(DownloadToFileRequestClient);
};

// The top-level function launcher.file.download_to, a part of BrowserAPI_Impl (browser_api.h),
// which keeps the running request in its `request`. UI thread.
struct DownloadFunctions {
    // Starts the download into the file the page names under the API root folder, cancelling a
    // running one first; the call settles when the request ends.
    void download_to(const std::wstring& url, const std::wstring& file_name);
    // Cancels the running download, with a warning on the page console.
    void cancel_download();
    // The page's web process ended, or the main frame committed another document: the running
    // download's outcome reaches no page.
    void download_page_gone();

protected:
    DownloadFunctions() = default;
};

// A GET of `url` as given, without cache, headers or body, reported to `client`.
CefRefPtr<CefURLRequest> start_download(const std::wstring& url,
                                        CefRefPtr<CefURLRequestClient> client);

#include "launcher/api/download.h"

#include <boost/system/system_error.hpp>

#include "launcher/api/browser_api.h"
#include "launcher/api/file_api.h"
#include "pageapi/dispatch.h"
#include "pageapi/shutting_down.h"

namespace {

constexpr int kDownloadFlags = UR_FLAG_SKIP_CACHE | UR_FLAG_ALLOW_CACHED_CREDENTIALS |
                               UR_FLAG_ALLOW_COOKIES | UR_FLAG_NO_RETRY_ON_5XX;

constexpr wchar_t kCancelWarning[] = L"console.log('WARNING: canceling URL request')";

}  // namespace

DownloadToFileRequestClient::DownloadToFileRequestClient(const std::wstring& path) {
    boost::system::error_code ec;
    if (!file.begin(path, os::default_file_mode, ec))
        throw boost::system::system_error(ec, "file.open");
}

DownloadToFileRequestClient::~DownloadToFileRequestClient() {
    completion = nullptr;
    file.discard();
}

void DownloadToFileRequestClient::set_completion(Completion done) { completion = std::move(done); }

void DownloadToFileRequestClient::set_page_gone() { page_gone = true; }

void DownloadToFileRequestClient::OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data,
                                                 size_t data_length) {
    CEF_REQUIRE_UI_THREAD();
    if (!file.file().write_all(data, data_length, write_error)) request->Cancel();
}

void DownloadToFileRequestClient::OnRequestComplete(CefRefPtr<CefURLRequest> request) {
    CEF_REQUIRE_UI_THREAD();
    const cef_urlrequest_status_t status = request->GetRequestStatus();
    const cef_errorcode_t error = request->GetRequestError();
    CefRefPtr<CefResponse> response = request->GetResponse();
    boost::system::error_code code(-2, net_category());
    if (status == UR_SUCCESS && response) {
        const int http_status = response->GetStatus();
        if (http_status == 200) {
            code.assign(0, boost::system::system_category());
        } else {
            code.assign(http_status == 0 ? -2 : http_status, net_category());
        }
    } else if (error != ERR_NONE) {
        code.assign(error, net_category());
    }
    // What arrived replaces the target, as far as it got; but an outcome no page will hear of
    // (the launcher closing, the calling page gone) only when it is the whole
    // new file, so that a cut never leaves a part where nobody knows of it.
    const bool unheard = g_shutting_down || page_gone;
    if (!write_error && (!unheard || !code)) file.commit(write_error);
    completion(write_error ? write_error : code);
}

CefRefPtr<CefURLRequest> start_download(const std::wstring& url,
                                        CefRefPtr<CefURLRequestClient> client) {
    return start_get(url, kDownloadFlags, client);
}

void DownloadFunctions::download_to(const std::wstring& url, const std::wstring& file_name) {
    CEF_REQUIRE_UI_THREAD();
    BrowserAPI_Impl& self = static_cast<BrowserAPI_Impl&>(*this);
    cancel_download();
    CefRefPtr<DownloadToFileRequestClient> client =
        new DownloadToFileRequestClient(resolve_page_path(self.root_dir, file_name));
    CefRefPtr<CompletionCallback> callback = self.take_completion();
    // The client is not counted here: the request holds it, and the completion only compares
    // it with the client of the request in the slot.
    const CefURLRequestClient* own_client = client.get();
    client->set_completion([callback, api = CefRefPtr<BrowserAPI_Impl>(&self),
                            own_client](const boost::system::error_code& code) {
        CEF_REQUIRE_UI_THREAD();
        callback->complete_error_code(code);
        // A cancelled request completes after a newer one has taken the slot: leave that one.
        if (api->request && api->request->GetClient().get() == own_client) api->request = nullptr;
    });
    self.request = start_download(url, client.get());
}

void DownloadFunctions::download_page_gone() {
    CEF_REQUIRE_UI_THREAD();
    BrowserAPI_Impl& self = static_cast<BrowserAPI_Impl&>(*this);
    if (!self.request) return;
    // Only download_to puts a request in the slot.
    static_cast<DownloadToFileRequestClient*>(self.request->GetClient().get())->set_page_gone();
}

void DownloadFunctions::cancel_download() {
    CEF_REQUIRE_UI_THREAD();
    BrowserAPI_Impl& self = static_cast<BrowserAPI_Impl&>(*this);
    if (!self.request) return;
    execute_js(self.browser_ref.get(), kCancelWarning);
    CefRefPtr<CefURLRequest> cancelled = self.request;
    cancelled->Cancel();
    self.request = nullptr;
}

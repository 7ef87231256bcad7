// A plain GET through the URL requests, and the request client base for those who read only
// the answer.
#pragma once

#include <cstdint>

#include "browser/cef_urlrequest.h"

// Reads only the data and the end: progress is ignored, and credentials are never given (a
// server that asks for them ends the request with its 401 or 407).
class BodyRequestClient : public CefURLRequestClient {
public:
    // CefURLRequestClient methods:
    void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
    void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
    bool GetAuthCredentials(bool, const CefString&, int, const CefString&, const CefString&,
                            CefRefPtr<CefAuthCallback>) override {
        return false;
    }
};

// UI thread. Starts a GET of `url` as given, without headers or body, with `flags`
// (cef_urlrequest_flags_t bits), following at most `redirect_limit` redirects (-1: the
// backend's own limit), and reports it to `client`.
// Inline: CefURLRequest::Create comes from the backend, which the caller links.
inline CefRefPtr<CefURLRequest> start_get(const CefString& url, int flags,
                                          CefRefPtr<CefURLRequestClient> client,
                                          int redirect_limit = -1) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetMethod("GET");
    request->SetURL(url);
    request->SetFlags(flags);
    request->SetRedirectLimit(redirect_limit);
    return CefURLRequest::Create(request, client);
}

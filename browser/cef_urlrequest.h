// URL requests made by the browser process itself (not by a page).
//
// CefURLRequest::Create starts a request at once; the backend calls the client on the
// thread that created the request (the UI thread) and calls OnRequestComplete exactly
// once at the end, also after Cancel, and always from its own loop, never from inside
// Create, Cancel or another client call. Only http and https URLs are fetched; any other
// URL completes with ERR_FAILED.
#pragma once

#include <cstddef>
#include <cstdint>

#include "browser/cef_base.h"
#include "browser/cef_client.h"  // cef_errorcode_t
#include "browser/cef_scheme.h"  // CefRequest, CefResponse
#include "browser/cef_string.h"

// Request flags (bits of CefRequest::GetFlags). The soup backend keeps no cache and no
// cookie jar and never repeats a request, so none of them changes what it does.
enum cef_urlrequest_flags_t {
    UR_FLAG_NONE = 0,
    UR_FLAG_SKIP_CACHE = 1 << 0,
    UR_FLAG_ALLOW_CACHED_CREDENTIALS = 1 << 1,
    UR_FLAG_ALLOW_COOKIES = 1 << 2,
    UR_FLAG_NO_RETRY_ON_5XX = 1 << 7,
};

enum cef_urlrequest_status_t {
    UR_UNKNOWN = 0,
    UR_SUCCESS,
    UR_IO_PENDING,
    UR_CANCELED,
    UR_FAILED,
};

// Given to GetAuthCredentials: answer now or later, once.
class CefAuthCallback : public virtual CefBase {
public:
    virtual void Continue(const CefString& username, const CefString& password) = 0;
    virtual void Cancel() = 0;
};

class CefURLRequest;

class CefURLRequestClient : public virtual CefBase {
public:
    virtual void OnRequestComplete(CefRefPtr<CefURLRequest> request) = 0;
    virtual void OnUploadProgress(CefRefPtr<CefURLRequest> request, int64_t current,
                                  int64_t total) = 0;
    // total is -1 when the response gives no length.
    virtual void OnDownloadProgress(CefRefPtr<CefURLRequest> request, int64_t current,
                                    int64_t total) = 0;
    virtual void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data,
                                size_t data_length) = 0;
    // Return true to answer through the callback; false lets the request go on without
    // credentials (it then ends with the server's 401 or 407).
    virtual bool GetAuthCredentials(bool is_proxy, const CefString& host, int port,
                                    const CefString& realm, const CefString& scheme,
                                    CefRefPtr<CefAuthCallback> callback) = 0;
};

class CefURLRequest : public virtual CefBase {
public:
    // UI thread only. Implemented by the backend.
    static CefRefPtr<CefURLRequest> Create(CefRefPtr<CefRequest> request,
                                           CefRefPtr<CefURLRequestClient> client);

    virtual CefRefPtr<CefRequest> GetRequest() = 0;
    virtual CefRefPtr<CefURLRequestClient> GetClient() = 0;
    virtual cef_urlrequest_status_t GetRequestStatus() = 0;
    virtual cef_errorcode_t GetRequestError() = 0;
    // Ours: for a failure below HTTP (a refused or reset connection, a failed name lookup, a
    // time-out), the Windows code of the same failure (10061, 11001, ...); 0 otherwise.
    virtual int GetSystemError() = 0;
    // Null until the response headers have arrived.
    virtual CefRefPtr<CefResponse> GetResponse() = 0;
    virtual void Cancel() = 0;
};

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
#include <map>
#include <string>

#include "browser/cef_base.h"
#include "browser/cef_string.h"

// Request flags (bits of CefRequest::GetFlags).
enum cef_urlrequest_flags_t {
    UR_FLAG_NONE = 0,
    UR_FLAG_SKIP_CACHE = 1 << 0,
    UR_FLAG_ALLOW_CACHED_CREDENTIALS = 1 << 1,
    UR_FLAG_ALLOW_COOKIES = 1 << 2,
    UR_FLAG_REPORT_UPLOAD_PROGRESS = 1 << 3,
    UR_FLAG_NO_DOWNLOAD_DATA = 1 << 6,
    UR_FLAG_NO_RETRY_ON_5XX = 1 << 7,
};

enum cef_urlrequest_status_t {
    UR_UNKNOWN = 0,
    UR_SUCCESS,
    UR_IO_PENDING,
    UR_CANCELED,
    UR_FAILED,
};

// The framework's network error numbers (0 for none).
enum cef_errorcode_t {
    ERR_NONE = 0,
    ERR_FAILED = -2,
    ERR_ABORTED = -3,
    ERR_FILE_NOT_FOUND = -6,
    ERR_CONNECTION_REFUSED = -102,
    ERR_NAME_NOT_RESOLVED = -105,
    ERR_CONNECTION_TIMED_OUT = -118,
};

class CefRequest : public virtual CefBase {
public:
    static CefRefPtr<CefRequest> Create() { return new CefRequest(); }

    CefString GetURL() const { return url_; }
    void SetURL(const CefString& url) { url_ = url; }
    CefString GetMethod() const { return method_; }
    void SetMethod(const CefString& method) { method_ = method; }
    int GetFlags() const { return flags_; }
    void SetFlags(int flags) { flags_ = flags; }

private:
    CefRequest() = default;

    CefString url_;
    CefString method_ = "GET";
    int flags_ = UR_FLAG_NONE;

    IMPLEMENT_REFCOUNTING(CefRequest);
};

class CefResponse : public virtual CefBase {
public:
    static CefRefPtr<CefResponse> Create() { return new CefResponse(); }

    int GetStatus() const { return status_; }
    void SetStatus(int status) { status_ = status; }
    CefString GetStatusText() const { return status_text_; }
    void SetStatusText(const CefString& text) { status_text_ = text; }
    CefString GetMimeType() const { return mime_type_; }
    void SetMimeType(const CefString& type) { mime_type_ = type; }
    // Header names compare without regard to ASCII case; the first value of a name wins.
    CefString GetHeader(const CefString& name) const;
    void AddHeader(const CefString& name, const CefString& value);

private:
    CefResponse() = default;

    struct LessNoCase {
        bool operator()(const std::u16string& a, const std::u16string& b) const;
    };

    int status_ = 0;
    CefString status_text_;
    CefString mime_type_;
    std::multimap<std::u16string, CefString, LessNoCase> headers_;

    IMPLEMENT_REFCOUNTING(CefResponse);
};

inline bool CefResponse::LessNoCase::operator()(const std::u16string& a,
                                                const std::u16string& b) const {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]);
    }
    return a.size() < b.size();
}

inline CefString CefResponse::GetHeader(const CefString& name) const {
    auto it = headers_.find(name.ToString16());
    return it == headers_.end() ? CefString() : it->second;
}

inline void CefResponse::AddHeader(const CefString& name, const CefString& value) {
    headers_.emplace(name.ToString16(), value);
}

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
    // Null until the response headers have arrived.
    virtual CefRefPtr<CefResponse> GetResponse() = 0;
    virtual void Cancel() = 0;
};

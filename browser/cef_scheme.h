// Custom URL schemes: a factory per scheme makes one resource handler per request.
//
// The backend drives a handler to its end at once: ProcessRequest, GetResponseHeaders, then
// ReadResponse until it answers false or gives no more bytes. Handlers therefore answer
// synchronously; the stream handler below is what the application uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "browser/cef_base.h"
#include "browser/cef_browser.h"
#include "browser/cef_string.h"

class CefRequest : public virtual CefBase {
public:
    static CefRefPtr<CefRequest> Create();

    CefString GetURL() const { return url_; }
    void SetURL(const CefString& url) { url_ = url; }
    CefString GetMethod() const { return method_; }
    void SetMethod(const CefString& method) { method_ = method; }
    int GetFlags() const { return flags_; }  // cef_urlrequest_flags_t bits
    void SetFlags(int flags) { flags_ = flags; }
    // Ours: the most redirects a URL request follows; -1 (the default) is the backend's own
    // limit. A redirect past the limit ends the request with that 3xx response.
    int GetRedirectLimit() const { return redirect_limit_; }
    void SetRedirectLimit(int limit) { redirect_limit_ = limit; }

private:
    CefRequest() = default;
    CefString url_;
    CefString method_{"GET"};
    int flags_ = 0;
    int redirect_limit_ = -1;
    IMPLEMENT_REFCOUNTING(CefRequest);
};

class CefResponse : public virtual CefBase {
public:
    using HeaderMap = std::multimap<CefString, CefString>;
    static CefRefPtr<CefResponse> Create();

    int GetStatus() const { return status_; }
    void SetStatus(int status) { status_ = status; }
    CefString GetStatusText() const { return status_text_; }
    void SetStatusText(const CefString& text) { status_text_ = text; }
    CefString GetMimeType() const { return mime_type_; }
    void SetMimeType(const CefString& mime_type) { mime_type_ = mime_type; }
    void GetHeaderMap(HeaderMap& headers) const { headers = headers_; }
    void SetHeaderMap(const HeaderMap& headers) { headers_ = headers; }

private:
    CefResponse() = default;
    int status_ = 0;
    CefString status_text_;
    CefString mime_type_;
    HeaderMap headers_;
    IMPLEMENT_REFCOUNTING(CefResponse);
};

class CefStreamReader : public virtual CefBase {
public:
    // A reader over a copy of `size` bytes at `data`.
    static CefRefPtr<CefStreamReader> CreateForData(const void* data, std::size_t size);
    // Reads up to `size` * `n` bytes; answers the number of whole items read.
    virtual std::size_t Read(void* ptr, std::size_t size, std::size_t n) = 0;
    virtual bool Eof() = 0;
};

class CefResourceHandler : public virtual CefBase {
public:
    // True to answer the request.
    virtual bool ProcessRequest(CefRefPtr<CefRequest> request) = 0;
    // `response_length` is -1 when unknown.
    virtual void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                                    CefString& redirect_url) = 0;
    // Copies up to `bytes_to_read` bytes; false when the response is complete.
    virtual bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read) = 0;
    virtual void Cancel() {}
};

// Answers a request with a status, a MIME type, headers and the bytes of a stream.
class CefStreamResourceHandler : public CefResourceHandler {
public:
    CefStreamResourceHandler(const CefString& mime_type, CefRefPtr<CefStreamReader> stream);
    CefStreamResourceHandler(int status_code, const CefString& status_text,
                             const CefString& mime_type, CefResponse::HeaderMap header_map,
                             CefRefPtr<CefStreamReader> stream);

    bool ProcessRequest(CefRefPtr<CefRequest> request) override;
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                            CefString& redirect_url) override;
    bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read) override;

private:
    int status_code_;
    CefString status_text_;
    CefString mime_type_;
    CefResponse::HeaderMap header_map_;
    CefRefPtr<CefStreamReader> stream_;

    IMPLEMENT_REFCOUNTING(CefStreamResourceHandler);
};

class CefSchemeHandlerFactory : public virtual CefBase {
public:
    // A handler for `request`, or null to leave the request to the engine (which then fails it).
    // `frame` is null when the request does not come from a known frame.
    virtual CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser,
                                                 CefRefPtr<CefFrame> frame,
                                                 const CefString& scheme_name,
                                                 CefRefPtr<CefRequest> request) = 0;
};

// UI thread. Registers `factory` for every URL of `scheme_name`; only an empty `domain_name` is
// supported (the scheme is not a standard one, so it has no domains).
bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory);

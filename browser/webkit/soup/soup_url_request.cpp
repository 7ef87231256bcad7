// CefURLRequest over libsoup 3.
//
// One SoupSession serves every request; it and every request belong to the UI thread, whose
// GLib main context delivers the completions, so the client is called on the UI thread.
// Each pending asynchronous step holds one reference to its request; the last step
// releases it after OnRequestComplete, so a request lives until it has completed.
//
// The session keeps no cache and no cookie jar and never repeats a request, so the request
// flags have nothing to act on. The session follows redirects itself; a request stops at the
// redirect past its limit, or at one that leads away from http and https, and ends with that
// 3xx response. URLs are sent percent-encoded where they are not (GUri encodes the path, query
// and fragment as it parses them).

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cassert>
#include <memory>

#include "browser/cef_urlrequest.h"
#include "browser/webkit/soup/net_failure.h"
#include "browser/webkit/soup/url_request_options.h"

namespace {

constexpr gsize kReadChunk = 256 * 1024;

unsigned g_timeout_seconds = 60;
SoupSession* g_session = nullptr;

SoupSession* session() {
    if (!g_session) {
        g_session = soup_session_new_with_options("timeout", g_timeout_seconds, "idle-timeout",
                                                  g_timeout_seconds, nullptr);
    }
    return g_session;
}

class SoupAuthCallback final : public CefAuthCallback {
public:
    explicit SoupAuthCallback(SoupAuth* auth) : auth_(SOUP_AUTH(g_object_ref(auth))) {}
    ~SoupAuthCallback() override { g_clear_object(&auth_); }

    void Continue(const CefString& username, const CefString& password) override {
        if (!auth_) return;
        soup_auth_authenticate(auth_, username.ToString().c_str(), password.ToString().c_str());
        g_clear_object(&auth_);
    }
    void Cancel() override {
        if (!auth_) return;
        soup_auth_cancel(auth_);
        g_clear_object(&auth_);
    }

private:
    SoupAuth* auth_;

    IMPLEMENT_REFCOUNTING(SoupAuthCallback);
};

class SoupURLRequest final : public CefURLRequest {
public:
    SoupURLRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client)
        : request_(request), client_(client), cancellable_(g_cancellable_new()) {}

    ~SoupURLRequest() override {
        if (message_) g_signal_handlers_disconnect_by_data(message_, this);
        g_clear_object(&body_);
        g_clear_object(&message_);
        g_clear_object(&cancellable_);
    }

    void Start();

    // CefURLRequest methods:
    CefRefPtr<CefRequest> GetRequest() override { return request_; }
    CefRefPtr<CefURLRequestClient> GetClient() override { return client_; }
    cef_urlrequest_status_t GetRequestStatus() override { return status_; }
    cef_errorcode_t GetRequestError() override { return error_; }
    int GetSystemError() override { return system_error_; }
    CefRefPtr<CefResponse> GetResponse() override { return response_; }
    void Cancel() override {
        if (status_ == UR_IO_PENDING) g_cancellable_cancel(cancellable_);
    }

private:
    // Hands one reference to a pending step; the step's callback takes it back.
    gpointer step_ref() {
        AddRef();
        return this;
    }
    static CefRefPtr<SoupURLRequest> take_step_ref(gpointer data) {
        auto* self = static_cast<SoupURLRequest*>(data);
        CefRefPtr<SoupURLRequest> hold(self);
        self->Release();
        return hold;
    }

    static void on_sent(GObject* source, GAsyncResult* result, gpointer data);
    static void on_read(GObject* source, GAsyncResult* result, gpointer data);
    static gboolean on_failed_start(gpointer data);
    static gboolean on_authenticate(SoupMessage* message, SoupAuth* auth, gboolean retrying,
                                    gpointer data);
    static void on_got_headers(SoupMessage* message, gpointer data);

    void take_response();
    void read_next();
    void fail(const GError* error);
    void finish(cef_urlrequest_status_t status, cef_errorcode_t error);

    CefRefPtr<CefRequest> request_;
    CefRefPtr<CefURLRequestClient> client_;
    CefRefPtr<CefResponse> response_;
    cef_urlrequest_status_t status_ = UR_IO_PENDING;
    cef_errorcode_t error_ = ERR_NONE;
    int system_error_ = 0;
    int redirects_ = 0;  // 3xx responses seen

    GCancellable* cancellable_;
    SoupMessage* message_ = nullptr;
    GInputStream* body_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    int64_t received_ = 0;
    int64_t total_ = -1;
    bool length_known_ = false;  // the body arrives as long as total_ says

    IMPLEMENT_REFCOUNTING(SoupURLRequest);
};

void SoupURLRequest::Start() {
    const std::string url = request_->GetURL().ToString();
    GUri* uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    const char* scheme = uri ? g_uri_get_scheme(uri) : nullptr;
    const bool http = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                                 g_ascii_strcasecmp(scheme, "https") == 0);
    if (http && g_uri_get_host(uri) && *g_uri_get_host(uri)) {
        message_ = soup_message_new_from_uri(request_->GetMethod().ToString().c_str(), uri);
    }
    if (uri) g_uri_unref(uri);

    if (!message_) {
        // Completion is never reported from inside Create.
        GSource* source = g_idle_source_new();
        g_source_set_callback(source, on_failed_start, step_ref(), nullptr);
        g_source_attach(source, g_main_context_get_thread_default());
        g_source_unref(source);
        return;
    }
    g_signal_connect(message_, "authenticate", G_CALLBACK(on_authenticate), this);
    g_signal_connect(message_, "got-headers", G_CALLBACK(on_got_headers), this);
    soup_session_send_async(session(), message_, G_PRIORITY_DEFAULT, cancellable_, on_sent,
                            step_ref());
}

gboolean SoupURLRequest::on_failed_start(gpointer data) {
    take_step_ref(data)->finish(UR_FAILED, ERR_FAILED);
    return G_SOURCE_REMOVE;
}

gboolean SoupURLRequest::on_authenticate(SoupMessage* message, SoupAuth* auth, gboolean,
                                         gpointer data) {
    auto* self = static_cast<SoupURLRequest*>(data);
    GUri* uri = soup_message_get_uri(message);
    CefRefPtr<SoupAuthCallback> callback = new SoupAuthCallback(auth);
    const char* realm = soup_auth_get_realm(auth);
    return self->client_->GetAuthCredentials(soup_auth_is_for_proxy(auth), g_uri_get_host(uri),
                                             g_uri_get_port(uri), realm ? realm : "",
                                             soup_auth_get_scheme_name(auth), callback);
}

void SoupURLRequest::on_got_headers(SoupMessage* message, gpointer data) {
    auto* self = static_cast<SoupURLRequest*>(data);
    if (!SOUP_STATUS_IS_REDIRECTION(soup_message_get_status(message))) return;
    const int limit = self->request_->GetRedirectLimit();
    bool follow = limit < 0 || ++self->redirects_ <= limit;
    // The session would try any scheme and then wait for a time-out; only http and https are
    // followed.
    const char* location =
        soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
    GUri* target = location
                       ? g_uri_parse_relative(soup_message_get_uri(message), location,
                                              static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr)
                       : nullptr;
    const char* scheme = target ? g_uri_get_scheme(target) : nullptr;
    follow = follow && scheme &&
             (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
    if (target) g_uri_unref(target);
    if (!follow) soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
}

void SoupURLRequest::on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    CefRefPtr<SoupURLRequest> self = take_step_ref(data);
    GError* error = nullptr;
    self->body_ = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    if (!self->body_) {
        self->fail(error);
        g_error_free(error);
        return;
    }
    self->take_response();
    self->buffer_ = std::make_unique<char[]>(kReadChunk);
    self->read_next();
}

void SoupURLRequest::take_response() {
    response_ = CefResponse::Create();
    response_->SetStatus(static_cast<int>(soup_message_get_status(message_)));
    const char* reason = soup_message_get_reason_phrase(message_);
    response_->SetStatusText(reason ? reason : "");
    SoupMessageHeaders* headers = soup_message_get_response_headers(message_);
    const char* type = soup_message_headers_get_content_type(headers, nullptr);
    response_->SetMimeType(type ? type : "");
    CefResponse::HeaderMap map;
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer target) {
            static_cast<CefResponse::HeaderMap*>(target)->emplace(name, value);
        },
        &map);
    response_->SetHeaderMap(map);
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
        total_ = soup_message_headers_get_content_length(headers);
    // A decoded body has a length of its own.
    const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
    length_known_ = total_ >= 0 && (!coding || g_ascii_strcasecmp(coding, "identity") == 0);
}

void SoupURLRequest::read_next() {
    g_input_stream_read_async(body_, buffer_.get(), kReadChunk, G_PRIORITY_DEFAULT, cancellable_,
                              on_read, step_ref());
}

void SoupURLRequest::on_read(GObject* source, GAsyncResult* result, gpointer data) {
    CefRefPtr<SoupURLRequest> self = take_step_ref(data);
    GError* error = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (n < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT)) {
        g_error_free(error);
        self->finish(UR_FAILED, ERR_CONTENT_LENGTH_MISMATCH);
        return;
    }
    if (n < 0) {
        self->fail(error);
        g_error_free(error);
        return;
    }
    if (n == 0) {
        // The server may close the connection before the body's end; soup may report that as
        // the end of the body.
        if (self->length_known_ && self->received_ < self->total_) {
            self->finish(UR_FAILED, ERR_CONTENT_LENGTH_MISMATCH);
        } else {
            self->finish(UR_SUCCESS, ERR_NONE);
        }
        return;
    }
    self->received_ += n;
    self->client_->OnDownloadData(self.get(), self->buffer_.get(), static_cast<size_t>(n));
    self->client_->OnDownloadProgress(self.get(), self->received_, self->total_);
    self->read_next();
}

void SoupURLRequest::fail(const GError* error) {
    const browser_soup::NetFailure failure = browser_soup::net_failure_from(error);
    system_error_ = failure.system;
    finish(failure.net == ERR_ABORTED ? UR_CANCELED : UR_FAILED, failure.net);
}

void SoupURLRequest::finish(cef_urlrequest_status_t status, cef_errorcode_t error) {
    assert(status_ == UR_IO_PENDING);
    status_ = status;
    error_ = error;
    // A body read to its end lets soup reuse the connection.
    if (status == UR_SUCCESS && body_) g_input_stream_close(body_, nullptr, nullptr);
    client_->OnRequestComplete(this);
}

}  // namespace

CefRefPtr<CefURLRequest> CefURLRequest::Create(CefRefPtr<CefRequest> request,
                                               CefRefPtr<CefURLRequestClient> client) {
    CefRefPtr<SoupURLRequest> url_request = new SoupURLRequest(request, client);
    url_request->Start();
    return url_request.get();
}

namespace browser_soup {

void set_url_request_timeout(unsigned seconds) {
    g_timeout_seconds = seconds;
    // Pooled connections keep the time-out they were made with: start a new session. Requests
    // under way hold the old one until they end.
    g_clear_object(&g_session);
}

}  // namespace browser_soup

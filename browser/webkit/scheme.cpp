// Custom schemes: each request is answered from memory by the factory's resource handler.
#include <gio/gio.h>

#include <map>
#include <string>

#include "browser/cef_scheme.h"
#include "browser/webkit/runtime.h"
#include "browser/webkit/webkit_browser.h"

namespace webkit_backend {
namespace {

// One per registered scheme: the engine holds it as the scheme's user data and hands it to
// answer_request on every request, and free_registration deletes it.
struct SchemeRegistration {
    std::string scheme;
    CefRefPtr<CefSchemeHandlerFactory> factory;
};

// Largest response a handler may give; the embedded resources are far smaller.
constexpr std::size_t kMaxResponse = 64u << 20;

void fail_request(WebKitURISchemeRequest* request) {
    // A request nobody answers is an aborted load: no error page of the engine, none of ours.
    GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED,
                                        "Request not handled");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Answers one request synchronously: builds a CefRequest from the URI and method, asks the factory
// for a handler, reads the whole body into memory, then finishes the request with the handler's
// status, MIME type and headers.
void answer_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* registration = static_cast<SchemeRegistration*>(data);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    // A view that is not one of our browsers gives the factory a null browser and frame; otherwise
    // the frame is always the main frame.
    WebKitBrowser* owner = view ? WebKitBrowser::from_view(view) : nullptr;
    CefRefPtr<CefBrowser> browser(owner);
    CefRefPtr<CefFrame> frame = owner ? owner->GetMainFrame() : nullptr;

    CefRefPtr<CefRequest> cef_request = CefRequest::Create();
    cef_request->SetURL(CefString(webkit_uri_scheme_request_get_uri(request)));
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method) cef_request->SetMethod(CefString(method));

    CefRefPtr<CefResourceHandler> handler =
        registration->factory->Create(browser, frame, CefString(registration->scheme), cef_request);
    // No handler, or one that refuses the request, ends as a cancelled load.
    if (!handler || !handler->ProcessRequest(cef_request)) {
        fail_request(request);
        return;
    }
    CefRefPtr<CefResponse> response = CefResponse::Create();
    // The length the handler reports is not used: the response's length is the size of the body
    // actually read.
    int64_t length = -1;
    CefString redirect;
    handler->GetResponseHeaders(response, length, redirect);

    std::string body;
    char chunk[64 * 1024];
    int read = 0;
    // Reading stops at the first false or zero-byte read, or once the body has reached
    // kMaxResponse. The limit is checked before each read, so a body at 64 MiB minus one byte can
    // still take up to one more 64 KiB chunk.
    while (body.size() < kMaxResponse && handler->ReadResponse(chunk, sizeof chunk, read) &&
           read > 0) {
        body.append(chunk, static_cast<std::size_t>(read));
    }

    // g_bytes_new copies the body, so the stream does not depend on the local string that ends
    // with this function.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    std::string status_text = response->GetStatusText().ToString();
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response->GetStatus()),
                                          status_text.empty() ? nullptr : status_text.c_str());
    std::string mime = response->GetMimeType().ToString();
    if (!mime.empty()) webkit_uri_scheme_response_set_content_type(answer, mime.c_str());
    CefResponse::HeaderMap headers;
    response->GetHeaderMap(headers);
    if (!headers.empty()) {
        SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : headers) {
            soup_message_headers_append(soup_headers, name.ToString().c_str(),
                                        value.ToString().c_str());
        }
        webkit_uri_scheme_response_set_http_headers(answer, soup_headers);  // takes ownership
    }
    // The finished request keeps its own references, so the local ones are dropped right after.
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void free_registration(gpointer data) { delete static_cast<SchemeRegistration*>(data); }

}  // namespace
}  // namespace webkit_backend

bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory) {
    using namespace webkit_backend;
    WebKitWebContext* context = web_context();
    // Only a scheme with no domain is accepted, and only after CefInitialize has made the context.
    if (!context || !factory || !domain_name.empty() || scheme_name.empty()) return false;
    auto* registration = new SchemeRegistration{scheme_name.ToString(), factory};
    webkit_web_context_register_uri_scheme(context, registration->scheme.c_str(), answer_request,
                                           registration, free_registration);
    return true;
}

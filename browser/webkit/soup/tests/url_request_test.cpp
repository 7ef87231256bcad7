/*
 * Tests the URL request against the local server from test_http_server.h. Each fetch creates a
 * request with a RecordingClient, then runs the GLib main context until OnRequestComplete fires,
 * and checks the status, error, response, body and system code. The suite shares one server,
 * started once. The last test feeds built GErrors straight to net_failure_from without any server.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <string>

#include "browser/cef_urlrequest.h"
#include "browser/webkit/soup/net_failure.h"
#include "browser/webkit/soup/tests/test_http_server.h"
#include "browser/webkit/soup/url_request_options.h"

using testing_http::run_until;

namespace {

// Keeps what the last completion reported, the whole body appended across OnDownloadData calls,
// and only the most recent progress pair.
class RecordingClient : public CefURLRequestClient {
public:
    // The counter lets tests prove that each request completes exactly once.
    void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
        ++completions;
        status = request->GetRequestStatus();
        error = request->GetRequestError();
        response = request->GetResponse();
    }
    void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
    void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t current, int64_t total) override {
        progress_current = current;
        progress_total = total;
    }
    void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data,
                        size_t length) override {
        body.append(static_cast<const char*>(data), length);
        // The request issues its next read right after this call returns; that read sees the
        // cancelled cancellable and ends the request as UR_CANCELED with ERR_ABORTED.
        if (cancel_on_data) request->Cancel();
    }
    bool GetAuthCredentials(bool, const CefString& host, int, const CefString& realm,
                            const CefString& scheme, CefRefPtr<CefAuthCallback>) override {
        auth_asked = host.ToString() + " " + realm.ToString() + " " + scheme.ToString();
        // Returning false supplies no credentials, so the 401 response comes through as an
        // ordinary response.
        return false;
    }

    int completions = 0;
    // UR_UNKNOWN stays only if OnRequestComplete never ran.
    cef_urlrequest_status_t status = UR_UNKNOWN;
    cef_errorcode_t error = ERR_NONE;
    CefRefPtr<CefResponse> response;
    std::string body;
    int64_t progress_current = 0, progress_total = 0;
    bool cancel_on_data = false;
    std::string auth_asked;

    IMPLEMENT_REFCOUNTING(RecordingClient);
};

class UrlRequest : public ::testing::Test {
protected:
    // The server lives for the whole suite and is shared by every test in it.
    static void SetUpTestSuite() { server = new testing_http::HttpServer(); }
    static void TearDownTestSuite() { delete server; }

    // A redirect_limit of -1 leaves redirects to the session's own limit. The flags are set, but
    // the session has no cache or cookie jar for them to act on.
    CefRefPtr<RecordingClient> fetch(const std::string& url, bool cancel_on_data = false,
                                     int redirect_limit = -1) {
        CefRefPtr<RecordingClient> client = new RecordingClient();
        client->cancel_on_data = cancel_on_data;
        CefRefPtr<CefRequest> request = CefRequest::Create();
        request->SetMethod("GET");
        request->SetURL(url);
        request->SetRedirectLimit(redirect_limit);
        request->SetFlags(UR_FLAG_SKIP_CACHE | UR_FLAG_ALLOW_CACHED_CREDENTIALS |
                          UR_FLAG_ALLOW_COOKIES | UR_FLAG_NO_RETRY_ON_5XX);
        CefRefPtr<CefURLRequest> url_request = CefURLRequest::Create(request, client.get());
        // Completion always comes from the loop, never from inside Create.
        EXPECT_EQ(client->completions, 0);
        EXPECT_TRUE(run_until([&] { return client->completions > 0; })) << url;
        // The request object must report the same status the client saw when it completed.
        EXPECT_EQ(url_request->GetRequestStatus(), client->status);
        system_error = url_request->GetSystemError();
        return client;
    }

    static testing_http::HttpServer* server;
    // -1 marks that fetch has not run yet; after a fetch it holds GetSystemError().
    int system_error = -1;  // of the last fetch
};

testing_http::HttpServer* UrlRequest::server = nullptr;

}  // namespace

// An HTTP error status still counts as UR_SUCCESS, because the 404 arrives as a response with its
// body. The 1000000-byte body is larger than one 256 KiB read chunk, so it arrives over several
// OnDownloadData calls.
TEST_F(UrlRequest, BodiesArriveWithTheirStatus) {
    struct Case {
        std::string path;
        int http_status;
        std::string body;
    };
    const Case cases[] = {
        {"/ok?size=1000000", 200, testing_http::body_of(1000000)},
        {"/chunked?size=300000", 200, testing_http::body_of(300000)},
        {"/empty", 200, ""},
        {"/missing", 404, "not here"},
    };
    for (const Case& c : cases) {
        auto client = fetch(server->url(c.path));
        EXPECT_EQ(client->completions, 1) << c.path;
        EXPECT_EQ(client->status, UR_SUCCESS) << c.path;
        EXPECT_EQ(client->error, ERR_NONE) << c.path;
        ASSERT_TRUE(client->response) << c.path;
        EXPECT_EQ(client->response->GetStatus(), c.http_status) << c.path;
        EXPECT_EQ(client->body, c.body) << c.path;
    }
    // With a Content-Length of 5000, total_ is 5000 and received_ reaches 5000, so the last
    // progress call reports 5000 of 5000.
    auto client = fetch(server->url("/ok?size=5000"));
    EXPECT_EQ(client->response->GetMimeType().ToString(), "text/plain");
    CefResponse::HeaderMap headers;
    client->response->GetHeaderMap(headers);
    ASSERT_EQ(headers.count("Content-Length"), 1u);
    EXPECT_EQ(headers.find("Content-Length")->second.ToString(), "5000");
    EXPECT_EQ(client->progress_current, 5000);
    EXPECT_EQ(client->progress_total, 5000);
}

// Apart from the refused port, every case fails inside Start before any message exists: the scheme
// is not http or https, the URL does not parse, or the host is empty. Those cases finish from an
// idle source with ERR_FAILED, system code 0 and no response.
TEST_F(UrlRequest, FailuresCarryNetworkErrorNumbers) {
    struct Case {
        std::string url;
        cef_errorcode_t error;
        int system = 0;  // Windows code
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(testing_http::closed_port()) + "/",
         ERR_CONNECTION_REFUSED, 10061},
        {"ftp://127.0.0.1/file", ERR_FAILED},
        {"file:///etc/hostname", ERR_FAILED},
        {"not a url", ERR_FAILED},
        {"", ERR_FAILED},
        {"http:///nohost", ERR_FAILED},
    };
    for (const Case& c : cases) {
        auto client = fetch(c.url);
        EXPECT_EQ(client->completions, 1) << c.url;
        EXPECT_EQ(client->status, UR_FAILED) << c.url;
        EXPECT_EQ(client->error, c.error) << c.url;
        EXPECT_EQ(system_error, c.system) << c.url;
        EXPECT_FALSE(client->response) << c.url;
        EXPECT_EQ(client->body, "") << c.url;
    }
}

// A body cut short of its Content-Length by the server fails as a network failure of its own,
// with what arrived handed over.
TEST_F(UrlRequest, TruncatedBodyFails) {
    // The server stops at 50000 of 100000 bytes. Two paths give ERR_CONTENT_LENGTH_MISMATCH: a
    // PARTIAL_INPUT error, or a zero-length read while received_ is below total_. Neither path
    // sets a system code.
    auto client = fetch(server->url("/cut?size=100000"));
    EXPECT_EQ(client->status, UR_FAILED);
    EXPECT_EQ(client->error, ERR_CONTENT_LENGTH_MISMATCH);
    EXPECT_EQ(system_error, 0);
    EXPECT_EQ(client->body, testing_http::body_of(50000));
}

TEST_F(UrlRequest, CancelCompletesLaterAsAborted) {
    // Cancelling inside the first data callback must still produce exactly one completion, and it
    // arrives from the loop.
    auto client = fetch(server->url("/slow?size=4000000"), /*cancel_on_data=*/true);
    EXPECT_EQ(client->completions, 1);
    EXPECT_EQ(client->status, UR_CANCELED);
    EXPECT_EQ(client->error, ERR_ABORTED);
    EXPECT_LT(client->body.size(), 4000000u);

    // Cancelled from outside before anything arrived.
    CefRefPtr<RecordingClient> early = new RecordingClient();
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(server->url("/hang"));
    CefRefPtr<CefURLRequest> url_request = CefURLRequest::Create(request, early.get());
    // Cancel runs before the loop has turned. The pending send fails with G_IO_ERROR_CANCELLED,
    // which fail() turns into UR_CANCELED.
    url_request->Cancel();
    EXPECT_EQ(early->completions, 0);
    ASSERT_TRUE(run_until([&] { return early->completions > 0; }));
    EXPECT_EQ(early->error, ERR_ABORTED);
    // Once the request has completed, status_ is no longer UR_IO_PENDING, so Cancel does nothing.
    // The 50 ms run gives a second completion the chance to show up.
    url_request->Cancel();  // after completion: nothing
    run_until([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(early->completions, 1);
}

TEST_F(UrlRequest, LoginRequestGetsNoCredentials) {
    auto client = fetch(server->url("/auth"));
    EXPECT_EQ(client->auth_asked, "127.0.0.1 test Basic");
    EXPECT_EQ(client->status, UR_SUCCESS);
    ASSERT_TRUE(client->response);
    EXPECT_EQ(client->response->GetStatus(), 401);
    EXPECT_EQ(client->body, "login");
}

TEST_F(UrlRequest, SilentServerTimesOut) {
    // Changing the time-out drops the shared session, so this fetch runs on a new one. Setting it
    // back to 60 afterwards makes later tests build a session with the starting value again.
    browser_soup::set_url_request_timeout(1);
    const auto start = std::chrono::steady_clock::now();
    auto client = fetch(server->url("/hang"));
    browser_soup::set_url_request_timeout(60);
    EXPECT_EQ(client->status, UR_FAILED);
    EXPECT_EQ(client->error, ERR_CONNECTION_TIMED_OUT);
    // The bound shows that the 1-second time-out took effect, not the default 60.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(UrlRequest, RedirectsAreFollowedUpToTheLimitAndOnlyToHttp) {
    struct Case {
        std::string path;
        int limit;
        int http_status;
        std::string body;
    };
    // A request follows a redirect while ++redirects_ <= limit. With limit 5 and n=5, the sixth
    // 3xx makes redirects_ 6, so the request ends with that 301. With limit 0, the first 3xx stops
    // it. An ftp Location is never followed, so the request ends with the 302 itself.
    const Case cases[] = {
        {"/redirect?n=4", 5, 200, "01"},  // five redirects
        {"/redirect?n=5", 5, 301, "moved"},
        {"/redirect?n=0", 0, 301, "moved"},
        {"/redirect?n=5", -1, 200, "01"},  // the backend's own limit
        {"/redirect?to=ftp://127.0.0.1/x.torrent", 5, 302, "moved"},
        {"/redirect?to=/ok%3Fsize%3D3", 5, 200, "012"},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        auto client = fetch(server->url(c.path), false, c.limit);
        EXPECT_EQ(client->status, UR_SUCCESS) << c.path;
        ASSERT_TRUE(client->response) << c.path;
        EXPECT_EQ(client->response->GetStatus(), c.http_status) << c.path;
        EXPECT_EQ(client->body, c.body) << c.path;
        // If the ftp redirect were followed, the session would wait for its time-out, and this
        // five-second bound would catch that.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.path;
    }
}

// GUri percent-encodes raw bytes and spaces in the path and query as it parses them, and leaves an
// existing %20 as it is. The echo path returns the request target the server received.
TEST_F(UrlRequest, UrlIsSentPercentEncoded) {
    const std::string port = std::to_string(server->port());
    struct Case {
        std::string url, target;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + port + "/echo/\xd0\xb8\xd0\xb3\xd1\x80\xd0\xb0 x.torrent",
         "/echo/%D0%B8%D0%B3%D1%80%D0%B0%20x.torrent"},
        {"http://127.0.0.1:" + port + "/echo/a%20b?q=1 2", "/echo/a%20b?q=1%202"},
    };
    for (const Case& c : cases) {
        auto client = fetch(c.url);
        ASSERT_TRUE(client->response) << c.url;
        EXPECT_EQ(client->response->GetStatus(), 200) << c.url;
        EXPECT_EQ(client->body, c.target) << c.url;
    }
}

// The messages are built from gai_strerror in the running locale, so the suffix test in
// resolver_system_error matches the same text it would see from GIO.
TEST(NetFailure, GioAndResolverErrorsGetFrameworkAndWindowsNumbers) {
    struct Case {
        GQuark domain;
        int code;
        std::string message;
        cef_errorcode_t net;
        int system;
    };
    const std::string head = "Error resolving \u201cexample.test\u201d: ";
    const Case cases[] = {
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, head + gai_strerror(EAI_NONAME),
         ERR_NAME_NOT_RESOLVED, 11001},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, head + gai_strerror(EAI_AGAIN),
         ERR_NAME_NOT_RESOLVED, 11002},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, head + gai_strerror(EAI_FAIL),
         ERR_NAME_NOT_RESOLVED, 11003},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_INTERNAL, head + gai_strerror(EAI_MEMORY),
         ERR_NAME_NOT_RESOLVED, 11003},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, head + gai_strerror(EAI_NODATA),
         ERR_NAME_NOT_RESOLVED, 11004},
        {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, "x", ERR_NAME_NOT_RESOLVED, 11001},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "x", ERR_CONNECTION_REFUSED, 10061},
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "x", ERR_CONNECTION_TIMED_OUT, 10060},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "x", ERR_FAILED, 10054},
        {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, "x", ERR_FAILED, 10051},
        {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, "x", ERR_FAILED, 10065},
        {G_IO_ERROR, G_IO_ERROR_CANCELLED, "x", ERR_ABORTED, 0},
        {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "x", ERR_FILE_NOT_FOUND, 0},
        {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, "x", ERR_FAILED, 0},
    };
    for (const Case& c : cases) {
        // g_error_new_literal takes the message as given, with no format processing, so ends_with
        // sees exactly the built text.
        GError* error = g_error_new_literal(c.domain, c.code, c.message.c_str());
        const browser_soup::NetFailure failure = browser_soup::net_failure_from(error);
        EXPECT_EQ(failure.net, c.net) << c.message;
        EXPECT_EQ(failure.system, c.system) << c.message;
        g_error_free(error);
    }
}

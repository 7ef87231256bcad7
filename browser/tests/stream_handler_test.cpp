#include <gtest/gtest.h>

#include <string>

#include "browser/cef_scheme.h"

namespace {

std::string read_all(CefResourceHandler& handler, int chunk) {
    std::string body;
    std::string buffer(chunk, '\0');
    int read = 0;
    while (handler.ReadResponse(buffer.data(), chunk, read))
        body.append(buffer.data(), read);
    return body;
}

CefRefPtr<CefResponse> headers_of(CefResourceHandler& handler) {
    CefRefPtr<CefResponse> response = CefResponse::Create();
    int64_t length = 0;
    CefString redirect;
    handler.GetResponseHeaders(response, length, redirect);
    return response;
}

TEST(StreamResourceHandler, AnswersWithItsStatusTypeHeadersAndACopyOfTheBytes) {
    std::string bytes("page\0with\0zeros", 15);
    CefResponse::HeaderMap headers{{"Cache-Control", "no-store"}};
    CefStreamResourceHandler handler(404, "Not Found", "text/plain", headers,
                                     CefStreamReader::CreateForData(bytes.data(), bytes.size()));
    bytes.assign("changed");

    CefRefPtr<CefRequest> request = CefRequest::Create();
    ASSERT_TRUE(handler.ProcessRequest(request));
    CefRefPtr<CefResponse> response = headers_of(handler);
    EXPECT_EQ(response->GetStatus(), 404);
    EXPECT_EQ(response->GetStatusText().ToString(), "Not Found");
    EXPECT_EQ(response->GetMimeType().ToString(), "text/plain");
    CefResponse::HeaderMap got;
    response->GetHeaderMap(got);
    EXPECT_EQ(got, headers);
    // Read in chunks smaller than the body: nothing is lost or repeated.
    EXPECT_EQ(read_all(handler, 4), std::string("page\0with\0zeros", 15));
}

TEST(StreamResourceHandler, MimeTypeOnlyMeans200Ok) {
    CefStreamResourceHandler handler("text/html", CefStreamReader::CreateForData("", 0));
    CefRefPtr<CefResponse> response = headers_of(handler);
    EXPECT_EQ(response->GetStatus(), 200);
    EXPECT_EQ(response->GetStatusText().ToString(), "OK");
    EXPECT_EQ(read_all(handler, 16), "");
}

}  // namespace

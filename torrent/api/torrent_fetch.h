// The .torrent file of launcher.torrent.add_url, fetched through the launcher's URL requests
// (which run on the UI thread), so that the background thread stays free while it arrives.
//
// http and https only, certificates and host names checked; at most 5 redirects, to http or
// https; the size bound and the deadline hold for the whole fetch, redirects included. The
// outcome, as the page sees it after "add_torrent:":
//  - a status other than 200, a redirect not followed included: http:STATUS;
//  - another scheme or a malformed address: libtorrent:24 (the engine's unsupported protocol);
//  - a body over the bound: system:223; the deadline or a stalled step: system:1460;
//  - a socket or name-lookup failure: its Winsock code in the system category (10061 refused,
//    11001 host not found, 11002 try again, ...);
//  - cancelled: system:995;
//  - anything else (TLS, a malformed answer): net:ERROR, the URL request's network number.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

#include "browser/get_request.h"

namespace torrent {

struct FetchLimits {
    std::size_t max_body = 32u << 20;
    int timeout_ms = 60000;
    int max_redirects = 5;
};

// The unsupported-protocol code when `url` is not an http or https address with a host (and
// no user name), otherwise none. Any thread.
boost::system::error_code check_fetch_url(const std::string& url);

class TorrentFetch : public BodyRequestClient {
public:
    // The body of a 200 answer, or the failure with an empty body.
    using Done =
        std::function<void(const boost::system::error_code& error, std::vector<char> body)>;

    // UI thread. Starts at once; `done` runs once, later, on the UI thread (after cancel too).
    // `url` has passed check_fetch_url.
    static CefRefPtr<TorrentFetch> start(const std::string& url, Done done,
                                         const FetchLimits& limits = {});
    // UI thread. Ends the fetch with 995 unless it has ended already.
    void cancel();

    // CefURLRequestClient methods (UI thread):
    void OnRequestComplete(CefRefPtr<CefURLRequest> request) override;
    void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data,
                        size_t data_length) override;

private:
    enum class Stop { none, cancelled, too_large, deadline, refused };

    TorrentFetch(Done done, std::size_t max_body) : done_(std::move(done)), max_body_(max_body) {}
    void stop(Stop why);

    Done done_;  // emptied once called
    std::size_t max_body_;
    std::vector<char> body_;
    Stop stop_ = Stop::none;
    int status_ = 0;                    // the HTTP status of an answer stopped for it
    CefRefPtr<CefURLRequest> request_;  // until the fetch has ended

    IMPLEMENT_REFCOUNTING(TorrentFetch);
};

}  // namespace torrent

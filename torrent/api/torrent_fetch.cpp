#include "torrent/api/torrent_fetch.h"

#include <algorithm>
#include <cctype>

#include "browser/cef_task.h"
#include "os/win_error.h"
#include "pageapi/net_category.h"
#include "torrent/api/engine.h"

namespace torrent {

namespace {

constexpr int kFetchFlags = UR_FLAG_SKIP_CACHE | UR_FLAG_NO_RETRY_ON_5XX;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool valid_port(const std::string& port) {
    if (port.empty()) return true;
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    const int n = std::stoi(port);
    return n >= 1 && n <= 65535;
}

// scheme://authority[/path][?query][#fragment], the authority being host[:port] or [v6][:port].
bool fetchable(const std::string& url) {
    const auto colon = url.find("://");
    if (colon == std::string::npos) return false;
    const std::string scheme = lower(url.substr(0, colon));
    if (scheme != "http" && scheme != "https") return false;
    const std::size_t start = colon + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const std::string authority = url.substr(start, end - start);
    if (authority.empty() || authority.find('@') != std::string::npos) return false;
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos || close == 1) return false;
        if (close + 1 == authority.size()) return true;
        return authority[close + 1] == ':' && valid_port(authority.substr(close + 2));
    }
    const auto port = authority.rfind(':');
    if (port == 0) return false;
    return port == std::string::npos || valid_port(authority.substr(port + 1));
}

}  // namespace

boost::system::error_code check_fetch_url(const std::string& url) {
    if (fetchable(url)) return {};
    return engine().unsupported_url_protocol();
}

CefRefPtr<TorrentFetch> TorrentFetch::start(const std::string& url, Done done,
                                            const FetchLimits& limits) {
    CefRefPtr<TorrentFetch> fetch = new TorrentFetch(std::move(done), limits.max_body);
    fetch->request_ = start_get(url, kFetchFlags, fetch.get(), limits.max_redirects);
    // The URL requests' own time-out bounds each step; this one bounds the whole fetch. The
    // task keeps the fetch object (not the request) until it runs.
    CefPostDelayedTask(
        TID_UI, [fetch] { fetch->stop(Stop::deadline); }, limits.timeout_ms);
    return fetch;
}

void TorrentFetch::cancel() { stop(Stop::cancelled); }

void TorrentFetch::stop(Stop why) {
    if (!request_ || stop_ != Stop::none) return;
    stop_ = why;
    // Completes later, from the requests' loop.
    request_->Cancel();
}

void TorrentFetch::OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data,
                                  size_t data_length) {
    if (stop_ != Stop::none) return;
    // Only a 200 answer's body is wanted; the error needs nothing of another one's.
    CefRefPtr<CefResponse> response = request->GetResponse();
    if (response && response->GetStatus() != 200) {
        status_ = response->GetStatus();
        stop(Stop::refused);
        return;
    }
    if (data_length > max_body_ - body_.size()) {
        stop(Stop::too_large);
        return;
    }
    const char* bytes = static_cast<const char*>(data);
    body_.insert(body_.end(), bytes, bytes + data_length);
}

void TorrentFetch::OnRequestComplete(CefRefPtr<CefURLRequest> request) {
    boost::system::error_code error;
    CefRefPtr<CefResponse> response = request->GetResponse();
    switch (stop_) {
        case Stop::cancelled: error = os::win_error_code(os::win::operation_aborted); break;
        case Stop::too_large: error = os::win_error_code(os::win::file_too_large); break;
        case Stop::deadline: error = os::win_error_code(os::win::timeout); break;
        case Stop::refused: error.assign(status_, engine().http_category()); break;
        case Stop::none:
            if (request->GetRequestStatus() == UR_SUCCESS && response) {
                const int status = response->GetStatus();
                if (status != 200) error.assign(status, engine().http_category());
            } else if (request->GetRequestError() == ERR_CONNECTION_TIMED_OUT) {
                error = os::win_error_code(os::win::timeout);
            } else if (const int system = request->GetSystemError()) {
                error = os::win_error_code(static_cast<std::uint32_t>(system));
            } else {
                const int net = request->GetRequestError();
                error.assign(net == ERR_NONE ? ERR_FAILED : net, net_category());
            }
            break;
    }
    request_ = nullptr;
    Done done = std::move(done_);
    done_ = nullptr;
    // The body goes with the call: a deadline task still holds this object for a while.
    std::vector<char> body;
    body.swap(body_);
    if (error) std::vector<char>().swap(body);
    done(error, std::move(body));
}

}  // namespace torrent

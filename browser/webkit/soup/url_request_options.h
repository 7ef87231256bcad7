// Settings of the URL-request backend.
#pragma once

namespace browser_soup {

// Longest wait, in seconds, for any one step of a request (connecting, the response
// headers, each read of the body); a request that waits longer fails with
// ERR_CONNECTION_TIMED_OUT. 60 unless changed; a change holds for requests started after it.
// UI thread.
void set_url_request_timeout(unsigned seconds);

}  // namespace browser_soup

// A web process that ended without being asked to takes the page with it and leaves a blank
// view. The view reloads the page it showed, as browsers do; a page whose process crashed
// again and again within a short time is not reloaded any more: `give_up` runs instead (the
// browser reports a load error, which shows the error page). UI thread.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

void recover_from_web_process_end(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                  std::function<void()> give_up);

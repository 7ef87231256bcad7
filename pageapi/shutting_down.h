// Set once by the process start-up (launcher/main.cpp) right after the message loop has ended;
// never cleared outside tests. Once set, no job is posted to the background thread and no
// completion text runs. It lives in this layer, which reads it, because a lower layer may not
// include the launcher's headers; the start-up only writes it.
#pragma once

#include <atomic>

inline std::atomic<bool> g_shutting_down{false};

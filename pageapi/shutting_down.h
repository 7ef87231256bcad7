// Set once by the entry point right after the message loop has ended; never cleared.
// Once set, no job is posted to the background thread and no completion text runs.
#pragma once

#include <atomic>

extern std::atomic<bool> g_shutting_down;

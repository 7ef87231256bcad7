// Starting the launcher again after it has shut down (the page's restart).
//
// Start-up stores the command line; the page's restart requests the relaunch and closes the
// window; after shutdown the entry point starts the stored command line. UI thread only.
#pragma once

#include <string>
#include <vector>

namespace os {

// Stores the command line to start again: the executable's full path followed by this start's
// arguments (argv[1..]), unchanged.
void prepare_relaunch(const std::string& executable, const std::vector<std::string>& arguments);
// The stored command line; empty before prepare_relaunch.
const std::vector<std::string>& relaunch_command_line();

// Asks for a relaunch once the launcher has shut down. Stays set for the rest of the process.
void request_relaunch();
bool relaunch_requested();

// After shutdown: starts the stored command line when a relaunch was requested, in the current
// directory with this process's environment. A start that fails is not reported.
void relaunch_if_requested();

}  // namespace os

#include "os/relaunch.h"

#include "os/process.h"

namespace os {

namespace {

std::vector<std::string> g_relaunch_command_line;
bool g_relaunch_requested = false;

}  // namespace

void prepare_relaunch(const std::string& executable, const std::vector<std::string>& arguments) {
    g_relaunch_command_line.assign(1, executable);
    g_relaunch_command_line.insert(g_relaunch_command_line.end(), arguments.begin(),
                                   arguments.end());
}

const std::vector<std::string>& relaunch_command_line() { return g_relaunch_command_line; }

void request_relaunch() { g_relaunch_requested = true; }

bool relaunch_requested() { return g_relaunch_requested; }

void relaunch_if_requested() {
    if (!g_relaunch_requested || g_relaunch_command_line.empty()) return;
    pid_t pid = 0;
    boost::system::error_code ec;
    os::start_process(g_relaunch_command_line, pid, ec);
}

}  // namespace os

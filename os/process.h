// Starting programs without a shell, and noticing when they end.
//
// A command line is one text, as on Windows: when it does not begin with a
// quotation mark, the program is found by trying every prefix that ends before
// a space, shortest first ("/opt/My Games/run me" tries "/opt/My", then
// "/opt/My Games/run", then the whole text), passing over what is not an
// executable file. In the program, "\" is a folder separator and reads as "/".
// What follows the program is split into arguments by the usual Windows rules
// (spaces separate, quotation marks group, backslashes escape only before a
// quotation mark); their backslashes stay as they are.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>

namespace os {

struct CommandLine {
    std::string program;                 // path of the file to run
    std::vector<std::string> arguments;  // argv[1..]
};

// Splits argument text into arguments by the Windows rules.
std::vector<std::string> split_arguments(std::string_view text);

// Resolves the program of a command line. The first `verbatim` bytes (a folder
// the caller put in front) are taken as they are, backslashes included. When no
// candidate is an executable file, the first one that is a file is the program
// (starting it then fails with 5); with none, this fails with 2 (a folder does
// not count).
bool parse_command_line(std::string_view line, CommandLine& out, boost::system::error_code& ec,
                        std::size_t verbatim = 0);

// Starts argv[0] with the given arguments, in the current directory and with
// this process's environment. No descriptor except 0, 1 and 2 is inherited.
bool start_process(const std::vector<std::string>& argv, pid_t& pid, boost::system::error_code& ec);

// parse_command_line, then start_process with argv[0] = the program.
bool start_command_line(std::string_view line, pid_t& pid, boost::system::error_code& ec,
                        std::size_t verbatim = 0);

// Waits for the child pid on a thread of its own, reaps it and then calls
// on_exit(status) on that thread, once. The thread is detached: on_exit must
// keep alive whatever it uses.
void watch_process_exit(pid_t pid, std::function<void(int status)> on_exit);

}  // namespace os

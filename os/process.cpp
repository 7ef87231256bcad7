#include "os/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "os/paths.h"
#include "os/win_error.h"

extern char** environ;

namespace os {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_executable_file(const std::string& path) {
    return is_regular_file(path) && ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// The program part of a command line as a path: "\" is a folder separator,
// past the first `verbatim` bytes.
std::string program_path(std::string_view text, std::size_t verbatim) {
    std::string path(text);
    to_native_separators(path, verbatim);
    return path;
}

void set_error(boost::system::error_code& ec, int win_code) {
    ec.assign(win_code, boost::system::system_category());
}

}  // namespace

std::vector<std::string> split_arguments(std::string_view text) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (true) {
        while (i < n && is_blank(text[i]))
            ++i;
        if (i == n) break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !is_blank(text[i]))) {
            const char c = text[i];
            if (c == '\\') {
                std::size_t k = 0;
                while (i < n && text[i] == '\\')
                    ++k, ++i;
                if (i < n && text[i] == '"') {
                    // 2n backslashes + quote: n backslashes, the quote toggles;
                    // 2n+1: n backslashes and a literal quote.
                    arg.append(k / 2, '\\');
                    if (k % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(k, '\\');
                }
            } else if (c == '"') {
                if (quoted && i + 1 < n && text[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += c;
                ++i;
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

bool parse_command_line(std::string_view line, CommandLine& out, boost::system::error_code& ec,
                        std::size_t verbatim) {
    std::string_view rest;
    if (!line.empty() && line.front() == '"') {
        const std::size_t close = line.find('"', 1);
        const std::string_view program =
            line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        out.program = program_path(program, verbatim > 0 ? verbatim - 1 : 0);
        rest = close == std::string_view::npos ? std::string_view{} : line.substr(close + 1);
        if (!is_regular_file(out.program)) {
            set_error(ec, 2);
            return false;
        }
    } else {
        // The first prefix that names a program wins; when none does, the first
        // file there is, so that starting it reports why it cannot run.
        std::string first_file;
        std::size_t first_file_end = 0;
        bool found = false;
        for (std::size_t end = 1; end <= line.size(); ++end) {
            if (end < line.size() && !is_blank(line[end])) continue;
            std::string candidate = program_path(line.substr(0, end), verbatim);
            if (is_executable_file(candidate)) {
                out.program = std::move(candidate);
                rest = line.substr(end);
                found = true;
                break;
            }
            if (first_file.empty() && is_regular_file(candidate)) {
                first_file = std::move(candidate);
                first_file_end = end;
            }
        }
        if (!found && !first_file.empty()) {
            out.program = std::move(first_file);
            rest = line.substr(first_file_end);
            found = true;
        }
        if (!found) {
            set_error(ec, 2);
            return false;
        }
    }
    out.arguments = split_arguments(rest);
    return true;
}

bool start_process(const std::vector<std::string>& argv, pid_t& pid,
                   boost::system::error_code& ec) {
    if (argv.empty()) {
        set_error(ec, 2);
        return false;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Only the standard streams reach the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Our threads may block signals and the UI toolkit ignores SIGPIPE; the
    // child starts with neither.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        set_error(ec, win_error_from_errno(rc));
        return false;
    }
    return true;
}

bool start_command_line(std::string_view line, pid_t& pid, boost::system::error_code& ec,
                        std::size_t verbatim) {
    CommandLine cl;
    if (!parse_command_line(line, cl, ec, verbatim)) return false;
    std::vector<std::string> argv;
    argv.reserve(cl.arguments.size() + 1);
    argv.push_back(std::move(cl.program));
    for (std::string& a : cl.arguments)
        argv.push_back(std::move(a));
    return start_process(argv, pid, ec);
}

void watch_process_exit(pid_t pid, std::function<void(int status)> on_exit) {
    std::thread([pid, on_exit = std::move(on_exit)] {
        int status = -1;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        on_exit(status);
    }).detach();
}

}  // namespace os

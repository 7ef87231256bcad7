#include "browser/cef_command_line.h"

namespace {

// Splits a switch argument into name and value; false when `arg` is not a switch.
bool parse_switch(const std::string& arg, std::string& name, std::string& value) {
    std::size_t prefix = arg.rfind("--", 0) == 0 ? 2 : (arg.rfind('-', 0) == 0 ? 1 : 0);
    if (prefix == 0 || arg.size() <= prefix) return false;
    std::size_t eq = arg.find('=', prefix);
    name = arg.substr(prefix, eq == std::string::npos ? std::string::npos : eq - prefix);
    value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
    return !name.empty();
}

}  // namespace

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() { return new CefCommandLine(); }

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
    static CefRefPtr<CefCommandLine> global = CreateCommandLine();
    return global;
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
    Reset();
    std::lock_guard lock(mutex_);
    argv_.assign(1, argc > 0 && argv[0] ? argv[0] : "");
    bool switches_ended = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        argv_.push_back(arg);
        std::string name, value;
        if (!switches_ended && arg == "--") {
            switches_ended = true;
            end_of_switches_ = argv_.size() - 1;
        } else if (!switches_ended && parse_switch(arg, name, value)) {
            switches_.emplace(std::move(name), std::move(value));
        } else {
            arguments_.push_back(std::move(arg));
        }
    }
}

void CefCommandLine::Reset() {
    std::lock_guard lock(mutex_);
    argv_.assign(1, std::string());
    switches_.clear();
    arguments_.clear();
    end_of_switches_ = 0;
}

void CefCommandLine::GetArgv(std::vector<std::string>& argv) {
    std::lock_guard lock(mutex_);
    argv = argv_;
    if (argv.empty()) argv.emplace_back();
}

void CefCommandLine::GetArgv(std::vector<CefString>& argv) {
    std::vector<std::string> utf8;
    GetArgv(utf8);
    argv.assign(utf8.begin(), utf8.end());
}

CefString CefCommandLine::GetProgram() {
    std::lock_guard lock(mutex_);
    return argv_.empty() ? CefString() : CefString(argv_.front());
}

void CefCommandLine::GetArguments(std::vector<CefString>& arguments) {
    std::lock_guard lock(mutex_);
    arguments.assign(arguments_.begin(), arguments_.end());
}

bool CefCommandLine::HasSwitch(const CefString& name) {
    std::lock_guard lock(mutex_);
    return switches_.count(name.ToString()) != 0;
}

CefString CefCommandLine::GetSwitchValue(const CefString& name) {
    std::lock_guard lock(mutex_);
    auto it = switches_.find(name.ToString());
    return it == switches_.end() ? CefString() : CefString(it->second);
}

void CefCommandLine::insert_switch(std::string text) {
    std::lock_guard lock(mutex_);
    if (argv_.empty()) argv_.emplace_back();
    std::string name, value;
    if (parse_switch(text, name, value)) switches_.emplace(std::move(name), std::move(value));
    if (end_of_switches_ != 0) {
        argv_.insert(argv_.begin() + static_cast<std::ptrdiff_t>(end_of_switches_),
                     std::move(text));
        ++end_of_switches_;
    } else {
        argv_.push_back(std::move(text));
    }
}

void CefCommandLine::AppendSwitch(const CefString& name) { insert_switch("--" + name.ToString()); }

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) {
    insert_switch("--" + name.ToString() + "=" + value.ToString());
}

// CefCommandLine: the program's arguments split into switches and plain arguments.
//
// A switch is an argument that starts with "--" or "-" ("--url=http://x", "-fast"); the text after
// the first "=" is its value. Switch names are kept as written (case matters). A lone "--" ends
// switch parsing: everything after it is a plain argument. The global command line is made from
// the process's arguments when the layer starts (CefExecuteProcess) and may be changed by the
// application before the framework reads it (CefApp::OnBeforeCommandLineProcessing).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "browser/cef_base.h"
#include "browser/cef_string.h"

class CefCommandLine : public virtual CefBase {
public:
    static CefRefPtr<CefCommandLine> CreateCommandLine();
    // The process-wide command line; never null (empty until the layer has started).
    static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

    void InitFromArgv(int argc, const char* const* argv);
    void Reset();

    // The program followed by every argument as written, appended switches included.
    void GetArgv(std::vector<std::string>& argv);
    void GetArgv(std::vector<CefString>& argv);
    CefString GetProgram();
    // The arguments that are not switches, in order.
    void GetArguments(std::vector<CefString>& arguments);

    bool HasSwitch(const CefString& name);
    // The value of the first occurrence of `name`; empty when absent or given without a value.
    CefString GetSwitchValue(const CefString& name);

    // Appended switches go before a "--" terminator, if there is one.
    void AppendSwitch(const CefString& name);
    void AppendSwitchWithValue(const CefString& name, const CefString& value);

private:
    CefCommandLine() = default;
    void insert_switch(std::string text);

    std::mutex mutex_;
    std::vector<std::string> argv_;  // UTF-8, argv_[0] is the program
    std::map<std::string, std::string> switches_;
    std::vector<std::string> arguments_;
    std::size_t end_of_switches_ = 0;  // index of the "--" terminator in argv_, or 0 when none

    IMPLEMENT_REFCOUNTING(CefCommandLine);
};

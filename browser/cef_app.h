// The application object, the process handlers and the layer's life cycle.
//
// The browser process is our executable: CefInitialize sets up the engine on the calling thread,
// which becomes the UI thread, and CefRunMessageLoop runs its main loop until CefQuitMessageLoop.
// The renderer side lives in a web-process extension that the engine loads into each of its
// renderer processes; there the render-process handler of the application object is used. The
// engine starts its own sub-processes, so CefExecuteProcess never runs one and returns -1.
#pragma once

#include <cstdint>

#include "browser/cef_base.h"
#include "browser/cef_command_line.h"
#include "browser/cef_string.h"

struct CefMainArgs {
    CefMainArgs() = default;
    CefMainArgs(int argc_arg, char** argv_arg) : argc(argc_arg), argv(argv_arg) {}
    int argc = 0;
    char** argv = nullptr;
};

enum cef_log_severity_t {
    LOGSEVERITY_DEFAULT = 0,
    LOGSEVERITY_VERBOSE = 1,
    LOGSEVERITY_INFO = 2,
    LOGSEVERITY_WARNING = 3,
    LOGSEVERITY_ERROR = 4,
    LOGSEVERITY_DISABLE = 99,
};

// Fields the engine has no use for (the sub-process path, the locale folder) are kept so the
// settings read as the application fills them.
struct CefSettings {
    bool single_process = false;
    bool no_sandbox = false;
    CefString browser_subprocess_path;
    bool multi_threaded_message_loop = false;
    bool command_line_args_disabled = false;
    CefString cache_path;      // the cache; site data too unless user_data_path is set
    CefString user_data_path;  // site data (local storage, databases), when apart from the cache
    CefString locales_dir_path;
    CefString log_file;  // the layer's own errors are appended here
    cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
    int remote_debugging_port = 0;
    uint32_t background_color = 0;  // ARGB
};

class CefBrowserProcessHandler : public virtual CefBase {
public:
    // UI thread, once, when the engine is ready to create browsers.
    virtual void OnContextInitialized() {}
};

class CefRenderProcessHandler : public virtual CefBase {
public:
    // Renderer's main thread, once per renderer process, before any page script runs.
    virtual void OnWebKitInitialized() {}
};

class CefApp : public virtual CefBase {
public:
    // Every process, before the layer reads its command line; `process_type` is empty in the
    // browser process.
    virtual void OnBeforeCommandLineProcessing(const CefString& /*process_type*/,
                                               CefRefPtr<CefCommandLine> /*command_line*/) {}
    virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

// Makes the global command line from `args`; the engine runs its sub-processes itself, so this
// always answers -1 (this is the browser process).
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application,
                      void* windows_sandbox_info);
// Sets up the engine on this thread (the UI thread from now on). OnContextInitialized of the
// application's browser-process handler runs from the first iteration of the message loop.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings,
                   CefRefPtr<CefApp> application, void* windows_sandbox_info);
void CefRunMessageLoop();
// Any thread; makes CefRunMessageLoop return.
void CefQuitMessageLoop();
// UI thread, after the message loop; closes every browser and releases the engine.
void CefShutdown();

enum PathKey {
    PK_DIR_CURRENT,
    PK_DIR_EXE,  // the executable's folder, no trailing separator
    PK_DIR_TEMP,
    PK_FILE_EXE,  // the executable's full path
};
bool CefGetPath(PathKey key, CefString& path);

// Defined by the application for its renderer side. The web-process extension calls it once, on
// the renderer's main thread, for the application object (made as the program's entry point makes
// it), whose render-process handler then registers the extensions.
CefRefPtr<CefApp> CefRendererApp();

// launcher.run_client, launcher.restart and launcher.cli.getArguments.
//
// run_client starts a command line under the API root folder without a shell and, when the
// process ends, runs launcher.on_exit_client() in the page: a thread per started process waits
// for it and posts the notice to the UI thread, where it runs only while the API object is
// attached and shutdown has not begun. The posted notice keeps the API object alive, so it
// never reaches one that has been destroyed.
#pragma once

#include <string>
#include <vector>

#include "browser/cef_string.h"

// The page text of the notice.
inline constexpr wchar_t kClientExitScript[] = L"launcher.on_exit_client()";

// The top-level functions launcher.run_client, launcher.restart and launcher.cli.getArguments,
// a part of BrowserAPI_Impl (browser_api.h). UI thread.
struct ClientRunFunctions {
    // Starts the page's command line under the API root folder; a start that fails is not
    // reported.
    void run_client(const std::wstring& file_path);
    // Asks for a relaunch and closes the main window.
    void restart();
    // The program and every argument of this start, appended switches included.
    std::vector<CefString> get_arguments();

protected:
    ClientRunFunctions() = default;
};

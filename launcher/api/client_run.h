// launcher.run_client, launcher.restart and launcher.cli.getArguments.
//
// run_client starts a command line under the API root folder without a shell and, when the
// process ends or could not be started, runs launcher.on_exit_client() in the page: a thread per
// started process waits for it and posts the notice to the UI thread, where it runs only while the
// API object is attached and shutdown has not begun. The posted notice keeps the API object alive,
// so it never reaches one that has been destroyed.
//
// A notice is given to pages until one has run it: a notice that comes while the web process
// is gone, or that was on its way when it ended (or had been answered less than a second
// before), is held and given to the page shown next. So is one that comes while the main frame
// loads another document, whose own handler may not be set yet. A page that keeps its count of
// running clients across a web-process end or a navigation (the launcher page does) thus never
// waits for an end it will not be told of.
#pragma once

#include <string>
#include <vector>

#include "browser/cef_string.h"

// The page text of the notice.
inline constexpr wchar_t kClientExitScript[] = L"launcher.on_exit_client()";

// The top-level functions launcher.run_client, launcher.restart and launcher.cli.getArguments,
// a part of BrowserAPI_Impl (browser_api.h). UI thread.
struct ClientRunFunctions {
    // Starts the page's command line under the API root folder. The page gets
    // launcher.on_exit_client() when the program ends, or at once when it cannot be started.
    void run_client(const std::wstring& file_path);
    // Asks for a relaunch and closes the main window.
    void restart();
    // The program and every argument of this start, appended switches included.
    std::vector<CefString> get_arguments();

    // The page's web process ended: notices on their way are held from now on.
    void client_notices_page_gone();
    // The main frame committed another document: notices are held until it has loaded.
    void client_notices_page_replaced();
    // The main frame has loaded a page: it gets the held notices.
    void client_notices_page_shown();

protected:
    ClientRunFunctions() = default;

private:
    void notify_client_exit();
    void send_client_exit();

    bool page_gone_ = false;
    int held_exits_ = 0;        // not yet sent to a page
    int exits_on_way_ = 0;      // sent to the page of `page_number_`, not yet run
    unsigned page_number_ = 0;  // counts web-process ends
};

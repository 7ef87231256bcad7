// The client's context-menu, display and life-span handlers.
#include <cctype>
#include <string>

#include "browser/cef_app.h"
#include "browser/cef_command_line.h"
#include "browser/cef_task.h"
#include "launcher/client.h"
#include "launcher/main_window.h"

namespace {

struct TestMenuItem {
    int id;
    const char* label;
    const char* url;  // the page a test item loads into the main frame
};

constexpr TestMenuItem kTestMenu[] = {
    {kCommandShowDevTools, "&Show DevTools", nullptr},
    {kCommandReload, "&Reload", nullptr},
    {kCommandTestPage, "&Test Page", "launcher://test.html"},
    {kCommandTestDownloading, "Test &downloading", "launcher://test_download.html"},
    {kCommandTestPatching, "Test &patching", "launcher://test_patch.html"},
};

// Schemes a page may hand to the system: its web browser and its mail program. Anything else
// (local files, programs' own schemes) would let a page start programs on this machine.
bool is_external_scheme(std::string url) {
    for (char& c : url)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* scheme : {"http://", "https://", "mailto:"}) {
        if (url.rfind(scheme, 0) == 0) return true;
    }
    return false;
}

void show_dev_tools(CefRefPtr<CefBrowser> browser) {
    CefWindowInfo window_info;
    window_info.SetAsPopup(g_main_window ? g_main_window->hwnd() : nullptr, "DevTools");
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    host->ShowDevTools(window_info, host->GetClient(), CefBrowserSettings());
}

}  // namespace

void ContextMenuHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                             CefRefPtr<CefContextMenuParams> params,
                                             CefRefPtr<CefMenuModel> model) {
    CEF_REQUIRE_UI_THREAD();
    if ((params->GetTypeFlags() & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) == 0) return;
    if (!CefCommandLine::GetGlobalCommandLine()->HasSwitch("enable-menu")) {
        model->Clear();
        return;
    }
    model->AddSeparator();
    for (const TestMenuItem& item : kTestMenu)
        model->AddItem(item.id, item.label);
}

bool ContextMenuHandler::OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                                              CefRefPtr<CefContextMenuParams>, int command_id,
                                              cef_event_flags_t) {
    CEF_REQUIRE_UI_THREAD();
    for (const TestMenuItem& item : kTestMenu) {
        if (item.id != command_id) continue;
        if (command_id == kCommandShowDevTools) {
            show_dev_tools(browser);
        } else if (command_id == kCommandReload) {
            browser->Reload();
        } else if (CefRefPtr<CefFrame> main = browser->GetMainFrame()) {
            main->LoadURL(item.url);
        }
        return true;
    }
    return false;
}

void DisplayHandler::OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) {
    CEF_REQUIRE_UI_THREAD();
    if (g_main_window) g_main_window->set_title(title.ToWString());
}

bool LifeSpanHandler::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                    const CefString& target_url, const CefString& target_frame_name,
                                    const CefPopupFeatures&, CefWindowInfo&, CefRefPtr<CefClient>&,
                                    CefBrowserSettings&, bool*) {
    CEF_REQUIRE_UI_THREAD();
    if (!target_frame_name.empty()) return false;
    std::string url = target_url.ToString();
    if (is_external_scheme(url)) CefOpenExternal(target_url);
    return true;
}

void LifeSpanHandler::OnAfterCreated(CefRefPtr<CefBrowser>) {
    CEF_REQUIRE_UI_THREAD();
    ++browser_count_;
}

void LifeSpanHandler::OnBeforeClose(CefRefPtr<CefBrowser>) {
    CEF_REQUIRE_UI_THREAD();
    if (--browser_count_ < 1) CefQuitMessageLoop();
}

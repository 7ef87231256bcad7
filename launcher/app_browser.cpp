// The browser process's side of App: creating the one browser when the engine is ready.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "browser/cef_client.h"
#include "browser/cef_cookie.h"
#include "browser/cef_scheme.h"
#include "launcher/api/browser_api.h"
#include "launcher/app.h"
#include "launcher/client.h"
#include "launcher/globals.h"
#include "launcher/main_window.h"
#include "os/ini.h"
#include "os/paths.h"
#include "os/text.h"

namespace {

constexpr wchar_t kDefaultStartUrl[] = L"https://play.kelvor-pellion.example/launch/";
// The settings file's value is read into a buffer of this many characters, terminator included.
constexpr std::size_t kStartUrlBuffer = 1024;

}  // namespace

CefRefPtr<CefBrowserProcessHandler> make_browser_process_handler() {
    return new BrowserProcessHandler();
}

std::string read_start_url() {
    std::wstring value = os::read_profile_string(os::find_launcher_folders().settings_file, L"url",
                                                 L"start", kDefaultStartUrl);
    value.resize(std::min(value.size(), kStartUrlBuffer - 1));
    return os::low_bytes(value);
}

void BrowserProcessHandler::OnContextInitialized() {
    std::string data_dir = os::find_launcher_folders().data_dir;
    mkdir(data_dir.c_str(), 0700);
    if (CefRefPtr<CefCookieManager> cookies = CefCookieManager::GetGlobalManager()) {
        cookies->SetStoragePath(CefString(data_dir), false);
    }

    WindowRect rect = g_main_window->browser_rect();
    CefWindowInfo window_info;
    window_info.SetAsChild(g_main_window->hwnd(),
                           CefRect{rect.left, rect.top, rect.width(), rect.height()});

    CefRefPtr<Client> client = new Client();
    CefRegisterSchemeHandlerFactory("launcher", CefString(), client.get());

    CefBrowserSettings settings;
    std::string url = CefCommandLine::GetGlobalCommandLine()->GetSwitchValue("url").ToString();
    if (url.empty()) url = read_start_url();

    CefRefPtr<CefBrowser> browser = CefBrowserHost::CreateBrowserSync(
        window_info, client.get(), CefString(url), settings, nullptr);
    if (!browser) {
        std::fprintf(stderr, "the browser could not be created\n");
        CefQuitMessageLoop();
        return;
    }
    // The window shows from here on, with the page's load already under way.
    g_main_window->set_browser_hwnd(browser->GetHost()->GetWindowHandle());
    g_api->attach(browser);
    browser->AddRef();  // the reference g_browser stands for
    g_browser.store(browser.get());
}

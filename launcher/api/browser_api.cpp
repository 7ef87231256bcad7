#include "launcher/api/browser_api.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "launcher/api/components.h"
#include "os/ini.h"
#include "os/paths.h"
#include "os/text.h"
#include "pageapi/dispatch.h"
#include "pageapi/js_gen.h"

namespace {
constexpr wchar_t kUnknownFunctionAlert[] = L"alert('unknown function')";
}

CefRefPtr<BrowserAPI> make_browser_api() { return new BrowserAPI_Impl(); }

std::wstring api_root_folder() {
    const os::LauncherFolders folders = os::find_launcher_folders();
    // No value holds a line feed: it tells a missing key from an empty value.
    constexpr wchar_t kUnset[] = L"\n";
    std::wstring root = os::read_profile_string(folders.settings_file, L"misc", L"root", kUnset);
    if (root == kUnset) {
        if (folders.portable) {
            root = L"..";
        } else {
            // The installed launcher's own game folder, made on first use.
            std::error_code ignored;
            std::filesystem::create_directories(folders.default_root, ignored);
            return os::utf8_to_utf16(folders.default_root);
        }
    }
    const bool absolute = !root.empty() && root[0] == L'/';
    // Settings written for Windows use "\" between folders.
    os::to_native_separators(root);
    if (absolute) return root;
    return os::utf8_to_utf16(folders.settings_dir) + L"/" + root;
}

BrowserAPI_Impl::~BrowserAPI_Impl() {
    if (!closed) shutdown();
}

void BrowserAPI_Impl::attach(CefRefPtr<CefBrowser> browser_in) {
    browser_ref = browser_in;
    bg_thread_ref = make_bg_thread("bg_thread");
    root_dir = api_root_folder();
    [[maybe_unused]] int ignored = chdir(os::utf16_to_utf8(root_dir).c_str());

    components = make_components(this, root_dir);
    for (const auto& component : components) {
        component->init(browser_ref.get(), bg_thread_ref.get());
    }
}

void BrowserAPI_Impl::on_message(CefRefPtr<CefBrowser> from, CefRefPtr<CefProcessMessage> message,
                                 CefRefPtr<CefFrame> frame) {
    CEF_REQUIRE_UI_THREAD();
    if (!from || !browser_ref || !from->IsSame(browser_ref) || !message) return;
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    CefString name = args->GetString(0);
    CefRefPtr<CompletionCallback> callback =
        new CompletionCallback(args->GetInt(1), browser_ref.get(), std::move(frame));

    ApiCall call{args.get(), &name, callback.get()};
    bool taken = std::any_of(components.begin(), components.end(),
                             [&](const auto& component) { return component->handle(call); });
    if (!taken) execute_js(browser_ref.get(), kUnknownFunctionAlert);
}

void BrowserAPI_Impl::shutdown() {
    cancel_download();
    for (const auto& component : components)
        component->on_shutdown();
    if (bg_thread_ref) {
        bg_thread_ref->stop();
        bg_thread_ref.reset();
    }
    // Local first: this object is in its own list.
    std::vector<CefRefPtr<ComponentAPI>> dropped;
    dropped.swap(components);
    browser_ref = nullptr;
    closed = true;
    dropped.clear();
}

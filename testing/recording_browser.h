// A browser whose main frame records the scripts it is asked to run.
#pragma once

#include <string>
#include <vector>

#include "browser/cef_browser.h"

class RecordingFrame final : public CefFrame {
public:
    std::vector<std::wstring> scripts;
    void ExecuteJavaScript(const CefString& code, const CefString&, int) override {
        scripts.push_back(code.ToWString());
    }
    CefString GetURL() override { return CefString(std::wstring(L"launcher://test.html")); }
    bool IsMain() override { return true; }
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    IMPLEMENT_REFCOUNTING(RecordingFrame);
};

class RecordingBrowser final : public CefBrowser {
public:
    CefRefPtr<RecordingFrame> frame = new RecordingFrame;
    CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
    CefRefPtr<CefFrame> GetMainFrame() override { return frame.get(); }
    int GetIdentifier() override { return 1; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
    bool SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override { return false; }
    IMPLEMENT_REFCOUNTING(RecordingBrowser);
};

// Test doubles for the browser layer: a browser, also its own host, whose main frame records the
// scripts it is asked to run (with the thread each ran on) and the pages it is asked to load, and
// which records the process messages sent through it, reloads and developer-tools windows.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/cef_browser.h"
#include "browser/cef_client.h"

class FakeFrame : public CefFrame {
public:
    struct Script {
        std::wstring code;
        std::thread::id thread;
    };

    explicit FakeFrame(CefBrowser* browser) : browser_(browser) {}

    void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                           int start_line) override {
        std::lock_guard lock(mutex_);
        scripts_.push_back({code.ToWString(), std::this_thread::get_id()});
        last_url_ = script_url.ToWString();
        last_line_ = start_line;
    }
    // With hold_done set, the `done` of a script waits in held_done until the test runs it, as
    // for a page that has not yet run the script.
    void ExecuteJavaScriptThen(const CefString& code, const CefString& script_url, int start_line,
                               std::function<void()> done) override {
        ExecuteJavaScript(code, script_url, start_line);
        if (!done) return;
        if (!hold_done) {
            done();
            return;
        }
        std::lock_guard lock(mutex_);
        held_done.push_back(std::move(done));
    }
    CefString GetURL() override { return CefString(L"launcher://test.html"); }
    bool IsMain() override { return true; }
    CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
    void LoadURL(const CefString& url) override {
        std::lock_guard lock(mutex_);
        loaded_urls.push_back(url.ToString());
    }
    void LoadString(const CefString& text, const CefString& url) override {
        std::lock_guard lock(mutex_);
        loaded_texts.push_back(text.ToString());
        loaded_text_urls.push_back(url.ToString());
    }

    std::vector<Script> scripts() const {
        std::lock_guard lock(mutex_);
        return scripts_;
    }
    std::vector<std::wstring> codes() const {
        std::vector<std::wstring> out;
        for (const auto& s : scripts())
            out.push_back(s.code);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        scripts_.clear();
    }
    std::wstring last_url() const {
        std::lock_guard lock(mutex_);
        return last_url_;
    }
    int last_line() const {
        std::lock_guard lock(mutex_);
        return last_line_;
    }

    // Written on the UI thread; read them once the test has stopped the code under test.
    std::vector<std::string> loaded_urls, loaded_texts, loaded_text_urls;
    bool hold_done = false;
    std::vector<std::function<void()>> held_done;

private:
    CefBrowser* browser_;
    mutable std::mutex mutex_;
    std::vector<Script> scripts_;
    std::wstring last_url_;
    int last_line_ = -1;

    IMPLEMENT_REFCOUNTING(FakeFrame);
};

class FakeBrowser : public CefBrowser, public CefBrowserHost {
public:
    FakeBrowser() : frame_(new FakeFrame(this)) {}

    // CefBrowser methods:
    CefRefPtr<CefBrowserHost> GetHost() override { return this; }
    CefRefPtr<CefFrame> GetMainFrame() override { return has_frame_ ? frame_.get() : nullptr; }
    int GetIdentifier() override { return 1; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
    bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
        sent.push_back({target, message});
        return true;
    }
    void Reload() override { ++reloads; }

    // CefBrowserHost methods:
    CefRefPtr<CefBrowser> GetBrowser() override { return this; }
    void CloseBrowser(bool) override {}
    void ShowDevTools(const CefWindowInfo& info, CefRefPtr<CefClient>,
                      const CefBrowserSettings&) override {
        dev_tools_titles.push_back(info.window_name.ToString());
    }

    FakeFrame& frame() { return *frame_; }
    void set_has_frame(bool has) { has_frame_ = has; }

    struct Sent {
        CefProcessId target;
        CefRefPtr<CefProcessMessage> message;
    };
    std::vector<Sent> sent;
    int reloads = 0;
    std::vector<std::string> dev_tools_titles;

private:
    CefRefPtr<FakeFrame> frame_;
    bool has_frame_ = true;

    IMPLEMENT_REFCOUNTING(FakeBrowser);
};

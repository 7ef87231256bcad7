// One page call through the browser side, from BrowserAPI::on_message to the completion text
// reaching the frame, for the sync and the async kind; and background-thread jobs per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <future>

#include "launcher/api/browser_api.h"
#include "pageapi/shutting_down.h"
#include "testing/fake_ui_thread.h"

namespace {

// A frame that only counts what it is asked to run.
class CountingFrame : public CefFrame {
public:
    void ExecuteJavaScript(const CefString& code, const CefString&, int) override {
        last_length = code.length();
        count.fetch_add(1, std::memory_order_release);
    }
    CefString GetURL() override { return CefString("launcher://test.html"); }
    bool IsMain() override { return true; }
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }

    std::atomic<int> count{0};
    std::size_t last_length = 0;
    IMPLEMENT_REFCOUNTING(CountingFrame);
};

class BenchBrowser : public CefBrowser {
public:
    CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
    CefRefPtr<CefFrame> GetMainFrame() override { return frame; }
    int GetIdentifier() override { return 1; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
    bool SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override { return true; }

    CefRefPtr<CountingFrame> frame = new CountingFrame();
    IMPLEMENT_REFCOUNTING(BenchBrowser);
};

CefRefPtr<CefProcessMessage> echo_message(const char* name) {
    auto message = CefProcessMessage::Create("api");
    auto args = message->GetArgumentList();
    args->SetString(0, CefString(name));
    args->SetInt(1, 17);
    args->SetString(2, CefString("Hello from the page"));
    return message;
}

struct Attached {
    FakeUiThread ui;
    CefRefPtr<BenchBrowser> browser = new BenchBrowser();
    CefRefPtr<BrowserAPI> api = make_browser_api();
    Attached() { api->attach(browser); }
    ~Attached() {
        g_shutting_down = true;
        api->shutdown();
        g_shutting_down = false;
    }
};

void BM_SyncCall(benchmark::State& state) {
    Attached a;
    auto message = echo_message("test.echo_sync");
    for (auto _ : state) {
        a.api->on_message(a.browser, message);
    }
    if (a.browser->frame->count.load() != static_cast<int>(state.iterations())) {
        state.SkipWithError("a call was not completed");
    }
}
BENCHMARK(BM_SyncCall);

void BM_AsyncRoundTrip(benchmark::State& state) {
    Attached a;
    auto message = echo_message("test.echo_async");
    int done = 0;
    for (auto _ : state) {
        a.api->on_message(a.browser, message);
        ++done;
        a.ui.run_until(
            [&] { return a.browser->frame->count.load(std::memory_order_acquire) == done; });
    }
}
BENCHMARK(BM_AsyncRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BgThreadJobs(benchmark::State& state) {
    auto bg = make_bg_thread("bg_thread");
    const int batch = 10000;
    std::atomic<int> ran{0};
    for (auto _ : state) {
        std::promise<void> last;
        for (int i = 0; i < batch; ++i)
            bg->post([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
        bg->post([&last] { last.set_value(); });
        last.get_future().wait();
    }
    state.SetItemsProcessed(state.iterations() * batch);
    bg->stop();
}
BENCHMARK(BM_BgThreadJobs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

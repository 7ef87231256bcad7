#include "browser/cef_task.h"

#include <memory>
#include <mutex>

namespace {

constexpr int kThreadCount = TID_RENDERER + 1;

std::mutex g_runner_mutex;
std::shared_ptr<const CefThreadRunner> g_runners[kThreadCount];

std::shared_ptr<const CefThreadRunner> runner_of(CefThreadId id) {
    if (id < 0 || id >= kThreadCount) return nullptr;
    std::lock_guard lock(g_runner_mutex);
    return g_runners[id];
}

class FunctionTask : public CefTask {
public:
    explicit FunctionTask(std::function<void()> job) : job_(std::move(job)) {}
    void Execute() override { job_(); }

private:
    std::function<void()> job_;
    IMPLEMENT_REFCOUNTING(FunctionTask);
};

}  // namespace

bool CefPostDelayedTask(CefThreadId id, CefRefPtr<CefTask> task, int64_t delay_ms) {
    auto runner = runner_of(id);
    if (!runner || !runner->post || !task) return false;
    return runner->post(std::move(task), delay_ms < 0 ? 0 : delay_ms);
}

bool CefPostTask(CefThreadId id, CefRefPtr<CefTask> task) {
    return CefPostDelayedTask(id, std::move(task), 0);
}

bool CefPostTask(CefThreadId id, std::function<void()> job) {
    return CefPostDelayedTask(id, std::move(job), 0);
}

bool CefPostDelayedTask(CefThreadId id, std::function<void()> job, int64_t delay_ms) {
    return CefPostDelayedTask(id, CefRefPtr<CefTask>(new FunctionTask(std::move(job))), delay_ms);
}

bool CefCurrentlyOn(CefThreadId id) {
    auto runner = runner_of(id);
    return runner && runner->currently_on && runner->currently_on();
}

void CefExpectTask(CefThreadId id) {
    auto runner = runner_of(id);
    if (runner && runner->expect && runner->currently_on && runner->currently_on())
        runner->expect();
}

bool CefCurrentlyOnIfRunning(CefThreadId id) {
    auto runner = runner_of(id);
    return !runner || !runner->currently_on || runner->currently_on();
}

void CefSetThreadRunner(CefThreadId id, CefThreadRunner runner) {
    if (id < 0 || id >= kThreadCount) return;
    std::shared_ptr<const CefThreadRunner> installed;
    if (runner.post || runner.currently_on) {
        installed = std::make_shared<const CefThreadRunner>(std::move(runner));
    }
    std::lock_guard lock(g_runner_mutex);
    g_runners[id].swap(installed);
}

#include "pageapi/bg_thread.h"

#include <pthread.h>

#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace {

void set_thread_name(const std::string& name) {
    // The kernel keeps at most 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

class BgThreadImpl final : public BgThread {
public:
    explicit BgThreadImpl(std::string thread_name)
        : name(std::move(thread_name)), work(io_service.get_executor()) {
        thread = std::make_unique<std::thread>([this] {
            set_thread_name(name);
            io_service.run();
        });
    }

    ~BgThreadImpl() {
        stop();
        work.reset();
    }

    void post(std::function<void()> job) override { boost::asio::post(io_service, std::move(job)); }

    void post_after(std::chrono::milliseconds delay, std::function<void()> job) override {
        // A timer of its own per call: distinct timers may be started from any thread.
        auto timer = std::make_shared<boost::asio::steady_timer>(io_service, delay);
        timer->async_wait([timer, job = std::move(job)](const boost::system::error_code& ec) {
            if (!ec) job();
        });
    }

    bool currently_on() const override {
        return thread && std::this_thread::get_id() == thread->get_id();
    }

    void stop() override {
        if (!thread) return;
        io_service.stop();
        thread->join();
        thread.reset();
    }

private:
    std::string name;
    boost::asio::io_context io_service;
    // Keeps run() waiting while the queue is empty.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::unique_ptr<std::thread> thread;  // null once stopped; touched by the UI thread only
};

}  // namespace

std::shared_ptr<BgThread> make_bg_thread(std::string name) {
    return std::make_shared<BgThreadImpl>(std::move(name));
}

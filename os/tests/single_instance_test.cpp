#include "os/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "testing/temp_dir.h"

namespace {

// Requests the listener received, waited for from the test thread.
class Received {
public:
    os::InstanceRequestHandler callback() {
        return [this](os::InstanceRequest request, const std::string& startup_id) {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            startup_ids_.push_back(startup_id);
            changed_.notify_all();
        };
    }
    std::vector<os::InstanceRequest> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return requests_.size() >= count; });
        return requests_;
    }
    std::vector<std::string> startup_ids() {
        std::lock_guard lock(mutex_);
        return startup_ids_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<os::InstanceRequest> requests_;
    std::vector<std::string> startup_ids_;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* saved = std::getenv("XDG_RUNTIME_DIR");
        saved_runtime_ = saved ? saved : "";
        had_runtime_ = saved != nullptr;
        setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
        name_ = "kelvor_test_" + std::to_string(getpid());
    }
    void TearDown() override {
        if (had_runtime_) {
            setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
    }

    std::string socket_path() const { return runtime_dir_ + "/" + name_ + ".sock"; }

    // Under the system's temporary folder: a socket's path must fit in 108 bytes.
    TempDir runtime_folder_{"single-instance", std::filesystem::temp_directory_path()};
    std::string runtime_dir_ = runtime_folder_.str();
    std::string name_;
    std::string saved_runtime_;
    bool had_runtime_ = false;
};

TEST_F(SingleInstanceTest, SecondStartReachesTheRunningInstance) {
    EXPECT_FALSE(os::signal_running_instance(name_, os::InstanceRequest::quick_run));

    Received received;
    os::InstanceListener listener;
    ASSERT_TRUE(listener.start(name_, received.callback()));
    EXPECT_TRUE(os::signal_running_instance(name_, os::InstanceRequest::quick_run));
    EXPECT_TRUE(os::signal_running_instance(name_, os::InstanceRequest::bring_forward));
    EXPECT_EQ(received.wait_for(2),
              (std::vector{os::InstanceRequest::quick_run, os::InstanceRequest::bring_forward}));

    // The name is taken while the first instance listens.
    os::InstanceListener second;
    EXPECT_FALSE(second.start(name_, received.callback()));

    listener.stop();
    EXPECT_FALSE(os::signal_running_instance(name_, os::InstanceRequest::quick_run));
    EXPECT_FALSE(std::filesystem::exists(socket_path()));
}

// The desktop's startup id reaches the running instance with the request; one that is not a
// plain line of printable ASCII of bounded length is dropped, the request kept.
TEST_F(SingleInstanceTest, StartupIdComesWithTheRequest) {
    Received received;
    os::InstanceListener listener;
    ASSERT_TRUE(listener.start(name_, received.callback()));
    const std::string longest(os::kMaxStartupIdLength, 'x');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"kelvor-launcher-4211-host-kelvor_TIME1234567",
         "kelvor-launcher-4211-host-kelvor_TIME1234567"},
        {"", ""},
        {longest, longest},
        {longest + "x", ""},
        {"line\nbreak", ""},
        {std::string("nul\0inside", 10), ""},
    };
    for (const auto& [sent, expected] : cases) {
        ASSERT_TRUE(os::signal_running_instance(name_, os::InstanceRequest::bring_forward, sent));
    }
    ASSERT_EQ(received.wait_for(cases.size()).size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(received.startup_ids()[i], cases[i].second) << "case " << i;
    }

    // A second start of an older build sends the byte alone.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = socket_path();
    std::copy(path.begin(), path.end(), addr.sun_path);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const char byte = static_cast<char>(os::InstanceRequest::quick_run);
    ASSERT_EQ(send(fd, &byte, 1, MSG_NOSIGNAL), 1);
    close(fd);
    EXPECT_EQ(received.wait_for(cases.size() + 1).back(), os::InstanceRequest::quick_run);
    EXPECT_EQ(received.startup_ids().back(), "");
}

TEST_F(SingleInstanceTest, SocketLeftByAnInstanceThatDiedIsTakenOver) {
    // A bound socket whose owner is gone: the file stays, connecting is refused.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = socket_path();
    std::copy(path.begin(), path.end(), addr.sun_path);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(stale);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(os::signal_running_instance(name_, os::InstanceRequest::quick_run));

    Received received;
    os::InstanceListener listener;
    ASSERT_TRUE(listener.start(name_, received.callback()));
    EXPECT_TRUE(os::signal_running_instance(name_, os::InstanceRequest::quick_run));
    EXPECT_EQ(received.wait_for(1), std::vector{os::InstanceRequest::quick_run});
}

// A runtime folder whose socket path would not fit an address still gives one instance.
TEST_F(SingleInstanceTest, RuntimeFolderTooDeepForASocketPath) {
    const std::string deep = runtime_dir_ + "/" + std::string(100, 'd');
    ASSERT_TRUE(std::filesystem::create_directory(deep));
    std::filesystem::permissions(deep, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);

    Received received;
    os::InstanceListener listener;
    ASSERT_TRUE(listener.start(name_, received.callback()));
    EXPECT_TRUE(os::signal_running_instance(name_, os::InstanceRequest::quick_run));
    EXPECT_EQ(received.wait_for(1), std::vector{os::InstanceRequest::quick_run});
    os::InstanceListener second;
    EXPECT_FALSE(second.start(name_, received.callback()));
}

TEST_F(SingleInstanceTest, PeerOfAnotherUserIsIgnored) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Without a private runtime folder the name is an abstract socket anyone could reach.
    unsetenv("XDG_RUNTIME_DIR");
    Received received;
    os::InstanceListener listener;
    ASSERT_TRUE(listener.start(name_, received.callback()));

    std::string abstract = std::string(1, '\0') + name_ + "." + std::to_string(getuid());
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::copy(abstract.begin(), abstract.end(), addr.sun_path);
        socklen_t length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + abstract.size());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) _exit(3);
        // The listener may already have refused the connection: a failed send is fine here.
        char byte = static_cast<char>(os::InstanceRequest::quick_run);
        send(fd, &byte, 1, MSG_NOSIGNAL);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // Requests are taken in turn: the next one that arrives is this user's own.
    EXPECT_TRUE(os::signal_running_instance(name_, os::InstanceRequest::bring_forward));
    EXPECT_EQ(received.wait_for(1), std::vector{os::InstanceRequest::bring_forward});
}

}  // namespace

#include "os/relaunch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string wait_for_file(const std::string& path) {
    for (int i = 0; i < 100 && !std::filesystem::exists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Relaunch, StartsTheStoredCommandLineOnlyWhenRequested) {
    std::string out =
        std::filesystem::temp_directory_path() / ("relaunch-" + std::to_string(getpid()) + ".txt");
    std::filesystem::remove(out);
    // The new process gets the old arguments unchanged, spaces and switches included.
    os::prepare_relaunch("/bin/sh",
                         {"-c", "printf '%s|' \"$@\" > " + out, "sh", "--quick-run", "a b"});
    EXPECT_EQ(os::relaunch_command_line().front(), "/bin/sh");

    os::relaunch_if_requested();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(out));

    os::request_relaunch();
    EXPECT_TRUE(os::relaunch_requested());
    os::relaunch_if_requested();
    EXPECT_EQ(wait_for_file(out), "--quick-run|a b|");
    std::filesystem::remove(out);
}

}  // namespace

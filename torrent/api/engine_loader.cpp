// torrent::engine() for the launcher: the module kelvor-torrent.so, loaded on first use.
//
// It lies beside the executable in a build (or a portable copy), else where an install puts it,
// found from the executable's folder by the relative path the build recorded. Its file is
// opened at start-up and loaded through that descriptor, so a package upgrade that replaces it
// meanwhile leaves this launcher with the module of its own release.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

#include "os/paths.h"
#include "torrent/api/engine.h"

namespace torrent {

namespace {

constexpr char kModuleName[] = "kelvor-torrent.so";

std::mutex g_load_mutex;
std::atomic<const Engine*> g_engine{nullptr};
int g_module_fd = -1;  // under g_load_mutex

std::string module_path() {
    const std::string beside = executable_dir() + "/" + kModuleName;
    if (::access(beside.c_str(), F_OK) == 0) return beside;
    return executable_dir() + "/" KELVOR_INSTALLED_TORRENT_MODULE_DIR "/" + kModuleName;
}

[[noreturn]] void unavailable(const std::string& why) {
    throw std::runtime_error("torrent engine unavailable: " + why);
}

const Engine* load(const std::string& path) {
    const std::string file =
        g_module_fd >= 0 ? "/proc/self/fd/" + std::to_string(g_module_fd) : path;
    void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // The loader's text names the file as it was given: the descriptor's name, not the path.
        const char* text = ::dlerror();
        std::string error = text ? text : "cannot be loaded";
        if (error.starts_with(file + ": ")) error.erase(0, file.size() + 2);
        unavailable(path + ": " + error);
    }
    auto entry = reinterpret_cast<EngineEntry>(::dlsym(module, kEngineEntry));
    const Engine* engine = entry ? entry(KELVOR_VERSION, kEngineInterface) : nullptr;
    if (!engine) {
        ::dlclose(module);
        unavailable(path + ": not the module of kelvor-launcher " KELVOR_VERSION);
    }
    // The module stays for the process's life.
    return engine;
}

}  // namespace

void keep_engine_file() {
    std::lock_guard lock(g_load_mutex);
    if (g_module_fd >= 0 || g_engine) return;
    g_module_fd = ::open(module_path().c_str(), O_RDONLY | O_CLOEXEC);
}

const Engine& engine() {
    if (const Engine* loaded = g_engine.load(std::memory_order_acquire)) return *loaded;
    std::lock_guard lock(g_load_mutex);
    if (const Engine* loaded = g_engine.load(std::memory_order_relaxed)) return *loaded;
    const Engine* loaded = load(module_path());
    g_engine.store(loaded, std::memory_order_release);
    if (g_module_fd >= 0) {
        ::close(g_module_fd);
        g_module_fd = -1;
    }
    return *loaded;
}

}  // namespace torrent

// A network namespace of its own for a test process, with only the loopback interface up, so no
// test traffic can leave the machine. Without the right to make one (no root, no user namespaces)
// the tests still run, on 127.0.0.1 only.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "torrent/tests/fixture.h"

namespace {

bool write_text(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool unshare_network() {
    if (::unshare(CLONE_NEWNET) != 0) {
        // Unprivileged: a user namespace in which we may own a network namespace.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
        write_text("/proc/self/setgroups", "deny");
        write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
        write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags |= IFF_UP;
    up = up && ::ioctl(s, SIOCSIFFLAGS, &req) == 0;
    ::close(s);
    return up;
}

bool g_in_namespace = false;
bool g_own_mounts = false;

// A mount namespace of its own, so that a test may mount a small file system (a full disk) that
// no other process sees.
bool unshare_mounts() {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace

namespace torrent::testing {

bool enter_network_namespace() {
    g_in_namespace = unshare_network();
    g_own_mounts = g_in_namespace && unshare_mounts();
    if (!g_in_namespace)
        std::fprintf(stderr, "torrent tests: no network namespace; running on 127.0.0.1 only\n");
    return g_in_namespace;
}

bool in_network_namespace() { return g_in_namespace; }

SmallDisk::SmallDisk(const fs::path& dir, std::size_t bytes) : dir_(dir) {
    mounted_ = g_own_mounts && ::mount("kelvor-test", dir.c_str(), "tmpfs", 0,
                                       ("size=" + std::to_string(bytes)).c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

}  // namespace torrent::testing

// Root passes every permission check, so tests of read-only files and folders
// take that power out of the calling thread's effective capabilities. Threads
// started afterwards inherit the reduced set; the permitted set is kept, so the
// power can be raised again.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace os_test {

// Lowers (on = false) or raises CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH for
// the calling thread. True on success; for an unprivileged user nothing changes.
inline bool set_permission_override(bool on) {
    if (::geteuid() != 0) return true;
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &hdr, data) != 0) return false;
    const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective =
        on ? data[0].effective | (bits & data[0].permitted) : data[0].effective & ~bits;
    return ::syscall(SYS_capset, &hdr, data) == 0;
}

}  // namespace os_test

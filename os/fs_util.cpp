#include "os/fs_util.h"

#include <sys/stat.h>

#include <cerrno>

#include "os/text.h"
#include "os/win_error.h"

namespace os {

const char* create_parent_directories(const std::string& path, boost::system::error_code& ec) {
    if (has_nul(path)) {
        ec = win_error_code(win::invalid_name);
        return "dir.create";
    }
    // An absolute path's empty first prefix is the root folder.
    std::string::size_type from = path.starts_with('/') ? 1 : 0;
    for (auto slash = path.find('/', from); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0777) == 0) continue;
        int err = errno;
        struct stat st;
        if (::lstat(prefix.c_str(), &st) == 0) continue;
        // mkdir's ENOENT always means a missing folder above the prefix.
        ec = win_error_code(err == ENOENT ? win::path_not_found : win_error_from_errno(err));
        return "dir.create";
    }
    return nullptr;
}

const char* create_parent_directories(const std::wstring& path, boost::system::error_code& ec) {
    return create_parent_directories(utf16_to_utf8(path), ec);
}

}  // namespace os

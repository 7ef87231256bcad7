#include "torrent/resume_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "os/file_io.h"

namespace torrent {

std::vector<char> read_whole_file(const std::string& path) {
    const std::optional<std::string> bytes = os::read_file(path);
    if (!bytes) return {};
    return {bytes->begin(), bytes->end()};
}

int write_file_replacing(const std::string& path, const std::vector<char>& bytes) {
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int error = 0;
    if (!os::write_fully(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0)
        error = errno != 0 ? errno : EIO;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
    // Whole or not at all: a part written to a full disk is no resume data.
    if (error != 0) ::unlink(tmp.c_str());
    return error;
}

}  // namespace torrent

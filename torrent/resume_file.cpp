#include "torrent/resume_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "os/file_io.h"

namespace torrent {

std::vector<char> read_whole_file(const std::string& path) {
    const std::optional<std::string> bytes = os::read_file(path);
    if (!bytes) return {};
    return {bytes->begin(), bytes->end()};
}

void write_file_replacing(const std::string& path, const std::vector<char>& bytes) {
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (!os::write_fully(fd, bytes.data(), bytes.size())) {
        ::close(fd);
        return;
    }
    const bool written = ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written) return;
    std::rename(tmp.c_str(), path.c_str());
}

}  // namespace torrent

// libFuzzer target: opens the input as a patch archive and reads every entry,
// whole and streamed into a file as ".raw" items are.

#include "os/text.h"
#include "patch/zip_extract.h"
#include "patch/zip_patch_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr int max_entries = 64;

// The archive lives in memory: a file without a name, reached through /proc,
// so a run leaves nothing behind however it ends.
int scratch_fd() {
    static const int fd = ::memfd_create("kelvor-zip-fuzz", MFD_CLOEXEC);
    return fd;
}

const std::string& scratch_path() {
    static const std::string path = "/proc/self/fd/" + std::to_string(scratch_fd());
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fd = scratch_fd();
    if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
    for (std::size_t done = 0; done < size;) {
        ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return 0;
        done += static_cast<std::size_t>(n);
    }

    patch::PatchFile file;
    boost::system::error_code ec;
    if (file.open(os::utf8_to_utf16(scratch_path()), ec) != nullptr) return 0;
    int count = file.reader.count();
    os::FileHandle out;
    out.attach(::memfd_create("kelvor-zip-fuzz-out", MFD_CLOEXEC));
    for (int i = 0; i < count && i < max_entries; ++i) {
        (void)file.reader.entry_name(i);
        (void)file.reader.read_entry(i, file.item, ec);
        patch::EntryLocation entry;
        if (file.reader.locate_entry(i, entry, ec) == nullptr && out.is_open() &&
            ::ftruncate(out.get(), 0) == 0 && out.seek(0, ec))
            (void)patch::extract_zip_entry(file.file, entry, out, ec);
    }
    return 0;
}

#include "os/file_replacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

void write(os::FileHandle& file, const std::string& text) {
    boost::system::error_code ec;
    ASSERT_TRUE(file.write_all(text.data(), text.size(), ec)) << ec.message();
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// A target that is missing when the new content starts gets it under its own
// name; one that another writer makes meanwhile is replaced, keeping its mode.
TEST(FileReplacement, TargetMadeWhileTheNewContentIsWrittenIsReplaced) {
    TempDir dir("replacement");
    const mode_t saved_umask = ::umask(022);
    for (bool made_meanwhile : {false, true}) {
        SCOPED_TRACE(made_meanwhile);
        const fs::path target = dir / (made_meanwhile ? "raced" : "new");
        os::FileReplacement replacement;
        boost::system::error_code ec;
        ASSERT_TRUE(replacement.begin(target.string(), 0755, ec)) << ec.message();
        write(replacement.file(), "new content");
        EXPECT_FALSE(fs::exists(target));
        if (made_meanwhile) {
            write_file(target, "other writer");
            ::chmod(target.c_str(), 0604);
        }
        ASSERT_TRUE(replacement.commit(ec)) << ec.message();
        EXPECT_EQ(read_file(target), "new content");
        EXPECT_EQ(mode_of(target), made_meanwhile ? 0604u : 0755u);
    }
    ::umask(saved_umask);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"new", "raced"}));
}

}  // namespace

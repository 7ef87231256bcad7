// The patch applier on archives made by python3's zipfile, bsdiff, bzip2 and
// xz: every item kind applied and compared byte for byte, every failure as
// the page sees it.

#include "patch/patcher.h"

#include "os/move_aside.h"
#include "os/paths.h"
#include "os/text.h"
#include "patch/crc32.h"
#include "patch/tests/zip_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>

#include <stdexcept>

using namespace zip_test;

namespace {

// Raw LZMA2 stream by xz with a 64 KiB dictionary (property byte 8).
constexpr char kLzma2Prop = 8;
std::string xz_raw(const TempDir& dir, const std::string& data) {
    write_file(dir / "xz-in", data);
    run("xz --format=raw --lzma2=dict=64KiB -c " + quoted(dir / "xz-in") + " > " +
        quoted(dir / "xz-out"));
    return read_file(dir / "xz-out");
}

std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    put_u32(s, 0, v);
    return s;
}

// How the page sees the result of one call.
template <typename Call>
std::string outcome(Call call) {
    try {
        call();
        return "ok";
    } catch (const boost::system::system_error& e) {
        std::string what = e.what();
        return what.substr(0, what.find(": ")) + ":" + e.code().category().name() + ":" +
               std::to_string(e.code().value());
    } catch (const std::range_error& e) { return std::string("range:") + e.what(); }
}

// A game folder that is the current directory for the test's duration, and
// an archive next to it.
class PatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        saved_cwd_ = cwd;
        fs::create_directory(game());
        ASSERT_EQ(::chdir(game().c_str()), 0);
    }
    void TearDown() override { EXPECT_EQ(::chdir(saved_cwd_.c_str()), 0); }

    fs::path game() const { return scratch_ / "game"; }

    // Makes the archive and opens it; returns the patcher.
    std::shared_ptr<patch::Patcher> open(const std::vector<Entry>& entries,
                                         int expected_count = -1) {
        make_zip(scratch_, scratch_ / "p.zip", entries);
        auto patcher = patch::make_patcher();
        int count = patcher->open(utf8_to_utf16((scratch_ / "p.zip").string()));
        EXPECT_EQ(count, expected_count < 0 ? static_cast<int>(entries.size()) : expected_count);
        return patcher;
    }

    TempDir scratch_{"patcher"};
    std::string saved_cwd_;
};

TEST_F(PatcherTest, EveryItemKindIsAppliedByteForByte) {
    std::string text = sample_bytes(300000, 1);
    std::string big = sample_bytes(1 << 20, 2);  // the 64 KiB LZMA2 ring wraps 16 times
    std::string old1 = sample_bytes(200000, 3), new1 = old1.substr(1000) + sample_bytes(5000, 4);
    std::string old2 = sample_bytes(100000, 5), new2 = sample_bytes(100000, 5) + "tail";
    new2[500] = 'X';
    std::string old3 = sample_bytes(50000, 6), new3 = "head" + old3;

    fs::create_directories(game() / "bin");
    write_file(game() / "bin/one.dat", old1);
    write_file(game() / "two.dat", old2);
    write_file(game() / "three.dat", old3);
    fs::create_directories(game() / "old/empty");
    write_file(game() / "gone.txt", "bye");
    write_file(game() / "plain.txt", "to be replaced by something longer");

    std::string diff2 =
        make_bsdiff(scratch_, old2, new2) + le32(patch::crc32(old2.data(), old2.size()));
    std::string diff3 = make_bsdiff(scratch_, old3, new3) +
                        le32(patch::crc32(new3.data(), new3.size())) +
                        le32(patch::crc32(old3.data(), old3.size()));
    std::vector<Entry> entries = {
        {"data/text.txt.raw", text, deflated},
        {"empty.raw", "", stored},
        {"plain.txt.raw", "short", bzip2},
        {"data/packed.bin.bz2", bz2_compress(big), stored},
        {"data/ring.bin.lzma2_p", kLzma2Prop + xz_raw(scratch_, big), lzma},
        {"data/tiny.lzma2_p", "", stored},
        {"data/one.lzma2_p", std::string(1, kLzma2Prop), stored},
        {"bin/one.dat.bsdiff", make_bsdiff(scratch_, old1, new1), stored},
        {"two.dat.bsdiff_crc", diff2, deflated},
        {"three.dat.bsdiff_crc2", diff3, stored},
        {"new/deep/folder/", "", stored},
        {"old/empty/.delete", "", stored},
        {"gone.txt.delete", "", stored},
        {"win\\sub\\f.txt.raw", "backslashes", stored},
        {"up/../inside.raw", "inside", stored},
    };
    auto patcher = open(entries);
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        SCOPED_TRACE(entries[i].name);
        EXPECT_EQ(patcher->name(i), utf8_to_utf16(entries[i].name));
        EXPECT_EQ(outcome([&] { patcher->process(i); }), "ok");
    }

    struct Expect {
        const char* path;
        const std::string& bytes;
    } files[] = {
        {"data/text.txt", text},
        {"empty", ""},
        {"plain.txt", "short"},
        {"data/packed.bin", big},
        {"data/ring.bin", big},
        {"data/tiny", ""},
        {"data/one", ""},
        {"bin/one.dat", new1},
        {"two.dat", new2},
        {"three.dat", new3},
        {"win/sub/f.txt", "backslashes"},
        {"inside", "inside"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        ASSERT_TRUE(fs::is_regular_file(game() / f.path));
        EXPECT_TRUE(read_file(game() / f.path) == f.bytes);
    }
    EXPECT_TRUE(fs::is_directory(game() / "new/deep/folder"));
    EXPECT_FALSE(fs::exists(game() / "old/empty"));
    EXPECT_TRUE(fs::is_directory(game() / "old"));
    EXPECT_FALSE(fs::exists(game() / "gone.txt"));
    EXPECT_TRUE(fs::is_directory(game() / "up"));
}

TEST_F(PatcherTest, FailuresAsThePageSeesThem) {
    std::string big = sample_bytes(100000, 7);
    std::string bz = bz2_compress(big);
    std::string damaged_bz = bz;
    damaged_bz[bz.size() / 2] ^= 0x55;
    std::string lz = xz_raw(scratch_, big);

    fs::create_directories(game() / "data/old");
    write_file(game() / "data/old/keep", "k");
    write_file(game() / "file", "f");
    fs::create_directory(game() / "adir");
    fs::create_symlink("/dev/full", game() / "full");

    struct Case {
        Entry entry;
        const char* expected;
    } cases[] = {
        {{"", "x"}, "name.empty:system:0"},
        {{"data/old/.delete", ""}, "dir.delete:system:145"},
        {{"nothere/.delete", ""}, "dir.delete:system:2"},
        {{"file/.delete", ""}, "dir.delete:system:267"},
        {{"data/readme.txt.delete", ""}, "file.delete:system:2"},
        {{"adir.delete", ""}, "file.delete:system:5"},
        {{"x.DELETE", "x"}, "patch.ext:system:0"},
        {{"bin/game.exe", "x"}, "patch.ext:system:0"},
        {{"noext", "x"}, "patch.ext:system:0"},
        {{"dot.", "x"}, "patch.ext:system:0"},
        {{"a.b\\c", "x"}, "patch.ext:system:0"},
        {{"file/sub/x.raw", "x"}, "dir.create:system:3"},
        {{"adir.raw", "x"}, "file.open:system:5"},
        {{"full.raw", "x"}, "file.write:system:112"},
        {{"full.bz2", bz}, "file.write:system:112"},
        {{"full.lzma2_p", kLzma2Prop + lz}, "file.write:system:112"},
        {{"bad.bz2", damaged_bz}, "unpack:bz2:-4"},
        {{"short.bz2", bz.substr(0, bz.size() / 2)}, "unpack:bz2:0"},
        {{"bad.lzma2_p", std::string("\x08\x02\x00\x00x", 5)}, "lzma2.BadStream:system:0"},
        {{"prop.lzma2_p", "\x29" + lz}, "lzma2.unexpected_exception:system:0"},
        {{"short.lzma2_p", kLzma2Prop + lz.substr(0, lz.size() / 2)}, "lzma.incomplete:system:0"},
        {{"missing.bsdiff", make_bsdiff(scratch_, "a", "b")}, "old.read:system:2"},
        {{"sig.bsdiff", "BSDIFF4"}, "bsdiff.signature:system:0"},
        // Names leading out of the game folder are refused before anything is touched.
        {{"../escape.raw", "x"}, "patch.path:system:0"},
        {{"..\\escape.raw", "x"}, "patch.path:system:0"},
        {{"/tmp/escape.raw", "x"}, "patch.path:system:0"},
        {{"a/../../escape/", ""}, "patch.path:system:0"},
        {{"../.delete", ""}, "patch.path:system:0"},
        {{"../game.delete", ""}, "patch.path:system:0"},
        {{"a/../...raw", "x"}, "patch.path:system:0"},       // the target would be "a/../.."
        {{"nulX/../../x.raw", "x"}, "patch.path:system:0"},  // X becomes a NUL below
    };
    std::vector<Entry> entries;
    for (const auto& c : cases)
        entries.push_back(c.entry);
    // python's zipfile cuts names at a NUL, so it goes in afterwards.
    make_zip(scratch_, scratch_ / "p.zip", entries);
    std::string zip = read_file(scratch_ / "p.zip");
    for (auto at = zip.find("nulX/"); at != std::string::npos; at = zip.find("nulX/"))
        zip[at + 3] = '\0';
    write_file(scratch_ / "p.zip", zip);
    auto patcher = patch::make_patcher();
    ASSERT_EQ(patcher->open(utf8_to_utf16((scratch_ / "p.zip").string())),
              static_cast<int>(entries.size()));
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        SCOPED_TRACE(entries[i].name);
        EXPECT_EQ(outcome([&] { patcher->process(i); }), cases[i].expected);
    }

    // Side effects: only what the items say, nothing outside the game folder.
    EXPECT_EQ(read_file(game() / "data/old/keep"), "k");
    EXPECT_TRUE(fs::is_directory(game() / "bin"));  // made before the kind was refused
    EXPECT_FALSE(fs::exists(game() / "x"));         // "x.DELETE" creates nothing
    EXPECT_TRUE(fs::is_directory(game() / "a.b"));  // the folders of "a.b\c" come first
    EXPECT_FALSE(fs::exists(scratch_ / "escape.raw"));
    EXPECT_FALSE(fs::exists(scratch_ / "escape"));
    EXPECT_FALSE(fs::exists(game() / "a"));
    EXPECT_TRUE(fs::exists(scratch_ / "game"));
    // A refused item leaves the patcher usable: apply a good one again.
    EXPECT_EQ(outcome([&] { patcher->process(1); }), "dir.delete:system:145");
}

TEST_F(PatcherTest, IndexOutsideTheArchive) {
    auto patcher = open({{"a.raw", "1"}, {"b.raw", "2"}});
    EXPECT_EQ(outcome([&] { patcher->process(-1); }), "range:file index");
    EXPECT_EQ(outcome([&] { patcher->process(2); }), "range:file index");
    EXPECT_EQ(outcome([&] { patcher->name(-1); }), "range:file index");
    EXPECT_EQ(outcome([&] { patcher->name(2); }), "range:file index");
    EXPECT_EQ(outcome([&] { patcher->process(1); }), "ok");
    EXPECT_EQ(read_file(game() / "b"), "2");

    auto empty = open({}, 0);
    EXPECT_EQ(outcome([&] { empty->process(0); }), "range:file index");
}

TEST_F(PatcherTest, OpenFailuresThrowTheirKey) {
    auto patcher = patch::make_patcher();
    EXPECT_EQ(outcome([&] { patcher->open(L"no-such.zip"); }), "zip.open:system:2");
    write_file(game() / "junk.zip", "not an archive at all, not even 22 bytes? yes it is");
    EXPECT_EQ(outcome([&] { patch::make_patcher()->open(L"junk.zip"); }), "zip.eocd:system:11");
}

TEST_F(PatcherTest, EntryIsReadBeforeItsKindIsChecked) {
    make_zip(scratch_, scratch_ / "p.zip", {{"bin/game.exe", "x"}});
    std::string zip = read_file(scratch_ / "p.zip");
    put_u16(zip, find_record(zip, central_sig) + 10, 9);  // method 9: not supported
    write_file(scratch_ / "p.zip", zip);
    auto patcher = patch::make_patcher();
    ASSERT_EQ(patcher->open(utf8_to_utf16((scratch_ / "p.zip").string())), 1);
    EXPECT_EQ(outcome([&] { patcher->process(0); }), "zip.method:system:0");
    EXPECT_TRUE(fs::is_directory(game() / "bin"));
}

TEST_F(PatcherTest, EncryptedEntriesFailBeforeTheirTargetIsWritten) {
    // Info-ZIP's traditional encryption sets flag bit 0; "packed" is deflated,
    // the others are stored (an empty one as its 12-byte encryption header).
    write_file(scratch_ / "kept.raw", "secret stored");
    write_file(scratch_ / "empty.raw", "");
    write_file(scratch_ / "packed.raw", sample_bytes(60000, 11));
    write_file(scratch_ / "fresh.raw", "fresh");
    run("cd " + quoted(scratch_.path()) +
        " && zip -q -e -P secret -0 enc.zip kept.raw empty.raw fresh.raw" +
        " && zip -q -e -P secret enc.zip packed.raw");
    // Flag bit 6, strong encryption, set on an otherwise plain archive.
    make_zip(scratch_, scratch_ / "strong.zip",
             {{"kept.raw", "plain", stored}, {"packed.raw", "plain", deflated}});
    std::string strong = read_file(scratch_ / "strong.zip");
    for (int n : {0, 1})
        put_u16(strong, find_record(strong, central_sig, n) + 8, 0x0040);
    write_file(scratch_ / "strong.zip", strong);

    for (const char* archive : {"enc.zip", "strong.zip"}) {
        SCOPED_TRACE(archive);
        write_file(game() / "kept", "original");
        write_file(game() / "empty", "original too");
        write_file(game() / "packed", "original three");
        auto patcher = patch::make_patcher();
        int count = patcher->open(utf8_to_utf16((scratch_ / archive).string()));
        ASSERT_GE(count, 2);
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(outcome([&] { patcher->process(i); }), "zip.method:system:0");
        }
        EXPECT_EQ(read_file(game() / "kept"), "original");
        EXPECT_EQ(read_file(game() / "empty"), "original too");
        EXPECT_EQ(read_file(game() / "packed"), "original three");
        EXPECT_FALSE(fs::exists(game() / "fresh"));
    }
    std::string enc = read_file(scratch_ / "enc.zip");
    EXPECT_EQ(enc[find_record(enc, central_sig, 3) + 10], 8) << "packed.raw should be deflated";
}

TEST_F(PatcherTest, CrcOfAnAlreadyPatchedFileLeavesItUnchanged) {
    std::string old_bytes = sample_bytes(20000, 8), new_bytes = sample_bytes(20000, 9);
    write_file(game() / "f", old_bytes);
    std::string diff = make_bsdiff(scratch_, old_bytes, new_bytes) +
                       le32(patch::crc32(old_bytes.data(), old_bytes.size()));
    auto patcher = open({{"f.bsdiff_crc", diff}});
    EXPECT_EQ(outcome([&] { patcher->process(0); }), "ok");
    EXPECT_EQ(outcome([&] { patcher->process(0); }), "bsdiff.crc_old:system:0");
    EXPECT_TRUE(read_file(game() / "f") == new_bytes);
}

TEST_F(PatcherTest, LargestDictionaryPropertyDecodes) {
    // Property 40 asks for a 4 GiB dictionary; the ring's untouched pages cost
    // nothing, so the stream decodes.
    std::string data = sample_bytes(200000, 10);
    auto patcher =
        open({{"big.lzma2_p", "\x28" + xz_raw(scratch_, data) + "trailing bytes are ignored"}});
    EXPECT_EQ(outcome([&] { patcher->process(0); }), "ok");
    EXPECT_TRUE(read_file(game() / "big") == data);
}

TEST(PatcherHeldFile, RunningProgramIsMovedAsideAndReplaced) {
    // The game folder must share the executable's file system for the move.
    fs::path game = fs::path(executable_dir()) / ("patcher-held-" + std::to_string(::getpid()));
    fs::remove_all(game);
    fs::create_directories(game / "bin");
    fs::copy_file("/bin/sleep", game / "bin/sleeper");
    std::string original = read_file(game / "bin/sleeper");

    pid_t pid = 0;
    std::string program = (game / "bin/sleeper").string();
    char* argv[] = {program.data(), const_cast<char*>("30"), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // Wait until the kernel has mapped it (it then refuses writers).
    for (int i = 0;
         i < 200 && ::access(("/proc/" + std::to_string(pid) + "/exe").c_str(), F_OK) != 0; ++i)
        ::usleep(10000);
    ::usleep(100000);

    TempDir work("patcher-held");
    make_zip(work, work / "p.zip", {{"bin/sleeper.raw", "new program"}});
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(game.c_str()), 0);
    auto patcher = patch::make_patcher();
    ASSERT_EQ(patcher->open(utf8_to_utf16((work / "p.zip").string())), 1);
    std::string result = outcome([&] { patcher->process(0); });
    ASSERT_EQ(::chdir(cwd), 0);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    EXPECT_EQ(result, "ok");
    EXPECT_EQ(read_file(game / "bin/sleeper"), "new program");
    std::string mark = "-" + std::to_string(::getpid()) + "-1.~tmp";
    bool found = false;
    for (auto& entry : fs::directory_iterator(os::deleteme_dir())) {
        std::string name = entry.path().filename().string();
        if (name.size() > mark.size() && name.ends_with(mark)) {
            found = true;
            EXPECT_TRUE(read_file(entry.path()) == original);
            fs::remove(entry.path());
        }
    }
    EXPECT_TRUE(found);
    fs::remove_all(game);
}

}  // namespace

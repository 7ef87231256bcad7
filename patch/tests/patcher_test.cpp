// The patch applier on archives made by python3's zipfile, bsdiff, bzip2 and
// xz: every item kind applied and compared byte for byte, every failure as
// the page sees it.

#include "patch/patcher.h"

#include "os/move_aside.h"
#include "os/paths.h"
#include "os/text.h"
#include "patch/crc32.h"
#include "patch/tests/zip_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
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

// The target of an item name: the name before its last dot.
std::string split_name(const std::string& name) { return name.substr(0, name.rfind('.')); }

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
        int count = patcher->open(os::utf8_to_utf16((scratch_ / "p.zip").string()));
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
        EXPECT_EQ(patcher->name(i), os::utf8_to_utf16(entries[i].name));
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
    ASSERT_EQ(patcher->open(os::utf8_to_utf16((scratch_ / "p.zip").string())),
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
    ASSERT_EQ(patcher->open(os::utf8_to_utf16((scratch_ / "p.zip").string())), 1);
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
        int count = patcher->open(os::utf8_to_utf16((scratch_ / archive).string()));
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

// Every file in the game folder, with its content.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
    return files;
}

TEST_F(PatcherTest, FilesInUseKeepTheirOldContent) {
    const std::string program = read_file("/bin/sleep");
    const std::string mapped_old = sample_bytes(300000, 20), mapped_new = sample_bytes(300000, 21);
    const std::string open_old = sample_bytes(100000, 22), ring_old = sample_bytes(100000, 23);
    fs::create_directories(game() / "bin");
    write_file(game() / "bin/sleeper", program);
    fs::permissions(game() / "bin/sleeper", static_cast<fs::perms>(0755));
    write_file(game() / "data.bin", mapped_old);
    write_file(game() / "open.txt", open_old);
    write_file(game() / "ring.bin", ring_old);
    auto patcher = open({{"bin/sleeper.raw", "new program", deflated},
                         {"data.bin.bsdiff", make_bsdiff(scratch_, mapped_old, mapped_new)},
                         {"open.txt.bz2", bz2_compress("new text")},
                         {"ring.bin.lzma2_p", kLzma2Prop + xz_raw(scratch_, "new ring")}});

    // A running program, a mapped file (as a loaded library is) and two open files.
    pid_t pid = 0;
    std::string path = (game() / "bin/sleeper").string();
    char* argv[] = {path.data(), const_cast<char*>("30"), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    for (int i = 0; i < 500 && fs::read_symlink(exe).string() != path; ++i)
        ::usleep(10000);
    int mapped_fd = ::open("data.bin", O_RDONLY);
    ASSERT_GE(mapped_fd, 0);
    void* map = ::mmap(nullptr, mapped_old.size(), PROT_READ, MAP_SHARED, mapped_fd, 0);
    ::close(mapped_fd);
    ASSERT_NE(map, MAP_FAILED);
    std::ifstream open_file(game() / "open.txt", std::ios::binary);
    std::ifstream ring_file(game() / "ring.bin", std::ios::binary);

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(outcome([&] { patcher->process(i); }), "ok") << i;

    EXPECT_EQ(read_file(game() / "bin/sleeper"), "new program");
    EXPECT_EQ(fs::status(game() / "bin/sleeper").permissions(), static_cast<fs::perms>(0755));
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the program ended";
    EXPECT_TRUE(read_file(exe) == program);
    EXPECT_TRUE(std::string(static_cast<const char*>(map), mapped_old.size()) == mapped_old);
    EXPECT_TRUE(read_file(game() / "data.bin") == mapped_new);
    std::string seen((std::istreambuf_iterator<char>(open_file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(seen == open_old);
    seen.assign(std::istreambuf_iterator<char>(ring_file), std::istreambuf_iterator<char>());
    EXPECT_TRUE(seen == ring_old);
    EXPECT_EQ(read_file(game() / "open.txt"), "new text");
    EXPECT_EQ(read_file(game() / "ring.bin"), "new ring");
    // Nothing was moved aside, nothing else was left in the folder.
    EXPECT_EQ(folder_contents(game()).size(), 4u);
    std::string mark = "-" + std::to_string(::getpid()) + "-";
    if (fs::exists(os::deleteme_dir())) {
        for (auto& entry : fs::directory_iterator(os::deleteme_dir()))
            EXPECT_EQ(entry.path().filename().string().find(mark), std::string::npos);
    }

    ::munmap(map, mapped_old.size());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST_F(PatcherTest, FailedItemsLeaveTheirTargetAsItWas) {
    // Large enough that each decoder has written a good part before it meets the damage.
    const std::string data = sample_bytes(2 << 20, 24);
    const std::string lz = xz_raw(scratch_, data);
    std::string bz = bz2_compress(data);
    bz[bz.size() * 3 / 4] ^= 0x55;
    std::vector<Entry> entries = {
        {"deflated.raw", data, deflated},
        {"bzipped.raw", data, bzip2},
        {"lzma.raw", data, lzma},
        {"stored.raw", data, stored},
        {"cut.raw", data, lzma},
        {"item.bz2", bz, stored},
        {"item.lzma2_p", kLzma2Prop + lz.substr(0, lz.size() * 3 / 4), stored},
        {"crc.raw", data, deflated},
    };
    make_zip(scratch_, scratch_ / "p.zip", entries);
    std::string zip = read_file(scratch_ / "p.zip");
    auto damage = [&](int n, double at) {
        std::size_t central = find_record(zip, central_sig, n);
        std::size_t data_pos = find_record(zip, local_sig, n) + 30 + entries[n].name.size();
        zip[data_pos + static_cast<std::size_t>(get_u32(zip, central + 20) * at)] ^= 0x55;
    };
    for (int n : {0, 1, 2, 3})
        damage(n, 0.75);
    // The LZMA data is cut short by its central size.
    std::size_t cut = find_record(zip, central_sig, 4);
    put_u32(zip, cut + 20, get_u32(zip, cut + 20) / 2);
    put_u32(zip, find_record(zip, central_sig, 7) + 16, 0x12345678u);
    write_file(scratch_ / "p.zip", zip);

    const char* expected[] = {"deflate.error:system:0",   "bz2.unpack:bz2:-4",
                              "lzma.bad_stream:system:0", "zip.crc:system:0",
                              "lzma.eof:system:0",        "unpack:bz2:-4",
                              "lzma.incomplete:system:0", "zip.crc:system:0"};
    for (const auto& e : entries)
        write_file(game() / split_name(e.name), "original " + e.name);
    const auto before = folder_contents(game());
    auto patcher = patch::make_patcher();
    ASSERT_EQ(patcher->open(os::utf8_to_utf16((scratch_ / "p.zip").string())), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(outcome([&] { patcher->process(i); }), expected[i]) << entries[i].name;
    EXPECT_EQ(folder_contents(game()), before);

    // A failed item whose target did not exist leaves none.
    for (const auto& e : entries)
        fs::remove(game() / split_name(e.name));
    for (int i = 0; i < 8; ++i)
        EXPECT_NE(outcome([&] { patcher->process(i); }), "ok") << entries[i].name;
    EXPECT_TRUE(folder_contents(game()).empty());
}

TEST_F(PatcherTest, NewFilesTakeTheModeOfEntriesMadeOnUnix) {
    const mode_t saved_umask = ::umask(027);
    // Made by Info-ZIP on Linux: host 3, the files' modes in the external attributes.
    fs::create_directories(scratch_ / "src/bin");
    write_file(scratch_ / "src/bin/newgame.raw", "#!/bin/sh\nexit 0\n");
    write_file(scratch_ / "src/setid.raw", "s");
    write_file(scratch_ / "src/private.bz2", bz2_compress("p"));
    write_file(scratch_ / "src/kept.raw", "new content");
    ::chmod((scratch_ / "src/bin/newgame.raw").c_str(), 0755);
    ::chmod((scratch_ / "src/setid.raw").c_str(), 06777);
    ::chmod((scratch_ / "src/private.bz2").c_str(), 0600);
    ::chmod((scratch_ / "src/kept.raw").c_str(), 0777);
    run("cd " + quoted(scratch_ / "src") +
        " && zip -q ../unix.zip bin/newgame.raw setid.raw private.bz2 kept.raw");
    // Entries made elsewhere keep today's mode.
    make_zip(scratch_, scratch_ / "fat.zip", {{"fat.raw", "f"}});
    std::string fat = read_file(scratch_ / "fat.zip");
    fat[find_record(fat, central_sig) + 5] = 0;  // made on MS-DOS/FAT
    put_u32(fat, find_record(fat, central_sig) + 38, 0755u << 16);
    write_file(scratch_ / "fat.zip", fat);

    write_file(game() / "kept", "old content");
    ::chmod((game() / "kept").c_str(), 0640);
    for (const char* archive : {"unix.zip", "fat.zip"}) {
        auto patcher = patch::make_patcher();
        int count = patcher->open(os::utf8_to_utf16((scratch_ / archive).string()));
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(outcome([&] { patcher->process(i); }), "ok") << archive << " " << i;
    }
    ::umask(saved_umask);

    auto mode = [&](const char* name) {
        return static_cast<unsigned>(fs::status(game() / name).permissions());
    };
    EXPECT_EQ(mode("bin/newgame"), 0750u);
    EXPECT_EQ(mode("setid"), 0750u);
    EXPECT_EQ(mode("private"), 0600u);
    EXPECT_EQ(mode("kept"), 0640u);
    EXPECT_EQ(read_file(game() / "kept"), "new content");
    EXPECT_EQ(mode("fat"), 0640u);
    EXPECT_EQ(std::system((game() / "bin/newgame").c_str()), 0);
}

TEST_F(PatcherTest, FoldersGoneBetweenItemsAreMadeAgain) {
    // Item 0 makes "a/b"; before item 1 the folder is taken away (by the page, or by a
    // folder item), or a file takes its place.
    struct Case {
        const char* what;
        std::function<void()> between;
        const char* second;  // outcome of item 1
    } cases[] = {
        {"removed", [&] { fs::remove_all(game() / "a"); }, "ok"},
        {"emptied", [&] { fs::remove_all(game() / "a/b"); }, "ok"},
        {"file instead",
         [&] {
             fs::remove_all(game() / "a");
             write_file(game() / "a", "file");
         },
         "dir.create:system:3"},
    };
    std::vector<Entry> entries = {{"a/b/one.raw", "1", deflated},
                                  {"a/b/two.bz2", bz2_compress("2")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto patcher = open(entries);
        EXPECT_EQ(outcome([&] { patcher->process(0); }), "ok");
        c.between();
        EXPECT_EQ(outcome([&] { patcher->process(1); }), c.second);
        if (std::string(c.second) == "ok") { EXPECT_EQ(read_file(game() / "a/b/two"), "2"); }
        fs::remove_all(game() / "a");
    }
    // A folder item that removes one of them.
    auto patcher = open({{"a/b/one.raw", "1"}, {"a/b/.delete", ""}, {"a/b/one.raw", "1"}});
    EXPECT_EQ(outcome([&] { patcher->process(0); }), "ok");
    fs::remove(game() / "a/b/one");
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(outcome([&] { patcher->process(i); }), "ok") << i;
    EXPECT_EQ(read_file(game() / "a/b/one"), "1");
}

}  // namespace

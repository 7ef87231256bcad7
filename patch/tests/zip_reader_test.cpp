#include "patch/zip_patch_file.h"

#include "os/text.h"
#include "patch/tests/zip_fixture.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace zip_test;

namespace {

// Opens `path`; the failure text of the open, or "ok".
std::string open_text(patch::PatchFile& file, const fs::path& path) {
    auto ec = fresh_code();
    return failure_text(file.open(os::utf8_to_utf16(path.string()), ec), ec);
}

std::string read_text(patch::PatchFile& file, int index) {
    auto ec = fresh_code();
    return failure_text(file.reader.read_entry(index, file.item, ec), ec);
}

// Writes a copy of `good` with `damage` done to it.
fs::path write_damaged(const TempDir& dir, std::string bytes,
                       const std::function<void(std::string&)>& damage) {
    damage(bytes);
    write_file(dir / "case.zip", bytes);
    return dir / "case.zip";
}

std::vector<Entry> mixed_entries() {
    return {
        {"data/", "", stored},
        {"data/stored.bin", sample_bytes(5000, 1), stored},
        {"data/deflated.txt", sample_bytes(70000, 2), deflated},
        {"data/bzip2.txt", sample_bytes(120000, 3), bzip2},
        {"data/lzma.txt", sample_bytes(90000, 4), lzma},
        {"donn\xc3\xa9"
         "es/\xe2\x82\xac.raw",
         "euro", deflated},
        {"empty.bz2", "", bzip2},
    };
}

// Sanitizer runtimes reserve terabytes of address space up front.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Runs in a death-test child: opens `path` and reads every entry with the
// address space limited to `limit` bytes (0: no limit), prints the failure
// texts and exits with 0 (an uncaught std::bad_alloc aborts instead).
[[noreturn]] void read_all_within(std::uint64_t limit, const fs::path& path) {
    if (limit != 0) {
        rlimit r{limit, limit};
        if (::setrlimit(RLIMIT_AS, &r) != 0) std::exit(2);
    }
    patch::PatchFile file;
    std::string texts = open_text(file, path);
    for (int i = 0; i < file.reader.count(); ++i)
        texts += " " + read_text(file, i);
    std::fprintf(stderr, "%s\n", texts.c_str());
    std::exit(0);
}

}  // namespace

TEST(ZipReader, ReadsEveryMethodWithOrWithoutDataInFront) {
    TempDir dir("zip-methods");
    auto entries = mixed_entries();
    for (const std::string& prefix : {std::string(), sample_bytes(3000, 9)}) {
        SCOPED_TRACE("prefix of " + std::to_string(prefix.size()) + " bytes");
        make_zip(dir, dir / "a.zip", entries, prefix);
        patch::PatchFile file;
        ASSERT_EQ(open_text(file, dir / "a.zip"), "ok");
        ASSERT_EQ(file.reader.count(), static_cast<int>(entries.size()));
        for (int i = 0; i < file.reader.count(); ++i) {
            EXPECT_EQ(file.reader.entry_name(i), os::utf8_to_utf16(entries[i].name));
            ASSERT_EQ(read_text(file, i), "ok") << entries[i].name;
            EXPECT_TRUE(file.item == entries[i].data) << entries[i].name;
        }
        // Entries can be read again, in any order.
        ASSERT_EQ(read_text(file, 2), "ok");
        EXPECT_TRUE(file.item == entries[2].data);
    }
}

TEST(ZipReader, EmptyArchiveOpensWithNoEntries) {
    TempDir dir("zip-empty");
    make_zip(dir, dir / "a.zip", {});
    patch::PatchFile file;
    ASSERT_EQ(open_text(file, dir / "a.zip"), "ok");
    EXPECT_EQ(file.reader.count(), 0);
    EXPECT_EQ(read_text(file, 0), "zip.idx:generic:22");
}

TEST(ZipReader, EndRecordIsTheLastSignatureInTheTail) {
    TempDir dir("zip-eocd");
    std::vector<Entry> one = {{"a.raw", "alpha", stored}};
    make_zip(dir, dir / "plain.zip", one);
    std::string real_record = read_file(dir / "plain.zip");
    real_record = real_record.substr(find_record(real_record, eocd_sig), 22);

    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* expected;
    };
    const Case cases[] = {
        {"shorter than a record", [&](auto& p) { write_file(p, std::string(21, 'P')); },
         "zip.eocd:system:11"},
        {"empty file", [&](auto& p) { write_file(p, ""); }, "zip.eocd:system:11"},
        {"no signature", [&](auto& p) { write_file(p, sample_bytes(20000, 5)); },
         "zip.eocd:system:11"},
        {"record 8193 bytes from the end",
         [&](auto& p) { make_zip(dir, p, one, "", std::string(8171, 'c')); }, "zip.eocd:system:11"},
        {"record 8192 bytes from the end",
         [&](auto& p) { make_zip(dir, p, one, "", std::string(8170, 'c')); }, "ok"},
        {"signature within the last 21 bytes is not a record",
         [&](auto& p) {
             make_zip(dir, p, one, "",
                      "0123456789PK\x05\x06"
                      "0123456");
         },
         "ok"},
        // A copy of the record inside the comment is found first, so the
        // directory is looked for 22 bytes too late.
        {"a later record wins", [&](auto& p) { make_zip(dir, p, one, "", real_record + "tail"); },
         "zip.cd.signature:system:11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto path = dir / "case.zip";
        c.make(path);
        patch::PatchFile file;
        EXPECT_EQ(open_text(file, path), c.expected);
    }
}

TEST(ZipReader, DamagedDirectoryFailsToOpen) {
    TempDir dir("zip-cd");
    make_zip(dir, dir / "a.zip", {{"first.raw", "one", stored}, {"second.raw", "two", deflated}});
    const std::string good = read_file(dir / "a.zip");
    const std::size_t eocd = find_record(good, eocd_sig);
    const std::size_t second = find_record(good, central_sig, 1);

    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* expected;
    };
    const Case cases[] = {
        {"bad central signature", [&](std::string& s) { s[second + 3] = 9; },
         "zip.cd.signature:system:11"},
        {"more entries than headers", [&](std::string& s) { put_u16(s, eocd + 10, 3); },
         "zip.cd.signature:system:11"},
        {"name past the directory's end", [&](std::string& s) { put_u16(s, second + 28, 200); },
         "zip.cd.signature:system:11"},
        {"comment past the directory's end", [&](std::string& s) { put_u16(s, second + 32, 1); },
         "zip.cd.signature:system:11"},
        {"directory larger than the file before it",
         [&](std::string& s) { put_u32(s, eocd + 12, 0x10000); }, "zip.cd.seek:system:131"},
        {"fewer entries than headers", [&](std::string& s) { put_u16(s, eocd + 10, 1); }, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        patch::PatchFile file;
        EXPECT_EQ(open_text(file, write_damaged(dir, good, c.damage)), c.expected);
    }

    patch::PatchFile missing;
    EXPECT_EQ(open_text(missing, dir / "missing.zip"), "zip.open:system:2");
}

TEST(ZipReader, DamagedEntryFailsAloneAndTheOthersStayReadable) {
    TempDir dir("zip-entry");
    const std::string first = sample_bytes(4000, 6);
    make_zip(dir, dir / "a.zip",
             {{"first.raw", first, stored}, {"second.raw", "second", deflated}});
    const std::string good = read_file(dir / "a.zip");
    const std::size_t central = find_record(good, central_sig);
    const std::size_t local = find_record(good, local_sig);

    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* expected;
        std::string bytes;  // the decoded first entry, when it reads
    };
    const Case cases[] = {
        {"bad local signature",
         [&](std::string& s) { s[local + 2] = 7; },
         "zip.hdr.signature:system:11",
         {}},
        {"local header cut by the file's end",
         [&](std::string& s) {
             put_u32(s, central + 42, static_cast<std::uint32_t>(s.size() - 10));
         },
         "zip.hdr.read:system:0",
         {}},
        {"local header before the file's start",
         [&](std::string& s) { put_u32(s, central + 42, 0xFFFFFFF0u); },
         "zip.hdr.seek:system:131",
         {}},
        {"compressed size past the file's end",
         [&](std::string& s) { put_u32(s, central + 20, 0xFFFFFF00u); },
         "zip.data.read:system:0",
         {}},
        {"unknown method",
         [&](std::string& s) { put_u16(s, central + 10, 9); },
         "zip.method:system:0",
         {}},
        {"wrong CRC-32",
         [&](std::string& s) { put_u32(s, central + 16, 0x12345678u); },
         "zip.crc:system:0",
         {}},
        {"one byte of stored data flipped",
         [&](std::string& s) { s[local + 30 + 9 + 100] ^= 1; },
         "zip.crc:system:0",
         {}},
        {"stored entry whose sizes differ",
         [&](std::string& s) { put_u32(s, central + 24, 3); },
         "zip.size:system:0",
         {}},
        {"stored entry 40 bytes longer, reaching into the next header",
         [&](std::string& s) {
             put_u32(s, central + 20, 4040);
             put_u32(s, central + 24, 4040);
         },
         "zip.crc:system:0",
         {}},
        {"stored entry 40 bytes shorter",
         [&](std::string& s) {
             put_u32(s, central + 20, 3960);
             put_u32(s, central + 24, 3960);
         },
         "zip.crc:system:0",
         {}},
        {"central sizes govern over local ones", [&](std::string& s) { put_u32(s, local + 18, 1); },
         "ok", first},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        patch::PatchFile file;
        ASSERT_EQ(open_text(file, write_damaged(dir, good, c.damage)), "ok");
        EXPECT_EQ(read_text(file, 0), c.expected);
        if (!c.bytes.empty()) { EXPECT_TRUE(file.item == c.bytes); }
        ASSERT_EQ(read_text(file, 1), "ok");
        EXPECT_EQ(file.item, "second");
    }
}

TEST(ZipReader, IndexOutsideTheDirectory) {
    TempDir dir("zip-idx");
    make_zip(dir, dir / "a.zip", {{"a.raw", "a", stored}, {"b.raw", "b", stored}});
    patch::PatchFile file;
    ASSERT_EQ(open_text(file, dir / "a.zip"), "ok");
    EXPECT_EQ(read_text(file, -1), "zip.idx:generic:22");
    EXPECT_EQ(read_text(file, 2), "zip.idx:generic:22");
    EXPECT_EQ(read_text(file, 1), "ok");
}

TEST(ZipReader, NamesAreConvertedUnitForUnit) {
    TempDir dir("zip-names");
    make_zip(dir, dir / "a.zip", {{"aXb", "", stored}, {"cYd", "", stored}, {"efZ", "", stored}});
    std::string bytes = read_file(dir / "a.zip");
    // Damage the names in the central directory only; local names are skipped.
    for (auto [from, to] : {std::pair{'X', '\xff'}, {'Y', '\0'}, {'Z', '\0'}}) {
        std::size_t pos = bytes.rfind(from);
        bytes[pos] = to;
    }
    write_file(dir / "names.zip", bytes);
    patch::PatchFile file;
    ASSERT_EQ(open_text(file, dir / "names.zip"), "ok");
    EXPECT_EQ(file.reader.entry_name(0), std::wstring(L"a\xfffd"
                                                      L"b"));
    EXPECT_EQ(file.reader.entry_name(1), std::wstring(L"c\0d", 3));
    EXPECT_EQ(file.reader.entry_name(2), std::wstring(L"ef\0", 3));

    EXPECT_EQ(patch::multibyte_to_wide("", 65001), L"");
}

TEST(ZipReader, Zip64ArchivesAreRefusedWithTheirOwnKey) {
    TempDir dir("zip64");
    write_file(dir / "a.raw", "alpha");
    // Info-ZIP's forced ZIP64 records, and python's for more than 65,535 entries.
    run("cd " + quoted(dir.path()) + " && zip -q -fz forced.zip a.raw");
    run("python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], 'w'); "
        "[z.writestr('%x.raw' % i, b'') for i in range(65536)]; z.close()\" " +
        quoted(dir / "many.zip"));
    // A long comment pushes the locator out of the searched tail.
    std::string forced = read_file(dir / "forced.zip");
    const std::string comment(8160, 'c');
    put_u16(forced, find_record(forced, eocd_sig) + 20, static_cast<std::uint16_t>(comment.size()));
    write_file(dir / "commented.zip", forced + comment);
    for (const char* name : {"forced.zip", "many.zip", "commented.zip"}) {
        SCOPED_TRACE(name);
        patch::PatchFile file;
        EXPECT_EQ(open_text(file, dir / name), "zip.zip64:system:0");
    }
}

TEST(ZipReader, FalseUncompressedSizeCostsOnlyTheOutputMade) {
    TempDir dir("zip-false-size");
    std::mt19937 rng(12);
    std::string noise(4u << 20, '\0');
    for (char& c : noise)
        c = static_cast<char>(rng());
    make_zip(dir, dir / "a.zip",
             {{"d.raw", noise, deflated}, {"l.raw", noise.substr(0, 600000), lzma}});
    std::string zip = read_file(dir / "a.zip");
    for (int n : {0, 1})
        put_u32(zip, find_record(zip, central_sig, n) + 24, 0xFFFFFFFFu);
    // Large enough that the LZMA entry may claim 4 GiB at its highest ratio.
    ASSERT_GT(get_u32(zip, find_record(zip, central_sig, 1) + 20), 0xFFFFFFFFu / 8192);
    write_file(dir / "false.zip", zip);

    EXPECT_EXIT(read_all_within(sanitized ? 0 : std::uint64_t{512} << 20, dir / "false.zip"),
                ::testing::ExitedWithCode(0), "^ok deflate.size:system:0 lzma.eof:system:0\n$");
}

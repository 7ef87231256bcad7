#include "patch/bsdiff_item.h"
#include "patch/bsdiff_patch.h"

#include "os/text.h"
#include "patch/codec_memory.h"
#include "patch/crc32.h"
#include "patch/tests/zip_fixture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace zip_test;

namespace {

std::string number(std::int64_t v) {
    std::uint64_t magnitude =
        v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<char>(magnitude >> (8 * i));
    if (v < 0) out[7] = static_cast<char>(out[7] | 0x80);
    return out;
}

struct Triple {
    std::int64_t x, y, z;
};

// A BSDIFF40 item written by hand, for what the bsdiff tool never produces.
std::string craft(const std::vector<Triple>& triples, const std::string& diff,
                  const std::string& extra, std::int64_t new_size) {
    std::string control;
    for (const auto& t : triples)
        control += number(t.x) + number(t.y) + number(t.z);
    std::string c = bz2_compress(control), d = bz2_compress(diff), e = bz2_compress(extra);
    return "BSDIFF40" + number(static_cast<std::int64_t>(c.size())) +
           number(static_cast<std::int64_t>(d.size())) + number(new_size) + c + d + e;
}

std::int64_t bsdiff_number_of(const std::string& item, std::size_t pos) {
    return patch::bsdiff_number(reinterpret_cast<const unsigned char*>(item.data()) + pos);
}

std::string le32(std::uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(v >> (8 * i));
    return out;
}

struct Built {
    std::string text;
    std::string bytes;
};

// Builds the new file in memory from `old_bytes` and a whole item.
Built build(const std::string& old_bytes, const std::string& item) {
    patch::BsdiffPatch patch;
    auto ec = fresh_code();
    const char* key =
        patch.apply(reinterpret_cast<const unsigned char*>(old_bytes.data()), old_bytes.size(),
                    reinterpret_cast<const unsigned char*>(item.data()) + 8, item.size() - 8, ec);
    Built out{failure_text(key, ec), {}};
    if (!key) out.bytes.assign(reinterpret_cast<const char*>(patch.new_bytes()), patch.new_size());
    return out;
}

std::string apply_text(const fs::path& target, const std::string& item, int mode) {
    auto ec = fresh_code();
    return failure_text(
        patch::apply_bsdiff_item(os::utf8_to_utf16(target.string()), item, mode, ec), ec);
}

// A new version of `old_bytes` with changed, inserted and removed parts.
std::string edited(const std::string& old_bytes) {
    std::string out = old_bytes;
    for (std::size_t i = 100; i < out.size(); i += 997)
        out[i] = static_cast<char>(out[i] + 3);
    out.insert(out.size() / 3, sample_bytes(5000, 77));
    out.erase(out.size() / 2, 2000);
    return out;
}

}  // namespace

TEST(Bsdiff, NumbersAreSignAndMagnitude) {
    struct Case {
        std::string bytes;
        std::int64_t value;
    };
    const Case cases[] = {
        {std::string(8, '\0'), 0},
        {std::string("\x01\0\0\0\0\0\0\0", 8), 1},
        {std::string("\0\0\0\0\x01\0\0\0", 8), std::int64_t{1} << 32},
        {std::string("\0\0\0\0\0\0\x01\0", 8), std::int64_t{1} << 48},
        {std::string("\x05\0\0\0\0\0\0\x80", 8), -5},
        {std::string("\0\0\0\0\0\0\0\x80", 8), 0},
        {std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8),
         std::numeric_limits<std::int64_t>::max()},
        {std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8),
         -std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(patch::bsdiff_number(reinterpret_cast<const unsigned char*>(c.bytes.data())),
                  c.value);
}

TEST(BsdiffItem, AppliesToolDiffsInEveryMode) {
    TempDir dir("bsdiff-modes");
    const std::string base = sample_bytes(300000, 31);
    const std::pair<std::string, std::string> versions[] = {
        {base, edited(base)},
        {"x", "grown from a single byte"},
    };
    for (const auto& [old_bytes, new_bytes] : versions) {
        const std::string diff = make_bsdiff(dir, old_bytes, new_bytes);
        const std::string items[] = {
            diff,
            diff + le32(patch::crc32(old_bytes)),
            diff + le32(patch::crc32(new_bytes)) + le32(patch::crc32(old_bytes)),
        };
        for (int mode = 0; mode < 3; ++mode) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", new size " +
                         std::to_string(new_bytes.size()));
            write_file(dir / "target", old_bytes);
            ASSERT_EQ(apply_text(dir / "target", items[mode], mode), "ok");
            EXPECT_TRUE(read_file(dir / "target") == new_bytes);
        }
    }

    // The tool cannot diff to an empty file; a new size of 0 empties the target.
    write_file(dir / "target", base);
    ASSERT_EQ(apply_text(dir / "target", craft({}, "", "", 0), 0), "ok");
    EXPECT_EQ(fs::file_size(dir / "target"), 0u);
}

TEST(BsdiffItem, FailedChecksLeaveTheTargetAsItWas) {
    TempDir dir("bsdiff-checks");
    const std::string old_bytes = sample_bytes(50000, 32);
    const std::string new_bytes = edited(old_bytes);
    const std::string diff = make_bsdiff(dir, old_bytes, new_bytes);
    const std::string with_old_crc = diff + le32(patch::crc32(old_bytes));

    // Applied twice: the second time the file is no longer the old one.
    write_file(dir / "target", old_bytes);
    ASSERT_EQ(apply_text(dir / "target", with_old_crc, 1), "ok");
    EXPECT_EQ(apply_text(dir / "target", with_old_crc, 1), "bsdiff.crc_old:system:0");
    EXPECT_TRUE(read_file(dir / "target") == new_bytes);

    write_file(dir / "target", old_bytes);
    std::string wrong_new_crc =
        diff + le32(patch::crc32(new_bytes) ^ 1) + le32(patch::crc32(old_bytes));
    std::string text = apply_text(dir / "target", wrong_new_crc, 2);
    EXPECT_EQ(text.substr(0, 15), "bsdiff.crc_new:");
    EXPECT_EQ(text.back(), '0');
    EXPECT_TRUE(read_file(dir / "target") == old_bytes);

    EXPECT_EQ(apply_text(dir / "missing", diff, 0), "old.read:system:2");
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(BsdiffItem, RefusesDamagedHeaders) {
    TempDir dir("bsdiff-header");
    const std::string old_bytes = "old content";
    const std::string good = craft({{3, 2, 0}}, std::string(3, '\0'), "xy", 5);
    const std::string streams = good.substr(32);
    const auto with_header = [&](std::int64_t control, std::int64_t diff, std::int64_t size) {
        return "BSDIFF40" + number(control) + number(diff) + number(size) + streams;
    };
    const std::int64_t control_length = bsdiff_number_of(good, 8);
    const std::int64_t diff_length = bsdiff_number_of(good, 16);

    struct Case {
        const char* what;
        std::string item;
        const char* expected;
    };
    const Case cases[] = {
        {"good", good, "ok"},
        {"seven bytes", "BSDIFF4", "bsdiff.signature:system:0"},
        {"wrong eighth byte", "BSDIFF41" + good.substr(8), "bsdiff.signature:system:0"},
        {"header cut short", good.substr(0, 20), "bsdiff.header:system:0"},
        {"negative new size", with_header(control_length, diff_length, -5),
         "bsdiff.header:system:0"},
        {"negative control length", with_header(-control_length, diff_length, 5),
         "bsdiff.header:system:0"},
        {"negative diff length", with_header(control_length, -1, 5), "bsdiff.header:system:0"},
        {"control past the item", with_header(std::int64_t{1} << 32, diff_length, 5),
         "bsdiff.header:system:0"},
        {"diff past the item", with_header(control_length, std::int64_t{1} << 62, 5),
         "bsdiff.header:system:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "target", old_bytes);
        EXPECT_EQ(apply_text(dir / "target", c.item, 0), c.expected);
        if (std::string(c.expected) != "ok") { EXPECT_EQ(read_file(dir / "target"), old_bytes); }
    }

    // Bytes 4 to 6 count: the size is 4 GiB + 5, not 5, so the streams run dry.
    const std::int64_t above_4g = (std::int64_t{1} << 32) + 5;
    if (patch::memory_can_hold(above_4g)) {
        EXPECT_EQ(apply_text(dir / "target", with_header(control_length, diff_length, above_4g), 0),
                  "bsdiff.ctrl.bz2:bz2:4");
    }

    // A size no memory can hold is refused before any allocation.
    EXPECT_THROW(apply_text(dir / "target",
                            with_header(control_length, diff_length, std::int64_t{1} << 60), 0),
                 std::bad_alloc);
}

TEST(BsdiffPatch, ControlTriplesAreCheckedBeforeUse) {
    const std::string old_bytes = "0123456789";
    struct Case {
        const char* what;
        std::string item;
        const char* expected;
    };
    // The category of codeless keys is the one the last stream read left:
    // "system" when it met its stream's end, "bz2" otherwise.
    const Case cases[] = {
        {"negative diff length", craft({{-1, 0, 0}}, "", "", 4), "bsdiff.ctrl.diff:system:0"},
        {"diff past the new size", craft({{5, 0, 0}, {0, 0, 0}}, "abcde", "", 4),
         "bsdiff.ctrl.diff:bz2:0"},
        {"negative extra length", craft({{0, -3, 0}}, "", "", 4), "bsdiff.ctrl.extra:system:0"},
        {"extra past the new size", craft({{2, 3, 0}}, "ab", "cde", 4),
         "bsdiff.ctrl.extra:system:0"},
        {"control ends early", craft({{2, 0, 0}}, "ab", "", 4), "bsdiff.ctrl.bz2:bz2:4"},
        {"diff stream ends early", craft({{4, 0, 0}}, "ab", "", 4), "bsdiff.diff.bz2:bz2:4"},
        {"extra stream ends early", craft({{0, 4, 0}}, "", "ab", 4), "bsdiff.extra.bz2:bz2:4"},
        {"new size 0 reads no control", "BSDIFF40" + number(5) + number(0) + number(0) + "junk!",
         "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(build(old_bytes, c.item).text, c.expected);
    }

    // Damaged control streams.
    std::string control = bz2_compress(number(4) + number(0) + number(0));
    std::string rest = bz2_compress("abcd") + bz2_compress("");
    auto item_with_control = [&](const std::string& stream) {
        return "BSDIFF40" + number(static_cast<std::int64_t>(stream.size())) +
               number(static_cast<std::int64_t>(rest.size()) - 14) + number(4) + stream + rest;
    };
    EXPECT_EQ(build(old_bytes, item_with_control(control.substr(0, control.size() / 2))).text,
              "bsdiff.ctrl.bz2:bz2:0");
    EXPECT_EQ(build(old_bytes, item_with_control("not bzip2 at all")).text,
              "bsdiff.ctrl.bz2:bz2:-5");
}

TEST(BsdiffPatch, DiffBytesOutsideTheOldFileAreCopied) {
    const std::string old_bytes("\x10\x20\x30\x40", 4);
    const std::string ones(12, '\x01');
    // Old positions: 0..3 inside; then -2..1 half outside; then 102..105 outside.
    auto built = build(old_bytes, craft({{4, 0, -6}, {4, 0, 100}, {4, 0, 0}}, ones, "", 12));
    ASSERT_EQ(built.text, "ok");
    EXPECT_EQ(built.bytes, std::string("\x11\x21\x31\x41\x01\x01\x11\x21\x01\x01\x01\x01", 12));

    // Extreme adjustments wrap without harm.
    const std::int64_t far = std::numeric_limits<std::int64_t>::max();
    built = build(old_bytes,
                  craft({{0, 0, far}, {0, 0, far}, {4, 0, -far}, {0, 0, -far}}, ones, "", 4));
    EXPECT_EQ(built.text, "ok");
    EXPECT_EQ(built.bytes.size(), 4u);
}

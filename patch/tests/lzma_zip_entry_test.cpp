#include <gtest/gtest.h>

#include <boost/system/error_code.hpp>

#include "patch/lzma/zip_unlzma.h"
#include "patch/tests/lzma_test_support.h"

namespace {

using lzma_test::Bytes;

// Entry bytes exactly as python3's zipfile stores a ZIP_LZMA member (with an
// end marker).
Bytes python_entry(const Bytes& data) {
    return lzma_test::transform(
        "python3 -c \"import sys, zipfile; c = zipfile.LZMACompressor(); "
        "d = open(sys.argv[1], 'rb').read(); open(sys.argv[2], 'wb').write(c.compress(d) + "
        "c.flush())\" IN OUT",
        data);
}

Bytes entry_of(const lzma_test::Encoder& e, const Bytes& stream) {
    return Bytes("\x09\x14\x05\x00", 4) + static_cast<char>(e.props_byte()) +
           Bytes("\x00\x00\x01\x00", 4) + stream;
}

struct Outcome {
    const char* key;
    Bytes entry;
};

Outcome run(Bytes entry, std::uint32_t size) {
    boost::system::error_code ec(5, boost::system::generic_category());
    const char* key = patch::zip_unlzma(entry, size, ec);
    EXPECT_EQ(ec.value(), 0);
    EXPECT_EQ(ec.category(), boost::system::system_category());
    return {key, entry};
}

TEST(ZipLzmaEntry, PythonEntriesDecode) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{250000}}) {
        SCOPED_TRACE(size);
        const Bytes data = lzma_test::mixed_data(size, 9);
        const auto r = run(python_entry(data), static_cast<std::uint32_t>(size));
        EXPECT_EQ(r.key, nullptr);
        EXPECT_TRUE(r.entry == data);
    }
}

// Zeros compress about as far as LZMA allows; the size check must still
// accept them.
TEST(ZipLzmaEntry, HighestRatioEntryDecodes) {
    const Bytes zeros(24u << 20, '\0');
    const Bytes entry = python_entry(zeros);
    EXPECT_GT(zeros.size() / entry.size(), 6000u);
    const auto r = run(entry, static_cast<std::uint32_t>(zeros.size()));
    EXPECT_EQ(r.key, nullptr);
    EXPECT_TRUE(r.entry == zeros);
}

// The output grows from a buffer sized by the input; the stated size still
// decides, on one of the buffer's sizes (16 MiB) or between two (12 MiB).
TEST(ZipLzmaEntry, StatedSizeHoldsAsTheOutputGrows) {
    for (std::size_t mib : {12, 16}) {
        const Bytes zeros(mib << 20, '\0');
        const Bytes entry = python_entry(zeros);
        const auto size = static_cast<std::uint32_t>(zeros.size());
        const struct {
            const char* name;
            std::uint32_t size;
            const char* key;
        } cases[] = {
            {"exact", size, nullptr},
            {"data beyond the size", size - 1, "lzma.bad_stream"},
            {"end marker before the size", size + 1, "lzma.eof"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(mib) + " MiB, " + c.name);
            const auto r = run(entry, c.size);
            if (c.key == nullptr) {
                EXPECT_EQ(r.key, nullptr);
                EXPECT_TRUE(r.entry == zeros);
            } else {
                ASSERT_NE(r.key, nullptr);
                EXPECT_STREQ(r.key, c.key);
            }
        }
    }
}

// Without an end marker the code is 0 where the stated size is reached.
TEST(ZipLzmaEntry, EntryWithoutEndMarker) {
    lzma_test::Encoder e(3, 0, 2);
    for (char c : std::string("zip entry without end marker "))
        e.literal(static_cast<std::uint8_t>(c));
    e.match(10, 50);
    const auto r = run(entry_of(e, e.finish()), static_cast<std::uint32_t>(e.history().size()));
    EXPECT_EQ(r.key, nullptr);
    EXPECT_EQ(r.entry, e.history());
}

TEST(ZipLzmaEntry, ErrorKeys) {
    const Bytes data = lzma_test::mixed_data(20000, 1);
    const Bytes good = python_entry(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto with = [&](std::size_t at, char value) {
        Bytes s = good;
        s[at] = value;
        return s;
    };
    lzma_test::Encoder early;
    early.match(1, 2);
    const Bytes match_first = entry_of(early, early.finish());

    const struct {
        const char* name;
        Bytes entry;
        std::uint32_t size;
        const char* key;
    } cases[] = {
        {"8 bytes", good.substr(0, 8), size, "lzma.header_size"},
        {"empty", Bytes(), 0, "lzma.header_size"},
        {"properties size 6", with(2, 6), size, "lzma.props_size"},
        {"properties size 0x0105", with(3, 1), size, "lzma.props_size"},
        {"properties byte 225", with(4, static_cast<char>(225)), size, "lzma.props"},
        {"header only", good.substr(0, 9), size, "lzma.eof"},
        {"data cut short", good.substr(0, good.size() - 40), size, "lzma.eof"},
        {"end marker before the size", good, size + 1, "lzma.eof"},
        {"size beyond what the data can hold", good, 0xFFFFFFFF, "lzma.eof"},
        {"data beyond the size", good, size - 1, "lzma.bad_stream"},
        {"match before the first byte", match_first, 10, "lzma.bad_stream"},
        {"first range byte not zero", with(9, 1), size, "lzma.bad_stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run(c.entry, c.size);
        ASSERT_NE(r.key, nullptr);
        EXPECT_STREQ(r.key, c.key);
        EXPECT_TRUE(r.entry == c.entry);  // left as it was
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <stdexcept>

#include "patch/lzma/lzma2_decoder.h"
#include "patch/tests/lzma_test_support.h"

namespace {

using lzma::FinishMode;
using lzma::Status;
using lzma_test::Bytes;
using lzma_test::Portions;

// Smallest property byte whose dictionary holds `size` bytes.
std::uint8_t prop_for(std::uint32_t size) {
    std::uint8_t p = 0;
    while (lzma::Lzma2Decoder::dic_size_from_prop(p) < size)
        ++p;
    return p;
}

lzma_test::Decoded decode(const Bytes& stream, std::uint8_t prop,
                          Portions step = {SIZE_MAX, UINT32_MAX}) {
    lzma::Lzma2Decoder dec(prop);
    return lzma_test::decode_in_portions(dec, stream, dec.dic_size(), step, SIZE_MAX);
}

TEST(Lzma2Decoder, DictionarySizeFromProperty) {
    const std::pair<std::uint8_t, std::uint32_t> cases[] = {
        {0, 4096},      {1, 6144},      {2, 8192},       {18, 2u << 20},
        {19, 3u << 20}, {39, 3u << 30}, {40, 0xFFFFFFFF}};
    for (auto [prop, size] : cases)
        EXPECT_EQ(lzma::Lzma2Decoder::dic_size_from_prop(prop), size) << int(prop);
    for (int prop : {41, 255}) {
        try {
            lzma::Lzma2Decoder dec(static_cast<std::uint8_t>(prop));
            ADD_FAILURE() << prop;
        } catch (const std::invalid_argument& e) { EXPECT_STREQ(e.what(), "prop"); }
    }
}

// The decoder writes into a ring exactly as long as the dictionary, as the
// patch items do, so matches wrap its end; uncompressed chunks come from the
// random parts of the data.
TEST(Lzma2Decoder, XzStreamsInAnyPortions) {
    const Bytes data = lzma_test::mixed_data(700000, 11);
    const struct {
        const char* options;
        std::uint32_t dict;
    } cases[] = {{"preset=0,dict=4KiB", 4096},
                 {"preset=6,dict=64KiB", 64 << 10},
                 {"preset=9e,dict=1MiB,lc=4", 1 << 20},
                 {"preset=6,dict=256KiB,lc=0,lp=4,pb=0", 256 << 10},
                 {"preset=3,dict=8KiB,lc=1,lp=1,pb=4", 8 << 10}};
    const Portions steps[] = {
        {SIZE_MAX, UINT32_MAX}, {1, UINT32_MAX}, {SIZE_MAX, 1}, {11, 7}, {65536, 3000}};
    for (const auto& c : cases) {
        const Bytes stream = lzma_test::xz_lzma2(data, c.options) + "trailing bytes";
        const std::uint8_t prop = prop_for(c.dict);
        for (const auto& step : steps) {
            SCOPED_TRACE(std::string(c.options) + " in " + std::to_string(step.in) + " out " +
                         std::to_string(step.out));
            const auto r = decode(stream, prop, step);
            EXPECT_EQ(r.status, Status::finished_with_mark);
            EXPECT_EQ(r.consumed, stream.size() - 14);  // stops after the end byte
            EXPECT_TRUE(r.out == data);
        }
    }
}

// Repeats of every short period (the output overlaps its source), and a
// block repeated at the largest distance a 4 KiB window allows, whose source
// lies just ahead of the output in the ring.
TEST(Lzma2Decoder, MatchesOfEveryPeriodAndAcrossTheRing) {
    std::mt19937 rng(7);
    auto random_bytes = [&](std::size_t n) {
        Bytes b(n, '\0');
        for (char& c : b)
            c = static_cast<char>(rng());
        return b;
    };
    Bytes data;
    for (std::size_t period = 1; period <= 24; ++period) {
        const Bytes unit = random_bytes(period);
        for (std::size_t n = 0; n < 40 * period + rng() % 300; ++n)
            data += unit[n % period];
        data += random_bytes(rng() % 40);
    }
    const Bytes block = random_bytes(4095);
    for (int i = 0; i < 5; ++i)
        data += block;
    const Bytes stream = lzma_test::xz_lzma2(data, "preset=6,dict=4KiB");
    for (const Portions step : {Portions{SIZE_MAX, UINT32_MAX}, Portions{11, 7}}) {
        const auto r = decode(stream, prop_for(4096), step);
        EXPECT_EQ(r.status, Status::finished_with_mark);
        EXPECT_TRUE(r.out == data);
    }
}

TEST(Lzma2Decoder, IncompressibleAndEmptyStreams) {
    std::mt19937 rng(1);
    Bytes random(300000, '\0');
    for (char& c : random)
        c = static_cast<char>(rng());
    auto r = decode(lzma_test::xz_lzma2(random, "preset=6,dict=4KiB"), 0);
    EXPECT_EQ(r.status, Status::finished_with_mark);
    EXPECT_TRUE(r.out == random);

    r = decode(Bytes(1, '\0'), 0);
    EXPECT_EQ(r.status, Status::finished_with_mark);
    EXPECT_EQ(r.out, "");

    // Uncompressed chunks made by hand: reset, then one without reset.
    r = decode(Bytes("\x01\x00\x02"
                     "abc"
                     "\x02\x00\x01"
                     "de"
                     "\x00",
                     12),
               0);
    EXPECT_EQ(r.status, Status::finished_with_mark);
    EXPECT_EQ(r.out, "abcde");
}

TEST(Lzma2Decoder, CutStreamNeedsMoreInput) {
    const Bytes data = lzma_test::mixed_data(100000, 5);
    const Bytes stream = lzma_test::xz_lzma2(data, "preset=6");
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{6},
                            std::size_t{7}, stream.size() / 2, stream.size() - 1}) {
        SCOPED_TRACE(cut);
        const auto r = decode(stream.substr(0, cut), prop_for(8 << 20));
        EXPECT_EQ(r.status, Status::needs_more_input);
        EXPECT_TRUE(data.compare(0, r.out.size(), r.out) == 0);
    }
}

// Header bytes of the first chunk changed: each change makes the stream
// invalid before any data is decoded.
TEST(Lzma2Decoder, ChunkHeaderErrors) {
    const Bytes stream = lzma_test::xz_lzma2(lzma_test::mixed_data(5000, 2), "preset=6,dict=64KiB");
    ASSERT_EQ(static_cast<std::uint8_t>(stream[0]) & 0xE0, 0xE0);  // LZMA, full reset
    const auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes s = stream;
        s[at] = static_cast<char>(value);
        return s;
    };
    const std::uint8_t size_bits = stream[0] & 0x1F;
    const struct {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"uncompressed without reset first", with(0, 0x02)},
        {"control 0x03", with(0, 0x03)},
        {"control 0x7F", with(0, 0x7F)},
        {"LZMA mode 0 first", with(0, 0x80 | size_bits)},
        {"LZMA mode 1 first", with(0, 0xA0 | size_bits)},
        {"LZMA mode 2 first", with(0, 0xC0 | size_bits)},
        {"properties 225", with(5, 225)},
        {"lc + lp above 4", with(5, 4 + 9 * 1)},
        // An uncompressed chunk with reset asks for new properties next.
        {"LZMA without properties after reset", Bytes("\x01\x00\x00"
                                                      "a"
                                                      "\xA0\x00\x00\x00\x05"
                                                      "\x00\x00\x00\x00\x00\x00",
                                                      15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lzma::Lzma2Decoder dec(16);
        EXPECT_THROW(lzma_test::decode_in_portions(dec, c.stream, dec.dic_size(),
                                                   {SIZE_MAX, UINT32_MAX}, SIZE_MAX),
                     lzma::BadStream);
        // The error sticks.
        std::size_t n = 0;
        Status st;
        EXPECT_THROW(dec.decode_to_dic(dec.dic_pos, nullptr, n, FinishMode::any, st),
                     lzma::BadStream);
    }
}

// Chunk sizes that disagree with the LZMA data inside them.
TEST(Lzma2Decoder, ChunkSizeMismatch) {
    const Bytes data = lzma_test::mixed_data(5000, 4);  // unpacked size - 1 = 0x1387
    const Bytes stream = lzma_test::xz_lzma2(data, "preset=6,dict=64KiB");
    ASSERT_EQ(static_cast<std::uint8_t>(stream[0]) & 0xE0, 0xE0);
    Bytes shorter = stream;
    shorter[2] = static_cast<char>(shorter[2] - 1);  // one byte fewer unpacked
    EXPECT_THROW(decode(shorter, 16), lzma::BadStream);
    // One byte more unpacked than the data holds: the decoder waits for input
    // the chunk does not have.
    Bytes longer = stream;
    longer[2] = static_cast<char>(longer[2] + 1);
    EXPECT_EQ(decode(longer, 16).status, Status::needs_more_input);
}

}  // namespace

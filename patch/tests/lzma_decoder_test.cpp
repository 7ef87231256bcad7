#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "patch/lzma/decoder.h"
#include "patch/tests/lzma_test_support.h"

namespace {

using lzma::FinishMode;
using lzma::Status;
using lzma_test::Bytes;
using lzma_test::Portions;

struct Lzma1 {
    explicit Lzma1(const lzma::Props& p)
        : probs(lzma::Decoder::probs_count(p.lc, p.lp)), dec(p, probs.data()) {
        dec.init_dic_and_state(true, true);
    }
    std::vector<std::uint32_t> probs;
    lzma::Decoder dec;
};

lzma::Props props_of(const lzma_test::Encoder& e, std::uint32_t dic_size = 1 << 20) {
    const std::uint8_t raw[5] = {e.props_byte(), static_cast<std::uint8_t>(dic_size),
                                 static_cast<std::uint8_t>(dic_size >> 8),
                                 static_cast<std::uint8_t>(dic_size >> 16),
                                 static_cast<std::uint8_t>(dic_size >> 24)};
    lzma::Props p;
    EXPECT_TRUE(lzma::Decoder::decode_props(raw, p));
    return p;
}

// Decodes into one buffer of `out_size` bytes (no wrap), whole input at once.
lzma_test::Decoded decode_flat(const lzma::Props& p, const Bytes& data, std::uint32_t out_size,
                               FinishMode mode) {
    Lzma1 l(p);
    return lzma_test::decode_in_portions(l.dec, data, out_size, {SIZE_MAX, UINT32_MAX}, out_size,
                                         mode);
}

TEST(LzmaProps, DecodesLcLpPbAndRaisesSmallDictionaries) {
    struct Case {
        std::uint8_t bytes[5];
        bool ok;
        std::uint32_t lc, lp, pb, dic;
    } cases[] = {
        {{0x5D, 0x00, 0x00, 0x80, 0x00}, true, 3, 0, 2, 8u << 20},
        {{0x00, 0x00, 0x00, 0x00, 0x00}, true, 0, 0, 0, 4096},
        {{0x00, 0xFF, 0x0F, 0x00, 0x00}, true, 0, 0, 0, 4096},
        {{0x00, 0x01, 0x10, 0x00, 0x00}, true, 0, 0, 0, 4097},
        {{224, 0xFF, 0xFF, 0xFF, 0xFF}, true, 8, 4, 4, 0xFFFFFFFF},
        {{225, 0x00, 0x00, 0x01, 0x00}, false, 0, 0, 0, 0},
        {{255, 0x00, 0x00, 0x01, 0x00}, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        lzma::Props p;
        ASSERT_EQ(lzma::Decoder::decode_props(c.bytes, p), c.ok) << int(c.bytes[0]);
        if (c.ok) {
            EXPECT_EQ(p.lc, c.lc);
            EXPECT_EQ(p.lp, c.lp);
            EXPECT_EQ(p.pb, c.pb);
            EXPECT_EQ(p.dic_size, c.dic);
        }
    }
}

// .lzma files from xz: 5 property bytes, 8 size bytes (unknown: all ones),
// then the data with an end marker.
TEST(LzmaDecoder, XzStreamsInAnyPortions) {
    const Bytes data = lzma_test::mixed_data(300000, 7);
    const char* options[] = {"preset=0", "preset=6", "preset=9e,lc=4", "preset=6,lc=0,lp=3,pb=0",
                             "preset=1,dict=4KiB,pb=4"};
    const Portions steps[] = {
        {SIZE_MAX, UINT32_MAX}, {1, UINT32_MAX}, {SIZE_MAX, 1}, {7, 13}, {19, 4097}};
    for (const char* opt : options) {
        const Bytes file = lzma_test::transform(
            std::string("xz --format=lzma --lzma1=") + opt + " -c < IN > OUT", data);
        ASSERT_GT(file.size(), 13u);
        lzma::Props p;
        ASSERT_TRUE(lzma::Decoder::decode_props(lzma_test::u8(file), p));
        const Bytes stream = file.substr(13);
        for (const auto& step : steps) {
            SCOPED_TRACE(std::string(opt) + " in " + std::to_string(step.in) + " out " +
                         std::to_string(step.out));
            // Flat output, the end marker tested at the exact size.
            Lzma1 flat(p);
            auto r = lzma_test::decode_in_portions(flat.dec, stream, data.size(), step, data.size(),
                                                   FinishMode::end);
            EXPECT_EQ(r.status, Status::finished_with_mark);
            EXPECT_EQ(r.consumed, stream.size());
            EXPECT_TRUE(r.out == data);
            // Through a ring as small as the window, matches wrapping its end.
            Lzma1 ring(p);
            r = lzma_test::decode_in_portions(ring.dec, stream, p.dic_size, step, SIZE_MAX);
            EXPECT_EQ(r.status, Status::finished_with_mark);
            EXPECT_TRUE(r.out == data);
        }
    }
}

// A crafted stream covering every symbol kind decodes to what was encoded,
// and without an end marker the code is 0 where the data ends.
TEST(LzmaDecoder, EverySymbolKindWithAndWithoutEndMarker) {
    lzma_test::Encoder e(3, 1, 2);
    for (char c : std::string("abcdefgh"))
        e.literal(static_cast<std::uint8_t>(c));
    e.match(8, 20);  // overlapping copy
    e.literal('x');  // matched literal
    e.rep0(5);
    e.match(3, 273);  // longest length
    e.literal('y');
    e.match(30, 2);
    const Bytes expected = e.history();
    lzma_test::Encoder with_marker = e;
    with_marker.end_marker();
    const Bytes no_marker = e.finish();
    const Bytes marked = with_marker.finish();
    const lzma::Props p = props_of(e);
    const auto size = static_cast<std::uint32_t>(expected.size());

    auto r = decode_flat(p, no_marker, size, FinishMode::end);
    EXPECT_EQ(r.status, Status::maybe_finished_without_mark);
    EXPECT_TRUE(r.out == expected);

    r = decode_flat(p, marked, size, FinishMode::end);
    EXPECT_EQ(r.status, Status::finished_with_mark);
    EXPECT_EQ(r.consumed, marked.size());
    EXPECT_TRUE(r.out == expected);

    // A larger output room: the end marker ends the stream early.
    r = decode_flat(p, marked, size + 100, FinishMode::end);
    EXPECT_EQ(r.status, Status::finished_with_mark);
    EXPECT_EQ(r.out.size(), expected.size());

    // Stopping inside the long match: mode any leaves it pending, mode end
    // refuses it.
    Lzma1 l(p);
    auto out = Bytes(size, '\0');
    l.dec.dic = reinterpret_cast<std::uint8_t*>(out.data());
    l.dec.dic_buf_size = size;
    std::size_t n = no_marker.size();
    Status st;
    l.dec.decode_to_dic(100, lzma_test::u8(no_marker), n, FinishMode::any, st);
    EXPECT_EQ(st, Status::not_finished);
    EXPECT_EQ(l.dec.dic_pos, 100u);
    std::size_t rest = no_marker.size() - n;
    l.dec.decode_to_dic(size, lzma_test::u8(no_marker) + n, rest, FinishMode::end, st);
    EXPECT_EQ(st, Status::maybe_finished_without_mark);
    EXPECT_TRUE(out == expected);

    Lzma1 strict(p);
    strict.dec.dic = reinterpret_cast<std::uint8_t*>(out.data());
    strict.dec.dic_buf_size = size;
    n = no_marker.size();
    EXPECT_THROW(strict.dec.decode_to_dic(100, lzma_test::u8(no_marker), n, FinishMode::end, st),
                 lzma::BadStream);
}

TEST(LzmaDecoder, StartNeedsFiveBytesWithALeadingZero) {
    lzma_test::Encoder e;
    e.literal('a');
    const Bytes s = e.finish();
    const lzma::Props p = props_of(e);
    Bytes out(1, '\0');
    Lzma1 l(p);
    l.dec.dic = reinterpret_cast<std::uint8_t*>(out.data());
    l.dec.dic_buf_size = 1;
    std::size_t n = 4;
    Status st;
    l.dec.decode_to_dic(1, lzma_test::u8(s), n, FinishMode::end, st);
    EXPECT_EQ(st, Status::needs_more_input);
    EXPECT_EQ(n, 4u);
    n = s.size() - 4;
    l.dec.decode_to_dic(1, lzma_test::u8(s) + 4, n, FinishMode::end, st);
    EXPECT_EQ(st, Status::maybe_finished_without_mark);
    EXPECT_EQ(out, "a");

    Bytes bad = s;
    bad[0] = 1;
    EXPECT_THROW(decode_flat(p, bad, 1, FinishMode::end), lzma::BadStream);
}

// Streams a real encoder never writes.
TEST(LzmaDecoder, DataErrors) {
    struct Case {
        const char* name;
        void (*build)(lzma_test::Encoder&);
        std::uint32_t dic_size;
        std::uint32_t out_size;
        bool bad;
    } cases[] = {
        {"match first", [](lzma_test::Encoder& e) { e.match(1, 2); }, 4096, 10, true},
        {"rep first", [](lzma_test::Encoder& e) { e.rep0(2); }, 4096, 10, true},
        {"distance beyond decoded",
         [](lzma_test::Encoder& e) {
             e.literal('a');
             e.match(2, 2);
         },
         4096, 10, true},
        {"distance at decoded",
         [](lzma_test::Encoder& e) {
             e.literal('a');
             e.match(1, 2);
         },
         4096, 3, false},
        {"distance at window",
         [](lzma_test::Encoder& e) {
             for (int i = 0; i < 5000; ++i)
                 e.literal(static_cast<std::uint8_t>(i * 7));
             e.match(4096, 4);
         },
         4096, 5004, false},
        {"distance beyond window",
         [](lzma_test::Encoder& e) {
             for (int i = 0; i < 5000; ++i)
                 e.literal(static_cast<std::uint8_t>(i * 7));
             e.match(4097, 4);
         },
         4096, 5004, true},
        {"more data after the size",
         [](lzma_test::Encoder& e) {
             e.literal('a');
             e.literal('b');
         },
         4096, 1, true},
        {"match at the size",
         [](lzma_test::Encoder& e) {
             e.literal('a');
             e.match(1, 2);
         },
         4096, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lzma_test::Encoder e;
        c.build(e);
        const Bytes s = e.finish();
        const lzma::Props p = props_of(e, c.dic_size);
        if (c.bad) {
            EXPECT_THROW(decode_flat(p, s, c.out_size, FinishMode::end), lzma::BadStream);
        } else {
            const auto r = decode_flat(p, s, c.out_size, FinishMode::end);
            EXPECT_EQ(r.status, Status::maybe_finished_without_mark);
            EXPECT_TRUE(r.out == e.history());
        }
    }
}

TEST(LzmaDecoder, EndMarkerNeedsZeroCode) {
    lzma_test::Encoder e;
    for (char c : std::string("hello"))
        e.literal(static_cast<std::uint8_t>(c));
    e.end_marker();
    Bytes s = e.finish();
    const lzma::Props p = props_of(e);
    EXPECT_EQ(decode_flat(p, s, 5, FinishMode::end).status, Status::finished_with_mark);
    s.back() = static_cast<char>(s.back() + 1);
    EXPECT_THROW(decode_flat(p, s, 5, FinishMode::end), lzma::BadStream);
}

// A stream cut anywhere asks for more input and resumes exactly.
TEST(LzmaDecoder, TruncatedInputNeedsMoreAndResumes) {
    const Bytes data = lzma_test::mixed_data(20000, 3);
    const Bytes file = lzma_test::transform("xz --format=lzma -c < IN > OUT", data);
    lzma::Props p;
    ASSERT_TRUE(lzma::Decoder::decode_props(lzma_test::u8(file), p));
    const Bytes stream = file.substr(13);
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{3}, std::size_t{5}, stream.size() / 2, stream.size() - 1}) {
        SCOPED_TRACE(cut);
        Lzma1 l(p);
        Bytes out(data.size(), '\0');
        l.dec.dic = reinterpret_cast<std::uint8_t*>(out.data());
        l.dec.dic_buf_size = static_cast<std::uint32_t>(out.size());
        std::size_t n = cut;
        Status st;
        l.dec.decode_to_dic(l.dec.dic_buf_size, lzma_test::u8(stream), n, FinishMode::end, st);
        EXPECT_EQ(st, Status::needs_more_input);
        EXPECT_EQ(n, cut);
        std::size_t rest = stream.size() - cut;
        l.dec.decode_to_dic(l.dec.dic_buf_size, lzma_test::u8(stream) + cut, rest, FinishMode::end,
                            st);
        EXPECT_EQ(st, Status::finished_with_mark);
        EXPECT_TRUE(out == data);
    }
}

}  // namespace

#include "patch/zip_codecs.h"

#include "patch/tests/zip_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace zip_test;

namespace {

std::string raw_deflate(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Decoded {
    std::string text;
    std::string bytes;
};

Decoded decode(std::uint16_t method, std::string packed, std::uint32_t size) {
    auto ec = fresh_code();
    const char* key = patch::decode_zip_entry(method, packed, size, ec);
    return {failure_text(key, ec), key ? std::string() : packed};
}

}  // namespace

TEST(ZipCodecs, DeflateChecksTheUncompressedSize) {
    const std::string data = sample_bytes(300000, 11);
    const std::string packed = raw_deflate(data);
    std::string damaged = packed;
    damaged[0] |= 0x06;  // block type 3, which does not exist
    const auto size = static_cast<std::uint32_t>(data.size());

    struct Case {
        const char* what;
        std::string packed;
        std::uint32_t size;
        const char* expected;
    };
    const Case cases[] = {
        {"exact", packed, size, "ok"},
        {"declared smaller than the stream", packed, size - 1, "deflate.error:system:0"},
        {"declared larger than the stream", packed, size + 1, "deflate.size:system:0"},
        // Far beyond what the input can produce: refused without a 4 GiB buffer.
        {"declared far larger", packed, 0xFFFFFFFFu, "deflate.size:system:0"},
        {"cut short", packed.substr(0, packed.size() / 2), size, "deflate.error:system:0"},
        {"no data", "", 0, "deflate.error:system:0"},
        {"damaged", damaged, size, "deflate.error:system:0"},
        {"empty file", raw_deflate(""), 0, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = decode(8, c.packed, c.size);
        EXPECT_EQ(result.text, c.expected);
        if (result.text == "ok") { EXPECT_TRUE(result.bytes == data.substr(0, c.size)); }
    }
}

TEST(ZipCodecs, DeflateOutputLargerThanTheFirstBuffer) {
    // Runs pack about 1000:1, so the output buffer grows several times; 32 MiB
    // is one of its sizes.
    std::string data(32u << 20, 'k');
    for (std::size_t i = 0; i < data.size(); i += 4096)
        data[i] = static_cast<char>(i >> 12);
    const std::string packed = raw_deflate(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    const struct {
        const char* what;
        std::uint32_t size;
        const char* expected;
    } cases[] = {
        {"exact", size, "ok"},
        {"declared smaller", size - 1, "deflate.error:system:0"},
        {"declared larger", size + 1, "deflate.size:system:0"},
        {"declared far larger", 0xFFFFFFFFu, "deflate.size:system:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = decode(8, packed, c.size);
        EXPECT_EQ(result.text, c.expected);
        if (result.text == "ok") { EXPECT_TRUE(result.bytes == data); }
    }
}

TEST(ZipCodecs, Bzip2DeliversExactlyTheUncompressedSize) {
    const std::string data = sample_bytes(200000, 12);
    const std::string packed = bz2_compress(data);
    std::string damaged = packed;
    for (std::size_t i = 100; i < 140; ++i)
        damaged[i] ^= 0x5a;
    const auto size = static_cast<std::uint32_t>(data.size());

    struct Case {
        const char* what;
        std::string packed;
        std::uint32_t size;
        std::string expected;  // a prefix of the text is enough for negative codes
    };
    const Case cases[] = {
        {"exact", packed, size, "ok"},
        {"smaller: the rest is ignored", packed, 1000, "ok"},
        {"size 0", "not even bzip2", 0, "ok"},
        {"stream ends first", packed, size + 1, "bz2.unpack:bz2:4"},
        {"stream ends far before a huge size", packed, 0xFFFFFFF0u, "bz2.unpack:bz2:4"},
        {"input runs out", packed.substr(0, packed.size() / 2), size, "bz2.unpack:bz2:0"},
        {"damaged", damaged, size, "bz2.unpack:bz2:-"},
        {"not bzip2", "hello, world", 5, "bz2.unpack:bz2:-5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = decode(12, c.packed, c.size);
        EXPECT_EQ(result.text.substr(0, c.expected.size()), c.expected) << result.text;
        if (result.text == "ok") { EXPECT_TRUE(result.bytes == data.substr(0, c.size)); }
    }
}

TEST(ZipCodecs, Bzip2OutputLargerThanTheFirstBuffer) {
    // Highly compressible, so the output outgrows the buffer sized from the input.
    std::string data(100u << 20, 'k');
    for (std::size_t i = 0; i < data.size(); i += 4096)
        data[i] = static_cast<char>(i >> 12);
    auto result = decode(12, bz2_compress(data), static_cast<std::uint32_t>(data.size()));
    ASSERT_EQ(result.text, "ok");
    EXPECT_TRUE(result.bytes == data);
}

TEST(ZipCodecs, StoredAndUnknownMethods) {
    EXPECT_EQ(decode(0, "as stored", 123).bytes, "as stored");
    for (std::uint16_t method : {1, 9, 13, 99})
        EXPECT_EQ(decode(method, "x", 1).text, "zip.method:system:0");
}

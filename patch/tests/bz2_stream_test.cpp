#include "patch/bz2_stream.h"

#include "patch/bz2_error.h"
#include "patch/crc32.h"
#include "patch/tests/zip_fixture.h"

#include <gtest/gtest.h>

using namespace zip_test;

TEST(Bz2Category, NameAndMessage) {
    boost::system::error_code ec = bz2::make_error_code(-4);
    EXPECT_STREQ(ec.category().name(), "bz2");
    EXPECT_EQ(ec.message(), "-4");
    EXPECT_EQ(bz2::make_error_code(4).message(), "4");
    EXPECT_EQ(&bz2::bzip2_category(), &bz2::make_error_code(0).category());
}

TEST(Bz2InputStream, ReadsInPiecesAndReportsTheEnd) {
    const std::string data = sample_bytes(50000, 21);
    const std::string packed = bz2_compress(data);
    bz2::InputStream in;
    auto ec = fresh_code();
    ASSERT_TRUE(in.open(packed.data(), packed.size(), ec));
    EXPECT_EQ(ec, bz2::make_error_code(0));

    std::string out(data.size(), '\0');
    ASSERT_TRUE(in.read(out.data(), 1000, ec));
    EXPECT_EQ(ec, bz2::make_error_code(0));  // BZ_OK: stays in "bz2"

    ec = bz2::make_error_code(0);
    EXPECT_TRUE(in.read(out.data(), 0, ec));  // no call, code unchanged
    EXPECT_EQ(ec, bz2::make_error_code(0));

    // The rest ends exactly at the end marker: success, code 0 in "system".
    ASSERT_TRUE(in.read(out.data() + 1000, data.size() - 1000, ec));
    EXPECT_EQ(ec, fresh_code());
    EXPECT_EQ(out, data);

    char more;
    EXPECT_FALSE(in.read(&more, 1, ec));
    EXPECT_EQ(ec, bz2::make_error_code(4));
}

TEST(Bz2InputStream, FailureCodes) {
    const std::string data = sample_bytes(50000, 22);
    const std::string packed = bz2_compress(data);
    std::string damaged = packed;
    for (std::size_t i = 60; i < 90; ++i)
        damaged[i] ^= 0x33;

    struct Case {
        const char* what;
        std::string packed;
        std::size_t n;
        bool negative;  // a libbz2 data error, whatever its value
        int code;
    };
    const Case cases[] = {
        {"stream ends before n", packed, data.size() + 1, false, 4},
        {"input runs out", packed.substr(0, packed.size() - 100), data.size(), false, 0},
        {"damaged", damaged, data.size(), true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bz2::InputStream in;
        auto ec = fresh_code();
        ASSERT_TRUE(in.open(c.packed.data(), c.packed.size(), ec));
        std::string out(c.n, '\0');
        EXPECT_FALSE(in.read(out.data(), c.n, ec));
        EXPECT_STREQ(ec.category().name(), "bz2");
        if (c.negative)
            EXPECT_LT(ec.value(), 0);
        else
            EXPECT_EQ(ec.value(), c.code);
    }
}

TEST(Crc32, MatchesTheZlibChecksum) {
    EXPECT_EQ(patch::crc32(nullptr, 10), 0u);
    EXPECT_EQ(patch::crc32(std::string()), 0u);
    EXPECT_EQ(patch::crc32(std::string("123456789")), 0xCBF43926u);
    std::vector<unsigned char> v = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(patch::crc32(v), 0xCBF43926u);
    EXPECT_EQ(patch::crc32(std::string("The quick brown fox jumps over the lazy dog")),
              0x414FA339u);
}

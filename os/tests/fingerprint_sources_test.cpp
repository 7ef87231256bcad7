#include "os/fingerprint_sources.h"

#include <sys/statvfs.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

TEST(FingerprintSources, CpuinfoField) {
    const std::string text =
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 167\nmodel name\t: Some CPU @ "
        "2.0GHz \n"
        "processor\t: 1\nmodel name\t: Second\n";
    EXPECT_EQ(os::cpuinfo_field(text, "model name"), "Some CPU @ 2.0GHz");
    EXPECT_EQ(os::cpuinfo_field(text, "model"), "167");
    EXPECT_EQ(os::cpuinfo_field(text, "stepping"), std::nullopt);
}

TEST(FingerprintSources, MatchTheirSources) {
    struct statvfs st;
    ASSERT_EQ(::statvfs("/", &st), 0);
    EXPECT_EQ(os::root_volume_size(), static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize);
    EXPECT_TRUE(os::root_volume_serial().has_value());

    std::ifstream in("/etc/machine-id");
    std::string id;
    if (in >> id) { EXPECT_EQ(os::machine_id(), id); }

    if (auto ident = os::processor_identifier()) {
        EXPECT_TRUE(std::regex_match(
            *ident, std::regex(R"((Intel64|AMD64|x86) Family \d+ Model \d+ Stepping \d+)")))
            << *ident;
    }

    // Birth time as a Windows file time: after 1601, and stable.
    EXPECT_EQ(os::system_folder_birth(), os::system_folder_birth());
}

TEST(FingerprintSources, BirthTimeAsFileTime) {
    EXPECT_EQ(os::birth_file_time(1, 250), 116444736010000002ULL);
    EXPECT_EQ(os::birth_file_time(-11644473600LL, 100), 1u);
    EXPECT_EQ(os::birth_file_time(-11644473601LL, 0), std::nullopt);
    // Zero is what file systems that keep no birth time report: no value, not 1 January 1970.
    EXPECT_EQ(os::birth_file_time(0, 0), std::nullopt);
}

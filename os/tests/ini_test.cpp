#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "os/ini.h"
#include "os/paths.h"
#include "testing/temp_dir.h"

namespace {

class IniFile : public ::testing::Test {
protected:
    void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::wstring root() { return os::read_profile_string(path, L"misc", L"root", L".."); }

    TempDir dir{"ini"};
    std::string path = dir / "kelvor.ini";
};

TEST_F(IniFile, MissingFileSectionOrKeyGivesDefault) {
    EXPECT_EQ(root(), L"..");
    write("[url]\nroot=elsewhere\n");
    EXPECT_EQ(root(), L"..");
    write("[misc]\nother=1\n");
    EXPECT_EQ(root(), L"..");
    EXPECT_EQ(os::read_profile_string(path, L"misc", L"none", L"dflt  "), L"dflt");
}

TEST_F(IniFile, ReadsValuesTheProfileWay) {
    struct Case {
        const char* file;
        const wchar_t* expected;
    } cases[] = {
        {"[misc]\nroot=game\n", L"game"},
        {"\xEF\xBB\xBF[MISC]\r\n  Root =  game dir  \r\n", L"game dir"},
        {"[misc]\nroot=\n", L""},
        {"[misc]\nroot=\"quoted \"\n", L"quoted "},
        {"[misc]\nroot='a'b\n", L"'a'b"},
        {"[other]\nroot=x\n[misc]\n; comment\nroot=first\nroot=second\n", L"first"},
        {"[misc]\nkey=1\n[misc]\nroot=late\n", L".."},
        {"[misc]\nroot=a=b\n", L"a=b"},
        {"[misc]\nroot=j\xC3\xA9u\n", L"j\u00E9u"},
    };
    for (const auto& c : cases) {
        write(c.file);
        EXPECT_EQ(root(), c.expected) << c.file;
    }
}

TEST(Paths, ExecutableDirIsTheFolderOfProcSelfExe) {
    std::string exe = executable_path();
    ASSERT_FALSE(exe.empty());
    std::string name = exe.substr(exe.rfind('/') + 1);
    EXPECT_NE(name.find("ini_test"), std::string::npos) << exe;
    EXPECT_EQ(executable_dir() + "/" + name, exe);
}

}  // namespace

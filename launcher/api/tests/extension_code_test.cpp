#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "launcher/api/components.h"
#include "pageapi/js_gen.h"
#include "pageapi/table.h"

namespace {

// Table texts are checked when the table is compiled.
static_assert(table_text_ok("torrent.add_url") && table_text_ok("url, resumeDataName") &&
              table_text_ok("Returns promise of a string which is unique to OS") &&
              table_text_ok(""));
static_assert(!table_text_ok("it's") && !table_text_ok("a\\b") && !table_text_ok("two\nlines") &&
              !table_text_ok("cr\r"));

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The whole script, byte for byte, against extension_code.js beside this file, which holds
// %REVISION% for the build's revision and ends with a line feed. On a difference the script is
// written in that form to extension_code.actual.js in the working folder.
TEST(ExtensionCode, HeaderRevisionAndClosing) {
    const std::string code = make_extension_code();
    const std::string revision = build_revision();
    EXPECT_TRUE(std::regex_match(revision, std::regex("[0-9a-f]{8}"))) << revision;
    EXPECT_EQ(code.substr(code.size() - 6), "\n})();");  // no line feed after it

    std::string script = code + "\n";
    const std::string line = "\n    launcher.revision = '" + revision + "';\n";
    const std::size_t at = script.find(line);
    ASSERT_NE(at, std::string::npos);
    script.replace(at, line.size(), "\n    launcher.revision = '%REVISION%';\n");
    const std::string golden = read_text(KELVOR_API_TESTS_DIR "/extension_code.js");
    if (script == golden) return;
    std::ofstream("extension_code.actual.js", std::ios::binary) << script;
    std::istringstream got_lines(script), want_lines(golden);
    std::string got, want;
    int number = 1;
    while (std::getline(got_lines, got) && std::getline(want_lines, want) && got == want)
        ++number;
    ADD_FAILURE() << "line " << number << " differs from extension_code.js\n  got:  " << got
                  << "\n  want: " << want << "\nthe whole script is in extension_code.actual.js";
}

TEST(ExtensionCode, TestComponentWrappersComeLast) {
    std::string code = make_extension_code();
    const std::string expected =
        "\nlauncher.test.echo_sync=function(str) {\n"
        "\t// \n"
        "\treturn new Promise(function(fulfill, reject){\n"
        "\t\tvar call_id = launcher._begin_call(fulfill, reject);\n"
        "\t\tapi_call('test.echo_sync', call_id, str);\n"
        "\t}); \n"
        "};\n"
        "launcher.test.echo_sync.help='';\n"
        "launcher.test.echo_sync.proto='launcher.test.echo_sync(str)';\n";
    EXPECT_NE(code.find(expected), std::string::npos);
    const std::string last =
        "\nlauncher.test.bug1=function() {\n"
        "\t// \n"
        "\tvar call_id = -1;\n"
        "\tapi_call('test.bug1', call_id);\n"
        "\treturn Promise.resolve();\n"
        "};\n"
        "launcher.test.bug1.help='';\n"
        "launcher.test.bug1.proto='launcher.test.bug1()';\n"
        "})();";
    ASSERT_GE(code.size(), last.size());
    EXPECT_EQ(code.substr(code.size() - last.size()), last);
}

TEST(ExtensionCode, ComponentPartsInCreationOrder) {
    std::string code = make_extension_code();
    // The browser API's own wrappers first, then each present component's part, test last.
    const char* parts[] = {"\n    // --- torrents ---\n", "\n    // --- window ---\n",
                           "\n    // --- patcher ---\n", "\n    // --- files ---\n",
                           "\nlauncher.test.alert_noresult=function(str) {\n"};
    std::size_t last = code.find("    launcher.revision = '");
    for (const char* part : parts) {
        std::size_t at = code.find(part);
        if (at == std::string::npos) continue;
        EXPECT_GT(at, last) << part;
        last = at;
    }
    std::size_t first_top_level = code.find("\nlauncher.file.download_to=function(");
    if (first_top_level != std::string::npos) {
        EXPECT_EQ(first_top_level, code.find("\n", code.find("    launcher.revision = '")) + 2);
    }
}

struct Sample {
    void member(const std::wstring&, const std::wstring&) {}
};

TEST(JsGenVisitor, WrapperWithParamsAndHelp) {
    std::ostringstream out;
    JsGenVisitor visitor{out};
    EXPECT_FALSE(visitor.def_async("torrent.add_url", "url, resumeDataName", &Sample::member,
                                   "Add torrent at given URL"));
    EXPECT_EQ(out.str(),
              "\nlauncher.torrent.add_url=function(url, resumeDataName) {\n"
              "\t// Add torrent at given URL\n"
              "\treturn new Promise(function(fulfill, reject){\n"
              "\t\tvar call_id = launcher._begin_call(fulfill, reject);\n"
              "\t\tapi_call('torrent.add_url', call_id, url, resumeDataName);\n"
              "\t}); \n"
              "};\n"
              "launcher.torrent.add_url.help='Add torrent at given URL';\n"
              "launcher.torrent.add_url.proto='launcher.torrent.add_url(url, resumeDataName)';\n");
}

}  // namespace

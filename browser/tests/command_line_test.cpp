#include <gtest/gtest.h>

#include <vector>

#include "browser/cef_command_line.h"

namespace {

CefRefPtr<CefCommandLine> parse(std::vector<const char*> args) {
    args.insert(args.begin(), "/opt/kelvor/kelvor-launcher");
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
    command_line->InitFromArgv(static_cast<int>(args.size()), args.data());
    return command_line;
}

TEST(CommandLine, SwitchesValuesAndArguments) {
    auto command_line = parse({"--url=http://host/launch/?a=b=c", "-fast", "--quick-run", "plain",
                               "--empty=", "--", "--after"});
    EXPECT_EQ(command_line->GetProgram().ToString(), "/opt/kelvor/kelvor-launcher");
    EXPECT_EQ(command_line->GetSwitchValue("url").ToString(), "http://host/launch/?a=b=c");
    EXPECT_TRUE(command_line->HasSwitch("fast"));
    EXPECT_TRUE(command_line->HasSwitch("quick-run"));
    EXPECT_TRUE(command_line->HasSwitch("empty"));
    EXPECT_EQ(command_line->GetSwitchValue("empty").ToString(), "");
    EXPECT_FALSE(command_line->HasSwitch("Quick-Run"));
    EXPECT_FALSE(command_line->HasSwitch("after"));
    EXPECT_EQ(command_line->GetSwitchValue("missing").ToString(), "");

    std::vector<CefString> arguments;
    command_line->GetArguments(arguments);
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[0].ToString(), "plain");
    EXPECT_EQ(arguments[1].ToString(), "--after");
}

TEST(CommandLine, ArgvKeepsArgumentsAsWrittenWithAppendedSwitchesBeforeTheTerminator) {
    auto command_line = parse({"--single-process", "--", "tail"});
    command_line->AppendSwitch("disable-gpu");
    command_line->AppendSwitchWithValue("lang", "ru");
    std::vector<std::string> argv;
    command_line->GetArgv(argv);
    EXPECT_EQ(argv, (std::vector<std::string>{"/opt/kelvor/kelvor-launcher", "--single-process",
                                              "--disable-gpu", "--lang=ru", "--", "tail"}));
    EXPECT_TRUE(command_line->HasSwitch("disable-gpu"));
    EXPECT_EQ(command_line->GetSwitchValue("lang").ToString(), "ru");
}

TEST(CommandLine, FirstOccurrenceOfASwitchWins) {
    auto command_line = parse({"--url=first", "--url=second"});
    EXPECT_EQ(command_line->GetSwitchValue("url").ToString(), "first");
}

}  // namespace

#include "quellbrook/portable.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace quellbrook::portable {
namespace {

struct ParseCase {
  const char* name;
  std::vector<std::string> arguments;
  bool version;
  std::optional<std::string> self_test;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsOptions) {
  const ParseCase& c = GetParam();
  CommandLine parsed = parse_command_line(c.arguments);
  EXPECT_EQ(parsed.version, c.version);
  EXPECT_EQ(parsed.self_test, c.self_test);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, ParseTest,
    ::testing::Values(ParseCase{"Nothing", {}, false, std::nullopt},
                      ParseCase{"Version", {"--version"}, true, std::nullopt},
                      ParseCase{"VersionPrefix", {"--vers"}, true, std::nullopt},
                      ParseCase{"SelfTestSeparate", {"--self-test", "out"}, false, "out"},
                      ParseCase{"SelfTestEquals", {"--self-test=out"}, false, "out"},
                      ParseCase{"SelfTestPrefix", {"--self=out"}, false, "out"},
                      ParseCase{"EmptySelfTestIsAbsent", {"--self-test", ""}, false, std::nullopt},
                      ParseCase{"VersionWithSelfTest", {"--self-test", "x", "--version"}, true, "x"}),
    [](const auto& info) { return info.param.name; });

TEST(ParseTest, RejectsInvalidCommandLines) {
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"--bogus"}, {"positional"}, {"--self-test"}, {"--version=1"},
        {"--self-test", "--version"}, {"-"}, {"--"}}) {
    EXPECT_THROW(parse_command_line(arguments), UsageError) << arguments[0];
  }
}

TEST(LauncherTest, ExitStatuses) {
  int opened = 0;
  WindowEntry window = [&] { ++opened; };
  EXPECT_EQ(main({"--version"}, window), 0);
  EXPECT_EQ(main({"--version", "--self-test", "out"}, window), 0);
  EXPECT_EQ(main({"--bogus"}, window), 2);
  EXPECT_EQ(main({"--self-test"}, window), 2);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(main({"--self-test="}, window), 0);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(main({}, [] { throw std::runtime_error("no display"); }), 70);
}

TEST(LauncherTest, ExecutableAnswersVersionAndHelp) {
  std::string executable = QUELLBROOK_EXECUTABLE;
  EXPECT_EQ(std::system((executable + " --version > /dev/null").c_str()), 0);
  EXPECT_EQ(std::system((executable + " --help > /dev/null").c_str()), 0);
  EXPECT_NE(std::system((executable + " --nope 2> /dev/null").c_str()), 0);
}

}  // namespace
}  // namespace quellbrook::portable

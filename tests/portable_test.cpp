#include "quellbrook/portable.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "quellbrook/errors.h"
#include "quellbrook/json.h"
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
                      ParseCase{
                          "VersionWithSelfTest", {"--self-test", "x", "--version"}, true, "x"}),
    [](const auto& info) { return info.param.name; });

TEST(ParseTest, RejectsInvalidCommandLines) {
  for (std::vector<std::string> arguments : {std::vector<std::string>{"--bogus"},
                                             {"positional"},
                                             {"--self-test"},
                                             {"--version=1"},
                                             {"--self-test", "--version"},
                                             {"-"},
                                             {"--"}}) {
    EXPECT_THROW(parse_command_line(arguments), UsageError) << arguments[0];
  }
}

TEST(LauncherTest, ExitStatuses) {
  testing::TempDir dir;
  testing::ScopedEnv data{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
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

// The "context" members of every crash report in a data folder, as canonical JSON.
std::vector<std::string> crash_contexts(const std::filesystem::path& data_dir) {
  std::vector<std::string> out;
  std::filesystem::path folder = data_dir / "diagnostics";
  if (!std::filesystem::exists(folder)) return out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    JsonValue report = parse_json(testing::read_file(entry.path()), false);
    out.push_back(to_canonical_json(*report.find("context")));
  }
  return out;
}

const char* const STARTUP_CONTEXT = "{\"phase\":\"portable_startup\"}";

TEST(LauncherTest, FailingWindowWritesStartupCrashReport) {
  testing::TempDir dir;
  testing::ScopedEnv data{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  EXPECT_EQ(main({}, [] { throw ConfigurationError("Invalid product configuration: x"); }), 70);
  EXPECT_EQ(crash_contexts(dir / "data"), std::vector<std::string>{STARTUP_CONTEXT});

  // A report that cannot be written changes nothing about the status.
  std::filesystem::path blocker = dir.write("blocker", "x");
  testing::ScopedEnv broken{"QUELLBROOK_DATA_DIR", (blocker / "data").string()};
  EXPECT_EQ(main({}, [] { throw std::runtime_error("no display"); }), 70);
}

// Runs the built program with extra environment settings and returns its exit status.
int run_program(const std::string& environment, const std::string& arguments) {
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + environment +
                        " '" + QUELLBROOK_EXECUTABLE + "' " + arguments + " > /dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LauncherTest, ExecutableEndsWith70WhenWindowCannotOpen) {
  testing::TempDir dir;
  std::string data = "QUELLBROOK_DATA_DIR='" + (dir / "data").string() + "'";
  // No desktop display at all.
  EXPECT_EQ(run_program(data, ""), 70);
  EXPECT_EQ(crash_contexts(dir / "data"), std::vector<std::string>{STARTUP_CONTEXT});

  // A display, but an invalid product configuration.
  std::filesystem::remove_all(dir / "data");
  std::filesystem::path config = dir.write("product_config.json", "{\"product\": \"Other\"}");
  EXPECT_EQ(run_program(data + " QT_QPA_PLATFORM=offscreen QUELLBROOK_PRODUCT_CONFIG='" +
                            config.string() + "'",
                        ""),
            70);
  EXPECT_EQ(crash_contexts(dir / "data"), std::vector<std::string>{STARTUP_CONTEXT});

  // --version and an unknown option never reach the window.
  EXPECT_EQ(run_program(data, "--version --self-test x"), 0);
  EXPECT_EQ(run_program(data, "--bogus"), 2);
}

}  // namespace
}  // namespace quellbrook::portable

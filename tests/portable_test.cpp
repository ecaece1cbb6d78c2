#include "quellbrook/portable.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace quellbrook::portable {
namespace {

struct ParseCase {
  const char* name;
  std::vector<std::string> arguments;
  bool version;
  std::optional<std::string> self_test;
  std::optional<std::string> batch;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsOptions) {
  const ParseCase& c = GetParam();
  CommandLine parsed = parse_command_line(c.arguments);
  EXPECT_EQ(parsed.version, c.version);
  EXPECT_EQ(parsed.self_test, c.self_test);
  EXPECT_EQ(parsed.batch, c.batch);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, ParseTest,
    ::testing::Values(
        ParseCase{"Nothing", {}, false, std::nullopt},
        ParseCase{"Version", {"--version"}, true, std::nullopt},
        ParseCase{"VersionPrefix", {"--vers"}, true, std::nullopt},
        ParseCase{"SelfTestSeparate", {"--self-test", "out"}, false, "out"},
        ParseCase{"SelfTestEquals", {"--self-test=out"}, false, "out"},
        ParseCase{"SelfTestPrefix", {"--self=out"}, false, "out"},
        ParseCase{"EmptySelfTestIsAbsent", {"--self-test", ""}, false, std::nullopt},
        ParseCase{"VersionWithSelfTest", {"--self-test", "x", "--version"}, true, "x"},
        ParseCase{"BatchSeparate", {"--batch", "m.json"}, false, std::nullopt, "m.json"},
        ParseCase{"BatchEquals", {"--batch=m.json"}, false, std::nullopt, "m.json"},
        ParseCase{"BatchPrefix", {"--b", "m.json"}, false, std::nullopt, "m.json"},
        ParseCase{"EmptyBatchIsAbsent", {"--batch="}, false, std::nullopt, std::nullopt},
        ParseCase{"VersionWithBatch", {"--batch", "m", "--version"}, true, std::nullopt, "m"}),
    [](const auto& info) { return info.param.name; });

TEST(ParseTest, RejectsInvalidCommandLines) {
  for (std::vector<std::string> arguments : {std::vector<std::string>{"--bogus"},
                                             {"positional"},
                                             {"--self-test"},
                                             {"--version=1"},
                                             {"--self-test", "--version"},
                                             {"-"},
                                             {"--"},
                                             {"--batch"},
                                             {"--batch", "m.json", "--self-test", "out"},
                                             {"--self-test=out", "--batch=m.json"}}) {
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

// --- the headless batch through the built program ---------------------------------

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built program with `arguments` (each single-quoted) in `folder`.
ProgramRun run_program(const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments) {
  std::string command =
      "cd '" + folder.string() + "' && '" + std::string(QUELLBROOK_EXECUTABLE) + "'";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  command += " > stdout.txt 2> stderr.txt";
  int raw = std::system(command.c_str());
  ProgramRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = testing::read_file(folder / "stdout.txt");
  run.err = testing::read_file(folder / "stderr.txt");
  return run;
}

class BatchCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("rules.json", R"({"keys": [{"name": "ID", "left": "id", "right": "id"}],
        "fields": [{"name": "QTY", "left": "qty", "right": "qty", "type": "integer"}]})");
    dir.write("left.csv", "id,qty\n1,5\n2,6\n");
    dir.write("same.csv", "id,qty\n2,6\n1,5\n");
    dir.write("other.csv", "id,qty\n1,5\n2,7\n");
    root = std::filesystem::canonical(dir.path());
  }

  testing::TempDir dir;
  std::filesystem::path root;
};

TEST_F(BatchCommandTest, PassingBatchPrintsSummaryPathAndStatus) {
  dir.write("pass.json", R"({"config": "rules.json", "jobs": [
      {"name": "only", "left": "left.csv", "right": "same.csv"}]})");
  ProgramRun run = run_program(dir.path(), {"--batch=pass.json"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "[1/1] only: PASS\n");
  EXPECT_EQ(run.out, (root / "pass_output" / "batch_summary.html").string() +
                         "\nBatch PASS \u2014 PASS=1, FAIL=0, ERROR=0\n");
  EXPECT_TRUE(std::filesystem::exists(root / "pass_output" / "001_only" / "report.html"));
}

TEST_F(BatchCommandTest, FailAndErrorJobsEndWithStatusOne) {
  dir.write("mixed.json", R"({"config": "rules.json", "output_root": "out", "jobs": [
      {"left": "left.csv", "right": "other.csv"},
      {"name": "broken", "left": "nope.csv", "right": "same.csv"}]})");
  ProgramRun run = run_program(dir.path(), {"--bat", "mixed.json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "[1/2] job_001: FAIL\n[2/2] broken: ERROR \u2014 DataFileError: File not found: " +
                (root / "nope.csv").string() + "\n");
  EXPECT_EQ(run.out, (root / "out" / "batch_summary.html").string() +
                         "\nBatch FAIL \u2014 PASS=0, FAIL=1, ERROR=1\n");
}

TEST_F(BatchCommandTest, BatchThatCannotRunEndsWithStatusThree) {
  struct Case {
    const char* name;
    const char* manifest;
    const char* error_start;
    bool writes;  // whether anything may be written before the failure
  } cases[] = {
      {"NoJobs", R"({"config": "rules.json", "jobs": []})",
       "InvalidValueError: Batch manifest requires at least one job\n", false},
      {"ByteOrderMark", "\xEF\xBB\xBF{}", "InvalidValueError: ", false},
      {"MissingRuleFile",
       R"({"config": "absent.json", "jobs": [{"left": "left.csv", "right": "same.csv"}]})",
       "NotFoundError: ", false},
      {"OutputRootIsAFile", R"({"config": "rules.json", "output_root": "left.csv/out",
                                "jobs": [{"left": "left.csv", "right": "same.csv"}]})",
       "AlreadyExistsError: ", true},
  };
  for (const Case& c : cases) {
    std::filesystem::path manifest = dir.write(std::string(c.name) + ".json", c.manifest);
    ProgramRun run = run_program(dir.path(), {"--batch", manifest.string()});
    EXPECT_EQ(run.status, 3) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err.rfind(c.error_start, 0), 0u) << c.name << ": " << run.err;
    if (!c.writes) {
      EXPECT_FALSE(std::filesystem::exists(dir / (std::string(c.name) + "_output"))) << c.name;
    }
  }
  EXPECT_EQ(run_program(dir.path(), {"--batch", "absent.json"}).status, 3);
}

TEST_F(BatchCommandTest, VersionWinsAndSelfTestConflicts) {
  dir.write("pass.json",
            R"({"config": "rules.json", "jobs": [{"left": "left.csv", "right": "same.csv"}]})");
  ProgramRun version = run_program(dir.path(), {"--batch", "pass.json", "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "pass_output"));

  ProgramRun both = run_program(dir.path(), {"--batch", "pass.json", "--self-test", "out"});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("not allowed with argument --self-test"), std::string::npos) << both.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "pass_output"));

  ProgramRun help = run_program(dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--batch MANIFEST"), std::string::npos);
}

}  // namespace
}  // namespace quellbrook::portable

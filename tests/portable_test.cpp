#include "quellbrook/launcher/portable.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/cli/cli.h"
#include "support/test_support.h"

namespace quellbrook::portable {
namespace {

// The trailing optionals may be left out of a table row; they then start empty, meaning the option
// was not given.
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

// Any unambiguous prefix stands for the full option, so --self=out reads as --self-test=out. An
// empty value is treated as if the option were absent: --batch= leaves batch without a value.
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
  // The first list spells out its type so that the element type of the whole braced list can be
  // deduced from it. No list may be empty, since the failure message prints arguments[0].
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
    EXPECT_THROW(parse_command_line(arguments), cli::UsageError) << arguments[0];
  }
}

// error is the bare message, without the usage text and program name that main prints in front of
// it.
struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* error;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

// The launcher reads its options as the commands do theirs, but takes no positional
// argument and no "--", and lets an option be given again.
TEST_P(UsageErrorTest, SaysWhatIsWrongAfterTheUsageLine) {
  const UsageCase& c = GetParam();
  try {
    parse_command_line(c.arguments);
    // Reached only if the parser accepts the arguments. It records a failure and lets the test go
    // on to the exit status.
    ADD_FAILURE() << "no usage error";
  } catch (const cli::UsageError& error) {
    EXPECT_EQ(error.message, c.error);
  }
  ::testing::internal::CaptureStderr();
  // Capturing starts after the direct parser call, so the text compared below comes from main
  // alone. The window entry fails the test if it is ever called.
  EXPECT_EQ(main(c.arguments, [] { ADD_FAILURE() << "the window opened"; }), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            usage_text() + "Quellbrook: error: " + c.error + "\n");
}

// Just the first offending argument is reported, and a later --help does not rescue the line. A
// bare -- before an equals sign is a prefix of every long option, yet the message names two
// candidates. The conflict between --batch and --self-test depends on their presence, not their
// values: --batch= with --self-test= is refused although each alone would count as absent.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, UsageErrorTest,
    ::testing::Values(
        UsageCase{"Unknown", {"--bogus", "--help"}, "unrecognized arguments: --bogus"},
        UsageCase{"Positional", {"--version", "x"}, "unrecognized arguments: x"},
        UsageCase{"PositionalBeforeUnknown", {"x", "--bogus"}, "unrecognized arguments: x"},
        UsageCase{"Dash", {"-"}, "unrecognized arguments: -"},
        UsageCase{"EndOfOptions", {"--", "--version"}, "unrecognized arguments: --"},
        UsageCase{"Empty", {""}, "unrecognized arguments: "},
        UsageCase{"ShortOption", {"-x"}, "unrecognized arguments: -x"},
        UsageCase{"ShortHelpWithValue", {"-h=x"}, "unrecognized arguments: -h=x"},
        UsageCase{"Ambiguous", {"--=x"}, "ambiguous option: -- could match --batch, --help"},
        UsageCase{
            "SwitchWithValue", {"--vers=1"}, "argument --version: ignored explicit argument '1'"},
        UsageCase{"HelpWithValue", {"--h="}, "argument --help: ignored explicit argument ''"},
        UsageCase{"MissingValue", {"--self-test"}, "argument --self-test: expected one argument"},
        UsageCase{
            "OptionAsValue", {"--self-test", "-x"}, "argument --self-test: expected one argument"},
        UsageCase{"MissingValueAtEnd",
                  {"--batch", "m.json", "--batch"},
                  "argument --batch: expected one argument"},
        UsageCase{"SelfTestAndBatch",
                  {"--batch=", "--self-test="},
                  "argument --batch: not allowed with argument --self-test"}),
    [](const auto& info) { return info.param.name; });

TEST(ParseTest, OptionsMayBeGivenAgain) {
  CommandLine parsed =
      parse_command_line({"-h", "--help", "--batch", "a", "--bat=b", "--version", "--version"});
  EXPECT_TRUE(parsed.help);
  EXPECT_TRUE(parsed.version);
  EXPECT_EQ(parsed.batch, "b");
}

TEST(ParseTest, HelpListsTheOptionsInTheUsageLinesOrder) {
  // The comparison stops at the line break before the commands section, so changes in that section
  // do not affect this test.
  EXPECT_EQ(help_text().substr(0, help_text().find("\ncommands")),
            "usage: Quellbrook [-h] [--self-test OUTPUT_DIR | --batch MANIFEST] [--version]\n"
            "\n"
            "options:\n"
            "  -h, --help            show this help message and exit\n"
            "  --self-test OUTPUT_DIR\n"
            "                        run frozen-runtime acceptance and exit\n"
            "  --batch MANIFEST      run a batch manifest without a window and exit\n"
            "  --version             write version information and exit\n");
}

TEST(LauncherTest, ExitStatuses) {
  testing::TempDir dir;
  // The last call below fails inside the window entry, and its crash report must land in the
  // temporary folder.
  testing::ScopedEnv data{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  int opened = 0;
  WindowEntry window = [&] { ++opened; };
  EXPECT_EQ(main({"--version"}, window), 0);
  // --version wins over a self-test: the status is 0, where a self-test run from this build would
  // end with 61.
  EXPECT_EQ(main({"--version", "--self-test", "out"}, window), 0);
  EXPECT_EQ(main({"--bogus"}, window), 2);
  EXPECT_EQ(main({"--self-test"}, window), 2);
  EXPECT_EQ(opened, 0);
  // An empty value counts as no self-test, so the launcher goes on to the window, and the counter
  // moves from 0 to 1.
  EXPECT_EQ(main({"--self-test="}, window), 0);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(main({}, [] { throw std::runtime_error("no display"); }), 70);
}

TEST(LauncherTest, ExecutableAnswersVersionAndHelp) {
  std::string executable = QUELLBROOK_EXECUTABLE;
  // std::system returns a wait status, not the plain exit status. Zero still means a normal exit
  // with 0, so comparing with zero is enough here; run_without_display decodes other values.
  EXPECT_EQ(std::system((executable + " --version > /dev/null").c_str()), 0);
  EXPECT_EQ(std::system((executable + " --help > /dev/null").c_str()), 0);
  EXPECT_NE(std::system((executable + " --nope 2> /dev/null").c_str()), 0);
}

// The "context" members of every crash report in a data folder, as canonical JSON.
std::vector<std::string> crash_contexts(const std::filesystem::path& data_dir) {
  std::vector<std::string> out;
  std::filesystem::path folder = data_dir / "diagnostics";
  // No diagnostics folder means no report was written. Without this test the directory iterator
  // would throw.
  if (!std::filesystem::exists(folder)) return out;
  // Directory order is unspecified, so a caller expecting more than one context would have to sort
  // the result.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    JsonValue report = parse_json(testing::read_file(entry.path()), false);
    out.push_back(to_canonical_json(*report.find("context")));
  }
  return out;
}

// Must match the canonical form exactly, with no spaces, because it is compared as text.
const char* const STARTUP_CONTEXT = "{\"phase\":\"portable_startup\"}";

TEST(LauncherTest, FailingWindowWritesStartupCrashReport) {
  testing::TempDir dir;
  testing::ScopedEnv data{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  EXPECT_EQ(main({}, [] { throw ConfigurationError("Invalid product configuration: x"); }), 70);
  // Comparing whole vectors checks the number of reports as well as their content: one failure,
  // one report.
  EXPECT_EQ(crash_contexts(dir / "data"), std::vector<std::string>{STARTUP_CONTEXT});

  // A report that cannot be written changes nothing about the status.
  std::filesystem::path blocker = dir.write("blocker", "x");
  // The data folder would lie below a regular file, so it cannot be created. This setting is
  // destroyed before the earlier one, which puts the variable back in the right order.
  testing::ScopedEnv broken{"QUELLBROOK_DATA_DIR", (blocker / "data").string()};
  EXPECT_EQ(main({}, [] { throw std::runtime_error("no display"); }), 70);
}

// An unexpected failure says on standard error what failed and where its crash
// report is; running out of memory is told in the program's own words.
TEST(LauncherTest, UnexpectedFailureNamesItsCrashReportOnStandardError) {
  testing::TempDir dir;
  testing::ScopedEnv data{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  ::testing::internal::CaptureStderr();
  // The expected text shows the exception translated before it is reported: bad_alloc appears as
  // InvalidValueError with a fixed message, both on standard error and in the report.
  EXPECT_EQ(main({}, [] { throw std::bad_alloc(); }), 70);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<std::filesystem::path> reports;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "data" / "diagnostics")) {
    reports.push_back(entry.path());
  }
  // Must be fatal, since the checks below read reports[0].
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(err,
            "Quellbrook: unexpected failure: InvalidValueError: Not enough memory to go on\n"
            "Diagnostic report: " +
                reports[0].string() + "\n");
  JsonValue report = parse_json(testing::read_file(reports[0]), false);
  EXPECT_EQ(report.find("exception_type")->as_string(), "InvalidValueError");
  EXPECT_EQ(err.find("bad_alloc"), std::string::npos);
}

// Runs the built program with extra environment settings and returns its exit status.
int run_without_display(const std::string& environment, const std::string& arguments) {
  // The display variables are removed first and the caller's settings follow, so a caller can
  // still set QT_QPA_PLATFORM. Both strings go to the shell as they are, so callers put the quotes
  // round their paths themselves.
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + environment +
                        " '" + QUELLBROOK_EXECUTABLE + "' " + arguments + " > /dev/null 2>&1";
  int status = std::system(command.c_str());
  // A program ended by a signal has no exit status; -1 cannot be confused with a real one, which
  // lies between 0 and 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LauncherTest, ExecutableEndsWith70WhenWindowCannotOpen) {
  testing::TempDir dir;
  std::string data = "QUELLBROOK_DATA_DIR='" + (dir / "data").string() + "'";
  // No desktop display at all.
  EXPECT_EQ(run_without_display(data, ""), 70);
  EXPECT_EQ(crash_contexts(dir / "data"), std::vector<std::string>{STARTUP_CONTEXT});

  // A display, but an invalid product configuration.
  std::filesystem::remove_all(dir / "data");
  std::filesystem::path config = dir.write("product_config.json", "{\"product\": \"Other\"}");
  // The offscreen platform lets Qt start without a desktop, so the failure comes from the
  // configuration and not from the display.
  EXPECT_EQ(run_without_display(data + " QT_QPA_PLATFORM=offscreen QUELLBROOK_PRODUCT_CONFIG='" +
                                    config.string() + "'",
                                ""),
            70);
  EXPECT_EQ(crash_contexts(dir / "data"), std::vector<std::string>{STARTUP_CONTEXT});

  // --version, --batch, --self-test and an unknown option never reach the window.
  EXPECT_EQ(run_without_display(data, "--version --self-test x"), 0);
  EXPECT_EQ(run_without_display(data, "--batch '" + (dir / "absent.json").string() + "'"), 3);
  EXPECT_EQ(run_without_display(data, "--self-test '" + (dir / "self_test").string() + "'"), 61);
  EXPECT_EQ(run_without_display(data, "--bogus"), 2);
}

// --- the headless batch through the built program ---------------------------------

using testing::ProgramRun;
using testing::run_program;

// The files cover the outcomes of a comparison by id. same.csv has the rows of left.csv in reverse
// order and still passes, while other.csv differs in one value, with quantity 7 instead of 6 for
// id 2.
class BatchCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("rules.json", R"({"keys": [{"name": "ID", "left": "id", "right": "id"}],
        "fields": [{"name": "QTY", "left": "qty", "right": "qty", "type": "integer"}]})");
    dir.write("left.csv", "id,qty\n1,5\n2,6\n");
    dir.write("same.csv", "id,qty\n2,6\n1,5\n");
    dir.write("other.csv", "id,qty\n1,5\n2,7\n");
    // The program prints resolved absolute paths, so expected output is built from the canonical
    // folder; dir.path() may lead through a symbolic link.
    root = std::filesystem::canonical(dir.path());
  }

  testing::TempDir dir;
  std::filesystem::path root;
};

TEST_F(BatchCommandTest, PassingBatchPrintsSummaryPathAndStatus) {
  // Without output_root the results go into a folder named after the manifest, so pass.json gives
  // pass_output. The job folder combines a three-digit position with the job name, as in 001_only.
  dir.write("pass.json", R"({"config": "rules.json", "jobs": [
      {"name": "only", "left": "left.csv", "right": "same.csv"}]})");
  ProgramRun run = run_program(dir.path(), {"--batch=pass.json"});
  EXPECT_EQ(run.status, 0);
  // Progress lines go to standard error, while the summary path and totals go to standard output,
  // so a script can read the result without filtering.
  EXPECT_EQ(run.err, "[1/1] only: PASS\n");
  EXPECT_EQ(run.out, (root / "pass_output" / "batch_summary.html").string() +
                         "\nBatch PASS \u2014 PASS=1, FAIL=0, ERROR=0\n");
  EXPECT_TRUE(std::filesystem::exists(root / "pass_output" / "001_only" / "report.html"));
}

TEST_F(BatchCommandTest, FailAndErrorJobsEndWithStatusOne) {
  // The first job has no name and is shown as job_001. It fails, and the second job still runs, so
  // one bad job does not end the batch.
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

// The job line of an undecodable file says where decoding failed; ERROR.txt and the
// summary keep the plain text.
TEST_F(BatchCommandTest, UndecodableFileLineShowsWhereDecodingFailed) {
  // The header line takes 7 bytes, offsets 0 to 6, and "caf" takes 7 to 9, so the bad byte is at
  // offset 10. In both encodings 0xE9 begins a longer character, and the comma after it cannot
  // continue one, so both decoders stop at the same place.
  dir.write("latin1.csv", "id,qty\ncaf\xE9,5\n");
  dir.write("one.json", R"({"config": "rules.json", "output_root": "out", "jobs": [
      {"name": "latin", "left": "latin1.csv", "right": "same.csv"}]})");
  ProgramRun run = run_program(dir.path(), {"--batch", "one.json"});
  EXPECT_EQ(run.status, 1);
  std::string error = "DataFileError: Could not decode CSV: " + (root / "latin1.csv").string();
  EXPECT_EQ(run.err, "[1/1] latin: ERROR \u2014 " + error +
                         " (Not UTF-8 from byte offset 10 (0xE9), not code page 932 from byte "
                         "offset 10 (0xE9).)\n");
  EXPECT_EQ(testing::read_file(root / "out" / "001_latin" / "ERROR.txt"), error + "\n");
}

// A job folder that cannot take ERROR.txt ends the batch; both errors are shown.
TEST_F(BatchCommandTest, UnwritableErrorFileShowsBothErrors) {
  dir.write("one.json", R"({"config": "rules.json", "output_root": "out", "jobs": [
      {"name": "j", "left": "left.csv", "right": "gone.csv"}]})");
  // A folder already holding the name ERROR.txt makes the write fail whatever the user's
  // permissions are. The job itself fails first, because gone.csv is never created.
  std::filesystem::create_directories(dir / "out" / "001_j" / "ERROR.txt");
  ProgramRun run = run_program(dir.path(), {"--batch", "one.json"});
  // Status 3, not 1: the batch was broken off, so this is more than a job that ended in error.
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err.rfind("FileSystemError: Could not ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("ERROR.txt"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("; job j had failed with DataFileError: File not found: " +
                         (root / "gone.csv").string() + "\n"),
            std::string::npos)
      << run.err;
}

TEST_F(BatchCommandTest, JobNamesAndErrorsAreShownEscaped) {
  // A job name that would clear the screen and forge the status line, and a file
  // name with a bell and a right-to-left override in the error text.
  dir.write("evil.json", R"({"config": "rules.json", "jobs": [
      {"name": "a\u001b[2J\rBatch PASS", "left": "left.csv", "right": "same.csv"},
      {"name": "b", "left": "no\u0007pe\u202e.csv", "right": "same.csv"}]})");
  ProgramRun run = run_program(dir.path(), {"--batch", "evil.json"});
  EXPECT_EQ(run.status, 1);
  // The doubled backslashes stand for single ones in the output, so the escape character is
  // printed as the four visible characters \x1b. Escaping changes only what is shown: the first
  // job still runs and passes.
  EXPECT_EQ(run.err,
            "[1/2] a\\x1b[2J\\rBatch PASS: PASS\n[2/2] b: ERROR \u2014 DataFileError: "
            "File not found: " +
                root.string() + "/no\\x07pe\\u202e.csv\n");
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
    // Each case has a manifest named after it, so its default output folder is distinct, for
    // instance NoJobs_output, and the cases cannot disturb one another.
    std::filesystem::path manifest = dir.write(std::string(c.name) + ".json", c.manifest);
    ProgramRun run = run_program(dir.path(), {"--batch", manifest.string()});
    EXPECT_EQ(run.status, 3) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    // A prefix test, so a case can pin either the whole message or just the error type.
    EXPECT_EQ(run.err.rfind(c.error_start, 0), 0u) << c.name << ": " << run.err;
    // The case with its output root below a file is left out, because it fails only once the run
    // begins to create folders.
    if (!c.writes) {
      EXPECT_FALSE(std::filesystem::exists(dir / (std::string(c.name) + "_output"))) << c.name;
    }
  }
  // A manifest that does not exist gives the same status as one that cannot be used.
  EXPECT_EQ(run_program(dir.path(), {"--batch", "absent.json"}).status, 3);
}

TEST_F(BatchCommandTest, VersionWinsAndSelfTestConflicts) {
  // The batch is a valid one that would run if started, so the absence of pass_output shows that
  // the options stopped it.
  dir.write("pass.json",
            R"({"config": "rules.json", "jobs": [{"left": "left.csv", "right": "same.csv"}]})");
  ProgramRun version = run_program(dir.path(), {"--batch", "pass.json", "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "pass_output"));

  ProgramRun both = run_program(dir.path(), {"--batch", "pass.json", "--self-test", "out"});
  // A conflict is a usage error and is found during parsing, before the manifest is acted on.
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("not allowed with argument --self-test"), std::string::npos) << both.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "pass_output"));

  ProgramRun help = run_program(dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--batch MANIFEST"), std::string::npos);
}

TEST_F(BatchCommandTest, BundledExampleBatchRuns) {
  // The example files are copied so the run writes nothing into the source tree.
  std::filesystem::path examples = std::filesystem::path(QUELLBROOK_SOURCE_ROOT) / "examples";
  for (const auto& entry : std::filesystem::directory_iterator(examples)) {
    // The recursive option brings the contents of subfolders along.
    std::filesystem::copy(entry.path(), dir / entry.path().filename().string(),
                          std::filesystem::copy_options::recursive);
  }
  ProgramRun run = run_program(dir.path(), {"--batch", "orders_batch.json"});
  // The example is meant to contain differences: its first job fails and the second passes, and
  // one failed job is enough for status 1.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "[1/2] ERP vs warehouse: FAIL\n[2/2] ERP re-export: PASS\n");
  std::filesystem::path output = root / "orders_batch_output";
  std::string counts = testing::read_file(output / "batch_summary.csv");
  // Matches the end of a summary row, including its CRLF line end, so the check does not depend on
  // the columns before it.
  EXPECT_NE(counts.find(",4,3,0,1,0,0,1,\r\n"), std::string::npos) << counts;
  // Spaces in a job name become underscores in its folder name.
  EXPECT_TRUE(std::filesystem::exists(output / "001_ERP_vs_warehouse" / "report.html"));
}

}  // namespace
}  // namespace quellbrook::portable

// The program's version where scripts and readers find it: the version command and
// the outputs that record which version made them.
#include "quellbrook/base/version.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "quellbrook/base/json.h"
#include "quellbrook/cli/cli.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::ProgramRun;
using testing::TempDir;

// Splits at each newline and leaves the newline out of the line. Text after the last newline is
// dropped: "a\nb" gives just "a", and an empty text gives no lines, so output has to end with a
// newline for its last line to be seen.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST(VersionCommandTest, FirstLineNamesTheProgramThenTheCompilerAndEachLibrary) {
  TempDir dir;
  ProgramRun run = testing::run_program(dir.path(), {"version"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> lines = lines_of(run.out);
  ASSERT_GE(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], std::string("Quellbrook ") + VERSION);
  EXPECT_TRUE(lines[1].starts_with("Built with: C++ ")) << lines[1];
  EXPECT_EQ(lines[2], "Libraries:");
  // The engine's libraries come last, each with a version made of numbers.
  const std::vector<cli::LibraryVersion> engine = cli::engine_libraries();
  // Both sizes are unsigned, so this bound keeps the subtraction below from wrapping. It also puts
  // the first library line at index 3 or later, after the heading.
  ASSERT_GE(lines.size(), 3 + engine.size());
  const std::size_t first = lines.size() - engine.size();
  // At least one dot between numbers is required and the whole text has to match: "1.2.11" and
  // "1.2rc1" pass, a bare "3" does not.
  const std::regex numbered(R"(\d+(\.\d+)+[a-z0-9.~+-]*)");
  for (std::size_t i = 0; i < engine.size(); ++i) {
    SCOPED_TRACE(engine[i].name);
    EXPECT_EQ(lines[first + i], "  " + engine[i].name + " " + engine[i].version);
    EXPECT_TRUE(std::regex_match(engine[i].version, numbered)) << engine[i].version;
  }
}

TEST(VersionCommandTest, JsonCarriesTheSameFacts) {
  TempDir dir;
  ProgramRun run = testing::run_program(dir.path(), {"version", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  JsonValue json = parse_json(run.out, false);
  const JsonObject& members = json.as_object();
  // The exact count means that a member added to this JSON fails here until the number is raised
  // with it. The order is checked for the first member alone; the others are looked up by name.
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members[0].first, "schema_version");
  EXPECT_EQ(json.find("schema_version")->as_integer(), 1);
  EXPECT_EQ(json.find("product")->as_string(), "Quellbrook");
  EXPECT_EQ(json.find("version")->as_string(), VERSION);
  // The wording is left open, since it may differ between builds; it just may not be empty.
  EXPECT_FALSE(json.find("runtime")->as_string().empty());
  const JsonValue* libraries = json.find("libraries");
  for (const cli::LibraryVersion& library : cli::engine_libraries()) {
    SCOPED_TRACE(library.name);
    // A library that is absent ends the test here, before the next line dereferences the result.
    ASSERT_NE(libraries->find(library.name), nullptr);
    EXPECT_EQ(libraries->find(library.name)->as_string(), library.version);
  }
}

// A stray argument is a usage error: status 2, the message on standard error and nothing on
// standard output. The --version switch succeeds without printing on either stream.
TEST(VersionCommandTest, TakesNoArgumentsAndTheLauncherSwitchStaysSilent) {
  TempDir dir;
  ProgramRun extra = testing::run_program(dir.path(), {"version", "now"});
  EXPECT_EQ(extra.status, 2);
  EXPECT_EQ(extra.out, "");
  EXPECT_NE(extra.err.find("unrecognized arguments: now"), std::string::npos) << extra.err;

  ProgramRun silent = testing::run_program(dir.path(), {"--version"});
  EXPECT_EQ(silent.status, 0);
  EXPECT_EQ(silent.out, "");
  EXPECT_EQ(silent.err, "");
}

// Outputs that record the version take it as their last member, after every member
// they had before; fingerprints.json starts with its schema_version like the others.
TEST(VersionInOutputsTest, JsonOutputsEndWithTheVersion) {
  TempDir dir;
  // Declared before the runs so that they find their data folder inside the temporary one.
  testing::ScopedEnv data_dir{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  dir.write("left.csv", "id,amount\nK1,1\nK2,2\n");
  dir.write("right.csv", "id,amount\nK1,1\nK2,3\n");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* file;  // the output read, or "" for standard output
    const char* first_member;
  };
  // The two compare cases write to different folders, a and b, so neither reads what the other
  // left.
  const Case cases[] = {
      {"compare --json",
       {"compare", "left.csv", "right.csv", "--key", "id", "--out", "a", "--json"},
       "",
       "schema_version"},
      {"inspect --json", {"inspect", "left.csv", "--json"}, "", "schema_version"},
      {"fingerprints.json",
       {"compare", "left.csv", "right.csv", "--key", "id", "--out", "b", "--fingerprints"},
       "b/fingerprints.json",
       "schema_version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = testing::run_program(dir.path(), c.arguments);
    // Status 1 is accepted besides 0 because the compared files differ: K2 has 2 on the left and 3
    // on the right.
    ASSERT_LE(run.status, 1) << run.err;
    // An empty file name starts with the terminating zero, which selects standard output.
    const std::string text = *c.file ? testing::read_file(dir / c.file) : run.out;
    const JsonValue json = parse_json(text, false);
    const JsonObject& members = json.as_object();
    // With two or more members, front and back below cannot be the same one.
    ASSERT_GE(members.size(), 2u);
    EXPECT_EQ(members.front().first, c.first_member);
    EXPECT_EQ(members.front().second.as_integer(), 1);
    EXPECT_EQ(members.back().first, "version");
    EXPECT_EQ(members.back().second.as_string(), VERSION);
  }
}

// The run a register keeps names the version that kept it, after its other members.
TEST(VersionInOutputsTest, RegisterRunRecordsTheVersion) {
  TempDir dir;
  testing::ScopedEnv data_dir{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  dir.write("left.csv", "id,amount\nK1,1\nK2,2\n");
  dir.write("right.csv", "id,amount\nK1,1\nK2,3\n");
  ProgramRun run = testing::run_program(dir.path(), {"compare", "left.csv", "right.csv", "--key",
                                                     "id", "--register", "r.json", "--out", "a"});
  // The difference in K2 makes 1 the expected status here, not a failure of the run.
  ASSERT_EQ(run.status, 1) << run.err;
  const JsonValue json = parse_json(testing::read_file(dir / "r.json"), false);
  const JsonObject& last_run = json.find("last_run")->as_object();
  // Calling back() on an empty object would be undefined, so this has to hold first.
  ASSERT_FALSE(last_run.empty());
  EXPECT_EQ(last_run.back().first, "version");
  EXPECT_EQ(last_run.back().second.as_string(), VERSION);
}

}  // namespace
}  // namespace quellbrook

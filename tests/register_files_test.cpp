// The review register's file: what is taken for a register and what is refused, how
// it is reached through links, and how it keeps what it does not know, so that no
// run loses or mixes what the register holds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/batch/batch.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/platform/platform.h"
#include "quellbrook/review/register.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::throws_error;

Config id_amount_rules() {
  Config config;
  config.keys = {ColumnRule{"id", "id", "id", "text"}};
  config.fields = {ColumnRule{"amount", "amount", "amount", "number"}};
  return config;
}

// A pipe with no writer would hold the run (and the register's lock) for ever, and
// a device such as /dev/zero would fill the memory; both are refused at once.
TEST(RegisterFile, WhatIsNoPlainFileIsRefusedAtOnce) {
  if (!testing::ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "no address-space limit here";
  TempDir dir;
  const fs::path fifo = dir / "monthly.register.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& path : {fifo, fs::path("/dev/zero")}) {
    EXPECT_EQ(testing::outcome_with_memory_headroom(
                  [&] {
                    alarm(10);
                    load_register(path);
                  },
                  std::uint64_t{1} << 30),
              "DataFileError: Not a regular file: " + path_text(path));
  }
}

// What the program itself writes as JSON is no register, and taking one for an empty
// register would replace it.
struct ForeignCase {
  const char* name;
  std::string text;
};

void PrintTo(const ForeignCase& c, std::ostream* out) { *out << c.name; }

class RegisterForeignFileTest : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(RegisterForeignFileTest, AnotherJsonObjectIsRefusedAndKept) {
  TempDir dir;
  testing::ScopedEnv data_dir{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  dir.write("left.csv", "id,amount\nk1,1\n");
  dir.write("right.csv", "id,amount\nk1,2\n");
  const fs::path path = dir.write("settings.json", GetParam().text);
  EXPECT_TRUE(throws_error([&] { load_register(path); },
                           "InvalidValueError: The file " + path_text(path) +
                               " is no review register: it has no \"register_version\""));
  // Named on the command line, or by a rule file.
  dir.write("rules.json", R"({"keys": [{"name": "id", "left": "id", "right": "id"}],
      "fields": [{"name": "amount", "left": "amount", "right": "amount"}],
      "register": "settings.json"})");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--key", "id", "--register", "settings.json"},
        std::vector<std::string>{"--rules", "rules.json"}}) {
    std::vector<std::string> command = {"compare", "left.csv", "right.csv", "--out", "out"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    testing::ProgramRun run = testing::run_program(dir.path(), command);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_EQ(run.err,
              "InvalidValueError: The file settings.json is no review register: it has "
              "no \"register_version\"\n");
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
  EXPECT_EQ(read_file(path), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RegisterForeignFileTest,
    ::testing::Values(ForeignCase{"EmptyObject", "{}"},
                      ForeignCase{"RuleFile", R"({"schema_version": 1, "keys": [], "fields": []})"},
                      ForeignCase{"Fingerprints", R"({"files": []})"},
                      ForeignCase{"OtherProgramsSettings", R"({"theme": "dark", "entries": []})"}),
    [](const auto& info) { return std::string(info.param.name); });

// A register among the run's own outputs would be replaced by a report, or replace
// one, whether it exists yet or not.
TEST(RegisterFile, TheRunsOwnOutputsAreNoRegister) {
  TempDir dir;
  testing::ScopedEnv data_dir{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  dir.write("left.csv", "id,amount\nk1,1\n");
  dir.write("right.csv", "id,amount\nk1,2\n");
  for (const char* name :
       {"evidence.json", "used_config.json", "fingerprints.json", "report.html"}) {
    for (bool exists : {false, true}) {
      SCOPED_TRACE(std::string(name) + (exists ? " (there)" : " (not yet there)"));
      fs::remove_all(dir / "out");
      if (exists) dir.write(std::string("out/") + name, "{}");
      testing::ProgramRun run = testing::run_program(
          dir.path(), {"compare", "left.csv", "right.csv", "--key", "id", "--register",
                       std::string("out/") + name, "--out", "out"});
      EXPECT_EQ(run.status, 3) << run.err;
      EXPECT_EQ(run.err, "FileSystemError: The register out/" + std::string(name) +
                             " is one of the run's outputs\n");
      if (exists) {
        EXPECT_EQ(read_file(dir / "out" / name), "{}");
      }
      EXPECT_FALSE(fs::exists(dir / "out" / "differences.csv"));
    }
  }
}

TEST(RegisterFile, ABatchJobsRegisterIsNoneOfTheBatchsOutputs) {
  TempDir dir;
  dir.write("left.csv", "id,amount\nk1,1\n");
  dir.write("right.csv", "id,amount\nk1,2\n");
  dir.write("rules.json", R"({"keys": [{"name": "id", "left": "id", "right": "id"}],
      "fields": [{"name": "amount", "left": "amount", "right": "amount"}]})");
  dir.write("batch.json", R"({"config": "rules.json", "output_root": "out", "jobs": [
      {"name": "a", "left": "left.csv", "right": "right.csv", "register": "out/002_b/evidence.json"},
      {"name": "b", "left": "left.csv", "right": "right.csv", "register": "out/batch_summary.json"},
      {"name": "c", "left": "left.csv", "right": "right.csv", "register": "r.json"}]})");
  BatchResult result = run_batch(dir / "batch.json");
  ASSERT_EQ(result.jobs.size(), 3u);
  const fs::path root = fs::canonical(dir.path());
  EXPECT_EQ(result.jobs[0].error, "FileSystemError: The register " +
                                      path_text(root / "out" / "002_b" / "evidence.json") +
                                      " is one of the run's outputs");
  EXPECT_EQ(result.jobs[1].error, "FileSystemError: The register " +
                                      path_text(root / "out" / "batch_summary.json") +
                                      " is one of the run's outputs");
  EXPECT_EQ(result.jobs[2].status, JobStatus::fail) << result.jobs[2].error;
  EXPECT_TRUE(load_register(dir / "r.json").last_run.has_value());
}

// ---------------------------------------------------------------- versions and members

TEST(RegisterFile, ANewerRegisterIsRefusedAndKept) {
  TempDir dir;
  testing::ScopedEnv data_dir{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  dir.write("left.csv", "id,amount\nk1,1\n");
  dir.write("right.csv", "id,amount\nk1,2\n");
  const std::string newer = R"({"register_version": 4, "entries": [], "journal": []})";
  const fs::path path = dir.write("r.json", newer);
  EXPECT_TRUE(throws_error([&] { load_register(path); },
                           "InvalidValueError: The register " + path_text(path) +
                               " is of register_version 4, newer than this program reads (3)"));
  testing::ProgramRun run = testing::run_program(
      dir.path(),
      {"compare", "left.csv", "right.csv", "--key", "id", "--register", "r.json", "--out", "out"});
  EXPECT_EQ(run.status, 3);
  run = testing::run_program(dir.path(),
                             {"explain", "--register", "r.json", "--key", "k1", "--reason", "r"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err,
            "InvalidValueError: The register r.json is of register_version 4, newer "
            "than this program reads (3)\n");
  EXPECT_EQ(read_file(path), newer);
  EXPECT_TRUE(
      throws_error([&] { load_register(dir.write("bad.json", R"({"register_version": "2"})")); },
                   "InvalidValueError: The register " + path_text(dir / "bad.json") +
                       " is not valid: \"register_version\" must be a whole number from 1"));
}

// Members another version of the program wrote (an entry's ticket, say) outlive runs
// and explanations made with this one.
TEST(RegisterFile, MembersItDoesNotKnowAreKept) {
  TempDir dir;
  testing::ScopedEnv data_dir{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  dir.write("left.csv", "id,amount\nk1,1\nk2,2\n");
  dir.write("right.csv", "id,amount\nk1,2\nk2,3\n");
  const fs::path path = dir.write("r.json", R"({
    "register_version": 1,
    "entries": [{"key": "k1", "field": "amount", "left_value": "1", "right_value": "2",
                 "reason": "rounding", "ticket": "FIN-42"}],
    "owner": {"team": "AP"},
    "last_run": {"when": "2026-11-01T00:00:00+00:00", "records": [
      {"status": "DIFFERENT", "key": "k2", "field": "amount", "left_value": "2",
       "right_value": "3", "first_seen": "2026-10-01", "checked_by": "ops"}],
      "operator": "batch-7"}})");
  Register read = load_register(path);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].other_members, (JsonObject{{"ticket", "FIN-42"}}));
  EXPECT_EQ(read.other_members, (JsonObject{{"owner", JsonValue::object({{"team", "AP"}})}}));
  ASSERT_TRUE(read.last_run.has_value());
  EXPECT_EQ(read.last_run->other_members, (JsonObject{{"operator", "batch-7"}}));
  ASSERT_EQ(read.last_run->record_members.size(), 1u);
  EXPECT_EQ(read.last_run->record_members[0], (JsonObject{{"checked_by", "ops"}}));
  // A day it was first seen is the record's age, whichever version wrote it.
  EXPECT_EQ(read.last_run->ages.at(0).first_seen, "2026-10-01");

  // Written back as it was read, in this version's form.
  save_register(read, dir / "copy.json");
  const std::string copy = read_file(dir / "copy.json");
  EXPECT_NE(copy.find("\"register_version\": 3"), std::string::npos) << copy;
  for (const char* kept :
       {"\"ticket\": \"FIN-42\"", "\"team\": \"AP\"", "\"operator\": \"batch-7\"",
        "\"checked_by\": \"ops\"", "\"first_seen\": \"2026-10-01\""}) {
    EXPECT_NE(copy.find(kept), std::string::npos) << kept << "\n" << copy;
  }
  Register again = load_register(dir / "copy.json");
  EXPECT_EQ(again.entries, read.entries);
  EXPECT_EQ(again.other_members, read.other_members);

  // An explanation and a run keep the entry's ticket and the register's own members.
  testing::ProgramRun run = testing::run_program(
      dir.path(), {"explain", "--register", "r.json", "--key", "k2", "--reason", "late"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = testing::run_program(dir.path(), {"compare", "left.csv", "right.csv", "--key", "id",
                                          "--register", "r.json", "--out", "out"});
  ASSERT_EQ(run.status, 1) << run.err;
  Register kept = load_register(path);
  ASSERT_EQ(kept.entries.size(), 2u);
  EXPECT_EQ(kept.entries[0].other_members, (JsonObject{{"ticket", "FIN-42"}}));
  EXPECT_EQ(kept.other_members, read.other_members);
}

// A register of a few kilobytes nested thousands deep would take gigabytes written
// back indented.
TEST(RegisterFile, DeepNestingIsRefusedAndKept) {
  TempDir dir;
  const std::string deep = R"({"register_version": 1, "entries": [], "notes": )" +
                           std::string(30000, '[') + std::string(30000, ']') + "}";
  const fs::path path = dir.write("r.json", deep);
  EXPECT_TRUE(throws_error([&] { update_register(path, [](Register&) { return std::size_t{1}; }); },
                           "InvalidValueError: The register " + path_text(path) +
                               " is not valid: JSON nested more than 256 levels deep at line 1 "
                               "column 304"));
  EXPECT_EQ(read_file(path), deep);
}

// ---------------------------------------------------------------- links

// Reached through a symbolic link, the register is the file the link names: it is
// locked beside that file and replaced there, and the link stays a link.
TEST(RegisterFile, ASymbolicLinkLeadsToTheRegisterItself) {
  TempDir dir;
  testing::ScopedEnv data_dir{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  dir.write("left.csv", "id,amount\nk1,1\nk2,2\n");
  dir.write("right.csv", "id,amount\nk1,2\nk2,3\n");
  fs::create_directories(dir / "shared");
  fs::create_symlink("shared/monthly.register.json", dir / "monthly.register.json");
  const fs::path target = dir / "shared" / "monthly.register.json";

  // The first run makes the file the link names, though it does not exist yet.
  testing::ProgramRun run =
      testing::run_program(dir.path(), {"compare", "left.csv", "right.csv", "--key", "id",
                                        "--register", "monthly.register.json", "--out", "out"});
  ASSERT_EQ(run.status, 1) << run.err;
  run = testing::run_program(dir.path(), {"explain", "--register", "monthly.register.json", "--key",
                                          "k1", "--reason", "rounding"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(dir / "monthly.register.json"));
  EXPECT_EQ(load_register(target).entries.size(), 1u);
  EXPECT_TRUE(load_register(target).last_run.has_value());

  // Its lock is the target's, whichever name a run takes.
  platform::FileLock held = lock_register(target);
  EXPECT_TRUE(throws_error([&] { lock_register(dir / "monthly.register.json"); },
                           "FileSystemError: The register " +
                               path_text(dir / "monthly.register.json") +
                               " is in use by another run"));
  EXPECT_EQ(register_target(dir / "monthly.register.json"),
            fs::canonical(dir.path()) / "shared" / "monthly.register.json");
}

// A file of two names keeps both: it is locked as one file and rewritten in place, so
// that explanations through either name all end up in it.
TEST(RegisterFile, HardLinksStayOneRegister) {
  TempDir dir;
  ComparisonResult result = compare_files(
      dir.write("left.csv", "id,amount\nk1,1\nk2,2\nk3,3\nk4,4\n"),
      dir.write("right.csv", "id,amount\nk1,2\nk2,3\nk3,4\nk4,5\n"), id_amount_rules());
  const fs::path first = dir / "a" / "monthly.register.json";
  const fs::path second = dir / "b" / "monthly.register.json";
  review_and_record(first, result, {});
  fs::create_directories(dir / "b");
  fs::create_hard_link(first, second);

  {
    platform::FileLock held = lock_register(first);
    EXPECT_TRUE(throws_error(
        [&] { lock_register(second); },
        "FileSystemError: The register " + path_text(second) + " is in use by another run"));
  }
  const char* keys[] = {"k1", "k2", "k3", "k4"};
  for (int i = 0; i < 4; ++i) {
    Explanation explanation;
    explanation.reason = std::string("reason ") + keys[i];
    update_register(i % 2 == 0 ? first : second, [&](Register& register_file) {
      return explain_last_run(register_file, {{keys[i], std::nullopt}}, explanation);
    });
  }
  EXPECT_EQ(fs::hard_link_count(first), 2u);
  EXPECT_EQ(read_file(first), read_file(second));
  EXPECT_EQ(load_register(second).entries.size(), 4u);
  // A shorter register leaves no old bytes behind.
  update_register(first, [](Register& register_file) {
    register_file.entries.clear();
    return std::size_t{1};
  });
  EXPECT_EQ(read_file(second), to_pretty_json(register_to_json(load_register(first))));
}

// Forty explanations at once, through a hard link, a symbolic link and the file's own
// name: each either waits for no one and is refused (status 3), or its entry is in
// the one file that every name reaches.
TEST(RegisterFile, ExplanationsThroughSeveralNamesAtOnceAllLand) {
  TempDir dir;
  std::string left = "id,amount\n";
  std::string right = "id,amount\n";
  for (int i = 0; i < 40; ++i) {
    left += "k" + std::to_string(i) + ",1\n";
    right += "k" + std::to_string(i) + ",2\n";
  }
  ComparisonResult result =
      compare_files(dir.write("left.csv", left), dir.write("right.csv", right), id_amount_rules());
  const fs::path file = dir / "a" / "monthly.register.json";
  review_and_record(file, result, {});
  fs::create_directories(dir / "b");
  fs::create_hard_link(file, dir / "b" / "monthly.register.json");
  fs::create_symlink(file, dir / "c.json");
  const std::string names[] = {"a/monthly.register.json", "b/monthly.register.json", "c.json"};

  std::vector<pid_t> children;
  for (int i = 0; i < 40; ++i) {
    const std::string name = names[i % 3];
    const std::string key = "k" + std::to_string(i);
    pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      dup2(quiet, 2);
      execl(QUELLBROOK_EXECUTABLE, QUELLBROOK_EXECUTABLE, "explain", "--register", name.c_str(),
            "--key", key.c_str(), "--reason", "late", nullptr);
      _exit(127);
    }
    children.push_back(child);
  }
  std::size_t explained = 0;
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 0 || code == 3) << code;
    if (code == 0) ++explained;
  }
  EXPECT_GT(explained, 0u);
  EXPECT_EQ(load_register(file).entries.size(), explained);
  EXPECT_EQ(read_file(dir / "b" / "monthly.register.json"), read_file(file));
  EXPECT_TRUE(fs::is_symlink(dir / "c.json"));
}

}  // namespace
}  // namespace quellbrook

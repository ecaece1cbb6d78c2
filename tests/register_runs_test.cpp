// What a register remembers of runs and explanations: the last run of each job kept
// apart, entries that explain a record of their own status only, and differences
// named again from the program's own reports.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/batch/batch.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/report/report.h"
#include "quellbrook/review/register.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::throws_error;

Config id_amount() {
  Config config;
  config.keys = {ColumnRule{"id", "id", "id", "text"}};
  config.fields = {ColumnRule{"amount", "amount", "amount", "number"}};
  return config;
}

// "key/field STATUS" -> review status, for every record but the plain matches.
std::map<std::string, std::string> marks(const ComparisonResult& result, const Review& review) {
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  for_each_result_record(result, [&](const ResultRecord& record) {
    const ReviewStatus status = review.marks[i++].status;
    if (status == ReviewStatus::none) return;
    out[record.key + "/" + record.field + " " + std::string(to_text(record.status))] =
        std::string(to_text(status));
  });
  return out;
}

// The review counts a batch job's evidence.json shows.
JsonValue review_counts(const fs::path& job_folder) {
  JsonValue evidence = parse_json(read_file(job_folder / "evidence.json"), false);
  return *evidence.find("review")->find("counts");
}

const JsonValue RECURRING_ONCE =
    JsonValue::object({{"NEW", 0}, {"RECURRING", 1}, {"EXPLAINED", 0}, {"RESOLVED", 0}});

// ---------------------------------------------------------------- the last run of each job

// Two jobs of a batch sharing the rule file's register each compare with their own
// last run: a difference still there is RECURRING every month, for both.
TEST(RegisterRuns, JobsSharingARegisterKeepTheirOwnLastRun) {
  TempDir dir;
  dir.write("eu_left.csv", "id,amount\nk1,1\n");
  dir.write("eu_right.csv", "id,amount\nk1,2\n");
  dir.write("us_left.csv", "id,amount\nk9,1\n");
  dir.write("us_right.csv", "id,amount\nk9,3\n");
  dir.write("rules.json", R"({"keys": [{"name": "id", "left": "id", "right": "id"}],
      "fields": [{"name": "amount", "left": "amount", "right": "amount", "type": "number"}],
      "register": "monthly.register.json"})");
  dir.write("batch.json", R"({"config": "rules.json", "output_root": "out", "jobs": [
      {"name": "EU", "left": "eu_left.csv", "right": "eu_right.csv"},
      {"name": "US", "left": "us_left.csv", "right": "us_right.csv"}]})");
  for (int month = 0; month < 2; ++month) {
    BatchResult batch = run_batch(dir / "batch.json");
    ASSERT_EQ(batch.jobs.size(), 2u);
    ASSERT_EQ(batch.jobs[0].status, JobStatus::fail) << batch.jobs[0].error;
    ASSERT_EQ(batch.jobs[1].status, JobStatus::fail) << batch.jobs[1].error;
  }
  EXPECT_EQ(review_counts(dir / "out" / "001_EU"), RECURRING_ONCE);
  EXPECT_EQ(review_counts(dir / "out" / "002_US"), RECURRING_ONCE);

  Register kept = load_register(dir / "monthly.register.json");
  ASSERT_TRUE(kept.last_run.has_value());
  ASSERT_EQ(kept.other_runs.size(), 1u);
  EXPECT_EQ(kept.last_run->owner.job, "US");
  EXPECT_EQ(kept.other_runs[0].owner.job, "EU");
  EXPECT_EQ(kept.other_runs[0].owner.left_file, path_text(fs::canonical(dir / "eu_left.csv")));
  EXPECT_EQ(kept.other_runs[0].records,
            (std::vector<RunRecord>{{RecordStatus::different, "k1", "amount", "1", "2"}}));

  // Next month's files have other names: each job still follows its own run.
  fs::rename(dir / "eu_right.csv", dir / "eu_right_january.csv");
  dir.write("batch.json", R"({"config": "rules.json", "output_root": "out", "jobs": [
      {"name": "EU", "left": "eu_left.csv", "right": "eu_right_january.csv"},
      {"name": "US", "left": "us_left.csv", "right": "us_right.csv"}]})");
  run_batch(dir / "batch.json");
  EXPECT_EQ(review_counts(dir / "out" / "001_EU"), RECURRING_ONCE);
  EXPECT_EQ(review_counts(dir / "out" / "002_US"), RECURRING_ONCE);
  EXPECT_EQ(load_register(dir / "monthly.register.json").other_runs.size(), 1u);
}

struct FollowCase {
  const char* name;
  std::vector<RunOwner> kept;  // the runs in the register, the last first
  RunOwner owner;              // who runs now
  int expected;                // the position in `kept` of the run followed; -1 none
};

void PrintTo(const FollowCase& c, std::ostream* out) { *out << c.name; }

class RegisterFollowTest : public ::testing::TestWithParam<FollowCase> {};

TEST_P(RegisterFollowTest, ARunFollowsTheLastRunOfItsJob) {
  Register register_file;
  for (std::size_t i = GetParam().kept.size(); i-- > 0;) {
    RegisterRun run;
    run.owner = GetParam().kept[i];
    run.when = std::to_string(i);
    if (register_file.last_run) register_file.other_runs.push_back(*register_file.last_run);
    register_file.last_run = run;
  }
  const RegisterRun* followed = previous_run(register_file, GetParam().owner);
  if (GetParam().expected < 0) {
    EXPECT_EQ(followed, nullptr);
  } else {
    ASSERT_NE(followed, nullptr);
    EXPECT_EQ(followed->when, std::to_string(GetParam().expected));
  }

  // Kept, the run takes the place of the one it follows; the others stay.
  RegisterRun now;
  now.owner = GetParam().owner;
  now.when = "now";
  keep_run(register_file, now);
  EXPECT_EQ(register_file.last_run->when, "now");
  EXPECT_EQ(register_file.other_runs.size(),
            GetParam().kept.size() - (GetParam().expected < 0 ? 0 : 1));
  for (const RegisterRun& other : register_file.other_runs) {
    EXPECT_NE(other.when, std::to_string(GetParam().expected));
  }
}

const RunOwner EU{"EU", "/d/eu_l.csv", "/d/eu_r.csv"};
const RunOwner US{"US", "/d/us_l.csv", "/d/us_r.csv"};
const RunOwner OWN{std::nullopt, "/d/l.csv", "/d/r.csv"};
const RunOwner VERSION_1{};

INSTANTIATE_TEST_SUITE_P(
    Owners, RegisterFollowTest,
    ::testing::Values(
        FollowCase{"SameJobAndFiles", {US, EU}, EU, 1},
        FollowCase{"SameJobOtherFiles", {US, EU}, {"EU", "/d/eu_l2.csv", "/d/eu_r2.csv"}, 1},
        FollowCase{"OtherJob", {US}, EU, -1}, FollowCase{"OwnRunNotAJobs", {EU}, OWN, -1},
        FollowCase{"OwnRunOtherFiles", {EU, OWN}, {std::nullopt, "/d/l2.csv", "/d/r.csv"}, 1},
        // Two runs of one name (jobs of two manifests): only the same files tell.
        FollowCase{"TwoRunsOfOneJobName",
                   {{"job_001", "/a/l.csv", "/a/r.csv"}, {"job_001", "/b/l.csv", "/b/r.csv"}},
                   {"job_001", "/b/l.csv", "/b/r.csv"},
                   1},
        FollowCase{"TwoRunsOfOneJobNameOtherFiles",
                   {{"job_001", "/a/l.csv", "/a/r.csv"}, {"job_001", "/b/l.csv", "/b/r.csv"}},
                   {"job_001", "/c/l.csv", "/c/r.csv"},
                   -1},
        // The one run of a version 1 register is followed by the first run after it.
        FollowCase{"VersionOneRun", {VERSION_1}, EU, 0},
        FollowCase{"VersionOneRunBesideAJobs", {US, VERSION_1}, EU, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A version 1 register kept one run: the job that kept it finds its differences
// RECURRING after the upgrade, and the register is written back as version 3.
TEST(RegisterRuns, AVersionOneRegisterGoesOnWhereItWas) {
  TempDir dir;
  dir.write("left.csv", "id,amount\nk1,1\n");
  dir.write("right.csv", "id,amount\nk1,2\n");
  dir.write("rules.json", R"({"keys": [{"name": "id", "left": "id", "right": "id"}],
      "fields": [{"name": "amount", "left": "amount", "right": "amount", "type": "number"}]})");
  dir.write("r.json", R"({"register_version": 1, "entries": [], "last_run": {
      "when": "2026-11-30T00:00:00+00:00", "fingerprints": [], "records": [
        {"status": "DIFFERENT", "key": "k1", "field": "amount", "left_value": "1",
         "right_value": "2"}]}})");
  dir.write("batch.json", R"({"config": "rules.json", "output_root": "out", "jobs": [
      {"name": "monthly", "left": "left.csv", "right": "right.csv", "register": "r.json"}]})");
  run_batch(dir / "batch.json");
  EXPECT_EQ(review_counts(dir / "out" / "001_monthly"), RECURRING_ONCE);
  EXPECT_NE(read_file(dir / "r.json").find("\"register_version\": 3"), std::string::npos);
  EXPECT_TRUE(load_register(dir / "r.json").other_runs.empty());
}

// ---------------------------------------------------------------- the status of an entry

struct StatusCase {
  const char* name;
  // The register as a file; its runs are of no matter here.
  std::string entries;
  std::string left;  // the month's files after their header "id,amount"
  std::string right;
  std::map<std::string, std::string> expected;
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class RegisterEntryStatusTest : public ::testing::TestWithParam<StatusCase> {};

// An entry explains only a record of the status it was made for: a key accepted as
// MISSING_RIGHT is not thereby accepted when it goes missing on the left, or repeats.
TEST_P(RegisterEntryStatusTest, AnEntryExplainsRecordsOfItsStatusOnly) {
  TempDir dir;
  const fs::path path =
      dir.write("r.json", R"({"register_version": )" + std::string(GetParam().entries));
  ComparisonResult result =
      compare_files(dir.write("left.csv", "id,amount\n" + GetParam().left),
                    dir.write("right.csv", "id,amount\n" + GetParam().right), id_amount());
  Review review = review_result(result, load_register(path), "2026-12-01");
  EXPECT_EQ(marks(result, review), GetParam().expected);
}

const std::string ACCEPTED_MISSING_RIGHT =
    R"(2, "entries": [{"key": "c", "field": "", "left_value": "", "right_value": "",
        "status": "accepted", "reason": "closed", "record_status": "MISSING_RIGHT"}]})";

INSTANTIATE_TEST_SUITE_P(
    Entries, RegisterEntryStatusTest,
    ::testing::Values(
        StatusCase{
            "SameStatus", ACCEPTED_MISSING_RIGHT, "c,1\n", "", {{"c/ MISSING_RIGHT", "EXPLAINED"}}},
        StatusCase{"MissingOnTheOtherSide",
                   ACCEPTED_MISSING_RIGHT,
                   "",
                   "c,1\n",
                   {{"c/ MISSING_LEFT", "NEW"}}},
        StatusCase{"RepeatedKey",
                   ACCEPTED_MISSING_RIGHT,
                   "c,1\nc,1\n",
                   "c,1\n",
                   {{"c/ DUPLICATE_LEFT", "NEW"}}},
        // Entries of version 1 registers kept no status: one with a field stood for a
        // DIFFERENT record, the only kind with a field; one without stands for none.
        StatusCase{"VersionOneEntryWithAField",
                   R"(1, "entries": [{"key": "c", "field": "amount", "left_value": "1",
                       "right_value": "2", "reason": "rounding"}]})",
                   "c,1\n",
                   "c,2\n",
                   {{"c/amount DIFFERENT", "EXPLAINED"}}},
        StatusCase{"VersionOneEntryWithoutAField",
                   R"(1, "entries": [{"key": "c", "field": "", "left_value": "",
                       "right_value": "", "reason": "closed"}]})",
                   "c,1\n",
                   "",
                   {{"c/ MISSING_RIGHT", "NEW"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Accepting a key missing on the right does not pass a month in which it is missing
// on the left.
TEST(RegisterRuns, PassWhenExplainedNeedsTheStatusExplained) {
  TempDir dir;
  testing::ScopedEnv data_dir{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  dir.write("left.csv", "id,amount\nc,1\n");
  dir.write("right.csv", "id,amount\n");
  const std::vector<std::string> compare = {"compare",
                                            "left.csv",
                                            "right.csv",
                                            "--key",
                                            "id",
                                            "--register",
                                            "r.json",
                                            "--out",
                                            "out",
                                            "--quiet",
                                            "--pass-when-explained"};
  ASSERT_EQ(testing::run_program(dir.path(), compare).status, 1);
  ASSERT_EQ(testing::run_program(dir.path(), {"explain", "--register", "r.json", "--key", "c",
                                              "--reason", "closed", "--status", "accepted"})
                .status,
            0);
  EXPECT_EQ(load_register(dir / "r.json").entries[0].record_status, RecordStatus::missing_right);
  EXPECT_EQ(testing::run_program(dir.path(), compare).status, 0);
  dir.write("left.csv", "id,amount\n");
  dir.write("right.csv", "id,amount\nc,1\n");
  EXPECT_EQ(testing::run_program(dir.path(), compare).status, 1);
}

// ---------------------------------------------------------------- names from a report

// The program's own differences.csv reads back as it was written, wherever its first
// doubled quote falls and whatever blanks its values begin with.
TEST(RegisterRuns, TheProgramsOwnDifferencesReadBackExactly) {
  TempDir dir;
  std::string left = "id,amount\n";
  std::string right = "id,amount\n";
  std::vector<std::string> keys;
  for (int i = 0; i < 400; ++i) keys.push_back(" k" + std::to_string(1000 + i));
  keys.push_back("q\"x, \"\"y\"");
  keys.push_back("line\r\nbreak");
  for (const std::string& key : keys) {
    std::string quoted = "\"";
    for (char c : key) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    left += quoted + "\",1\n";
    right += quoted + "\",2\n";
  }
  ComparisonResult result =
      compare_files(dir.write("left.csv", left), dir.write("right.csv", right), id_amount());
  ASSERT_EQ(result.rows.size(), keys.size());
  write_csv(result, dir / "differences.csv");
  ASSERT_GT(read_file(dir / "differences.csv").find("\"\""), 8192u);

  std::vector<DifferenceName> names = difference_names_from_csv(dir / "differences.csv");
  std::vector<std::string> read;
  for (const DifferenceName& name : names) {
    EXPECT_EQ(name.field, "amount");
    EXPECT_TRUE(name.from_report);
    read.push_back(name.key);
  }
  std::vector<std::string> expected;
  for_each_result_record(result,
                         [&](const ResultRecord& record) { expected.push_back(record.key); });
  EXPECT_EQ(read, expected);

  Register register_file;
  register_file.last_run = review_result(result, register_file, "2026-12-01").run;
  Explanation explanation;
  explanation.reason = "all of them";
  EXPECT_EQ(explain_last_run(register_file, names, explanation), keys.size());
}

// A report writes the keys "=x" and "'=x" alike, as "'=x": read back, such a key is
// refused when the run had both, never taken for one of them.
TEST(RegisterRuns, AKeyTheFormulaGuardMadeAmbiguousIsRefused) {
  TempDir dir;
  testing::ScopedEnv data_dir{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  dir.write("left.csv", "id,amount\n=x,1\n'=x,1\n=y,1\n");
  dir.write("right.csv", "id,amount\n=x,2\n'=x,2\n=y,2\n");
  testing::ProgramRun run = testing::run_program(
      dir.path(), {"compare", "left.csv", "right.csv", "--key", "id", "--compare", "amount",
                   "--register", "r.json", "--out", "out", "--quiet"});
  ASSERT_EQ(run.status, 1) << run.err;
  const std::string before = read_file(dir / "r.json");
  run = testing::run_program(dir.path(), {"explain", "--register", "r.json", "--keys-from",
                                          "out/differences.csv", "--reason", "r"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err,
            "InvalidValueError: The key \"'=x\" read from a report stands for both \"=x\" and "
            "\"'=x\" in the last run of the register; name the one meant with --key\n");
  EXPECT_EQ(read_file(dir / "r.json"), before);

  // Named by hand, a key is taken as written; a guarded one that only stands for one
  // key is that key.
  Register register_file = load_register(dir / "r.json");
  Explanation explanation;
  explanation.reason = "r";
  EXPECT_EQ(explain_last_run(register_file, {{"'=x", std::nullopt}}, explanation), 1u);
  EXPECT_EQ(register_file.entries.back().key, "'=x");
  EXPECT_EQ(explain_last_run(register_file, {{"'=y", std::nullopt, true}}, explanation), 1u);
  EXPECT_EQ(register_file.entries.back().key, "=y");
}

}  // namespace
}  // namespace quellbrook

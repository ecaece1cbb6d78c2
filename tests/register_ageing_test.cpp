// How long the differences of a register have been open: ages across monthly runs,
// the ageing buckets, the history of resolved differences, and registers of older
// versions.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/report/report.h"
#include "quellbrook/review/register.h"
#include "quellbrook/rules/config.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::throws_error;

// One text key and one number field, so an unequal pair yields a single difference, on "amount".
// It leaves ageing_buckets unset, and tests that need other limits set them on the returned copy.
Config amount_config() {
  Config config;
  config.keys = {ColumnRule{"id", "id", "id", "text"}};
  config.fields = {ColumnRule{"amount", "amount", "amount", "number"}};
  return config;
}

// Takes data rows only and puts the header line in front. The two file names are fixed, so a
// further call in the same directory overwrites the inputs of the one before; a test that compares
// month after month therefore works on one pair of files.
ComparisonResult compare_texts(const TempDir& dir, const std::string& left,
                               const std::string& right, const Config& config = amount_config()) {
  auto left_path = dir.write("left.csv", "id,amount\n" + left);
  auto right_path = dir.write("right.csv", "id,amount\n" + right);
  return compare_files(left_path, right_path, config);
}

// "key" -> "REVIEW_STATUS age first-seen" for every record that is no MATCH, and
// "REVIEW_STATUS" alone for a MATCH record with a review status.
std::map<std::string, std::string> ages(const ComparisonResult& result, const Review& review) {
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  for_each_result_record(result, [&](const ResultRecord& record) {
    // The marks run parallel to the records in visiting order and carry no key of their own. The
    // index has to advance for every record, also for those that leave no text, or all later keys
    // would get their neighbour's mark.
    const ReviewMark& mark = review.marks[i++];
    std::string text(to_text(mark.status));
    // A negative age means the record has none, as with a MATCH or a RESOLVED one; an age of 0 is
    // real and belongs to a difference first seen on the day of the run.
    if (mark.age_days >= 0) {
      text += " " + std::to_string(mark.age_days) + " " + cell_text(mark.first_seen);
    }
    // Records without a status and an age stay out, so an expected map lists only what the review
    // marked. The key alone is enough here because the rules have one field; with two, the later
    // difference of a key would replace the earlier.
    if (!text.empty()) out[record.key] = text;
  });
  return out;
}

// The day `days` before `day`, both YYYY-MM-DD.
std::string days_before(const std::string& day, std::int64_t days) {
  using namespace std::chrono;
  // The parts are cut at fixed positions, which needs two-digit months and days. std::stoi reads
  // base 10 by default, so "08" and "09" are not taken for octal.
  const year_month_day from(year(std::stoi(day.substr(0, 4))),
                            month(static_cast<unsigned>(std::stoi(day.substr(5, 2)))),
                            std::chrono::day(static_cast<unsigned>(std::stoi(day.substr(8, 2)))));
  // Going through sys_days makes the subtraction count real days over month ends: 30 days before
  // 2026-06-30 is 2026-05-31.
  const year_month_day to(sys_days(from) - std::chrono::days(days));
  return cell_text(Date{static_cast<int>(to.year()), static_cast<int>(unsigned(to.month())),
                        static_cast<int>(unsigned(to.day()))});
}

// Reviews and keeps one run at `now`.
Review run_at(const std::filesystem::path& path, const ComparisonResult& result,
              const std::string& now) {
  // The register is opened anew for each run and closed on return, so one month can learn of
  // another only through the file at `path`. The clock is set before record(), which makes the
  // run's day and time the given ones and not today's.
  OpenRegister open(path);
  open.set_clock([now] { return now; });
  return open.record(result, {});
}

// One run and what it must give. The ageing counts cover explained differences as well as open
// ones, so they add up to the number of expected entries that show an age; a RESOLVED entry is in
// no bucket.
struct Month {
  const char* name;
  const char* now;
  const char* left;
  const char* right;
  std::map<std::string, std::string> expected;
  Counts ageing;
};

// Four month-end runs. k1 differs every month; k2 too, explained after the first
// run; k3 is missing on the right in September and October, resolved in November
// and back in December; k4 differs from October on.
TEST(RegisterAgeing, FourMonthlyRunsAgeResolveAndReturn) {
  TempDir dir;
  const auto path = dir / "monthly.register.json";
  // The left side stays the same and only the right one changes. Counted from 2026-09-30 the later
  // runs fall on days 31, 61 and 92, each just past a default limit, so k1 moves up one bucket a
  // month. k4 starts on 2026-10-31 and is 30 days old in November, still in "0-30", then 61 in
  // December.
  const std::vector<Month> months = {
      {"September",
       "2026-09-30T18:00:00+00:00",
       "k1,1\nk2,5\nk3,7\nk4,9\n",
       "k1,2\nk2,6\nk4,9\n",
       {{"k1", "NEW 0 2026-09-30"}, {"k2", "NEW 0 2026-09-30"}, {"k3", "NEW 0 2026-09-30"}},
       {{"0-30", 3}, {"31-60", 0}, {"61-90", 0}, {"over 90", 0}}},
      {"October",
       "2026-10-31T18:00:00+00:00",
       "k1,1\nk2,5\nk3,7\nk4,9\n",
       "k1,2\nk2,6\nk4,8\n",
       {{"k1", "RECURRING 31 2026-09-30"},
        {"k2", "EXPLAINED 31 2026-09-30"},
        {"k3", "RECURRING 31 2026-09-30"},
        {"k4", "NEW 0 2026-10-31"}},
       {{"0-30", 1}, {"31-60", 3}, {"61-90", 0}, {"over 90", 0}}},
      {"November",
       "2026-11-30T18:00:00+00:00",
       "k1,1\nk2,5\nk3,7\nk4,9\n",
       "k1,2\nk2,6\nk3,7\nk4,8\n",
       {{"k1", "RECURRING 61 2026-09-30"},
        {"k2", "EXPLAINED 61 2026-09-30"},
        {"k3", "RESOLVED"},
        {"k4", "RECURRING 30 2026-10-31"}},
       {{"0-30", 1}, {"31-60", 0}, {"61-90", 2}, {"over 90", 0}}},
      {"December",
       "2026-12-31T18:00:00+00:00",
       "k1,1\nk2,5\nk3,7\nk4,9\n",
       "k1,2\nk2,6\nk4,8\n",
       {{"k1", "RECURRING 92 2026-09-30"},
        {"k2", "EXPLAINED 92 2026-09-30"},
        {"k3", "NEW 0 2026-12-31"},
        {"k4", "RECURRING 61 2026-10-31"}},
       {{"0-30", 1}, {"31-60", 0}, {"61-90", 1}, {"over 90", 2}}},
  };
  // The order of the months matters: each run reads the register that the one before left behind.
  for (const Month& month : months) {
    SCOPED_TRACE(month.name);
    ComparisonResult result = compare_texts(dir, month.left, month.right);
    Review review = run_at(path, result, month.now);
    EXPECT_EQ(ages(result, review), month.expected);
    EXPECT_EQ(review.ageing, month.ageing);
    // Done after September's checks, because k2 must still be NEW in that run. From October on the
    // entry turns it into EXPLAINED, while its age goes on counting from September.
    if (std::string(month.name) == "September") {
      Register register_file = load_register(path);
      Explanation explanation;
      explanation.reason = "Booked in the next period";
      explanation.who = "J. Doe";
      explain_last_run(register_file, {{"k2", "amount"}}, explanation);
      // Without saving, the explanation would stay in this copy, and October's run, which reads
      // the file, would find k2 merely RECURRING.
      save_register(register_file, path);
    }
  }

  // The register keeps each open difference's first run and its recurrences, and
  // the resolved episode of k3 in its history.
  const Register kept = load_register(path);
  ASSERT_TRUE(kept.last_run.has_value());
  const RegisterRun& run = *kept.last_run;
  ASSERT_EQ(run.records.size(), 4u);
  // records and ages are two lists matched by index; the loop below reads both with one counter,
  // so their sizes are checked first.
  ASSERT_EQ(run.ages.size(), 4u);
  std::map<std::string, DifferenceAge> by_key;
  for (std::size_t i = 0; i < run.records.size(); ++i) by_key[run.records[i].key] = run.ages[i];
  // Recurrences count the runs after the first: four runs with k1 make 3.
  EXPECT_EQ(by_key["k1"], (DifferenceAge{"2026-09-30", "2026-09-30T18:00:00+00:00", 3}));
  // Coming back after being resolved starts a new episode, so nothing of September remains in k3's
  // age: new first day, new first run, no recurrences.
  EXPECT_EQ(by_key["k3"], (DifferenceAge{"2026-12-31", "2026-12-31T18:00:00+00:00", 0}));
  EXPECT_EQ(by_key["k4"], (DifferenceAge{"2026-10-31", "2026-10-31T18:00:00+00:00", 2}));
  ASSERT_EQ(run.resolved.size(), 1u);
  // The closed episode keeps its own age: first seen in September, recurring once in October, and
  // resolved on the day of the November run, the first without it. Field and values are empty
  // because a missing row has no single field to name.
  EXPECT_EQ(run.resolved[0],
            (ResolvedDifference{RunRecord{RecordStatus::missing_right, "k3", "", "", ""},
                                DifferenceAge{"2026-09-30", "2026-09-30T18:00:00+00:00", 1},
                                "2026-11-30", "2026-11-30T18:00:00+00:00"}));
  ASSERT_TRUE(run.counts.has_value());
  // The three DIFFERENT ones are k1, k2 and k4; k3 is the MISSING_RIGHT.
  EXPECT_EQ(*run.counts, (Counts{{"DIFFERENT", 3},
                                 {"MISSING_RIGHT", 1},
                                 {"DUPLICATE_LEFT_KEYS", 0},
                                 {"DUPLICATE_RIGHT_KEYS", 0}}));
  // RESOLVED is 0 although the history holds k3, since these counts describe the December run
  // alone and k3 was resolved in November.
  EXPECT_EQ(*run.review_counts,
            (Counts{{"NEW", 1}, {"RECURRING", 2}, {"EXPLAINED", 1}, {"RESOLVED", 0}}));
}

// The reports show each difference's age and first day after the review columns.
TEST(RegisterAgeing, ReportsShowAgeAndFirstSeenAfterTheReviewColumns) {
  TempDir dir;
  const auto path = dir / "r.json";
  // This run only puts k2 into the register with its first day; its own result is dropped. The
  // next comparison adds k3, so the reports show an old and a new difference side by side.
  run_at(path, compare_texts(dir, "k1,1\nk2,2\n", "k1,1\nk2,3\n"), "2026-10-01T08:00:00+00:00");
  ComparisonResult result = compare_texts(dir, "k1,1\nk2,2\nk3,3\n", "k1,1\nk2,3\n");
  {
    OpenRegister open(path);
    open.set_clock([] { return std::string("2026-11-15T08:00:00+00:00"); });
    // The review has to come before the reports: write_report_set gets nothing but the result, so
    // the review columns depend on what this call has put there.
    open.review(result);
  }
  write_report_set(result, dir / "out");
  // The whole file is compared, with its byte order mark and CRLF line ends. Rows count the header
  // as 1, so k1 stands in row 2. From 2026-10-01 to 2026-11-15 are 31 + 14 = 45 days. The matching
  // k1 leaves both age columns empty, where the new k3 shows 0.
  EXPECT_EQ(read_file(dir / "out" / "differences.csv"),
            "\xEF\xBB\xBF"
            "KEY,STATUS,LEFT_ROW,RIGHT_ROW,FIELD,LEFT_VALUE,RIGHT_VALUE,NOTE,"
            "REVIEW_STATUS,REVIEW_REASON,AGE_DAYS,FIRST_SEEN\r\n"
            "k1,MATCH,2,2,,,,,,,,\r\n"
            "k2,DIFFERENT,3,3,amount,2,3,,RECURRING,,45,2026-10-01\r\n"
            "k3,MISSING_RIGHT,4,,,,,,NEW,,0,2026-11-15\r\n");
  // The workbook's Differences sheet has the same last columns.
  const std::string sheet =
      testing::zip_entry(dir / "out" / "audit_report.xlsx", "xl/worksheets/sheet2.xml");
  EXPECT_LT(sheet.find("REVIEW_REASON"), sheet.find("AGE_DAYS"));
  EXPECT_LT(sheet.find("AGE_DAYS"), sheet.find("FIRST_SEEN"));
  const std::string page = read_file(dir / "out" / "report.html");
  // The closing row tag is part of the search text, which pins the two age columns to the end of
  // the header row.
  EXPECT_NE(page.find("<th>AGE_DAYS</th><th>FIRST_SEEN</th></tr>"), std::string::npos);
  // The empty cell between status and age is the reason, as k2 was not explained.
  EXPECT_NE(page.find("<td>RECURRING</td><td></td><td>45</td><td>2026-10-01</td></tr>"),
            std::string::npos);
  // k3 with 0 days and k2 with 45 give one difference in each of the first two buckets.
  EXPECT_NE(page.find("<div class='card'>0-30: <b>1</b></div><div class='card'>31-60: <b>1</b>"),
            std::string::npos);
}

// `limits` without a value leaves the option unset and so tests the default limits. Each age
// stands for one difference, so the expected counts add up to the number of ages.
struct BucketCase {
  const char* name;
  std::optional<std::vector<std::int64_t>> limits;
  std::vector<std::int64_t> ages;
  Counts expected;
};

class RegisterBucketTest : public ::testing::TestWithParam<BucketCase> {};

// Each age goes into the first bucket whose limit it does not pass; a limit is the
// last day of its bucket.
TEST_P(RegisterBucketTest, CountsEachAgeInItsBucket) {
  const BucketCase& c = GetParam();
  TempDir dir;
  Config config = amount_config();
  config.ageing_buckets = c.limits;
  std::string left;
  std::string right;
  // One differing pair per age, so that the run below has as many records as the case has ages.
  for (std::size_t i = 0; i < c.ages.size(); ++i) {
    left += "k" + std::to_string(i) + ",1\n";
    right += "k" + std::to_string(i) + ",2\n";
  }
  // The last run had each difference, first seen its age before 2026-06-30.
  Register register_file;
  ComparisonResult result = compare_texts(dir, left, right, config);
  // Reviewing against an empty register builds a complete run, with matching records and ages, all
  // first seen on 2026-06-30. Only the first days then need to be moved back.
  register_file.last_run = review_result(result, register_file, "2026-06-30").run;
  for (std::size_t i = 0; i < c.ages.size(); ++i) {
    // Which key gets which age does not matter, since only bucket totals are compared. An age of
    // 31 gives 2026-05-30, which the second review on 2026-06-30 must count under "31-60".
    register_file.last_run->ages[i].first_seen = days_before("2026-06-30", c.ages[i]);
  }
  Review review = review_result(result, register_file, "2026-06-30");
  EXPECT_EQ(review.ageing, c.expected);
}

// The ages lie on both sides of each limit, such as 30 and 31, where an off-by-one would show. A
// bucket's name starts one day after the limit before it, and the last bucket is open: limits 7
// and 30 give "0-7", "8-30" and "over 30". A limit of 0 makes a bucket for the first day alone.
INSTANTIATE_TEST_SUITE_P(
    Buckets, RegisterBucketTest,
    ::testing::Values(BucketCase{"DefaultLimits",
                                 std::nullopt,
                                 {0, 30, 31, 60, 61, 90, 91, 400},
                                 {{"0-30", 2}, {"31-60", 2}, {"61-90", 2}, {"over 90", 2}}},
                      BucketCase{"RuleSetLimits",
                                 std::vector<std::int64_t>{7, 30},
                                 {0, 7, 8, 30, 31},
                                 {{"0-7", 2}, {"8-30", 2}, {"over 30", 1}}},
                      BucketCase{"ADayZeroBucket",
                                 std::vector<std::int64_t>{0},
                                 {0, 1},
                                 {{"0-0", 1}, {"over 0", 1}}}),
    [](const auto& info) { return info.param.name; });

// A job's history keeps the newest resolved differences, RESOLVED_HISTORY_LIMIT of
// them.
TEST(RegisterAgeing, TheHistoryKeepsTheNewestResolvedDifferences) {
  TempDir dir;
  Register register_file;
  RegisterRun before;
  before.when = "2026-10-31T18:00:00+00:00";
  // The oldest episode, already in the history before the run; it is the one that must give way.
  before.resolved.push_back(
      ResolvedDifference{RunRecord{RecordStatus::different, "old", "amount", "1", "2"},
                         {"2026-01-31", "2026-01-31T18:00:00+00:00", 0},
                         "2026-02-28",
                         "2026-02-28T18:00:00+00:00"});
  // Exactly as many open differences as the history can hold. Together with "old" that makes one
  // too many once they are all resolved.
  for (std::size_t i = 0; i < RESOLVED_HISTORY_LIMIT; ++i) {
    before.records.push_back(
        RunRecord{RecordStatus::missing_right, "k" + std::to_string(i), "", "", ""});
    before.ages.push_back({"2026-10-31", before.when, 0});
  }
  // The only key now is x, and it matches, so every difference of the earlier run is gone and
  // counts as resolved.
  ComparisonResult result = compare_texts(dir, "x,1\n", "x,1\n");
  // The hand-built run gets the owner derived from the very result under review, so both belong to
  // the same job. That is why the comparison has to come first.
  before.owner = run_owner(result, std::nullopt);
  register_file.last_run = before;
  Review review =
      review_result(result, register_file, "2026-11-30", std::nullopt, "2026-11-30T18:00:00+00:00");
  ASSERT_EQ(review.run.resolved.size(), RESOLVED_HISTORY_LIMIT);
  // With k0 in front, "old" was the one dropped, and the new episodes follow in the order of the
  // earlier run's records.
  EXPECT_EQ(review.run.resolved.front().record.key, "k0");
  EXPECT_EQ(review.run.resolved.back().record.key,
            "k" + std::to_string(RESOLVED_HISTORY_LIMIT - 1));
  EXPECT_EQ(review.run.resolved.back().resolved, "2026-11-30");
}

// A register of version 2 knew no ages: its run's differences count from the day of
// that run, and it is written back as version 3 with them.
TEST(RegisterAgeing, AVersionTwoRegisterCountsFromItsRun) {
  TempDir dir;
  dir.write("left.csv", "id,amount\nk1,1\n");
  dir.write("right.csv", "id,amount\nk1,2\n");
  // The record has neither first_seen nor first_run nor recurrences, so the run's "when" is the
  // only source for its age. Key, field and values equal today's difference, which makes it
  // RECURRING.
  const auto path = dir.write("r.json", R"({"register_version": 2, "entries": [], "last_run": {
      "when": "2026-11-30T08:00:00+00:00", "fingerprints": [], "records": [
        {"status": "DIFFERENT", "key": "k1", "field": "amount", "left_value": "1",
         "right_value": "2"}]}})");
  ComparisonResult result = compare_files(dir / "left.csv", dir / "right.csv", amount_config());
  Review review = run_at(path, result, "2026-12-31T08:00:00+00:00");
  EXPECT_EQ(ages(result, review),
            (std::map<std::string, std::string>{{"k1", "RECURRING 31 2026-11-30"}}));
  const std::string text = read_file(path);
  EXPECT_NE(text.find("\"register_version\": 3"), std::string::npos);
  // Searched in the raw text, so line breaks and indentation must agree with the written form. The
  // old run counts as the first, hence its full time in first_run and 1 recurrence after this one.
  EXPECT_NE(text.find("\"first_seen\": \"2026-11-30\",\n        \"first_run\": "
                      "\"2026-11-30T08:00:00+00:00\",\n        \"recurrences\": 1"),
            std::string::npos)
      << text;
}

// `record_members` is JSON source, not a value: it is pasted into the record as it stands, and
// `problem` is the end of the expected message.
struct DamagedAgeCase {
  const char* name;
  const char* record_members;
  const char* problem;
};

class RegisterDamagedAgeTest : public ::testing::TestWithParam<DamagedAgeCase> {};

// A register of this version with an age that does not read is refused, naming it.
TEST_P(RegisterDamagedAgeTest, IsRefusedNamingTheRecord) {
  const DamagedAgeCase& c = GetParam();
  TempDir dir;
  // The text before the pasted members ends in a comma and the text after closes the record, so a
  // case supplies members without a comma at either end. Everything else in the record is valid,
  // leaving the age as the only cause of refusal.
  const auto path = dir.write(
      "r.json",
      std::string(R"({"register_version": 3, "last_run": {"when": "2026-11-30T08:00:00+00:00",
      "fingerprints": [], "records": [{"status": "DIFFERENT", "key": "k1", "field": "amount",
      "left_value": "1", "right_value": "2", )") +
          c.record_members + "}]}}");
  // Records are numbered from 1 in the message, so the first one is "Record 1".
  EXPECT_TRUE(throws_error([&] { load_register(path); },
                           "InvalidValueError: Record 1 of the last run of the register " +
                               path_text(path) + " (key \"k1\", field \"amount\"): " + c.problem));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RegisterDamagedAgeTest,
    ::testing::Values(
        DamagedAgeCase{"NoDate", R"("first_seen": "30.11.2026", "first_run": "", "recurrences": 0)",
                       "\"first_seen\" is not a date written YYYY-MM-DD"},
        DamagedAgeCase{"NegativeRecurrences",
                       R"("first_seen": "2026-11-30", "first_run": "", "recurrences": -1)",
                       "\"recurrences\" must be a whole number from 0"}),
    [](const auto& info) { return info.param.name; });

// The command line's --ageing-buckets sets the buckets as the rule file's option
// does, and refuses what the rule file refuses.
TEST(RegisterAgeing, TheCommandLineSetsTheBuckets) {
  TempDir dir;
  // Stays set to the end of the test, so that both program runs below see it.
  testing::ScopedEnv data_dir{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  dir.write("left.csv", "id,amount\nk1,1\n");
  dir.write("right.csv", "id,amount\nk1,2\n");
  testing::ProgramRun run = testing::run_program(
      dir.path(), {"compare", "left.csv", "right.csv", "--key", "id", "--register", "r.json",
                   "--ageing-buckets", "7,30", "--out", "out"});
  // Status 1 is a run that worked and found differences, which k1 is.
  ASSERT_EQ(run.status, 1) << run.err;
  const JsonValue evidence = parse_json(read_file(dir / "out" / "evidence.json"), false);
  // r.json does not exist before this run, so k1 is new, 0 days old and in the first bucket. Empty
  // buckets are written too, with 0.
  EXPECT_EQ(*evidence.find("review")->find("ageing"),
            JsonValue::object({{"0-7", 1}, {"8-30", 0}, {"over 30", 0}}));
  EXPECT_NE(read_file(dir / "out" / "used_config.json").find("\"ageing_buckets\": [\n      7,"),
            std::string::npos);
  // The same limits the other way round. Status 2 sets a refused argument apart from the 1 of a
  // comparison with differences.
  run = testing::run_program(dir.path(), {"compare", "left.csv", "right.csv", "--key", "id",
                                          "--register", "r.json", "--ageing-buckets", "30,7"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("Quellbrook compare: error: argument --ageing-buckets: ageing_buckets "
                         "must rise: 7 follows 30\n"),
            std::string::npos)
      << run.err;
}

// The example rule file for the month-end close names its buckets and register.
TEST(RegisterAgeing, TheCloseExampleNamesBucketsAndRegister) {
  const Config config = load_config(std::filesystem::path(QUELLBROOK_SOURCE_ROOT) / "examples" /
                                    "order_rules_close.json");
  EXPECT_EQ(config.ageing_buckets, (std::vector<std::int64_t>{7, 30, 90}));
  EXPECT_EQ(config.register_file, "close.register.json");
  // Three limits give four names, the last for whatever is older than the highest limit.
  EXPECT_EQ(ageing_bucket_names(ageing_limits(config)),
            (std::vector<std::string>{"0-7", "8-30", "31-90", "over 90"}));
}

struct BucketOptionCase {
  const char* name;
  const char* options;
  // What reading must give; no value both for an absent option and for the refused cases, which
  // never get as far as comparing it.
  std::optional<std::vector<std::int64_t>> limits;
  const char* error;  // "" when read
};

class AgeingBucketOptionTest : public ::testing::TestWithParam<BucketOptionCase> {};

// "ageing_buckets" in a rule file's options: read, written back only when set, and
// refused when it is no rising list of whole days.
TEST_P(AgeingBucketOptionTest, ReadsWritesAndRefuses) {
  const BucketOptionCase& c = GetParam();
  // The options are pasted in as JSON source, so a case can also give a value of the wrong type.
  const std::string text = std::string(R"({"keys": [{"name": "id", "left": "id", "right": "id"}],
      "fields": [{"name": "amount", "left": "amount", "right": "amount"}], "options": )") +
                           c.options + "}";
  // A case with an error ends here, since there is no Config to write back.
  if (*c.error != '\0') {
    EXPECT_TRUE(throws_error([&] { config_from_dict(parse_json(text, false)); }, c.error));
    return;
  }
  Config config = config_from_dict(parse_json(text, false));
  EXPECT_EQ(config.ageing_buckets, c.limits);
  const JsonValue written = config_to_dict(config);
  const JsonValue* options = written.find("options");
  ASSERT_NE(options, nullptr);
  // An unset option must stay unset in the written rules and not turn into the default limits
  // spelled out.
  EXPECT_EQ(options->find("ageing_buckets") != nullptr, c.limits.has_value());
  // Reading the written form again must give an equal Config, so nothing is lost on the way out.
  EXPECT_EQ(config_from_dict(written), config);
}

// Each refused list breaks one rule: -1, 30 does rise and fails on its sign alone, and 30, 30
// shows that an equal limit does not count as rising.
INSTANTIATE_TEST_SUITE_P(
    Options, AgeingBucketOptionTest,
    ::testing::Values(
        BucketOptionCase{"Absent", "{}", std::nullopt, ""},
        BucketOptionCase{"Given", R"({"ageing_buckets": [7, 30, 90, 180]})",
                         std::vector<std::int64_t>{7, 30, 90, 180}, ""},
        BucketOptionCase{"NotAList", R"({"ageing_buckets": 30})", std::nullopt,
                         "WrongTypeError: \"ageing_buckets\" must be a list of day limits"},
        BucketOptionCase{"Empty", R"({"ageing_buckets": []})", std::nullopt,
                         "InvalidValueError: ageing_buckets needs at least one day limit"},
        BucketOptionCase{"Negative", R"({"ageing_buckets": [-1, 30]})", std::nullopt,
                         "InvalidValueError: ageing_buckets cannot hold a negative day limit"},
        BucketOptionCase{"NotRising", R"({"ageing_buckets": [30, 30]})", std::nullopt,
                         "InvalidValueError: ageing_buckets must rise: 30 follows 30"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quellbrook

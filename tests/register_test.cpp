/*
 * The tests follow a register through its working cycle: two small CSV exports are compared, the
 * result is reviewed against the register's entries and last run, some differences are explained,
 * and a later comparison is reviewed against what was kept. The first groups call the library
 * directly, with dates passed in where they matter. Later groups reach the same behaviour through
 * the built program, the batch runner, rule files, the verdict and the written reports. Each test
 * works in a temporary folder of its own, so registers pass between steps only inside one test.
 * Many checks pair a review's marks with the result's records by position, so the order of the
 * records matters throughout.
 */
#include "quellbrook/review/register.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/batch/batch.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/reading/fingerprint.h"
#include "quellbrook/report/report.h"
#include "quellbrook/rules/config.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::throws_error;

// Two compared fields let one key yield two differences. Their order here is the order of the
// records: a row that differs in both gives "amount" first, then "note", and tests that index
// records or marks count on it.
Config amount_config() {
  Config config;
  config.keys = {ColumnRule{"id", "id", "id", "text"}};
  // "amount" is compared as a number and "note" as text. Test data that should differ in one field
  // keeps the other equal, so each difference can be attributed to a single field.
  config.fields = {ColumnRule{"amount", "amount", "amount", "number"},
                   ColumnRule{"note", "note", "note", "text"}};
  return config;
}

// One monthly comparison: the two exports as CSV lines after the header.
ComparisonResult compare_texts(const TempDir& dir, const std::string& left,
                               const std::string& right) {
  // The fixed names mean that a second call in the same folder overwrites the first pair of files.
  // Results made earlier are still used afterwards, but their input files then hold the later
  // month.
  auto left_path = dir.write("left.csv", "id,amount,note\n" + left);
  auto right_path = dir.write("right.csv", "id,amount,note\n" + right);
  return compare_files(left_path, right_path, amount_config());
}

// "key/field" -> review status name, for every record of the result.
std::map<std::string, std::string> statuses(const ComparisonResult& result, const Review& review) {
  // A record without a field, such as a MATCH or a missing key, gets a name ending in "/", like
  // "k4/". Two records with the same key and field would share one slot and the later would win,
  // so a test with repeated keys reads the marks directly.
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  for_each_result_record(result, [&](const ResultRecord& record) {
    // The marks hold no key of their own here; the counter pairs the first mark with the first
    // record walked, and so on. The pairing holds only while the review and this walk use the same
    // order.
    out[record.key + "/" + record.field] = std::string(to_text(review.marks[i++].status));
  });
  return out;
}

// The author and time are fixed so that a test can check what reached an entry. The status is left
// at its initial value, which a caller replaces when it wants an accepted entry.
Explanation because(std::string reason) {
  Explanation explanation;
  explanation.reason = std::move(reason);
  explanation.who = "auditor";
  explanation.when = "2026-12-01T09:00:00+00:00";
  return explanation;
}

// The path of k2 shows the main rule. It is NEW at 2 against 5, EXPLAINED while those values stay
// the same, and RECURRING once the right side becomes 6, because an entry covers the values it was
// made for and not the key for good.
TEST(Register, FourStatesAcrossThreeRuns) {
  TempDir dir;
  // The first run makes the register, and its folder.
  const auto path = dir / "registers" / "monthly.register.json";

  // Run 1: every difference is new; a MATCH is nothing to review.
  ComparisonResult first =
      compare_texts(dir, "k1,1,x\nk2,2,x\nk3,3,x\n", "k1,1,x\nk2,5,x\nk3,7,x\nk4,4,x\n");
  // One call reviews the result against the register at the path and then keeps this run there.
  // That is why each later call in the test sees the run before it without any saving in between.
  Review review = review_and_record(path, first, {});
  EXPECT_EQ(statuses(first, review),
            (std::map<std::string, std::string>{
                {"k1/", ""}, {"k2/amount", "NEW"}, {"k3/amount", "NEW"}, {"k4/", "NEW"}}));
  // k1 matches and counts under no status, so the three new ones are k2, k3 and k4. The statuses
  // at zero are still present in the counts.
  EXPECT_EQ(review.counts,
            (Counts{{"NEW", 3}, {"RECURRING", 0}, {"EXPLAINED", 0}, {"RESOLVED", 0}}));

  // k2 is explained between the runs.
  Register register_file = load_register(path);
  // The caller gives only key and field. The values of the entry come from the kept last run, here
  // 2 and 5, and the returned number is how many differences were explained.
  ASSERT_EQ(explain_last_run(register_file, {{"k2", "amount"}}, because("timing")), 1u);
  EXPECT_EQ(register_file.entries[0].left_value, "2");
  EXPECT_EQ(register_file.entries[0].right_value, "5");
  // The entry lives only in memory until it is saved. The next run reads the file, so without this
  // step k2 would come out as RECURRING.
  save_register(register_file, path);

  // Run 2: k2 explained, k3 and k4 recurring, k5 new.
  ComparisonResult second = compare_texts(dir, "k1,1,x\nk2,2,x\nk3,3,x\nk5,1,x\n",
                                          "k1,1,x\nk2,5,x\nk3,7,x\nk4,4,x\nk5,1,y\n");
  review = review_and_record(path, second, {});
  EXPECT_EQ(statuses(second, review),
            (std::map<std::string, std::string>{{"k1/", ""},
                                                {"k2/amount", "EXPLAINED"},
                                                {"k3/amount", "RECURRING"},
                                                {"k4/", "RECURRING"},
                                                {"k5/note", "NEW"}}));
  // One explained difference is not enough: k3, k4 and k5 still have no entry that covers them.
  EXPECT_FALSE(review.all_explained());

  // Run 3: k2's value changed, so it is recurring again; k3 and k5 now match.
  ComparisonResult third = compare_texts(dir, "k1,1,x\nk2,2,x\nk3,7,x\nk5,1,y\n",
                                         "k1,1,x\nk2,6,x\nk3,7,x\nk4,4,x\nk5,1,y\n");
  // The last run now holds k2, k3, k4 and k5, so a MATCH of k3 or k5 ends a known difference and
  // is RESOLVED. k1 matched before as well, so its mark stays empty.
  review = review_and_record(path, third, {});
  EXPECT_EQ(statuses(third, review), (std::map<std::string, std::string>{{"k1/", ""},
                                                                         {"k2/amount", "RECURRING"},
                                                                         {"k3/", "RESOLVED"},
                                                                         {"k4/", "RECURRING"},
                                                                         {"k5/", "RESOLVED"}}));
  EXPECT_EQ(review.counts,
            (Counts{{"NEW", 0}, {"RECURRING", 2}, {"EXPLAINED", 0}, {"RESOLVED", 2}}));
  ASSERT_EQ(review.resolved.size(), 2u);
  // The resolved list holds the differences of the previous run that are gone, which gives a
  // reader the old record and not merely the row that matches now.
  EXPECT_EQ(review.resolved[0].key, "k3");
  EXPECT_EQ(review.resolved[1].key, "k5");

  // The register keeps its entries and the last run's differences.
  Register kept = load_register(path);
  // Recording a run replaces the last run and leaves the entries alone. The entry for k2 stays
  // even though its values, 2 and 5, no longer fit the current difference.
  EXPECT_EQ(kept.entries, register_file.entries);
  ASSERT_TRUE(kept.last_run.has_value());
  // Matches are not kept, so the two records are the differences still open after the third run:
  // k2 and k4.
  EXPECT_EQ(kept.last_run->records.size(), 2u);
}

// A key that repeats is a difference of its own: while it still repeats, its paired
// row's MATCH resolves nothing, run after run.
TEST(Register, AMatchIsResolvedOnlyWhenADifferenceOfItsKeyIsGone) {
  // The left file has k1 twice and the right file has it once. One pair of rows gives a MATCH, and
  // the repetition gives a DUPLICATE_LEFT record under the same key, so a rule that looked only at
  // the MATCH would call k1 resolved in each run.
  TempDir dir;
  const auto path = dir / "r.json";
  const std::string left = "k1,1,x\nk1,1,x\nk2,2,x\nk3,3,x\n";
  review_and_record(path, compare_texts(dir, left, "k1,1,x\nk2,5,x\nk3,3,y\n"), {});

  // k1 still repeats on the left; k2 now matches; k3 still differs.
  ComparisonResult again = compare_texts(dir, left, "k1,1,x\nk2,2,x\nk3,3,y\n");
  // The previous run held three differences: the repeated k1, the amount of k2 and the note of k3.
  // Of these only k2 has gone.
  Review review = review_and_record(path, again, {});
  // The marks are listed in order and not by name, because the two records of k1 have the same key
  // and both lack a field. The duplicate comes after the rows, so its mark is the last of the
  // four.
  std::vector<std::string> marks;
  for (const ReviewMark& mark : review.marks) marks.emplace_back(to_text(mark.status));
  // k1 MATCH, k2 MATCH, k3 DIFFERENT (note), k1 DUPLICATE_LEFT.
  EXPECT_EQ(marks, (std::vector<std::string>{"", "RESOLVED", "RECURRING", "RECURRING"}));
  EXPECT_EQ(review.counts,
            (Counts{{"NEW", 0}, {"RECURRING", 2}, {"EXPLAINED", 0}, {"RESOLVED", 1}}));
}

// The two records are the note of k1, mark 0, and k2 missing on the right, mark 1. Each gets its
// entry by a separate call, so the state halfway, with one of two explained, can be checked too.
TEST(Register, PassesWhenEveryDifferenceIsExplainedOrAccepted) {
  TempDir dir;
  ComparisonResult result = compare_texts(dir, "k1,1,x\nk2,2,x\n", "k1,1,y\n");
  Register register_file;
  // Reviewing returns the run but does not put it in the register. It has to be assigned here,
  // because names are looked up among the records of the last run.
  register_file.last_run = review_result(result, register_file, "2026-12-01").run;
  Explanation accepted = because("agreed correction");
  accepted.status = ENTRY_ACCEPTED;
  explain_last_run(register_file, {{"k1", "note"}}, because("typo"));
  EXPECT_FALSE(review_result(result, register_file, "2026-12-01").all_explained());
  // A name without a field stands for the key as a whole. It is needed for k2, whose record of a
  // missing row has no field to name.
  explain_last_run(register_file, {{"k2", std::nullopt}}, accepted);
  Review review = review_result(result, register_file, "2026-12-01");
  EXPECT_TRUE(review.all_explained());
  // A mark refers to its entry by position in the register's list, so removing or reordering
  // entries after a review would make the mark point at the wrong one.
  EXPECT_EQ(register_file.entries[review.marks[1].entry].reason, "agreed correction");
}

// The window explains the records a user selected in its results.
TEST(Register, SelectedRecordsAreExplainedAndTheLatestEntryCounts) {
  // Explaining from records needs no last run: the records themselves carry the key, field and
  // values, and the register here starts out empty.
  TempDir dir;
  ComparisonResult result = compare_texts(dir, "k1,1,x\nk2,2,x\n", "k1,1,x\nk2,3,y\n");
  std::vector<ResultRecord> records = result_records(result);
  ASSERT_EQ(records.size(), 3u);  // k1 MATCH, k2 amount, k2 note
  Register register_file;
  // Two records are passed but the count is 1, because records[0] is a MATCH and has nothing to
  // explain.
  EXPECT_EQ(explain_records(register_file, {records[0], records[1]}, because("first")), 1u);
  // The amount of k2 already has an entry, yet it counts again: a new entry is appended and the
  // old one stays. The register now holds "first" for the amount, then "second" for the amount and
  // for the note.
  EXPECT_EQ(explain_records(register_file, {records[1], records[2]}, because("second")), 2u);
  Review review = review_result(result, register_file, "2026-12-01");
  EXPECT_TRUE(review.all_explained());
  // Both entries 0 and 1 fit the amount of k2, and the review takes the later one. A newer reason
  // therefore replaces an older one without deleting it.
  EXPECT_EQ(register_file.entries[review.marks[1].entry].reason, "second");
  EXPECT_EQ(register_file.entries[0].when, "2026-12-01T09:00:00+00:00");
  EXPECT_TRUE(throws_error(
      [&] {
        Explanation bad = because("r");
        bad.status = "ignored";
        explain_records(register_file, records, bad);
      },
      "InvalidValueError: Cannot explain differences: the status \"ignored\" is neither "
      "\"explained\" nor \"accepted\""));
  // The status is refused before an entry is added, so the count is still the one entry of the
  // first call plus the two of the second.
  EXPECT_EQ(register_file.entries.size(), 3u);
}

// One entry is reviewed on a chosen day. The day is part of the case, so the outcome does not
// depend on the date on which the test runs.
struct ExpiryCase {
  std::string name;
  // Without a value the entry has no last day.
  std::optional<std::string> expires;
  std::string today;
  std::string expected;
};

class RegisterExpiryTest : public ::testing::TestWithParam<ExpiryCase> {};

// The expiry day itself still counts: an entry that ends on 2026-12-31 explains on that day and
// stops on 2027-01-01.
TEST_P(RegisterExpiryTest, AnEntryExplainsUntilItsLastDay) {
  TempDir dir;
  ComparisonResult result = compare_texts(dir, "k1,1,x\n", "k1,2,x\n");
  Register register_file;
  // The braces fill the members in their declared order, which puts the field before the key.
  // Swapped, the entry would name a key "amount" and explain nothing.
  RegisterEntry entry{"amount", "k1", "1", "2"};
  entry.reason = "rounding";
  entry.expires = GetParam().expires;
  register_file.entries.push_back(entry);
  Review review = review_result(result, register_file, GetParam().today);
  // An expired entry is as good as none. The register has no last run either, so the difference
  // falls back to NEW and not to RECURRING.
  EXPECT_EQ(to_text(review.marks[0].status), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, RegisterExpiryTest,
    ::testing::Values(ExpiryCase{"NoExpiry", std::nullopt, "2099-01-01", "EXPLAINED"},
                      ExpiryCase{"BeforeItsLastDay", "2026-12-31", "2026-12-30", "EXPLAINED"},
                      ExpiryCase{"OnItsLastDay", "2026-12-31", "2026-12-31", "EXPLAINED"},
                      ExpiryCase{"TheDayAfter", "2026-12-31", "2027-01-01", "NEW"}),
    [](const auto& info) { return info.param.name; });

TEST(Register, SavesAndLoadsEveryMember) {
  TempDir dir;
  Register register_file;
  // Each member has a value that can be told from the others, and the key holds a comma, a space
  // and double quotes, so a mix-up of members or a mistake in escaping would show after loading.
  RegisterEntry entry{"amount",       "k,1 \"q\"", "1.50", "",
                      ENTRY_ACCEPTED, "reason",    "me",   "2026-12-01T09:00:00+00:00",
                      "2027-01-31"};
  // The second entry stops after its reason, which checks that members left at their initial
  // values also come back equal.
  register_file.entries = {entry, RegisterEntry{"", "k2", "", "", ENTRY_EXPLAINED, "gone"}};
  register_file.last_run = RegisterRun{"2026-12-01T08:00:00+00:00",
                                       {JsonValue::object({{"role", "left"}, {"sha256", "ab"}})},
                                       {RunRecord{RecordStatus::missing_left, "k2", "", "", ""},
                                        RunRecord{RecordStatus::different, "k3", "a", "1", "\0x"}}};
  save_register(register_file, dir / "r.json");
  Register loaded = load_register(dir / "r.json");
  EXPECT_EQ(loaded.entries, register_file.entries);
  ASSERT_TRUE(loaded.last_run.has_value());
  EXPECT_EQ(loaded.last_run->records, register_file.last_run->records);
  // Writing the loaded register again must give the very text of the file. This also covers what
  // the comparisons above leave out, such as the fingerprints, the time of the run and the order
  // of the members.
  EXPECT_EQ(to_pretty_json(register_to_json(loaded)), read_file(dir / "r.json"));
  // A register that does not exist yet is empty.
  EXPECT_TRUE(load_register(dir / "none.json").entries.empty());
}

// A damaged file and the complaint expected for it. The path is not known until the test has its
// folder, so the message carries "{path}" in its place.
struct DamageCase {
  std::string name;
  std::string text;
  std::string message;  // after "InvalidValueError: "
};

class RegisterDamageTest : public ::testing::TestWithParam<DamageCase> {};

// Reading and recording a run must fail with the same message, and neither may touch the file:
// replacing a damaged register with a fresh one would lose the explanations in it.
TEST_P(RegisterDamageTest, NamesTheFaultAndKeepsTheFile) {
  TempDir dir;
  const auto path = dir.write("r.json", GetParam().text);
  std::string message = GetParam().message;
  // The 6 is the length of "{path}", and only its first occurrence is replaced. A case without the
  // placeholder would make replace throw, so each message needs it once.
  message.replace(message.find("{path}"), 6, path_text(path));
  EXPECT_TRUE(throws_error([&] { load_register(path); }, "InvalidValueError: " + message));
  // A run does not replace what it could not read.
  ComparisonResult result = compare_texts(dir, "k1,1,x\n", "k1,2,x\n");
  EXPECT_TRUE(
      throws_error([&] { review_and_record(path, result, {}); }, "InvalidValueError: " + message));
  EXPECT_EQ(read_file(path), GetParam().text);
}

// Positions in the messages count from 1, and the key and field are added as far as they could be
// read: the entry with the number 5 as its key is named by position alone. In the first case the
// text has 13 characters, so the end of input is at column 14. "2026-02-30" has the right form but
// is not a day of the calendar.
INSTANTIATE_TEST_SUITE_P(
    Files, RegisterDamageTest,
    ::testing::Values(
        DamageCase{"NotJson", "{\"entries\": [",
                   "The register {path} is not valid: Malformed JSON: unexpected end of input "
                   "at line 1 column 14"},
        DamageCase{"NotAnObject", "[]",
                   "The register {path} is not valid: it is not a JSON object"},
        DamageCase{"EntriesNotAList", R"({"entries": {}})",
                   "The register {path} is not valid: \"entries\" must be a list"},
        DamageCase{"EntryWithoutReason",
                   R"({"entries": [{"key": "k1", "field": "amount", "reason": "ok"},
                                  {"key": "k2", "field": "amount"}]})",
                   "Entry 2 of the register {path} (key \"k2\", field \"amount\"): \"reason\" is "
                   "missing"},
        DamageCase{"EntryWithUnknownStatus",
                   R"({"entries": [{"key": "k1", "reason": "r", "status": "maybe"}]})",
                   "Entry 1 of the register {path} (key \"k1\"): the status \"maybe\" is neither "
                   "\"explained\" nor \"accepted\""},
        DamageCase{"EntryWithImpossibleExpiry",
                   R"({"entries": [{"key": "k1", "reason": "r", "expires": "2026-02-30"}]})",
                   "Entry 1 of the register {path} (key \"k1\"): the expiry \"2026-02-30\" is not "
                   "a date written YYYY-MM-DD"},
        DamageCase{"EntryKeyNotText", R"({"entries": [{"key": 5, "reason": "r"}]})",
                   "Entry 1 of the register {path}: \"key\" must be a text"},
        DamageCase{"RecordWithoutStatus", R"({"last_run": {"records": [{"key": "k1"}]}})",
                   "Record 1 of the last run of the register {path} (key \"k1\"): \"status\" is "
                   "missing"},
        // Statuses are read exactly as the register writes them.
        DamageCase{"RecordWithUnknownStatus",
                   R"({"last_run": {"records": [{"status": "DIFFERENT", "key": "k1"},
                                                {"status": "different", "key": "k2"}]}})",
                   "Record 2 of the last run of the register {path} (key \"k2\"): the status "
                   "\"different\" is not a record status"}),
    [](const auto& info) { return info.param.name; });

// The lock is taken twice within one process, so it has to exclude a second holder there as well
// and not just another program.
TEST(Register, ASecondRunIsRefusedWhileOneHoldsTheRegister) {
  TempDir dir;
  const auto path = dir / "r.json";
  // The variable keeps the lock until the end of the test. A temporary would release it at the end
  // of this statement, and the review below would go through.
  platform::FileLock held = lock_register(path);
  ComparisonResult result = compare_texts(dir, "k1,1,x\n", "k1,2,x\n");
  EXPECT_TRUE(throws_error(
      [&] { review_and_record(path, result, {}); },
      "FileSystemError: The register " + path_text(path) + " is in use by another run"));
  // The refused run has not created the register; the lock was taken for a path at which no
  // register existed.
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The window's Explain and the explain command change a register this way: under its
// lock, and only with what was added.
TEST(Register, UpdatingAddsUnderTheLockOrChangesNothing) {
  // The given function adds entries to the loaded register and returns how many it added. The
  // update writes the file when that number is not zero, and an exception from the function leaves
  // the file as it was.
  TempDir dir;
  const auto path = dir / "r.json";
  ComparisonResult result = compare_texts(dir, "k1,1,x\n", "k1,2,y\n");
  std::vector<ResultRecord> records = result_records(result);
  auto explain = [&](const Explanation& explanation) {
    // The function passes on the count from explain_records, which is also what update_register
    // returns. For these files it is 2: the amount, 1 against 2, and the note, x against y.
    return update_register(path, [&](Register& register_file) {
      // The lock is held while entries are added.
      EXPECT_THROW(lock_register(path), FileSystemError);
      return explain_records(register_file, records, explanation);
    });
  };
  // Nothing to add makes no file; a new register is made with the first entries.
  EXPECT_EQ(update_register(path, [](Register&) { return std::size_t{0}; }), 0u);
  // With a count of zero not even an empty register is written, so a user who explains nothing
  // finds no new file.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(explain(because("first")), 2u);
  // The exact text is kept, since the checks below ask for an unchanged file and not merely for
  // one with the same entries.
  const std::string once = read_file(path);
  EXPECT_EQ(load_register(path).entries.size(), 2u);

  // A refused explanation, a held lock and a damaged file leave the file as it was.
  EXPECT_TRUE(throws_error([&] { explain(because("")); },
                           "InvalidValueError: An explanation needs a reason"));
  EXPECT_EQ(read_file(path), once);
  {
    // The inner block limits the lock to this one check. The function returns 1, so it would cause
    // a write if the update got past the lock.
    platform::FileLock held = lock_register(path);
    EXPECT_TRUE(throws_error(
        [&] { update_register(path, [](Register&) { return std::size_t{1}; }); },
        "FileSystemError: The register " + path_text(path) + " is in use by another run"));
  }
  EXPECT_EQ(read_file(path), once);
  const auto damaged = dir.write("damaged.json", R"({"entries": [{"key": "k1"}]})");
  EXPECT_TRUE(
      throws_error([&] { update_register(damaged, [](Register&) { return std::size_t{1}; }); },
                   "InvalidValueError: Entry 1 of the register " + path_text(damaged) +
                       " (key \"k1\"): \"reason\" is missing"));
  EXPECT_EQ(read_file(damaged), R"({"entries": [{"key": "k1"}]})");
}

// The names of one call are taken together or not at all, so a wrong name in a long list does not
// leave a register that is half explained.
TEST(Register, ExplainingNamesThatAreNotInTheLastRunAddsNothing) {
  TempDir dir;
  ComparisonResult result = compare_texts(dir, "-5,1,x\nk1,1,x\n", "-5,2,x\nk1,2,x\n");
  Register register_file;
  EXPECT_TRUE(throws_error([&] { explain_last_run(register_file, {{"k1"}}, because("r")); },
                           "MissingEntryError: The register has no run yet"));
  register_file.last_run = review_result(result, register_file, "2026-12-01").run;
  EXPECT_TRUE(throws_error(
      [&] {
        // The first name is good and the second is not, as k1 differs only in its amount. The call
        // must find the second before it adds an entry for the first.
        explain_last_run(register_file, {{"k1", "amount"}, {"k1", "note"}}, because("r"));
      },
      "MissingEntryError: No difference with key \"k1\" (field \"note\") in the last run of the "
      "register"));
  EXPECT_TRUE(register_file.entries.empty());
  // A reason made of blanks counts as no reason. The name k1 is a valid one by now, so the refusal
  // is due to the reason.
  EXPECT_TRUE(throws_error([&] { explain_last_run(register_file, {{"k1"}}, because(" ")); },
                           "InvalidValueError: An explanation needs a reason"));

  // The reports write "-5" as '-5; the name read back from them still finds it.
  EXPECT_EQ(explain_last_run(register_file, {{"'-5"}, {"k1"}, {"k1", "amount"}}, because("r")), 2u);
  // The entry has the key as the run holds it, without the quote mark that the report puts in
  // front. With the mark it would not fit the record in the next review.
  EXPECT_EQ(register_file.entries[0].key, "-5");
}

// The report goes out as CSV and comes back as names, so a user can explain a whole month from the
// file. It needs the guarded key "-5" and rows of several kinds to be understood on the way back.
TEST(Register, NamesComeFromTheDifferencesReport) {
  TempDir dir;
  ComparisonResult result =
      compare_texts(dir, "-5,1,x\nk1,1,x\nk2,1,x\n", "-5,2,x\nk1,2,y\nk2,1,x\nk3,1,x\n");
  write_csv(result, dir / "differences.csv");
  std::vector<DifferenceName> names = difference_names_from_csv(dir / "differences.csv");
  Register register_file;
  register_file.last_run = review_result(result, register_file, "2026-12-01").run;
  // The four are the amount of "-5", the amount and the note of k1, and k3, which exists only on
  // the right. The report's MATCH row for k2 neither adds to the count nor makes the call fail.
  EXPECT_EQ(explain_last_run(register_file, names, because("monthly")), 4u);
  EXPECT_TRUE(review_result(result, register_file, "2026-12-01").all_explained());

  // The reader looks for the report's own KEY heading and does not take the first column of some
  // other file for the keys.
  dir.write("keys.csv", "id\nk1\n");
  EXPECT_TRUE(throws_error(
      [&] { difference_names_from_csv(dir / "keys.csv"); },
      "InvalidValueError: The file " + path_text(dir / "keys.csv") + " has no KEY column"));
}

}  // namespace
}  // namespace quellbrook

namespace quellbrook {
namespace {

// The explain command, through the built program.
TEST(RegisterCommandLine, ExplainAddsEntriesOrNothing) {
  // Refused commands run first and share one register, whose text is compared after each of them.
  // The successful commands come last because they change it.
  TempDir dir;
  testing::ScopedEnv data_dir{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  const auto path = dir / "monthly.register.json";
  // This gives three differences: the amount of k1, and the amount and note of k2. The count of 3
  // at the end of the test comes from here.
  ComparisonResult result = compare_texts(dir, "k1,1,x\nk2,2,x\n", "k1,2,x\nk2,3,y\n");
  review_and_record(path, result, {});
  const std::string before = read_file(path);

  // Exit status 2 stands for a command line that cannot be used, and 3 for a request the register
  // turns down. In the last case the field "note" goes with both keys; k2 has such a difference
  // and k1 has not, so nothing is added for k2 either.
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string err_start;
  } refused[] = {
      {"NoReason",
       {"--register", "monthly.register.json", "--key", "k1"},
       2,
       "usage: Quellbrook explain [options]\nQuellbrook explain: error: --reason is required"},
      {"NoKey",
       {"--register", "monthly.register.json", "--reason", "r"},
       2,
       "usage: Quellbrook explain [options]\nQuellbrook explain: error: give the differences"},
      {"BadExpiry",
       {"--register", "monthly.register.json", "--key", "k1", "--reason", "r", "--expires",
        "31.12.2026"},
       2,
       "usage: Quellbrook explain [options]\nQuellbrook explain: error: Cannot explain"},
      {"UnknownField",
       {"--register", "monthly.register.json", "--key", "k1", "--key", "k2", "--field", "note",
        "--reason", "r"},
       3,
       "MissingEntryError: No difference with key \"k1\" (field \"note\") in the last run of the "
       "register\n"},
  };
  for (const Case& c : refused) {
    std::vector<std::string> arguments = {"explain"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    testing::ProgramRun run = testing::run_program(dir.path(), arguments);
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix. The expected texts of the usage errors stop early, and what follows is left open.
    EXPECT_EQ(run.err.rfind(c.err_start, 0), 0u) << c.name << "\n" << run.err;
    EXPECT_EQ(read_file(path), before) << c.name;
  }

  testing::ProgramRun run = testing::run_program(
      dir.path(), {"explain", "--register", "monthly.register.json", "--key", "k1", "--field",
                   "amount", "--reason", "Paid on the 1st", "--who", "J. Doe", "--expires",
                   "2027-03-31", "--status", "accepted"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Explained 1 difference in monthly.register.json\n");
  Register kept = load_register(path);
  ASSERT_EQ(kept.entries.size(), 1u);
  // The program stamps the entry with its own clock, so the time is taken from the entry itself
  // and is in effect not compared. The values 1 and 2 and the record status were not on the
  // command line; they come from the kept run.
  EXPECT_EQ(kept.entries[0],
            (RegisterEntry{"amount", "k1", "1", "2", ENTRY_ACCEPTED, "Paid on the 1st", "J. Doe",
                           kept.entries[0].when, "2027-03-31", RecordStatus::different}));

  write_csv(result, dir / "differences.csv");
  run = testing::run_program(dir.path(), {"explain", "--register", "monthly.register.json",
                                          "--keys-from", "differences.csv", "--reason", "All"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The amount of k1 already has an entry from the command before, yet it is explained and counted
  // again, which makes 3 and not 2.
  EXPECT_EQ(run.out, "Explained 3 differences in monthly.register.json\n");
  EXPECT_TRUE(review_result(result, load_register(path), utc_today()).all_explained());
}

}  // namespace
}  // namespace quellbrook

namespace quellbrook {
namespace {

TEST(RegisterCommandLine, CompareMarksAndKeepsEachRun) {
  TempDir dir;
  testing::ScopedEnv data_dir{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  dir.write("left.csv", "id,amount\nk1,1\nk2,2\n");
  dir.write("right.csv", "id,amount\nk1,1\nk2,3\nk3,4\n");
  // The same arguments serve for several runs, and the register r.json links them: each run is
  // reviewed against the one before it.
  const std::vector<std::string> compare = {"compare", "left.csv",  "right.csv", "--key",
                                            "id",      "--compare", "amount",    "--register",
                                            "r.json",  "--out",     "out"};

  testing::ProgramRun run = testing::run_program(dir.path(), compare);
  // Status 1 says that the comparison ran and did not pass. The two new differences are k2, 2
  // against 3, and k3, which is missing on the left.
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find("\nReview: NEW=2, RECURRING=0, EXPLAINED=0, RESOLVED=0\n"),
            std::string::npos)
      << run.out;
  Register kept = load_register(dir / "r.json");
  ASSERT_TRUE(kept.last_run.has_value());
  ASSERT_EQ(kept.last_run->fingerprints.size(), 2u);
  // The left file comes first and the right file second. No rule file was named, so there are two
  // fingerprints; a batch job with a rule file has a third.
  EXPECT_EQ(kept.last_run->fingerprints[1].find("sha256")->as_string(),
            sha256_hex(read_file(dir / "right.csv")));

  run = testing::run_program(
      dir.path(), {"explain", "--register", "r.json", "--key", "k2", "--reason", "timing"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> with_json = compare;
  with_json.push_back("--json");
  run = testing::run_program(dir.path(), with_json);
  JsonValue printed = parse_json(run.out, false);
  const JsonObject& review = printed.find("review")->as_object();
  // k2 now has an entry, and k3 was already in the first run, so the second run has nothing new.
  // In the printed object the review is just the four counts.
  EXPECT_EQ(review, (JsonObject{{"NEW", 0}, {"RECURRING", 1}, {"EXPLAINED", 1}, {"RESOLVED", 0}}));

  // --pass-when-explained passes once the last difference is explained too.
  std::vector<std::string> when_explained = compare;
  when_explained.push_back("--pass-when-explained");
  // This run fails although the option is given, since k3 is still without an explanation.
  EXPECT_EQ(testing::run_program(dir.path(), when_explained).status, 1);
  run = testing::run_program(
      dir.path(), {"explain", "--register", "r.json", "--key", "k3", "--reason", "new order"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = testing::run_program(dir.path(), when_explained);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.rfind("PASS", 0), 0u) << run.out;
  // Without the option, explained differences still fail the comparison, so an entry in the
  // register does not change the verdict by itself.
  EXPECT_EQ(testing::run_program(dir.path(), compare).status, 1);

  // Without a register the printed object has no review; --fingerprints alone writes
  // fingerprints.json.
  run = testing::run_program(dir.path(), {"compare", "left.csv", "right.csv", "--key", "id",
                                          "--out", "plain", "--json", "--fingerprints"});
  // The member is absent and not merely empty, so a reader of the output can tell a run without a
  // register from one with nothing to review.
  EXPECT_EQ(parse_json(run.out, false).find("review"), nullptr);
  JsonValue fingerprints = parse_json(read_file(dir / "plain" / "fingerprints.json"), false);
  EXPECT_EQ(fingerprints.find("files")->as_array()[0].find("sha256")->as_string(),
            sha256_hex(read_file(dir / "left.csv")));
}

// A register that cannot be read, or whose path is an input file, has to stop the command before
// the output folder exists. Otherwise a failed run could leave reports that look finished.
TEST(RegisterCommandLine, CompareRefusesARegisterItCannotUseBeforeWritingAnything) {
  TempDir dir;
  testing::ScopedEnv data_dir{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  dir.write("left.csv", "id,amount\nk1,1\n");
  dir.write("right.csv", "id,amount\nk1,2\n");
  dir.write("damaged.json", "{\"entries\": [{\"key\": \"k1\"}]}");
  struct Case {
    const char* register_name;
    std::string error;
  } cases[] = {
      {"damaged.json",
       "InvalidValueError: Entry 1 of the register damaged.json (key \"k1\"): "
       "\"reason\" is missing\n"},
      {"right.csv", "FileSystemError: Output would replace the right input file: right.csv\n"},
  };
  for (const Case& c : cases) {
    // For the second case this is the input file itself. The later comparison shows that it was
    // not overwritten with a register.
    const std::string before = read_file(dir / c.register_name);
    testing::ProgramRun run =
        testing::run_program(dir.path(), {"compare", "left.csv", "right.csv", "--key", "id",
                                          "--register", c.register_name, "--out", "out"});
    EXPECT_EQ(run.status, 3) << c.register_name;
    EXPECT_EQ(run.err, c.error);
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << c.register_name;
    EXPECT_EQ(read_file(dir / c.register_name), before);
  }
}

}  // namespace
}  // namespace quellbrook

namespace quellbrook {
namespace {

// Two of the four jobs have a register that cannot be used. Each reports its own error, while the
// jobs before, between and after them are still dealt with.
TEST(RegisterBatch, AJobKeepsItsRunsInItsRegister) {
  TempDir dir;
  dir.write("left.csv", "id,amount\nk1,1\nk2,2\n");
  dir.write("right.csv", "id,amount\nk1,1\nk2,3\n");
  dir.write("rules.json", R"({"keys": [{"name": "id", "left": "id", "right": "id"}],
      "fields": [{"name": "amount", "left": "amount", "right": "amount", "type": "number"}]})");
  dir.write("damaged.json", "[");
  dir.write("batch.json", R"({"config": "rules.json", "output_root": "out", "jobs": [
      {"name": "monthly", "left": "left.csv", "right": "right.csv", "register": "r.json"},
      {"name": "damaged", "left": "left.csv", "right": "right.csv", "register": "damaged.json"},
      {"name": "over an input", "left": "left.csv", "right": "right.csv", "register": "left.csv"},
      {"name": "plain", "left": "left.csv", "right": "right.csv"}]})");

  BatchResult result = run_batch(dir / "batch.json");
  ASSERT_EQ(result.jobs.size(), 4u);
  EXPECT_EQ(result.jobs[0].status, JobStatus::fail) << result.jobs[0].error;
  // Only the start is compared, because the rest of the message holds the path of the temporary
  // folder.
  EXPECT_EQ(result.jobs[1].error.rfind("InvalidValueError: The register ", 0), 0u)
      << result.jobs[1].error;
  // The refused job is the third, but the message names "monthly": outputs are checked against the
  // inputs of other jobs in the batch too, and the first job to read left.csv is the one named.
  // The path appears in its resolved form.
  EXPECT_EQ(result.jobs[2].error,
            "FileSystemError: Output would replace the left input file of "
            "job monthly: " +
                path_text(std::filesystem::canonical(dir / "left.csv")));
  // The last job has no register and fails simply because k2 differs, which shows that it ran
  // after the two refusals.
  EXPECT_EQ(result.jobs[3].status, JobStatus::fail);
  EXPECT_EQ(read_file(dir / "damaged.json"), "[");

  Register kept = load_register(dir / "r.json");
  ASSERT_TRUE(kept.last_run.has_value());
  EXPECT_EQ(kept.last_run->records,
            (std::vector<RunRecord>{{RecordStatus::different, "k2", "amount", "2", "3"}}));
  // The order is left file, right file, rule file. The third one lets a reader of the register see
  // whether the rules changed between two runs.
  ASSERT_EQ(kept.last_run->fingerprints.size(), 3u);
  EXPECT_EQ(kept.last_run->fingerprints[2].find("role")->as_string(), "rules");
  EXPECT_EQ(kept.last_run->fingerprints[2].find("sha256")->as_string(),
            sha256_hex(read_file(dir / "rules.json")));
}

}  // namespace
}  // namespace quellbrook

namespace quellbrook {
namespace {

// ---------------------------------------------------------------- rule file members

TEST(RegisterRuleFile, MembersReadAndAreWrittenLastInTheirPlaces) {
  // The members are given in another order than the writer uses, with "register" at the very end,
  // so the check of the written order below does not rest on copying the input.
  const std::string rules =
      R"({"keys": [{"name": "id", "left": "id", "right": "id"}],)"
      R"( "fields": [{"name": "amount", "left": "amount", "right": "amount"}],)"
      R"( "options": {"allowed_difference_rate": 0.5, "fingerprints": true,)"
      R"( "pass_when_explained": true},)"
      R"( "context": [{"name": "Who", "left": "who", "right": null}],)"
      R"( "register": "registers/monthly.json"})";
  Config config = config_from_dict(parse_json(rules, false));
  EXPECT_TRUE(config.fingerprints);
  EXPECT_TRUE(config.pass_when_explained);
  EXPECT_EQ(config.register_file, "registers/monthly.json");
  // A relative register path is taken from the folder of the rule file and not from the current
  // folder, so rules and register can be moved together.
  EXPECT_EQ(rule_file_register(config, std::filesystem::path("base") / "rules.json"),
            std::filesystem::path("base") / "registers" / "monthly.json");

  TempDir dir;
  save_config(config, dir / "rules.json");
  EXPECT_EQ(load_config(dir / "rules.json"), config);
  const std::string text = read_file(dir / "rules.json");
  // Each search starts where the previous member was found, so the loop checks the order as well
  // as the presence. The last text includes the closing brace, which makes "register" the final
  // member of the file.
  std::size_t at = 0;
  for (const char* member : {"\"allowed_difference_rate\": 0.5", "\"fingerprints\": true",
                             "\"pass_when_explained\": true", "\"context\": [",
                             "\"register\": \"registers/monthly.json\"\n}"}) {
    std::size_t found = text.find(member, at);
    ASSERT_NE(found, std::string::npos) << member << "\n" << text;
    at = found;
  }

  // At their defaults nothing is written, and a bad "register" is named.
  Config plain = amount_config();
  // The value is set explicitly because the check below needs it to be false; a true value would
  // be written out.
  plain.fingerprints = false;
  const std::string written = to_pretty_json(config_to_dict(plain));
  for (const char* member : {"fingerprints", "pass_when_explained", "register"}) {
    EXPECT_EQ(written.find(member), std::string::npos) << member;
  }
  EXPECT_FALSE(rule_file_register(plain, "rules.json").has_value());
  const std::string head = R"({"keys": [{"name": "id", "left": "id", "right": "id"}],)"
                           R"( "fields": [{"name": "v", "left": "v", "right": "v"}], )";
  // A value that is not a text and a text that is empty are told apart by the error type: the
  // number 1 gives WrongTypeError, "" gives InvalidValueError.
  EXPECT_TRUE(throws_error([&] { config_from_dict(parse_json(head + R"("register": 1})", false)); },
                           "WrongTypeError: \"register\" must be a file path"));
  EXPECT_TRUE(
      throws_error([&] { config_from_dict(parse_json(head + R"("register": ""})", false)); },
                   "InvalidValueError: \"register\" must name a file"));
}

// ---------------------------------------------------------------- the verdict

TEST(RegisterVerdict, PassesWhenExplainedOnlyWhenAskedAndNoKeyRepeats) {
  // The first three cases share their data: the note of k1 differs, k2 is missing on the right and
  // k3 on the left. The first passes, and the next two each change one condition. In the last, the
  // repeated key fails the comparison even with an entry for each record.
  struct Case {
    const char* name;
    bool pass_when_explained;
    std::string left;
    std::string right;
    bool explain_all;
    bool passed;
  } cases[] = {
      {"every difference explained", true, "k1,1,x\nk2,2,x\n", "k1,1,y\nk3,3,x\n", true, true},
      {"not asked", false, "k1,1,x\nk2,2,x\n", "k1,1,y\nk3,3,x\n", true, false},
      {"one left unexplained", true, "k1,1,x\nk2,2,x\n", "k1,1,y\nk3,3,x\n", false, false},
      {"a key repeats", true, "k1,1,x\nk1,1,x\n", "k1,1,y\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto left = dir.write("left.csv", "id,amount,note\n" + c.left);
    auto right = dir.write("right.csv", "id,amount,note\n" + c.right);
    Config config = amount_config();
    config.pass_when_explained = c.pass_when_explained;
    ComparisonResult result = compare_files(left, right, config);
    // The option alone changes nothing. Until a review has been applied to the result, there is no
    // explanation the verdict could take into account.
    EXPECT_FALSE(result.passed());

    // Entries for the records; one kept back when not all are to be explained.
    std::vector<ResultRecord> records = result_records(result);
    // Dropping the last record leaves one difference without an entry, which is enough to fail the
    // whole comparison.
    if (!c.explain_all) records.pop_back();
    Register register_file;
    Explanation accepted = because("agreed");
    accepted.status = ENTRY_ACCEPTED;
    explain_records(register_file, records, accepted);
    // OpenRegister is given a path, so the entries have to be in the file before it is opened.
    save_register(register_file, dir / "r.json");

    OpenRegister open(dir / "r.json");
    // The return value is not needed here: the review is also attached to the result, and passed()
    // and verdict_line() read it from there.
    open.review(result);
    EXPECT_EQ(result.passed(), c.passed);
    EXPECT_EQ(verdict_line(result).rfind(c.passed ? "PASS" : "FAIL", 0), 0u)
        << verdict_line(result);
  }
}

// ---------------------------------------------------------------- the reports

TEST(RegisterReports, ReviewColumnsFollowTheContextColumns) {
  // The files give one record of each kind the report has to lay out: k1 matches, k2 differs in
  // two fields, k3 is missing on the left and repeats on the right, and k4 is missing on the
  // right.
  TempDir dir;
  auto left = dir.write("left.csv", "id,amount,note,who\nk1,1,x,Ann\nk2,2,x,Bo\nk4,1,x,Cy\n");
  auto right = dir.write("right.csv",
                         "id,amount,note,who\nk1,1,x,Ann\nk2,5,y,Bo\nk3,3,x,Di\n"
                         "k3,3,x,Di\n");
  Config config = amount_config();
  config.context = {ContextColumn{"Who", "who", "who"}};
  ComparisonResult result = compare_files(left, right, config);

  Register register_file;
  std::vector<ResultRecord> records = result_records(result);
  // Stops the test if the record about to be explained is not the amount of k2. Index 0 is the
  // MATCH of k1.
  ASSERT_EQ(records[1].field, "amount");
  explain_records(register_file, {records[1]}, because("timing, \"late\" posting"));
  save_register(register_file, dir / "r.json");
  {
    OpenRegister open(dir / "r.json");
    // The clock has to be set before the review, because the first-seen date and the age are
    // worked out from it. With the real clock the expected text below would change daily.
    open.set_clock([] { return std::string("2026-12-01T08:00:00+00:00"); });
    open.review(result);
  }

  write_report_set(result, dir / "out");
  // Rows come first and duplicates last. The repeated k3 gives two lines: the missing one names
  // right row 4, the first with that key, and the duplicate names rows 4 and 5, counting the
  // header as row 1. A MATCH has empty review columns, and the quotes in the reason are doubled as
  // CSV requires.
  EXPECT_EQ(read_file(dir / "out" / "differences.csv"),
            "\xEF\xBB\xBF"
            "KEY,STATUS,LEFT_ROW,RIGHT_ROW,FIELD,LEFT_VALUE,RIGHT_VALUE,NOTE,"
            "Who (left),Who (right),REVIEW_STATUS,REVIEW_REASON,AGE_DAYS,FIRST_SEEN\r\n"
            "k1,MATCH,2,2,,,,,Ann,Ann,,,,\r\n"
            "k2,DIFFERENT,3,3,amount,2,5,,Bo,Bo,EXPLAINED,\"timing, \"\"late\"\" posting\","
            "0,2026-12-01\r\n"
            "k2,DIFFERENT,3,3,note,x,y,,Bo,Bo,NEW,,0,2026-12-01\r\n"
            "k3,MISSING_LEFT,,4,,,,,,Di,NEW,,0,2026-12-01\r\n"
            "k4,MISSING_RIGHT,4,,,,,,Cy,,NEW,,0,2026-12-01\r\n"
            "k3,DUPLICATE_RIGHT,,\"4,5\",,,,,,,NEW,,0,2026-12-01\r\n");

  // Each record fetched on its own carries the same review as in the walk.
  std::vector<ResultRecord> walked = result_records(result);
  // The counter follows the walk while the loops ask for the same records by row and part. It
  // passes 5 records, namely 1 for k1, 2 for k2, and 1 each for k3 and k4, and ends on the
  // duplicate.
  std::size_t n = 0;
  for (std::uint32_t i = 0; i < result.rows.size(); ++i) {
    // A row without field differences, such as a match or a missing key, still yields one record,
    // so at least one part is fetched.
    for (std::uint32_t part = 0; part < std::max<std::size_t>(1, result.rows[i].differences.size());
         ++part) {
      EXPECT_EQ(result_record(result, {RecordSource::From::row, i, part}).extra, walked[n++].extra);
    }
  }
  EXPECT_EQ(result_record(result, {RecordSource::From::duplicate_right, 0, 0}).extra,
            walked[n].extra);
}

// The clocks of the two runs are set a month apart, so the ages are known: 2026-11-30 to
// 2026-12-31 is 31 days, which puts k2 just inside the group "31-60".
TEST(RegisterReports, EvidenceAndPageSumUpTheReview) {
  TempDir dir;
  const auto path = dir / "r.json";
  {
    ComparisonResult first = compare_texts(dir, "k1,1,x\nk2,2,x\n", "k1,3,x\nk2,5,x\n");
    OpenRegister open(path);
    open.set_clock([] { return std::string("2026-11-30T18:00:00+00:00"); });
    Review review = open.review(first);
    // Reviewing and keeping are separate steps. Without this one the register would have no last
    // run: there would be nothing to explain, and k1 could not be RESOLVED later.
    open.keep(review, {});
  }
  Register register_file = load_register(path);
  explain_last_run(register_file, {{"k2", "amount"}}, because("timing"));
  save_register(register_file, path);

  // A month later, k1 matches, k2 is explained, k3 is only on the right.
  ComparisonResult second = compare_texts(dir, "k1,1,x\nk2,2,x\n", "k1,1,x\nk2,5,x\nk3,1,x\n");
  {
    OpenRegister open(path);
    open.set_clock([] { return std::string("2026-12-31T18:00:00+00:00"); });
    // This run is not kept. The reports need only the review attached to the result, which
    // outlives the OpenRegister.
    open.review(second);
  }
  write_report_set(second, dir / "out");

  JsonValue evidence = parse_json(read_file(dir / "out" / "evidence.json"), false);
  const JsonValue* review = evidence.find("review");
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(evidence.as_object().back().first, "review");
  EXPECT_EQ(review->find("register")->as_string(), path_text(std::filesystem::absolute(path)));
  // The empty "register" is only a placeholder, as the path was checked above and the loop below
  // leaves it out. The ageing groups add up to the open differences, k2 at 31 days and k3 at 0;
  // the resolved k1 has no age and is in no group.
  JsonValue expected = parse_json(R"({
    "register": "",
    "counts": {"NEW": 1, "RECURRING": 0, "EXPLAINED": 1, "RESOLVED": 1},
    "records": [
      {"key": "k1", "status": "MATCH", "field": "", "review_status": "RESOLVED", "reason": ""},
      {"key": "k2", "status": "DIFFERENT", "field": "amount", "review_status": "EXPLAINED",
       "reason": "timing", "age_days": 31, "first_seen": "2026-11-30"},
      {"key": "k3", "status": "MISSING_LEFT", "field": "", "review_status": "NEW", "reason": "",
       "age_days": 0, "first_seen": "2026-12-31"}
    ],
    "resolved": [
      {"key": "k1", "status": "DIFFERENT", "field": "amount", "left_value": "1", "right_value": "3"}
    ],
    "ageing": {"0-30": 1, "31-60": 1, "61-90": 0, "over 90": 0}
  })",
                                  false);
  for (const char* member : {"counts", "records", "resolved", "ageing"}) {
    EXPECT_EQ(*review->find(member), *expected.find(member)) << member;
  }

  const std::string page = read_file(dir / "out" / "report.html");
  const std::size_t section = page.find("<h2>Review</h2>");
  ASSERT_NE(section, std::string::npos);
  EXPECT_LT(section, page.find("<h2>Row results</h2>"));
  // Searching from the position of the heading makes sure that the cards found do not come from an
  // earlier part of the page.
  EXPECT_NE(page.find("<div class='card'>NEW: <b>1</b></div><div class='card'>RECURRING: <b>0</b>"
                      "</div><div class='card'>EXPLAINED: <b>1</b></div><div class='card'>"
                      "RESOLVED: <b>1</b></div>",
                      section),
            std::string::npos);
  EXPECT_NE(page.find("<p>Open differences by age in days</p>\n<div class='summary ageing'>"
                      "<div class='card'>0-30: <b>1</b></div><div class='card'>31-60: <b>1</b>"
                      "</div><div class='card'>61-90: <b>0</b></div><div class='card'>"
                      "over 90: <b>0</b></div></div>\n<h2>Row results</h2>",
                      section),
            std::string::npos);
}

// ---------------------------------------------------------------- command line and batch

TEST(RegisterRuleFile, CompareAndBatchUseTheRuleFilesRegisterUnlessTheyNameOne) {
  // The rule file lies in a folder of its own while the program runs one level above it, so the
  // test can tell a register beside the rules from one in the current folder.
  TempDir dir;
  testing::ScopedEnv data_dir{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  dir.write("left.csv", "id,amount\nk1,1\nk2,2\n");
  dir.write("right.csv", "id,amount\nk1,1\nk2,3\n");
  dir.write("rules/rules.json",
            R"({"keys": [{"name": "id", "left": "id", "right": "id"}],
      "fields": [{"name": "amount", "left": "amount", "right": "amount", "type": "number"}],
      "options": {"pass_when_explained": true}, "register": "monthly.register.json"})");
  const auto from_rules = dir / "rules" / "monthly.register.json";

  testing::ProgramRun run = testing::run_program(
      dir.path(),
      {"compare", "left.csv", "right.csv", "--rules", "rules/rules.json", "--out", "out"});
  // The rules ask to pass when explained, but k2 is new in this first run, so the comparison still
  // fails.
  EXPECT_EQ(run.status, 1) << run.err;
  ASSERT_TRUE(std::filesystem::exists(from_rules));
  ASSERT_EQ(load_register(from_rules).last_run->fingerprints.size(), 3u);
  // The command line did not ask for fingerprints; the file is there for a run that only has its
  // register from the rules.
  EXPECT_TRUE(std::filesystem::exists(dir / "out" / "fingerprints.json"));

  // Explained, the next run passes.
  run = testing::run_program(dir.path(), {"explain", "--register", "rules/monthly.register.json",
                                          "--key", "k2", "--reason", "timing"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = testing::run_program(dir.path(), {"compare", "left.csv", "right.csv", "--rules",
                                          "rules/rules.json", "--out", "out"});
  EXPECT_EQ(run.status, 0) << run.err << run.out;
  // The text stops after the age, since the first-seen date that follows comes from the real
  // clock.
  EXPECT_NE(read_file(dir / "out" / "differences.csv").find(",EXPLAINED,timing,0,"),
            std::string::npos);

  // The command line's register wins; the rule file's is left as it was.
  const std::string kept = read_file(from_rules);
  run = testing::run_program(
      dir.path(), {"compare", "left.csv", "right.csv", "--rules", "rules/rules.json", "--register",
                   "own.json", "--out", "own"});
  // The new register own.json has no entry for k2, so the same files that passed a moment ago fail
  // again.
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "own.json"));
  EXPECT_EQ(read_file(from_rules), kept);

  // A batch job without a register of its own uses the rule file's.
  dir.write("batch.json", R"({"config": "rules/rules.json", "output_root": "batch", "jobs": [
      {"name": "monthly", "left": "left.csv", "right": "right.csv"}]})");
  BatchResult batch = run_batch(dir / "batch.json");
  ASSERT_EQ(batch.jobs.size(), 1u);
  // The job passes thanks to the entry made by the explain command above, which shows that batch
  // and command line use the same file.
  EXPECT_EQ(batch.jobs[0].status, JobStatus::pass) << batch.jobs[0].error;
  // The register has changed because the job kept its own run in it.
  EXPECT_NE(read_file(from_rules), kept);
}

}  // namespace
}  // namespace quellbrook

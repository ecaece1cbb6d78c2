// Relative tolerances, context columns, field statistics and allowances: how rule
// files carry them and what the comparison makes of them.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/batch/batch.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/report/report.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/rules/profiles.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using quellbrook::testing::read_file;
using quellbrook::testing::TempDir;
using quellbrook::testing::throws_error;

// Parses the text and builds the rule set in one call, so a test that wraps it in a lambda catches
// a refusal from either step.
Config read(const std::string& json) { return config_from_dict(parse_json(json, false)); }

// A rule file with one KEY and one number COMPARE rule; `field` and `extra` add
// members to the COMPARE rule and the top level.
std::string document(const std::string& field = "", const std::string& extra = "") {
  // Both arguments are spliced in as raw JSON, so each must start with its own comma: `field`
  // lands right after "type":"number" and `extra` after the bracket that closes "fields". Left
  // empty, they give the plain document.
  return R"({"keys":[{"name":"ID","left":"Id","right":"Id"}],)"
         R"("fields":[{"name":"Amount","left":"Amount","right":"Amount","type":"number")" +
         field + "}]" + extra + "}";
}

// ---------------------------------------------------------------- rule files

TEST(ReconciliationConfig, EveryMemberReadsAndIsWrittenAfterTheOthers) {
  // Gives each setting a value other than its default, because a default would not be written out
  // and the order check below could not find it. The allowance arrives as the text "1_000" to show
  // that a quoted number with an underscore is read as 1000.
  Config config = read(document(R"(,"tolerance":0.5,"relative_tolerance":0.01)",
                                R"(,"options":{"field_statistics":true,"report_matches":false,)"
                                R"("allowed_differences":"1_000","allowed_difference_rate":0.25},)"
                                R"("context":[{"name":"Customer","left":"Cust","right":null},)"
                                R"({"name":"Region","left":"Region","right":"Area"}])"));
  EXPECT_EQ(config.fields[0].relative_tolerance, 0.01);
  EXPECT_TRUE(config.field_statistics);
  EXPECT_FALSE(config.report_matches);
  EXPECT_EQ(config.allowed_differences, 1000);
  EXPECT_EQ(config.allowed_difference_rate, 0.25);
  ASSERT_EQ(config.context.size(), 2u);
  // A JSON null for one side ends up as an unset column, the same as leaving the member out.
  EXPECT_EQ(config.context[0], (ContextColumn{"Customer", "Cust", std::nullopt}));
  EXPECT_EQ(config.context[1], (ContextColumn{"Region", "Region", "Area"}));

  TempDir dir;
  save_config(config, dir / "rules.json");
  // Comparing the whole rule set, not single members, makes this fail as soon as saving drops or
  // alters a setting.
  EXPECT_EQ(load_config(dir / "rules.json"), config);
  // Each member comes after the ones every rule file has, in a fixed order.
  const std::string text = read_file(dir / "rules.json");
  // The opening quote is part of each search text, so "tolerance" cannot be found inside
  // "relative_tolerance". The values are included too, which pins the space after the colon and
  // shows that the allowance is written as the number 1000, not as the text it was read from.
  const char* order[] = {"\"case_sensitive\"",
                         "\"tolerance\": 0.5",
                         "\"relative_tolerance\": 0.01",
                         "\"ignore_blank_rows\"",
                         "\"field_statistics\": true",
                         "\"report_matches\": false",
                         "\"allowed_differences\": 1000",
                         "\"allowed_difference_rate\": 0.25",
                         "\"context\": [",
                         "\"right\": null"};
  std::size_t at = 0;
  // Each search starts where the previous member was found, so a member written too early is not
  // found again and the assertion fails. The key and field rules name both columns, so the null
  // can only come from the context entry.
  for (const char* member : order) {
    if (std::string(member) == "\"case_sensitive\"") continue;  // not set here
    std::size_t found = text.find(member, at);
    ASSERT_NE(found, std::string::npos) << member << "\n" << text;
    at = found;
  }
}

// Stating a default must be the same as leaving it out, both in the rule set and in what is
// written. Otherwise saving an older rule file would add members to it.
TEST(ReconciliationConfig, DefaultsWriteNothingNew) {
  // A relative tolerance of 0, a null allowance and an empty context list each mean that the
  // setting is not used.
  Config config = read(document(R"(,"relative_tolerance":0)",
                                R"(,"options":{"report_matches":true,"field_statistics":false,)"
                                R"("allowed_differences":null},"context":[])"));
  EXPECT_EQ(config, read(document()));
  const std::string text = to_pretty_json(config_to_dict(config));
  // "allowed_difference" is the common start of the count and the rate, so one search covers both.
  for (const char* member : {"relative_tolerance", "report_matches", "field_statistics",
                             "allowed_difference", "context"}) {
    EXPECT_EQ(text.find(member), std::string::npos) << member;
  }
}

// One document that must be refused, with the error expected. The name becomes part of the test's
// name, so it has to be unique and made of letters and digits.
struct RejectCase {
  const char* name;
  std::string json;
  // Starts with the name of the error type, then a colon and the message, so both the type and the
  // wording are checked.
  std::string error;
};

class ReconciliationConfigRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(ReconciliationConfigRejects, NamesTheMember) {
  EXPECT_TRUE(throws_error([&] { read(GetParam().json); }, GetParam().error));
}

// Each entry is valid by itself, one with a left column and one with a right, so the repeated name
// is the only reason left to refuse the document.
const std::string TWO_CONTEXTS = R"(,"context":[{"name":"C","left":"A"},{"name":"C","right":"B"}])";

// The NaN cases matter because NaN fails every ordered comparison: a test for "below 0 or above 1"
// alone would let it through. HugeAllowance lies beyond the largest 64-bit signed number,
// 9223372036854775807, and its message must repeat all the digits, so the value cannot pass
// through a double on the way. ContextWithoutColumns shows that a null left and an absent right
// both count as no column.
INSTANTIATE_TEST_SUITE_P(
    Documents, ReconciliationConfigRejects,
    ::testing::Values(
        RejectCase{"NegativeRelative", document(R"(,"relative_tolerance":-0.1)"),
                   "InvalidValueError: relative_tolerance cannot be negative"},
        RejectCase{"NaNRelative", document(R"(,"relative_tolerance":NaN)"),
                   "InvalidValueError: relative_tolerance must be a finite number"},
        RejectCase{"RelativeOnAKey",
                   R"({"keys":[{"name":"ID","left":"Id","right":"Id","relative_tolerance":0.1}],)"
                   R"("fields":[{"name":"V","left":"V","right":"V"}]})",
                   "InvalidValueError: Key rules cannot use a relative_tolerance"},
        RejectCase{"ContextNotAList", document("", R"(,"context":{"name":"C"})"),
                   "WrongTypeError: \"context\" must be an array of objects"},
        RejectCase{"ContextEntryNotAnObject", document("", R"(,"context":["C"])"),
                   "WrongTypeError: Each context entry must be a JSON object"},
        RejectCase{"ContextWithoutName", document("", R"(,"context":[{"left":"A"}])"),
                   "InvalidValueError: context entry missing required key: name"},
        RejectCase{"ContextWithoutColumns",
                   document("", R"(,"context":[{"name":"C","left":null}])"),
                   "InvalidValueError: context entry 'C' names no left or right column"},
        RejectCase{"ContextColumnNotText", document("", R"(,"context":[{"name":"C","left":3}])"),
                   "WrongTypeError: context \"left\" must be a column name or null"},
        RejectCase{"ContextNamesTwice", document("", TWO_CONTEXTS),
                   "InvalidValueError: context names must be unique: 'C'"},
        RejectCase{"NegativeAllowance", document("", R"(,"options":{"allowed_differences":-1})"),
                   "InvalidValueError: allowed_differences cannot be negative"},
        RejectCase{"HugeAllowance",
                   document("", R"(,"options":{"allowed_differences":99999999999999999999})"),
                   "InvalidValueError: allowed_differences is too large: 99999999999999999999"},
        RejectCase{"RateAboveOne", document("", R"(,"options":{"allowed_difference_rate":1.5})"),
                   "InvalidValueError: allowed_difference_rate must be between 0 and 1, not 1.5"},
        RejectCase{"RateNaN", document("", R"(,"options":{"allowed_difference_rate":NaN})"),
                   "InvalidValueError: allowed_difference_rate must be between 0 and 1, not "
                   "nan"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- relative tolerance

struct ShareCase {
  const char* name;
  std::string left;
  std::string right;
  // The absolute difference allowed; 0 leaves the decision to the relative share.
  double tolerance;
  // Share of the larger magnitude of the two values, as a fraction: 0.01 is one percent. It may
  // exceed 1, as the case with twice the share shows.
  double relative;
  // The answer expected for both orders of the sides.
  bool equal;
};

class RelativeTolerance : public ::testing::TestWithParam<ShareCase> {};

// Checks each pair in both directions, since measuring the share against a fixed side would make
// the answer depend on which file is called left.
TEST_P(RelativeTolerance, AgreesWithinTheShareOfTheLargerValue) {
  const ShareCase& c = GetParam();
  // Filled by position, with the absolute tolerance fifth and the relative one last. A member
  // added in between would shift these values.
  ColumnRule rule{"Amount", "Amount", "Amount", "number", c.tolerance, false, c.relative};
  EXPECT_EQ(values_equal(c.left, c.right, rule, true), c.equal);
  EXPECT_EQ(values_equal(c.right, c.left, rule, true), c.equal) << "the order of the sides";
}

// A pair agrees when the difference is within the absolute tolerance or within the share, and the
// two are not added up: in NeitherTolerance 100 and 102 differ by 2, beyond both 1 and 1.02,
// though their sum would cover it. The boundary itself agrees: 100 and 99 differ by 1, one percent
// of 100. The share uses magnitudes, so -1 and 1 differ by 2 and need a share of 2. An infinite
// side would make the permitted share infinite, so it has to be refused separately.
INSTANTIATE_TEST_SUITE_P(
    Numbers, RelativeTolerance,
    ::testing::Values(
        ShareCase{"ShareOfTheLargerSide", "100", "101", 0, 0.01, true},
        ShareCase{"ExactlyOnTheBoundary", "100", "99", 0, 0.01, true},
        ShareCase{"JustBeyondTheBoundary", "100", "98.99", 0, 0.01, false},
        ShareCase{"BoundaryOfABinaryFraction", "0.3", "0.30000000000000004", 0, 2e-16, true},
        ShareCase{"BelowABinaryFraction", "0.3", "0.30000000000000004", 0, 1e-16, false},
        ShareCase{"ZeroSideGivesAShareOfTheOther", "0", "0.001", 0, 0.5, false},
        ShareCase{"ZeroSideWithAWholeShare", "0", "0.001", 0, 1, true},
        ShareCase{"BothZero", "0", "0.000", 0, 0.1, true},
        ShareCase{"NegativeSides", "-100", "-101", 0, 0.01, true},
        ShareCase{"OppositeSigns", "-1", "1", 0, 1, false},
        ShareCase{"OppositeSignsWithTwice", "-1", "1", 0, 2, true},
        ShareCase{"AbsoluteToleranceStillCounts", "100", "102", 2, 0.001, true},
        ShareCase{"NeitherTolerance", "100", "102", 1, 0.01, false},
        ShareCase{"BeyondTheQuickPath", "12345678901234567890.5", "12345678901234567891.5", 0,
                  1e-19, true},
        ShareCase{"BeyondTheQuickPathTooFar", "12345678901234567890.5", "12345678901234567891.5", 0,
                  1e-20, false},
        ShareCase{"BlankAgainstZero", "", "0", 0, 1, false},
        ShareCase{"InfinityNeverByShare", "Infinity", "1", 0, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- comparing files

Config context_rules() {
  // Customer takes its value from differently named columns, while Batch exists on the right only.
  // Amount has no tolerance, so 20 against 21 counts as a difference. The tests below rely on this
  // order of context entries.
  Config config =
      read(R"({"keys":[{"name":"ID","left":"Id","right":"Id"}],)"
           R"("fields":[{"name":"Amount","left":"Amount","right":"Amount","type":"number"},)"
           R"({"name":"Note","left":"Note","right":"Note"}],)"
           R"("context":[{"name":"Customer","left":"Customer","right":"Client"},)"
           R"({"name":"Batch","left":null,"right":"Batch"}]})");
  return config;
}

// Builds a text cell. text("") stands for a cell that is there but empty, which is not equal to
// Empty{}, the value used where a side has nothing to offer.
CellValue text(const char* value) { return std::string(value); }

// Context of each row: the left and right value of Customer, then of Batch.
std::vector<CellValue> context(CellValue customer_left, CellValue customer_right,
                               CellValue batch_right) {
  // The third place is fixed because Batch has no left column in context_rules, so its left value
  // is empty in every row.
  return {std::move(customer_left), std::move(customer_right), Empty{}, std::move(batch_right)};
}

TEST(ReconciliationCompare, ContextFromDelimitedTextRidesWithEveryRow) {
  TempDir dir;
  auto left = dir.write("left.csv",
                        "Id,Amount,Note,Customer\n"
                        ",1,x,Nobody\n"  // no key: INVALID_KEY
                        "1,10,a,Acme\n"
                        "2,20,b,Bolt\n"
                        "3,30,c,Crane\n");
  auto right = dir.write("right.csv",
                         "Client,Id,Amount,Note,Batch\n"
                         "ACME,1,10,a,B1\n"
                         "Bolt Ltd,2,21,b,B2\n"
                         "Delta,4,40,d,\n");
  ComparisonResult result = compare_files(left, right, context_rules());
  ASSERT_EQ(result.rows.size(), 5u);
  EXPECT_EQ(result.rows[0].status, RowStatus::invalid_key);
  EXPECT_EQ(result.rows[0].context, context(text("Nobody"), Empty{}, Empty{}));
  EXPECT_EQ(result.rows[1].status, RowStatus::match);
  EXPECT_EQ(result.rows[1].context, context(text("Acme"), text("ACME"), text("B1")));
  EXPECT_EQ(result.rows[2].status, RowStatus::different);
  EXPECT_EQ(result.rows[2].context, context(text("Bolt"), text("Bolt Ltd"), text("B2")));
  EXPECT_EQ(result.rows[3].status, RowStatus::missing_right);
  EXPECT_EQ(result.rows[3].context, context(text("Crane"), Empty{}, Empty{}));
  EXPECT_EQ(result.rows[4].status, RowStatus::missing_left);
  EXPECT_EQ(result.rows[4].context, context(Empty{}, text("Delta"), text("")));
}

// Context values are carried as they were read, not turned into text or compared: a workbook
// number stays a number and a delimited cell stays text, even one like 7 that looks numeric.
TEST(ReconciliationCompare, ContextFromWorkbooksKeepsItsKind) {
  TempDir dir;
  using quellbrook::testing::WorkbookCell;
  // The second row's Customer is a default WorkbookCell, which writes a blank cell and must come
  // back as Empty, not as empty text.
  testing::write_workbook(
      dir / "left.xlsx",
      {{"Data",
        {{std::string("Id"), std::string("Amount"), std::string("Note"), std::string("Customer")},
         {std::string("1"), 10.0, std::string("a"), 1234.5},
         {std::string("2"), 20.0, std::string("b"), WorkbookCell{}}}}});
  auto right = dir.write("right.csv",
                         "Id,Amount,Note,Client,Batch\n"
                         "1,10,a,x,7\n"
                         "2,20,b,y,8\n");
  ComparisonResult result = compare_files(dir / "left.xlsx", right, context_rules());
  ASSERT_EQ(result.rows.size(), 2u);
  EXPECT_EQ(result.rows[0].context, context(1234.5, text("x"), text("7")));
  EXPECT_EQ(result.rows[1].context, context(Empty{}, text("y"), text("8")));
}

// A context column is as necessary as a compared one: a file without it is refused, although the
// column takes no part in the verdict on a row.
TEST(ReconciliationCompare, MissingContextColumnIsAFileError) {
  TempDir dir;
  auto left = dir.write("left.csv", "Id,Amount,Note\n1,1,a\n");
  auto right = dir.write("right.csv", "Id,Amount,Note,Client,Batch\n1,1,a,x,y\n");
  EXPECT_TRUE(throws_error([&] { compare_files(left, right, context_rules()); },
                           "InvalidValueError: Left file missing columns: Customer"));
  auto bare = dir.write("bare.csv", "Id,Amount,Note\n1,1,a\n");
  Config config = context_rules();
  // Without a left column, Customer no longer asks anything of the left file, so the comparison
  // gets as far as the right file's missing columns. These are listed as Batch, Client, although
  // the rules name Client first.
  config.context[0].left.reset();
  EXPECT_TRUE(throws_error([&] { compare_files(left, bare, config); },
                           "InvalidValueError: Right file missing columns: Batch, Client"));
}

// Figures are gathered only from rows whose key is on both sides. Here those are the keys 1, 2, 5
// and 6.
TEST(ReconciliationCompare, FieldStatisticsCountPairsOnly) {
  TempDir dir;
  // Row 2 has no key and the keys 3 and 4 are on one side only: none is compared.
  auto left = dir.write("left.csv",
                        "Id,Amount,Note\n"
                        ",5,x\n"
                        "1,10.50,a\n"
                        "2,-3,\n"
                        "5,abc,e\n"
                        "6,,f\n"
                        "3,1,c\n");
  auto right = dir.write("right.csv",
                         "Id,Amount,Note\n"
                         "1,10.25,a\n"
                         "2,4,b\n"
                         "5,1,e\n"
                         "6,,\n"
                         "4,1,d\n");
  Config config = context_rules();
  // These files have no Customer, Client or Batch column, so keeping the context would end in the
  // missing-column error instead of a result.
  config.context.clear();
  config.field_statistics = true;
  ComparisonResult result = compare_files(left, right, config);
  // One entry for each field rule, in the order of the rules: Amount, then Note.
  ASSERT_EQ(result.field_statistics.size(), 2u);
  const FieldStatistics& amount = result.field_statistics[0];
  EXPECT_EQ(amount.field, "Amount");
  EXPECT_EQ(amount.compared, 4);
  // Key 6 is blank on both sides, which counts as equal but still adds one to each blank count.
  EXPECT_EQ(amount.different, 3);  // 1, 2 and the unreadable 5
  EXPECT_EQ(amount.left_blank, 1);
  EXPECT_EQ(amount.right_blank, 1);
  // Both are optional, so they must be checked before they are dereferenced below.
  ASSERT_TRUE(amount.largest && amount.total);
  // The unreadable value has no size: 0.25 and 7 only.
  EXPECT_EQ(amount.largest->to_string(), "7");
  // Key 1 gives 10.50 - 10.25 = 0.25 and key 2 gives the distance from -3 to 4, which is 7. Sizes
  // are added without their sign, and the exact text shows that no rounding error creeps in.
  EXPECT_EQ(amount.total->to_string(), "7.25");
  const FieldStatistics& note = result.field_statistics[1];
  EXPECT_EQ(note.compared, 4);
  // Key 2 is blank on the left only and key 6 on the right only, so each is both a difference and
  // a blank.
  EXPECT_EQ(note.different, 2);
  EXPECT_EQ(note.left_blank, 1);
  EXPECT_EQ(note.right_blank, 1);
  // A text field has no size of difference, so both figures stay unset instead of being 0.
  EXPECT_FALSE(note.largest);
  EXPECT_FALSE(note.total);

  config.field_statistics = false;
  EXPECT_TRUE(compare_files(left, right, config).field_statistics.empty());
}

TEST(ReconciliationCompare, ProfilesAndBatchesKeepTheSettings) {
  TempDir dir;
  Config config = context_rules();
  config.fields[0].relative_tolerance = 0.5;
  config.field_statistics = true;
  config.report_matches = false;
  config.allowed_difference_rate = 0.5;
  save_profile(dir / "profiles", "Recon", config);
  EXPECT_EQ(load_profile(dir / "profiles", "Recon").first, config);

  // A batch takes them from its rule file: one of two keys differs, within the
  // allowance, and the statistics file joins the job's reports.
  save_config(config, dir / "rules.json");
  dir.write("left.csv", "Id,Amount,Note,Customer\n1,10,a,Acme\n2,20,b,Bolt\n");
  dir.write("right.csv", "Id,Amount,Note,Client,Batch\n1,14,a,A,B1\n2,20,x,B,B2\n");
  dir.write("batch.json", R"({"config": "rules.json", "output_root": "out",
      "jobs": [{"name": "one", "left": "left.csv", "right": "right.csv"}]})");
  BatchResult batch = run_batch(dir / "batch.json");
  ASSERT_EQ(batch.jobs.size(), 1u);
  EXPECT_EQ(batch.jobs[0].status, JobStatus::pass) << batch.jobs[0].error;
  EXPECT_TRUE(std::filesystem::exists(batch.jobs[0].output_dir / "field_statistics.csv"));
  std::string listed = read_file(batch.jobs[0].output_dir / "differences.csv");
  EXPECT_EQ(listed.find("MATCH"), std::string::npos) << "14 is within half of 10's larger side";
}

// Runs the example files from the source tree, so an edit to any of them may need new figures
// here.
TEST(ReconciliationCompare, BundledExampleRuleFile) {
  const std::filesystem::path examples = std::filesystem::path(QUELLBROOK_SOURCE_ROOT) / "examples";
  Config config = load_config(examples / "order_rules_reconcile.json");
  ComparisonResult result =
      compare_files(examples / "orders_erp.csv", examples / "orders_warehouse.xlsx", config);
  // The 5 % share lets SO-10045's 3.95 against 4.15 agree; quantity and date still differ.
  EXPECT_EQ(result.counts(), (Counts{{"MATCH", 5},
                                     {"DIFFERENT", 2},
                                     {"MISSING_RIGHT", 1},
                                     {"DUPLICATE_LEFT_KEYS", 0},
                                     {"DUPLICATE_RIGHT_KEYS", 1}}));
  ASSERT_EQ(result.field_statistics.size(), 4u);
  EXPECT_EQ(result.field_statistics[1].different, 1);
  // SO-10043: SKU on both sides, status on the left only, bin on the right only.
  const RowResult& qty = result.rows[2];
  EXPECT_EQ(key_text(qty.key), "so-10043");
  // Two places for each context entry, left before right, with Empty where the entry names no
  // column on that side.
  EXPECT_EQ(qty.context, (std::vector<CellValue>{text("MF-7781"), text("MF-7781"), text("open"),
                                                 Empty{}, Empty{}, text("B-07")}));
}

// ---------------------------------------------------------------- allowances

struct AllowanceCase {
  const char* name;
  int rows;
  // The first this many rows are marked DIFFERENT, so it must not exceed the number of rows.
  int differing;
  // Unset means no limit by count, whereas 0 is a limit that permits no difference at all.
  std::optional<std::int64_t> count;
  // The largest permitted share of differing rows, from 0 to 1; unset means no limit by rate.
  std::optional<double> rate;
  bool duplicate;
  bool passed;
  // Empty when neither allowance is set, because there is then nothing to report about one.
  std::string line;
};

class Allowance : public ::testing::TestWithParam<AllowanceCase> {};

TEST_P(Allowance, DecidesTheVerdictAndSaysSo) {
  const AllowanceCase& c = GetParam();
  ComparisonResult result;
  Config config;
  config.allowed_differences = c.count;
  config.allowed_difference_rate = c.rate;
  result.config = config;
  for (int i = 0; i < c.rows; ++i) {
    result.rows.push_back({{NormalizedValue(std::to_string(i))},
                           i < c.differing ? RowStatus::different : RowStatus::match});
  }
  if (c.duplicate) result.duplicate_left.push_back({{NormalizedValue("0")}, {2, 3}});
  EXPECT_EQ(result.passed(), c.passed);
  EXPECT_EQ(allowance_line(result), c.line);
}

// Limits are inclusive: 10 of 100 meets a rate of 0.1 and 11 does not. When both are set, both
// must hold, so 11 differences fail at a rate of 0.1 although 20 are allowed by count. With no
// rows the rate would be 0 divided by 0, which must not turn into a failure. An allowance never
// excuses repeated keys, and without any allowance a single difference fails.
INSTANTIATE_TEST_SUITE_P(
    Results, Allowance,
    ::testing::Values(
        AllowanceCase{"CountAtTheBoundary", 100, 50, 50, std::nullopt, false, true,
                      "PASS within allowance: 50 of 100 rows differ; allowed 50"},
        AllowanceCase{"CountOneBeyond", 100, 51, 50, std::nullopt, false, false,
                      "FAIL beyond allowance: 51 of 100 rows differ; allowed 50"},
        AllowanceCase{"RateAtTheBoundary", 100, 10, std::nullopt, 0.1, false, true,
                      "PASS within allowance: 10 of 100 rows differ; allowed rate 0.1"},
        AllowanceCase{"RateOneBeyond", 100, 11, std::nullopt, 0.1, false, false,
                      "FAIL beyond allowance: 11 of 100 rows differ; allowed rate 0.1"},
        AllowanceCase{"EveryAllowanceMustHold", 100, 11, 20, 0.1, false, false,
                      "FAIL beyond allowance: 11 of 100 rows differ; allowed 20 and rate 0.1"},
        AllowanceCase{"ZeroAllowsNone", 3, 0, 0, std::nullopt, false, true,
                      "PASS within allowance: 0 of 3 rows differ; allowed 0"},
        AllowanceCase{"NoRowsAtAll", 0, 0, std::nullopt, 0.0, false, true,
                      "PASS within allowance: 0 of 0 rows differ; allowed rate 0.0"},
        AllowanceCase{"RepeatedKeysStillFail", 100, 1, 5, std::nullopt, true, false,
                      "FAIL despite allowance: keys repeat within a file; 1 of 100 rows differ; "
                      "allowed 5"},
        AllowanceCase{"LargeNumbersGrouped", 120000, 1500, 2000, std::nullopt, false, true,
                      "PASS within allowance: 1,500 of 120,000 rows differ; allowed 2,000"},
        AllowanceCase{"WithoutAllowanceToday", 10, 1, std::nullopt, std::nullopt, false, false,
                      ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quellbrook

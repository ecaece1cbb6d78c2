// Scopes: which rows of a side a comparison takes, how rule files, batch jobs, the
// command line and the window's texts carry them, and what the reports say of them.

#include "quellbrook/model/scope.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/batch/batch.h"
#include "quellbrook/cli/cli.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/report/report.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/rules/where.h"
#include "quellbrook/window_model/scope_texts.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using quellbrook::testing::read_file;
using quellbrook::testing::TempDir;
using quellbrook::testing::throws_error;

// Six left rows; the right file has every key, so a row the scope leaves out shows
// as MISSING_LEFT and every other key is compared.
constexpr const char* LEFT =
    "id,status,amount,posted,note\n"
    "1,OPEN,100,2024-03-01,a\n"
    "2,held,100.00,2024-03-15,\n"
    "3,CLOSED,250,2024-02-29,   \n"
    "4,Open ,abc,03/31/2024,DE-1\n"
    "5,,1e3,soon,de-2\n"
    "6,DEFERRED,-5,2024-04-01,x\n";
// Only the id column is here, so a scope on status, amount, posted or note can be met by the left
// file alone. Every key of LEFT must stay in this list, or a kept row would turn up as
// MISSING_RIGHT.
constexpr const char* RIGHT = "id\n1\n2\n3\n4\n5\n6\n";

// The key and the one compared field both read id, so two rows that pair up always agree.
// Differences in a result therefore come from which rows took part, never from the values of the
// other columns.
Config keyed_config() {
  Config config;
  config.keys = {ColumnRule{"ID", "id", "id"}};
  config.fields = {ColumnRule{"ID_AGAIN", "id", "id"}};
  return config;
}

// The side is fixed to "left" here and serves the messages raised while the JSON is read. Tests
// also put the result in right_scope; errors raised during the comparison then name the side from
// where the scope sits in the config.
Scope where(const std::string& json) { return scope_from_json(parse_json(json, false), "left"); }

// The keys compared (present on the left), and what the scope counted.
struct Outcome {
  std::set<std::string> kept;
  ScopeCounts counts;
};

// Runs a full comparison with the scope on the left side and reads the kept keys back from the row
// statuses. Since RIGHT has all six keys, a key without the status missing_left must have passed
// the scope.
Outcome compare_with(const Scope& scope) {
  TempDir dir;
  Config config = keyed_config();
  config.left_scope = scope;
  ComparisonResult result =
      compare_files(dir.write("left.csv", LEFT), dir.write("right.csv", RIGHT), config);
  Outcome outcome;
  for (const RowResult& row : result.rows) {
    if (row.status != RowStatus::missing_left) outcome.kept.insert(key_text(row.key));
  }
  // When the result carries no left scope at all, the counts become -1, which no case expects. A
  // scope that was silently ignored thus fails the test instead of passing for one that counted 0.
  outcome.counts = result.left_scope.value_or(ScopeCounts{-1, -1});
  return outcome;
}

// One condition document with the keys it must keep. The unreadable number counts rows that were
// kept because a value could not be read, so those rows must also be listed in kept.
struct FilterCase {
  const char* name;
  std::string json;
  std::set<std::string> kept;
  std::int64_t unreadable;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter when a
// case fails, so it must stay in the namespace of FilterCase. Without it the message would show
// the raw bytes of the struct.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class ScopeFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ScopeFilterTest, KeepsTheRowsThatMeetIt) {
  const FilterCase& c = GetParam();
  Outcome outcome = compare_with(where(c.json));
  EXPECT_EQ(outcome.kept, c.kept);
  // The 6 is the number of rows in LEFT and has to change with it. EqualsTextFoldsAndTrims keeps
  // keys 1 and 4, for example, so 6 - 2 = 4 rows must be counted as left out. The cast keeps the
  // subtraction signed, like the counter.
  EXPECT_EQ(outcome.counts.left_out, 6 - static_cast<std::int64_t>(c.kept.size()));
  EXPECT_EQ(outcome.counts.unreadable, c.unreadable);
}

// Takes one condition or several already joined by commas and adds no separator itself, so callers
// with two conditions put the comma into the text they pass.
std::string all(const std::string& conditions) { return R"({"all":[)" + conditions + "]}"; }
std::string any(const std::string& conditions) { return R"({"any":[)" + conditions + "]}"; }

// Both ends belong to the range: key 1 lies on 1 March and key 4, written 03/31/2024, on the last
// day. Of the six left rows, 3 (29 February) and 6 (1 April) fall outside, and 5 ("soon") cannot
// be read and is kept. The report and batch tests rely on these counts of 2 left out and 1
// unreadable.
const std::string MARCH =
    R"({"column":"posted","op":"between","type":"date","from":"2024-03-01","to":"2024-03-31"})";

// Key 4 has the amount "abc" and key 5 the date "soon", so they join the kept keys wherever that
// value alone would decide. BetweenNumbers from 0 to 300 keeps 100, 100.00 and 250, drops 1e3
// (1000) and -5, and keeps key 4 as unreadable. AllOfTwo expects 0 unreadable because key 5
// already fails on its status. The lambda turns the case names into test names, so they must be
// unique and use only characters GoogleTest allows.
INSTANTIATE_TEST_SUITE_P(
    Conditions, ScopeFilterTest,
    ::testing::Values(
        FilterCase{"EqualsTextFoldsAndTrims",
                   all(R"({"column":"status","op":"equals","value":"open"})"),
                   {"1", "4"},
                   0},
        FilterCase{"EqualsTextWithLetterCase",
                   all(R"({"column":"status","op":"equals","value":"OPEN","case_sensitive":true})"),
                   {"1"},
                   0},
        FilterCase{"OneOf",
                   all(R"({"column":"status","op":"one_of","values":["open","HELD"]})"),
                   {"1", "2", "4"},
                   0},
        FilterCase{"EqualsNumberByValue",
                   all(R"({"column":"amount","op":"equals","type":"number","value":100})"),
                   {"1", "2", "4"},
                   1},
        FilterCase{"OneOfNumbers",
                   all(R"({"column":"amount","op":"one_of","type":"number","values":["1000",-5]})"),
                   {"4", "5", "6"},
                   1},
        FilterCase{"BetweenNumbers",
                   all(R"({"column":"amount","op":"between","type":"number","from":0,"to":300})"),
                   {"1", "2", "3", "4"},
                   1},
        FilterCase{"FromOnly",
                   all(R"({"column":"amount","op":"between","type":"number","from":"200"})"),
                   {"3", "4", "5"},
                   1},
        FilterCase{"BetweenIntegers",
                   all(R"({"column":"amount","op":"between","type":"integer","from":0,"to":200})"),
                   {"1", "2", "4"},
                   1},
        FilterCase{"BetweenDatesInclusive", all(MARCH), {"1", "2", "4", "5"}, 1},
        FilterCase{"LeapDay",
                   all(R"({"column":"posted","op":"between","type":"date","from":"2024-02-29",)"
                       R"("to":"29/02/2024"})"),
                   {"3", "5"},
                   1},
        FilterCase{"ToOnly",
                   all(R"({"column":"posted","op":"between","type":"date","to":"2024-02-29"})"),
                   {"3", "5"},
                   1},
        FilterCase{"BlankTrims", all(R"({"column":"note","op":"blank"})"), {"2", "3"}, 0},
        FilterCase{
            "NotBlank", all(R"({"column":"note","op":"not_blank"})"), {"1", "4", "5", "6"}, 0},
        FilterCase{"BlankStatus", all(R"({"column":"status","op":"blank"})"), {"5"}, 0},
        FilterCase{"StartsWith",
                   all(R"({"column":"note","op":"starts_with","value":"de"})"),
                   {"4", "5"},
                   0},
        FilterCase{"StartsWithLetterCase",
                   all(R"({"column":"note","op":"starts_with","value":"DE","case_sensitive":1})"),
                   {"4"},
                   0},
        FilterCase{"AllOfTwo",
                   all(R"({"column":"status","op":"one_of","values":["open","held"]},)" + MARCH),
                   {"1", "2", "4"},
                   0},
        FilterCase{"AnyOfTwo",
                   any(R"({"column":"status","op":"equals","value":"closed"},)"
                       R"({"column":"note","op":"equals","value":"x"})"),
                   {"3", "6"},
                   0},
        // An unreadable value decides nothing: under any, a row that meets no other
        // condition is kept and counted; under all, a failed condition leaves it out.
        FilterCase{"AnyKeepsWhatItCannotRead",
                   any(R"({"column":"status","op":"equals","value":"closed"},)"
                       R"({"column":"amount","op":"equals","type":"number","value":-5})"),
                   {"3", "4", "6"},
                   1},
        FilterCase{"AllLeavesOutAFailedRowItCannotRead",
                   all(R"({"column":"status","op":"equals","value":"closed"},)"
                       R"({"column":"amount","op":"equals","type":"number","value":100})"),
                   {},
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

// The scope has to act before keys are checked and paired. If it acted later, the repeated 7 would
// be reported as a duplicate and the row without a key would also reach the result.
TEST(ScopeCompare, LeftOutRowsLeaveNoTrace) {
  TempDir dir;
  // Key 7 repeats and has an unusable key among the left-out rows: neither counts.
  Config config = keyed_config();
  // Keeps the rows with id 1 and 2 and leaves out three: both rows with key 7 and the one whose
  // key is empty.
  config.left_scope = where(all(R"({"column":"status","op":"equals","value":"open"})"));
  // The right row with key 2 has an empty status and is left out, although its key also exists on
  // the left.
  config.right_scope = where(all(R"({"column":"status","op":"not_blank"})"));
  ComparisonResult result = compare_files(
      dir.write("left.csv", "id,status\n1,open\n7,closed\n7,closed\n,closed\n2,open\n"),
      dir.write("right.csv", "id,status\n1,x\n2,\n"), config);
  ASSERT_EQ(result.rows.size(), 2u);
  EXPECT_EQ(result.rows[0].status, RowStatus::match);
  EXPECT_EQ(result.rows[0].left_row, 2);  // row numbers stay the file's
  // Key 2 is in the right file, but its row is out of scope there, so the left row finds no
  // partner. A row left out on one side counts as absent for the other.
  EXPECT_EQ(result.rows[1].status, RowStatus::missing_right);
  // The header is row 1, so the fifth data line is row 6. Counting only the kept rows would give 3
  // and point a reader at the wrong line of the file.
  EXPECT_EQ(result.rows[1].left_row, 6);
  EXPECT_TRUE(result.duplicate_left.empty());
  EXPECT_EQ(result.left_scope, (ScopeCounts{3, 0}));
  EXPECT_EQ(result.right_scope, (ScopeCounts{1, 0}));
}

// A condition on a column the file lacks must stop the comparison rather than count as blank or
// unreadable, since either would quietly change which rows are compared.
TEST(ScopeCompare, AMissingColumnNamesTheSideAndTheCondition) {
  TempDir dir;
  Config config = keyed_config();
  // The first condition names a column the right file does have, so the error must come from the
  // second. This shows that conditions are numbered from 1 and are quoted in words next to the
  // number.
  config.right_scope = where(all(R"({"column":"status","op":"blank"},)"
                                 R"({"column":"region","op":"equals","value":"EU"})"));
  EXPECT_TRUE(throws_error(
      [&] {
        compare_files(dir.write("left.csv", "id\n1\n"), dir.write("right.csv", "id,status\n1,\n"),
                      config);
      },
      "InvalidValueError: Right scope, condition 2 (region is 'EU'): the right file has no column "
      "region"));
}

// Values in the file are read with its options, while the values in the condition are not. The
// bounds 1.5 and "2.5" use a point although the file has a decimal comma, and the date is given
// year first although the file puts the month first.
TEST(ScopeCompare, ValuesOfTheFileFollowItsReadOptions) {
  TempDir dir;
  Config config = keyed_config();
  config.left_read_options.decimal_separator = ',';
  config.left_read_options.date_order = DateOrder::MDY;
  config.left_scope = where(all(R"({"column":"amount","op":"between","type":"number","from":1.5,)"
                                R"("to":"2.5"},{"column":"posted","op":"equals","type":"date",)"
                                R"("value":"2024-03-04"})"));
  // Both amounts are 2 and pass, so the date decides. Read month first, 03/04/2024 is 4 March and
  // meets the condition, while 04/03/2024 is 3 April and is left out. Read day first, neither row
  // would be 4 March. The fields are split by semicolons because the comma belongs to the numbers.
  ComparisonResult result =
      compare_files(dir.write("left.csv", "id;amount;posted\n1;2,0;03/04/2024\n2;2,0;04/03/2024\n"),
                    dir.write("right.csv", "id\n1\n2\n"), config);
  EXPECT_EQ(result.left_scope, (ScopeCounts{1, 0}));
  EXPECT_EQ(result.rows.at(0).status, RowStatus::match);
}

// Runs the example files from the source tree, so an edit to the rule file or to either data file
// can change the counts expected here. It also covers a scope loaded from disk and a comparison of
// CSV with XLSX.
TEST(ScopeCompare, BundledExampleRuleFile) {
  const std::filesystem::path examples = std::filesystem::path(QUELLBROOK_SOURCE_ROOT) / "examples";
  Config config = load_config(examples / "order_rules_depth.json");
  ComparisonResult result =
      compare_files(examples / "orders_erp.csv", examples / "orders_warehouse.xlsx", config);
  // SO-10048 (5 March) is out of scope; SO-10046's date lies within its window.
  EXPECT_EQ(result.counts(), (Counts{{"MATCH", 5},
                                     {"DIFFERENT", 2},
                                     {"DUPLICATE_LEFT_KEYS", 0},
                                     {"DUPLICATE_RIGHT_KEYS", 1}}));
  EXPECT_EQ(result.left_scope, (ScopeCounts{1, 0}));
}

// ---------------------------------------------------------------- words

TEST(ScopeWords, SayWhichRowsAreCompared) {
  // The words depend on which ends a range has: "at least" for only a number from, "or earlier"
  // for only a date to, and "from ... to" for both. Texts are quoted, with double quotes when the
  // text holds an apostrophe, while numbers and dates stand bare. Letter case is mentioned only
  // when it counts.
  EXPECT_EQ(
      scope_words(where(all(
          R"({"column":"Status","op":"one_of","values":["OPEN","it's"]},)"
          R"({"column":"Amount","op":"between","type":"number","from":100},)"
          R"({"column":"Posted","op":"between","type":"date","to":"2024-03-31"},)"
          R"({"column":"Posted","op":"between","type":"date","from":"2024-03-01","to":"2024-03-31"},)"
          R"({"column":"Note","op":"not_blank"},)"
          R"({"column":"Entity","op":"starts_with","value":"DE","case_sensitive":true})"))),
      "Status is one of 'OPEN', \"it's\" and Amount is at least 100 and Posted is "
      "2024-03-31 or earlier and Posted is from 2024-03-01 to 2024-03-31 and Note is not "
      "blank and Entity starts with 'DE' (letter case counts)");
  // An any scope joins its conditions with "or" where an all scope uses "and". The integer 7 is
  // written without quotes.
  EXPECT_EQ(scope_words(where(any(R"({"column":"A","op":"equals","type":"integer","value":7},)"
                                  R"({"column":"B","op":"blank"})"))),
            "A is 7 or B is blank");
}

// ---------------------------------------------------------------- rule files

TEST(ScopeConfig, ReadsAndWritesAfterTheReadOptions) {
  // The spellings are chosen to show what writing changes. 2.5e3 is a floating number and comes
  // back as 2500.0, while 100 stays an integer. The second and third conditions give no type, so
  // they are text conditions and none is written for them.
  const std::string text =
      R"({"left":{"sheet":null,"delimiter":";","where":{"any":[)"
      R"({"column":"Amount","op":"between","type":"number","from":100,"to":2.5e3},)"
      R"({"column":"Status","op":"one_of","values":["OPEN","HELD"],"case_sensitive":true},)"
      R"({"column":"Note","op":"blank"}]}},)"
      R"("keys":[{"name":"ID","left":"Id","right":"Id"}],)"
      R"("fields":[{"name":"V","left":"V","right":"V"}]})";
  Config config = config_from_dict(parse_json(text, false));
  ASSERT_EQ(config.left_scope.conditions.size(), 3u);
  EXPECT_TRUE(config.left_scope.any);
  EXPECT_TRUE(config.right_scope.empty());
  const std::string written = to_pretty_json(config_to_dict(config));
  // The literal is matched with its indentation and member order, so it fixes the layout of the
  // written file: "where" follows the read options, and case_sensitive comes before the values.
  // The closing part shows that a right side without a scope gets no "where" member.
  EXPECT_NE(written.find(R"("delimiter": ";",
    "where": {
      "any": [
        {
          "column": "Amount",
          "op": "between",
          "type": "number",
          "from": 100,
          "to": 2500.0
        },
        {
          "column": "Status",
          "op": "one_of",
          "case_sensitive": true,
          "values": [
            "OPEN",
            "HELD"
          ]
        },
        {
          "column": "Note",
          "op": "blank"
        }
      ]
    }
  },
  "right": {
    "sheet": null
  },)"),
            std::string::npos)
      << written;
  // Reading the written form back must give an equal config, so every setting of a condition has
  // to be both written and read. A new member of a condition that is compared but not written
  // would fail here.
  EXPECT_EQ(config_from_dict(config_to_dict(config)), config);
  // No scope, or a null one, writes nothing.
  Config plain = config_from_dict(
      parse_json(R"({"left":{"where":null},"keys":[{"name":"ID","left":"Id","right":"Id"}],)"
                 R"("fields":[{"name":"V","left":"V","right":"V"}]})",
                 false));
  EXPECT_TRUE(plain.left_scope.empty());
  EXPECT_EQ(to_pretty_json(config_to_dict(plain)).find("where"), std::string::npos);
}

// The where text is put in as a raw JSON value, so a case can hold something other than an object,
// as NotAnObject does. The error begins with the type of the exception, followed by its message.
struct RejectCase {
  const char* name;
  std::string where;
  std::string error;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class ScopeConfigRejects : public ::testing::TestWithParam<RejectCase> {};

// The keys and fields around the scope are valid, which leaves the scope as the only reason to
// refuse the document. It sits on the right side so that the message has to take the side from the
// place where the scope was found.
TEST_P(ScopeConfigRejects, NamesTheSideAndTheCondition) {
  const RejectCase& c = GetParam();
  EXPECT_TRUE(throws_error(
      [&] {
        config_from_dict(parse_json(R"({"right":{"where":)" + c.where +
                                        R"(},"keys":[{"name":"ID","left":"Id","right":"Id"}],)"
                                        R"("fields":[{"name":"V","left":"V","right":"V"}]})",
                                    false));
      },
      c.error));
}

// The cases go from the shape of the document down to single values. UnknownOp puts a good
// condition first so that the number in the message must be 2. FromAfterTo compares 10 with "9.5"
// by value; compared as texts, "10" would sort first and the range would pass. BetweenWithoutEnds
// shows that a null end counts as no end, and the cases for one test's members on another show
// that surplus members are refused, not ignored.
INSTANTIATE_TEST_SUITE_P(
    Documents, ScopeConfigRejects,
    ::testing::Values(
        RejectCase{"NotAnObject", R"(["x"])",
                   "WrongTypeError: Right scope: \"where\" must be an object with \"all\" or "
                   "\"any\""},
        RejectCase{"BothAllAndAny", R"({"all":[],"any":[]})",
                   "InvalidValueError: Right scope: \"where\" needs exactly one of \"all\" and "
                   "\"any\""},
        RejectCase{"Neither", R"({"every":[]})",
                   "InvalidValueError: Right scope: \"where\" needs exactly one of \"all\" and "
                   "\"any\""},
        RejectCase{"NoCondition", R"({"all":[]})",
                   "InvalidValueError: Right scope: \"where\" has no condition"},
        RejectCase{"ListNotAnArray", R"({"any":{"column":"A"}})",
                   "WrongTypeError: Right scope: \"any\" must be an array of conditions"},
        RejectCase{"ConditionNotAnObject", R"({"all":["A"]})",
                   "WrongTypeError: Right scope, condition 1: a condition must be a JSON object"},
        RejectCase{"NoColumn", R"({"all":[{"op":"blank"}]})",
                   "InvalidValueError: Right scope, condition 1: \"column\" must name a column"},
        RejectCase{"UnknownOp", R"({"all":[{"column":"A","op":"blank"},{"column":"A","op":"eq"}]})",
                   "InvalidValueError: Right scope, condition 2: unsupported op 'eq'; expected one "
                   "of ['equals', 'one_of', 'between', 'blank', 'not_blank', 'starts_with']"},
        RejectCase{"UnknownType", R"({"all":[{"column":"A","op":"blank","type":"money"}]})",
                   "InvalidValueError: Right scope, condition 1: unsupported type 'money'; "
                   "expected one of ['date', 'integer', 'number', 'text']"},
        RejectCase{"EqualsWithoutValue", R"({"all":[{"column":"A","op":"equals"}]})",
                   "InvalidValueError: Right scope, condition 1: equals needs a \"value\""},
        RejectCase{"BlankValue", R"({"all":[{"column":"A","op":"equals","value":"  "}]})",
                   "InvalidValueError: Right scope, condition 1: \"value\" cannot be blank"},
        RejectCase{"ValueOfAnotherTest",
                   R"({"all":[{"column":"A","op":"equals","value":"x","values":["y"]}]})",
                   "InvalidValueError: Right scope, condition 1: equals takes no \"values\""},
        RejectCase{"BlankTakesNoValue", R"({"all":[{"column":"A","op":"blank","value":"x"}]})",
                   "InvalidValueError: Right scope, condition 1: blank takes no \"value\""},
        RejectCase{"OneOfEmpty", R"({"all":[{"column":"A","op":"one_of","values":[]}]})",
                   "InvalidValueError: Right scope, condition 1: one_of needs at least one value "
                   "in \"values\""},
        RejectCase{"OneOfNotAList", R"({"all":[{"column":"A","op":"one_of","values":"x"}]})",
                   "WrongTypeError: Right scope, condition 1: \"values\" must be an array"},
        RejectCase{
            "ValueNotTextOrNumber", R"({"all":[{"column":"A","op":"equals","value":true}]})",
            "WrongTypeError: Right scope, condition 1: \"value\" must hold texts or numbers"},
        RejectCase{"BetweenTexts", R"({"all":[{"column":"A","op":"between","from":"a"}]})",
                   "InvalidValueError: Right scope, condition 1: between needs the type number, "
                   "integer or date, not text"},
        RejectCase{"BetweenWithoutEnds",
                   R"({"all":[{"column":"A","op":"between","type":"date","from":null}]})",
                   "InvalidValueError: Right scope, condition 1: between needs \"from\", \"to\" or "
                   "both"},
        RejectCase{
            "FromAfterTo",
            R"({"all":[{"column":"A","op":"between","type":"number","from":10,"to":"9.5"}]})",
            "InvalidValueError: Right scope, condition 1: \"from\" 10 is after \"to\" 9.5"},
        RejectCase{"NoDate",
                   R"({"all":[{"column":"A","op":"equals","type":"date","value":"2024-02-30"}]})",
                   "InvalidValueError: Right scope, condition 1: Invalid date value: '2024-02-30'"},
        RejectCase{"NoInteger",
                   R"({"all":[{"column":"A","op":"equals","type":"integer","value":1.5}]})",
                   "InvalidValueError: Right scope, condition 1: Expected integer, got 1.5"},
        RejectCase{"StartsWithANumber",
                   R"({"all":[{"column":"A","op":"starts_with","type":"number","value":1}]})",
                   "InvalidValueError: Right scope, condition 1: starts_with applies to text "
                   "conditions only"},
        RejectCase{"LetterCaseOfANumber",
                   R"({"all":[{"column":"A","op":"blank","type":"number","case_sensitive":true}]})",
                   "InvalidValueError: Right scope, condition 1: case_sensitive applies to text "
                   "conditions only"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- reports

TEST(ScopeReports, EverySaysWhatEachSideLeftOut) {
  TempDir dir;
  Config config = keyed_config();
  // Only the left side gets a scope, so each report must speak of the left and say nothing of the
  // right.
  config.left_scope = where(all(MARCH));
  ComparisonResult result =
      compare_files(dir.write("left.csv", LEFT), dir.write("right.csv", RIGHT), config);
  // The two counts take their own noun forms, "2 rows" and "1 row". The first are keys 3 and 6,
  // the second is key 5 with the date "soon".
  const std::string line =
      "Left scope (posted is from 2024-03-01 to 2024-03-31): 2 rows left out, 1 row kept that it "
      "could not read";
  EXPECT_EQ(scope_lines(result), std::vector<std::string>{line});
  write_report_set(result, dir / "out");
  const std::string evidence = read_file(dir / "out" / "evidence.json");
  // The text starts with the comma after the previous member and ends with the closing brace of
  // the document, so "scope" must be the last member of the evidence. The absence of a "right"
  // object is checked by the same match.
  EXPECT_NE(evidence.find(R"(,
  "scope": {
    "left": {
      "where": "posted is from 2024-03-01 to 2024-03-31",
      "rows_left_out": 2,
      "rows_unreadable": 1
    }
  }
})"),
            std::string::npos)
      << evidence;
  const std::string html = read_file(dir / "out" / "report.html");
  // The heading of the row results is part of the match, so the scope has to stand directly before
  // the rows it explains, with the same line that scope_lines returns.
  EXPECT_NE(html.find("<h2>Scope</h2><p class='scope'>" + line + "</p>\n<h2>Row results</h2>"),
            std::string::npos);
  const std::string summary =
      testing::zip_entry(dir / "out" / "audit_report.xlsx", "xl/worksheets/sheet1.xml");
  for (const char* text : {"Rows compared where", "posted is from 2024-03-01 to 2024-03-31"}) {
    EXPECT_NE(summary.find(text), std::string::npos) << text;
  }
  // The records themselves are as without a scope: left-out rows are MISSING_LEFT.
  const std::string csv = read_file(dir / "out" / "differences.csv");
  // Key 3 was left out on the left for its date of 29 February. Its left row number is empty, and
  // the 4 is its row in the right file, where the header is row 1.
  EXPECT_NE(csv.find("3,MISSING_LEFT,,4,,,,\r\n"), std::string::npos) << csv;
}

TEST(ScopeReports, CommandLineTakesAndPrintsIt) {
  TempDir dir;
  dir.write("left.csv", LEFT);
  dir.write("right.csv", "id,status\n1,open\n2,held\n3,x\n4,x\n5,x\n6,x\n");
  std::ostringstream out, err;
  cli::CommandIo io{out, err};
  // The right scope is given before the left one, yet the printed JSON below lists left first, so
  // the output follows the sides and not the order of the arguments.
  const std::vector<std::string> arguments = {
      "compare",
      (dir / "left.csv").string(),
      (dir / "right.csv").string(),
      "--key",
      "id",
      "--compare",
      "status",
      "--right-where",
      R"({"all":[{"column":"id","op":"one_of","type":"integer","values":[1,2]}]})",
      "--left-where",
      R"({"all":[{"column":"status","op":"not_blank"}]})",
      "--out",
      (dir / "out").string(),
      "--json"};
  // The right scope keeps only ids 1 and 2, while the left one still has 3, 4 and 6. Those keys
  // have no partner, so the comparison must end with the exit code for differences.
  EXPECT_EQ(cli::run_command(arguments, io), cli::EXIT_FAIL) << err.str();
  // The whole standard output is parsed as one document, so with --json nothing else may be
  // printed there.
  JsonValue printed = parse_json(out.str(), false);
  const JsonValue* scope = printed.find("scope");
  ASSERT_NE(scope, nullptr) << out.str();
  // On the left only key 5 has a blank status, which gives 1 row left out. On the right, four of
  // the six ids are not in the list 1, 2.
  EXPECT_EQ(to_pretty_json(*scope, false), R"({
  "left": {
    "where": "status is not blank",
    "rows_left_out": 1,
    "rows_unreadable": 0
  },
  "right": {
    "where": "id is one of 1, 2",
    "rows_left_out": 4,
    "rows_unreadable": 0
  }
})");
  // The scopes given as arguments must be saved with the config that was used, so that a later run
  // from this file compares the same rows.
  Config used = load_config(dir / "out" / "used_config.json");
  EXPECT_EQ(used.right_scope.conditions.size(), 1u);

  std::ostringstream text_out, bad_err;
  cli::CommandIo text_io{text_out, bad_err};
  // A condition without an op is refused as a wrong argument, with the usage exit code and not the
  // one for differences. The message puts the name of the argument before the text the scope
  // reader gives, and shows the absent op as "(none)".
  EXPECT_EQ(cli::run_command({"compare", (dir / "left.csv").string(), (dir / "right.csv").string(),
                              "--key", "id", "--left-where", R"({"all":[{"column":"status"}]})"},
                             text_io),
            cli::EXIT_USAGE);
  EXPECT_NE(bad_err.str().find("error: argument --left-where: Left scope, condition 1: "
                               "unsupported op (none)"),
            std::string::npos)
      << bad_err.str();
}

// ---------------------------------------------------------------- batch jobs

TEST(ScopeBatch, AJobsScopeReplacesTheRuleFiles) {
  TempDir dir;
  dir.write("left.csv", LEFT);
  dir.write("right.csv", RIGHT);
  // The scope of the rule file keeps only key 5, the one row with a blank status, so a job that
  // uses it unchanged leaves out 5 rows.
  dir.write("rules.json", R"({"left":{"where":{"all":[{"column":"status","op":"blank"}]}},
      "keys":[{"name":"ID","left":"id","right":"id"}],"fields":[{"name":"I","left":"id","right":"id"}]})");
  // The first job has no options and takes the scope of the rule file, the second sets its own,
  // and the third sets null. Null differs from a missing member: it removes the scope of the rule
  // file.
  dir.write("batch.json", R"({"config":"rules.json","jobs":[
      {"name":"rules","left":"left.csv","right":"right.csv"},
      {"name":"march","left":"left.csv","right":"right.csv","left_options":{"where":{"all":[)" +
                              MARCH + R"(]}}},
      {"name":"every row","left":"left.csv","right":"right.csv","left_options":{"where":null}}]})");
  BatchResult batch = run_batch(dir / "batch.json");
  ASSERT_EQ(batch.jobs.size(), 3u);
  // Returns the parsed evidence by value. In the checks below it is a temporary that lives until
  // the end of the full expression, so pointers found in it must not be kept beyond that
  // expression.
  auto left_out = [&](std::size_t job) {
    return parse_json(read_file(batch.jobs[job].output_dir / "evidence.json"), false);
  };
  EXPECT_EQ(json_value_text(*left_out(0).find("scope")->find("left")->find("rows_left_out")), "5");
  // The 2 shows that the job's scope replaces the other. If both applied, only key 5 would remain,
  // as its status is blank and its date unreadable, and the count would be 5 again.
  EXPECT_EQ(json_value_text(*left_out(1).find("scope")->find("left")->find("rows_left_out")), "2");
  // With the scope removed, the evidence has no "scope" member at all, rather than one with zero
  // counts.
  EXPECT_EQ(left_out(2).find("scope"), nullptr);
  EXPECT_EQ(batch.jobs[2].status, JobStatus::pass);

  // This job has no name, so the error calls it by its place in the list, counted from 1, and adds
  // the options member that holds the scope.
  dir.write("bad.json", R"({"config":"rules.json","jobs":[{"left":"left.csv","right":"right.csv",
      "right_options":{"where":{"all":[{"column":"id","op":"between"}]}}}]})");
  EXPECT_TRUE(throws_error([&] { run_batch(dir / "bad.json"); },
                           "InvalidValueError: Batch job #1 right_options: Right scope, condition "
                           "1: between needs the type number, integer or date, not text"));
}

// ---------------------------------------------------------------- the window's texts

TEST(ScopeTexts, ReadBackAsTheRuleFileReadsThem) {
  ScopeTexts texts;
  texts.any = true;
  // The fourth text is the value, or the from end of a range, and the fifth is the to end. A list
  // is split at "|", and a backslash makes the next "|" or backslash part of the value. Without
  // the C++ escapes the text reads OPEN | a\|b | c\\d and gives the three values OPEN, a|b and
  // c\d. The spaces around the column name and the values are dropped.
  texts.conditions = {{" Status ", "one_of", "text", "OPEN | a\\|b | c\\\\d", "", true},
                      {"", "equals", "text", "", ""},  // a blank row is skipped
                      {"Posted", "between", "date", "2024-03-01", ""}};
  Scope scope = scope_from_texts(texts, "left");
  ASSERT_EQ(scope.conditions.size(), 2u);
  EXPECT_TRUE(scope.any);
  EXPECT_EQ(scope.conditions[0].column, "Status");
  EXPECT_EQ(scope.conditions[0].values,
            (std::vector<CellValue>{std::string("OPEN"), std::string("a|b"), std::string("c\\d")}));
  EXPECT_TRUE(scope.conditions[0].case_sensitive);
  // The date stays the text that was typed, and the empty to end becomes no end at all instead of
  // an empty text.
  EXPECT_EQ(scope.conditions[1].from, CellValue(std::string("2024-03-01")));
  EXPECT_FALSE(scope.conditions[1].to);
  // Showing the scope again must put the escapes back. Otherwise a|b would be split into two
  // values the next time the texts are read.
  EXPECT_EQ(scope_texts(scope).conditions[0].value, "OPEN | a\\|b | c\\\\d");

  // A scope from a rule file, shown and read back unchanged, stays as it was written.
  Scope numbers = where(all(R"({"column":"Amount","op":"between","type":"number","from":100})"));
  // The texts alone would turn the number 100 into the text "100", which would make the scope
  // unequal and change how the rule file is written. The earlier scope passed as the third
  // argument lets an unedited condition keep its original value.
  EXPECT_EQ(scope_from_texts(scope_texts(numbers), "left", numbers), numbers);
  // The earlier scope is no fallback: when the window has no conditions, the result is empty, so a
  // user can clear a scope.
  EXPECT_TRUE(scope_from_texts(ScopeTexts{}, "left", numbers).empty());

  // An equals condition has no use for the fifth text, and the filled one is refused with the same
  // kind of message a rule file gets. Dropping it silently would hide that "15" has no effect.
  texts.conditions = {{"Amount", "equals", "number", "12", "15"}};
  EXPECT_TRUE(throws_error([&] { scope_from_texts(texts, "right"); },
                           "InvalidValueError: Right scope, condition 1: equals takes no \"to\""));
}

}  // namespace
}  // namespace quellbrook

// Group reconciliation: totals per group on each side compared under tolerances,
// how rule files carry the groups, and what the reports and the command line say.

#include "quellbrook/compare/groups.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/cli/cli.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/compare/compare_memory.h"
#include "quellbrook/report/report.h"
#include "quellbrook/rules/config.h"
#include "support/report_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using quellbrook::testing::read_file;
using quellbrook::testing::TempDir;
using quellbrook::testing::throws_error;

// The measure is named "amount" whatever columns it reads, so the expected lines below say
// "amount=" even where the right column is "total" or "sum". The default tolerance of 0 asks for
// exact equality.
GroupMeasure sum_of(const std::string& left, const std::string& right, double tolerance = 0) {
  return {"amount", left, right, GroupMeasureKind::sum, tolerance};
}

// A group-only job: no KEY rules, the groups are the whole comparison.
Config grouped(std::vector<std::string> left, std::vector<std::string> right,
               std::vector<GroupMeasure> measures) {
  Config config;
  // Only the groups are set. The keys and fields stay empty, so the config is usable as it stands,
  // and a test that wants row results as well adds them afterwards, as keyed_lines does.
  config.groups = GroupRule{std::move(left), std::move(right), std::move(measures)};
  return config;
}

// One record in a line: "values STATUS measure=left/right[ blank=l/r][ unreadable=l/r]",
// then " behind=" and the keys behind its gap.
std::vector<std::string> summary(const ComparisonResult& result) {
  // The lines follow the order of result.groups, so comparing the whole vector checks the order of
  // the groups along with their content, and a group too many or too few fails too.
  std::vector<std::string> lines;
  for (const GroupRecord& record : result.groups) {
    std::string line = group_key_text(record) + " " + std::string(to_text(record.status));
    for (const GroupMeasureResult& measure : record.measures) {
      // A side without a total prints "-". That covers both a group absent from that side and a
      // group whose amounts there are all blank; the status and the blank count tell the two
      // apart. A real zero prints as a number, so "-/0" is not the same as "0/0".
      line += " " + measure.measure + "=" +
              (measure.left.total ? measure.left.total->to_string() : "-") + "/" +
              (measure.right.total ? measure.right.total->to_string() : "-");
      // The counts are printed only when one side has some. An expected line without "blank=" or
      // "unreadable=" therefore also asserts that both counts are zero.
      if (measure.left.blank || measure.right.blank) {
        line += " blank=" + std::to_string(measure.left.blank) + "/" +
                std::to_string(measure.right.blank);
      }
      if (measure.left.unreadable || measure.right.unreadable) {
        line += " unreadable=" + std::to_string(measure.left.unreadable) + "/" +
                std::to_string(measure.right.unreadable);
      }
    }
    // Keys appear only where the record carries some, so a line without " behind=" asserts that no
    // row difference was tied to that group.
    if (!record.keys.empty()) line += " behind=" + group_keys_text(record);
    lines.push_back(std::move(line));
  }
  return lines;
}

// One comparison from file text to outcome. The field `expected` holds one summary line per group,
// in result order, while `passed` is the verdict of the whole comparison, which a single differing
// group turns to false.
struct GroupCase {
  const char* name;
  std::string left;
  std::string right;
  Config config;
  std::vector<std::string> expected;
  bool passed;
};

// GoogleTest finds this overload through the argument's namespace and uses it when it prints the
// parameter. Without it the struct would be shown as a dump of its raw bytes.
void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

class GroupCases : public ::testing::TestWithParam<GroupCase> {};

// Each case runs through real files, so reading, number parsing, grouping and the verdict are all
// exercised together.
TEST_P(GroupCases, TotalsPerGroup) {
  const GroupCase& c = GetParam();
  TempDir dir;
  ComparisonResult result =
      compare_files(dir.write("left.csv", c.left), dir.write("right.csv", c.right), c.config);
  EXPECT_EQ(summary(result), c.expected);
  EXPECT_EQ(result.passed(), c.passed);
  // Row results may exist only when the config has key rules; a group-only job must leave them
  // empty rather than report every row as unmatched.
  EXPECT_TRUE(result.rows.empty() || !c.config.keys.empty());
}

// Adds row matching by invoice to the group totals. The row results are what lets a group's gap be
// traced to keys: an invoice that differs, is missing or has no valid key is listed behind the
// account it belongs to.
Config keyed_lines() {
  Config config = grouped({"account"}, {"account"}, {sum_of("amount", "amount")});
  config.keys = {ColumnRule{"INVOICE", "invoice", "invoice"}};
  config.fields = {ColumnRule{"AMOUNT", "amount", "amount", "number"}};
  return config;
}

// Only the right side gets the separators, so the two files are read by different number formats
// and still compared by value: "2.234,50" on the right equals 1234.50 + 1000 on the left. The
// semicolon between that file's columns is not configured here.
Config decimal_comma() {
  Config config = grouped({"account"}, {"account"}, {sum_of("amount", "total")});
  config.right_read_options.decimal_separator = ',';
  config.right_read_options.thousands_separator = ".";
  return config;
}

// A count side with no column counts rows, while a count side with a column adds up that column.
// With "lines" the left rows are held against the ledger's own figure; with "rows" both sides
// count rows. Account 4000 has two rows against a stated 2, so "lines" is 2/2, but "rows" is 2/1,
// and one differing measure is enough to make the group DIFFERENT.
Config counted() {
  return grouped({"account"}, {"account"},
                 {GroupMeasure{"lines", std::nullopt, "lines", GroupMeasureKind::count, 0},
                  GroupMeasure{"rows", std::nullopt, std::nullopt, GroupMeasureKind::count, 0}});
}

INSTANTIATE_TEST_SUITE_P(
    Groups, GroupCases,
    ::testing::Values(
        GroupCase{"ExactTotals",
                  "account,amount\n4000,100.10\n4000,50.40\n4100,7\n",
                  "account,total\n4000,150.50\n4100,7.00\n",
                  grouped({"account"}, {"account"}, {sum_of("amount", "total")}),
                  {"4000 MATCH amount=150.50/150.50", "4100 MATCH amount=7/7.00"},
                  true},
        GroupCase{"OneCentOffWithoutTolerance",
                  "account,amount\n4000,100.10\n4000,50.41\n",
                  "account,total\n4000,150.50\n",
                  grouped({"account"}, {"account"}, {sum_of("amount", "total")}),
                  {"4000 DIFFERENT amount=150.51/150.50"},
                  false},
        GroupCase{"WithinToleranceAtItsLimit",
                  "account,amount\n4000,100.10\n4000,50.41\n4100,1\n",
                  "account,total\n4000,150.50\n4100,1.02\n",
                  grouped({"account"}, {"account"}, {sum_of("amount", "total", 0.01)}),
                  {"4000 MATCH amount=150.51/150.50", "4100 DIFFERENT amount=1/1.02"},
                  false},
        GroupCase{"GroupMissingOnEachSide",
                  "account,amount\n4000,1\n4100,2\n",
                  "account,total\n4000,1\n4200,3\n",
                  grouped({"account"}, {"account"}, {sum_of("amount", "total")}),
                  {"4000 MATCH amount=1/1", "4100 MISSING_RIGHT amount=2/-",
                   "4200 MISSING_LEFT amount=-/3"},
                  false},
        GroupCase{"BlankAmountsCountedNotSummed",
                  "account,amount\n4000,10\n4000,\n4000,  \n",
                  "account,total\n4000,10\n",
                  grouped({"account"}, {"account"}, {sum_of("amount", "total")}),
                  {"4000 MATCH amount=10/10 blank=2/0"},
                  true},
        GroupCase{"OnlyBlankAmountsHaveNoTotal",
                  "account,amount\n4000,\n",
                  "account,total\n4000,0\n",
                  grouped({"account"}, {"account"}, {sum_of("amount", "total")}),
                  {"4000 DIFFERENT amount=-/0 blank=1/0"},
                  false},
        GroupCase{"UnreadableAmountFailsItsGroup",
                  "account,amount\n4000,10\n4000,ten\n4000,NaN\n",
                  "account,total\n4000,10\n",
                  grouped({"account"}, {"account"}, {sum_of("amount", "total")}),
                  {"4000 DIFFERENT amount=10/10 unreadable=2/0"},
                  false},
        GroupCase{"CreditNotesAndNegativeAmounts",
                  "account,amount\n4000,100\n4000,-30.25\n4100,-5\n4100,-5\n",
                  "account,total\n4000,69.75\n4100,-10\n",
                  grouped({"account"}, {"account"}, {sum_of("amount", "total")}),
                  {"4000 MATCH amount=69.75/69.75", "4100 MATCH amount=-10/-10"},
                  true},
        GroupCase{"SeveralGroupColumnsNamedApart",
                  "vendor,currency,amount\nACME,EUR,1\nACME,USD,2\nACME,EUR,3\nBeta,EUR,4\n",
                  "supplier,ccy,sum\nACME,EUR,4\nACME,USD,2\nBeta,EUR,5\n",
                  grouped({"vendor", "currency"}, {"supplier", "ccy"}, {sum_of("amount", "sum")}),
                  {"ACME | EUR MATCH amount=4/4", "ACME | USD MATCH amount=2/2",
                   "Beta | EUR DIFFERENT amount=4/5"},
                  false},
        GroupCase{"GroupValuesWithTheSeparatorStayApart",
                  "a,b,amount\nx | y,z,1\nx,y | z,2\n",
                  "a,b,amount\nx | y,z,1\nx,y | z,2\n",
                  grouped({"a", "b"}, {"a", "b"}, {sum_of("amount", "amount")}),
                  {"x | y | z MATCH amount=2/2", "x | y | z MATCH amount=1/1"},
                  true},
        GroupCase{"PlainAndSpelledAmountsAddExactly",
                  "account,amount\n4000,1E+2\n4000,100.5\n4000,  7 \n4000,-0.005\n"
                  "4100,123456789012345678\n4100,9123456789012345678.5\n4100,0.25\n"
                  "4200,-0\n4200,-0.00\n",
                  "account,total\n4000,207.495\n4100,9246913578024691356.75\n4200,0\n",
                  grouped({"account"}, {"account"}, {sum_of("amount", "total")}),
                  {"4000 MATCH amount=207.495/207.495",
                   "4100 MATCH amount=9246913578024691356.75/9246913578024691356.75",
                   "4200 MATCH amount=-0.00/0"},
                  true},
        GroupCase{"SideReadWithDecimalComma",
                  "account,amount\n4000,1234.50\n4000,1000\n",
                  "account;total\n4000;2.234,50\n",
                  decimal_comma(),
                  {"4000 MATCH amount=2234.50/2234.50"},
                  true},
        GroupCase{"CountsRowsAgainstALedgerCount",
                  "account,x\n4000,a\n4000,b\n4100,c\n",
                  "account,lines\n4000,2\n4100,2\n",
                  counted(),
                  {"4000 DIFFERENT lines=2/2 rows=2/1", "4100 DIFFERENT lines=1/2 rows=1/1"},
                  false},
        GroupCase{"RowLevelDifferencesBehindAGap",
                  "invoice,account,amount\na,4000,10\nb,4000,20\nc,4000,5\nd,4100,1\n,4200,4\n",
                  "invoice,account,amount\na,4000,10\nb,4000,21\ne,4100,1\nd,4100,1\n",
                  keyed_lines(),
                  {"4000 DIFFERENT amount=35/31 behind=b (DIFFERENT); c (MISSING_RIGHT)",
                   "4100 DIFFERENT amount=1/2 behind=e (MISSING_LEFT)",
                   "4200 MISSING_RIGHT amount=4/- behind=ROW_6 (INVALID_KEY)"},
                  false}),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.name); });

// Invoice a sits in account 4000 on the left and 4100 on the right. Its left row gives 4000 a
// total of 10 with nothing opposite, and its right row lifts 4100 to 11 + 1 = 12 against 1. The
// key must show up behind both gaps, since either group read alone would not explain where the
// amount went. Invoice b is equal on both sides and is not listed.
TEST(Groups, KeysThatMovedGroupAreNamedInBoth) {
  TempDir dir;
  Config config = keyed_lines();
  ComparisonResult result = compare_files(
      dir.write("left.csv", "invoice,account,amount\na,4000,10\nb,4100,1\n"),
      dir.write("right.csv", "invoice,account,amount\na,4100,11\nb,4100,1\n"), config);
  EXPECT_EQ(summary(result),
            (std::vector<std::string>{"4000 MISSING_RIGHT amount=10/- behind=a (DIFFERENT)",
                                      "4100 DIFFERENT amount=1/12 behind=a (DIFFERENT)"}));
}

TEST(Groups, ScopeAndBlankRowsLeaveRowsOutOfTheTotals) {
  TempDir dir;
  Config config = grouped({"account"}, {"account"}, {sum_of("amount", "total")});
  // The condition is set on the left side only, as the right file has no status column. The VOID
  // row would otherwise raise the left total from 5 to 105. The row of empty cells must not turn
  // into a group with a blank account either, which the single expected line also checks.
  config.left_scope.conditions = {
      ScopeCondition{"status", ScopeOp::equals, "text", false, {CellValue(std::string("OPEN"))}}};
  ComparisonResult result = compare_files(
      dir.write("left.csv", "account,status,amount\n4000,OPEN,5\n4000,VOID,100\n,,\n"),
      dir.write("right.csv", "account,total\n4000,5\n"), config);
  EXPECT_EQ(summary(result), std::vector<std::string>{"4000 MATCH amount=5/5"});
}

// Totals are taken as the rows are indexed in memory: a comparison that would go
// through work files stays in memory with groups, and gives them.
TEST(Groups, TakenInMemoryWhereRowsWouldGoThroughFiles) {
  // Both calls use the same files and the same last argument, so the groups are the only thing
  // that differs between them.
  TempDir dir;
  Config config = keyed_lines();
  const auto left = dir.write("left.csv", "invoice,account,amount\na,4000,10\nb,4000,20\n");
  const auto right = dir.write("right.csv", "invoice,account,amount\na,4000,10\nb,4000,20\n");
  ComparisonResult result =
      compare_detail::compare_through_files(left, right, config, dir / "out", 1);
  // A null `spilled` is the sign that no work files were used. The totals are checked as well,
  // since staying in memory would be of no use if the groups were lost: 10 + 20 = 30 on each side.
  EXPECT_EQ(result.spilled, nullptr);
  EXPECT_EQ(summary(result), std::vector<std::string>{"4000 MATCH amount=30/30"});
  // The control half: with the groups removed, the same call does go through files. Without this
  // check the first half could pass merely because the inputs were too small to spill.
  config.groups.reset();
  EXPECT_NE(compare_detail::compare_through_files(left, right, config, dir / "out", 1).spilled,
            nullptr);
}

// The left file has all its columns, so the message is about the right one alone. It lists the
// missing group column and the missing measure column together, so both can be corrected in one
// go. The column "acct" is not taken for "account".
TEST(Groups, MissingGroupColumnNamesTheMember) {
  TempDir dir;
  const auto left = dir.write("left.csv", "account,amount\n4000,1\n");
  const auto right = dir.write("right.csv", "acct,amount\n4000,1\n");
  EXPECT_TRUE(throws_error(
      [&] {
        compare_files(left, right, grouped({"account"}, {"account"}, {sum_of("amount", "total")}));
      },
      "InvalidValueError: Right file missing columns named in \"groups\": account, total"));
}

// A rule file that must be refused. The field `error` starts with the error's type, so a case pins
// the kind of error as well as its wording.
struct RuleFileCase {
  const char* name;
  std::string json;
  std::string error;
};

void PrintTo(const RuleFileCase& c, std::ostream* os) { *os << c.name; }

class GroupRuleFiles : public ::testing::TestWithParam<RuleFileCase> {};

TEST_P(GroupRuleFiles, RefusedWithTheMemberNamed) {
  const RuleFileCase& c = GetParam();
  // Parsing and conversion both run inside the lambda. The texts of the cases are well-formed
  // JSON, so the expected error has to come from config_from_dict.
  EXPECT_TRUE(throws_error([&] { config_from_dict(parse_json(c.json, false)); }, c.error));
}

// The argument is pasted in unescaped and must be a complete JSON value. The result has no "keys"
// member, so what gets refused is the groups themselves and not a row rule.
std::string with_groups(const std::string& groups) {
  return R"({"schema_version":1,"groups":)" + groups + "}";
}

// Several cases hold more than one fault, and the expected text fixes which is reported first:
// with "left" absent and "measures" empty, the left columns are named. SumWithoutRightColumn gives
// no "measure" member, which shows that sum is the default. The last two cases mark when a key is
// needed: groups alone do without one, but compare fields beside the groups, or a file with no
// groups, still require it.
INSTANTIATE_TEST_SUITE_P(
    Groups, GroupRuleFiles,
    ::testing::Values(
        RuleFileCase{"NoLeftColumns", with_groups(R"({"right":["a"],"measures":[]})"),
                     "InvalidValueError: groups \"left\" must name the group columns"},
        RuleFileCase{"ColumnsNotAList", with_groups(R"({"left":"a","right":["a"],"measures":[]})"),
                     "WrongTypeError: groups \"left\" must be a list of column names"},
        RuleFileCase{"RepeatedColumn",
                     with_groups(R"({"left":["a","a"],"right":["a","b"],"measures":[]})"),
                     "InvalidValueError: groups \"left\" names 'a' twice"},
        RuleFileCase{"UnequalColumns",
                     with_groups(R"({"left":["a"],"right":["a","b"],"measures":[]})"),
                     "InvalidValueError: groups \"left\" and \"right\" must name as many "
                     "columns each (1 and 2)"},
        RuleFileCase{"NoMeasures", with_groups(R"({"left":["a"],"right":["a"],"measures":[]})"),
                     "InvalidValueError: groups \"measures\" must name at least one measure"},
        RuleFileCase{"MeasureWithoutName",
                     with_groups(R"({"left":["a"],"right":["a"],"measures":[{"left":"x"}]})"),
                     "InvalidValueError: groups measure missing required key: name"},
        RuleFileCase{"UnknownMeasure",
                     with_groups(R"({"left":["a"],"right":["a"],"measures":[{"name":"t",)"
                                 R"("measure":"mean","left":"x","right":"x"}]})"),
                     "InvalidValueError: groups measure 't' \"measure\" must be \"sum\" or "
                     "\"count\", not 'mean'"},
        RuleFileCase{"SumWithoutRightColumn",
                     with_groups(R"({"left":["a"],"right":["a"],"measures":[{"name":"t",)"
                                 R"("left":"x"}]})"),
                     "InvalidValueError: groups measure 't' sums a column: it must name its "
                     "\"right\" column"},
        RuleFileCase{"NegativeTolerance",
                     with_groups(R"({"left":["a"],"right":["a"],"measures":[{"name":"t",)"
                                 R"("left":"x","right":"x","tolerance":-1}]})"),
                     "InvalidValueError: groups measure 't' \"tolerance\" must be a finite "
                     "number of 0 or more, not -1"},
        RuleFileCase{"RepeatedMeasureName",
                     with_groups(R"({"left":["a"],"right":["a"],"measures":[{"name":"t",)"
                                 R"("measure":"count"},{"name":"t","measure":"count"}]})"),
                     "InvalidValueError: groups measure names must be unique: 't'"},
        RuleFileCase{"CompareRulesNeedAKey",
                     R"({"schema_version":1,"fields":[{"name":"x","left":"x","right":"x"}],)"
                     R"("groups":{"left":["a"],"right":["a"],"measures":[{"name":"n",)"
                     R"("measure":"count"}]}})",
                     "InvalidValueError: At least one key rule is required"},
        RuleFileCase{"WithoutGroupsRulesAreStillRequired", R"({"schema_version":1})",
                     "InvalidValueError: At least one key rule is required"}),
    [](const ::testing::TestParamInfo<RuleFileCase>& info) {
      // GoogleTest builds the test's name from this text, so each case name must be unique within
      // the suite and made of letters, digits and underscores only.
      return std::string(info.param.name);
    });

// Uses different column names on the two sides, so a swap of left and right while writing or
// reading would break the equality or the expected text.
TEST(GroupRuleFiles, WrittenBackAsRead) {
  TempDir dir;
  Config config =
      grouped({"vendor", "ccy"}, {"supplier", "currency"},
              {sum_of("amount", "total", 0.01),
               GroupMeasure{"lines", std::nullopt, "count", GroupMeasureKind::count, 0}});
  const auto path = save_config(config, dir / "rules.json");
  EXPECT_EQ(load_config(path), config);
  // The exact text fixes the order of the members and what is left out: the count measure has no
  // left column, so no "left" is written, and its zero tolerance is not written either.
  EXPECT_EQ(to_pretty_json(*config_to_dict(config).find("groups"), false), R"({
  "left": [
    "vendor",
    "ccy"
  ],
  "right": [
    "supplier",
    "currency"
  ],
  "measures": [
    {
      "name": "amount",
      "measure": "sum",
      "left": "amount",
      "right": "total",
      "tolerance": 0.01
    },
    {
      "name": "lines",
      "measure": "count",
      "right": "count"
    }
  ]
})");
  Config plain = config;
  // A config without groups must not gain an empty "groups" member when saved, so rule files that
  // never used groups keep their form. The key rule makes this an ordinary keyed config.
  plain.groups.reset();
  plain.keys = {ColumnRule{"ID", "id", "id"}};
  EXPECT_EQ(config_to_dict(plain).find("groups"), nullptr);
}

TEST(GroupReports, GroupsCsvEvidenceAndHtml) {
  TempDir dir;
  Config config = keyed_lines();
  // The left total is -10 + 20 = 10 over two rows and the right total is -10 over one, so the
  // difference, left minus right, is 20. Invoice b has no right row and is the key behind it. The
  // account starts with "=" to show how the reports write text that a spreadsheet would take for a
  // formula.
  ComparisonResult result =
      compare_files(dir.write("left.csv", "invoice,account,amount\na,=4000,-10\nb,=4000,20\n"),
                    dir.write("right.csv", "invoice,account,amount\na,=4000,-10\n"), config);
  const auto files = write_report_set(result, dir / "out");
  ASSERT_EQ(files.back().filename(), "groups.csv");
  // The file starts with a UTF-8 byte order mark and ends its lines with CRLF. The account gets a
  // leading apostrophe so that it stays text, while the total -10 is left as a plain number
  // although it starts with a minus sign.
  EXPECT_EQ(read_file(dir / "out" / "groups.csv"),
            "\xEF\xBB\xBF"
            "account,STATUS,MEASURE,LEFT_TOTAL,RIGHT_TOTAL,DIFFERENCE,LEFT_ROWS,RIGHT_ROWS,"
            "LEFT_BLANK,RIGHT_BLANK,LEFT_UNREADABLE,RIGHT_UNREADABLE,KEYS_BEHIND\r\n"
            "'=4000,DIFFERENT,amount,10,-10,20,2,1,0,0,0,0,b (MISSING_RIGHT)\r\n");
  JsonValue evidence = parse_json(read_file(dir / "out" / "evidence.json"), false);
  // ASSERT rather than EXPECT, because the next lines dereference the result of find("groups") and
  // would crash without the member.
  ASSERT_EQ(evidence.as_object().back().first, "groups");
  EXPECT_EQ(to_pretty_json(*evidence.find("groups")->find("counts"), false), R"({
  "MATCH": 0,
  "DIFFERENT": 1,
  "MISSING_LEFT": 0,
  "MISSING_RIGHT": 0
})");
  const testing::Workbook workbook = testing::read_workbook(dir / "out" / "audit_report.xlsx");
  EXPECT_EQ(workbook.names(),
            (std::vector<std::string>{"Summary", "Differences", "Rules", "Groups"}));
  // Row 1 holds the headings, so row 2 is the first record. The columns checked line up with
  // groups.csv: A is the account, E the right total and M the keys behind the gap. The account has
  // the same apostrophe as in the CSV.
  EXPECT_EQ(workbook.sheet("Groups").text("A2"), "'=4000");
  EXPECT_EQ(workbook.sheet("Groups").text("E2"), "-10");
  EXPECT_EQ(workbook.sheet("Groups").text("M2"), "b (MISSING_RIGHT)");
  const std::string html = read_file(dir / "out" / "report.html");
  EXPECT_NE(html.find("<h2>Groups</h2><p>Groups: FAIL \u2014 MATCH=0, DIFFERENT=1"),
            std::string::npos);

  // Without groups the set is the one it always was.
  config.groups.reset();
  // The comparison is run again on the files already in the directory, because the earlier result
  // was made with groups and still holds them.
  ComparisonResult plain = compare_files(dir / "left.csv", dir / "right.csv", config);
  EXPECT_EQ(report_set_file_names(plain).size(), 4u);
  // The group functions can be called on a result without groups: the JSON is null and the verdict
  // line empty, so a caller needs no check of its own first.
  EXPECT_EQ(groups_json(plain).is_null(), true);
  EXPECT_EQ(group_verdict_line(plain), "");
}

// Runs a command; its standard output and error go into `printed`.
int run_cli(const std::vector<std::string>& arguments, std::string& printed) {
  // Output is captured in strings so that tests can search it. All of standard output comes before
  // all of standard error in `printed`, whatever order they were written in.
  std::ostringstream out, err;
  cli::CommandIo io{out, err};
  const int status = cli::run_command(arguments, io);
  printed = out.str() + err.str();
  return status;
}

// Lines against a ledger's totals per account, in a rule file of groups alone.
void write_ledger_job(const TempDir& dir, const std::string& lines, const std::string& ledger) {
  // The callers rely on these three fixed file names when they build their command lines. The rule
  // gives no tolerance, so the amounts have to agree exactly.
  dir.write("lines.csv", lines);
  dir.write("ledger.csv", ledger);
  dir.write("rules.json", R"({"schema_version":1,"groups":{"left":["account"],"right":["account"],)"
                          R"("measures":[{"name":"amount","left":"amount","right":"total"}]}})");
}

TEST(GroupCommandLine, PrintsTheGroupVerdictAfterTheVerdict) {
  TempDir dir;
  write_ledger_job(dir, "account,amount\n4000,1\n4000,2\n", "account,total\n4000,3\n");
  std::string printed;
  EXPECT_EQ(run_cli({"compare", (dir / "lines.csv").string(), (dir / "ledger.csv").string(),
                     "--rules", (dir / "rules.json").string(), "--out", (dir / "out").string()},
                    printed),
            cli::EXIT_PASS)
      << printed;
  // The newline in front pins the verdict to the start of a line with other output before it, and
  // the one at the end rules out trailing text. The two lines of account 4000 add up to the
  // ledger's 3, hence one match.
  EXPECT_NE(printed.find("\nGroups: PASS \u2014 MATCH=1, DIFFERENT=0, MISSING_LEFT=0, "
                         "MISSING_RIGHT=0\n"),
            std::string::npos)
      << printed;
}

// A register keeps the group records like any other difference, explain names them
// by the group's values and "GROUP {measure}", and explained groups let a run pass.
TEST(GroupReview, RegisterExplainsGroupRecords) {
  TempDir dir;
  // This gives three records, one of each failing status: 4000 has 1 against 1.5, 4100 is only on
  // the left and 4200 only on the right.
  write_ledger_job(dir, "account,amount\n4000,1\n4100,2\n", "account,total\n4000,1.5\n4200,3\n");
  const std::string register_file = (dir / "reg.json").string();
  // The same comparison is run three times against one register, with only the extra options
  // changing. The steps below depend on their order: the first run records the differences,
  // explain then refers to them, and the later runs see the explanations.
  auto run = [&](const std::vector<std::string>& more, std::string& printed) {
    std::vector<std::string> arguments = {"compare",
                                          (dir / "lines.csv").string(),
                                          (dir / "ledger.csv").string(),
                                          "--rules",
                                          (dir / "rules.json").string(),
                                          "--register",
                                          register_file,
                                          "--out",
                                          (dir / "out").string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return run_cli(arguments, printed);
  };
  std::string printed;
  EXPECT_EQ(run({}, printed), cli::EXIT_FAIL);
  EXPECT_NE(printed.find("Review: NEW=3, RECURRING=0"), std::string::npos) << printed;
  // A group present on both sides is explained per measure, so its field is "GROUP amount". A
  // group missing from one side is a single record with no measure to point at, so its field is
  // "GROUP" alone.
  for (const auto& [key, field] : {std::pair{"4000", "GROUP amount"}, std::pair{"4100", "GROUP"},
                                   std::pair{"4200", "GROUP"}}) {
    EXPECT_EQ(run_cli({"explain", "--register", register_file, "--key", key, "--field", field,
                       "--reason", "cut-off"},
                      printed),
              cli::EXIT_PASS)
        << printed;
  }
  // Explaining the records changes their review state but not the verdict. The totals still
  // differ, so the run fails until --pass-when-explained is given.
  EXPECT_EQ(run({}, printed), cli::EXIT_FAIL);
  EXPECT_NE(printed.find("Review: NEW=0, RECURRING=0, EXPLAINED=3"), std::string::npos) << printed;
  EXPECT_EQ(run({"--pass-when-explained"}, printed), cli::EXIT_PASS) << printed;
}

// A case uses either `error` or `expected`, never both: a non-empty `error` means the command must
// be refused, and `expected` is then left empty and not looked at.
struct OptionCase {
  const char* name;
  std::vector<std::string> options;
  std::string error;  // empty: the groups of `expected`
  std::string expected;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class GroupOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(GroupOptions, GiveTheRuleFilesGroups) {
  const OptionCase& c = GetParam();
  TempDir dir;
  // The two files agree on a single row, so valid group options must end in a pass. The account
  // column has a different name on each side, which is why the cases write "acct=account".
  dir.write("lines.csv", "acct,ccy,amount,n\n4000,EUR,1,1\n");
  dir.write("ledger.csv", "account,ccy,total,n\n4000,EUR,1,1\n");
  std::vector<std::string> arguments = {
      "compare", (dir / "lines.csv").string(), (dir / "ledger.csv").string(),
      "--out",   (dir / "out").string(),       "--json"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  std::ostringstream out, err;
  cli::CommandIo io{out, err};
  const int status = cli::run_command(arguments, io);
  // A refused command ends with the usage status and its message on standard error. The early
  // return matters, as there is no JSON report to parse in that case.
  if (!c.error.empty()) {
    EXPECT_EQ(status, cli::EXIT_USAGE);
    EXPECT_NE(err.str().find(c.error), std::string::npos) << err.str();
    return;
  }
  ASSERT_EQ(status, cli::EXIT_PASS) << err.str();
  JsonValue printed = parse_json(out.str(), false);
  // Compares the rules echoed in the JSON output, which shows that the options end up as the same
  // groups structure that a rule file would hold.
  EXPECT_EQ(to_pretty_json(*printed.find("rules")->find("groups"), false), c.expected);
}

// A plain name such as "ccy" stands for the same column on both sides. In "lines=:n" the left part
// is empty, so the left counts rows and the right adds up n; "rows" alone counts rows on both
// sides. With one row and n = 1 all of these agree. "n=n" is refused for want of the colon, and
// --compare needs a key because it compares rows, not groups.
INSTANTIATE_TEST_SUITE_P(
    Groups, GroupOptions,
    ::testing::Values(
        OptionCase{
            "SumAndCountWithoutKey",
            {"--group-by", "acct=account", "--group-by", "ccy", "--group-sum",
             "amount=amount:total:0.5", "--group-count", "lines=:n", "--group-count", "rows"},
            "",
            R"({
  "left": [
    "acct",
    "ccy"
  ],
  "right": [
    "account",
    "ccy"
  ],
  "measures": [
    {
      "name": "amount",
      "measure": "sum",
      "left": "amount",
      "right": "total",
      "tolerance": 0.5
    },
    {
      "name": "lines",
      "measure": "count",
      "right": "n"
    },
    {
      "name": "rows",
      "measure": "count"
    }
  ]
})"},
        OptionCase{"SumWithoutColumns",
                   {"--group-by", "acct=account", "--group-sum", "amount"},
                   "argument --group-sum: expected NAME=... in 'amount'",
                   ""},
        OptionCase{"NegativeTolerance",
                   {"--group-by", "acct=account", "--group-sum", "a=amount:total:-1"},
                   "argument --group-sum: the tolerance must be a finite number of at least 0",
                   ""},
        OptionCase{"CountWithOneColumn",
                   {"--group-by", "acct=account", "--group-count", "n=n"},
                   "argument --group-count: expected NAME=LEFT:RIGHT in 'n=n'",
                   ""},
        OptionCase{"CompareWithoutKey",
                   {"--group-by", "acct=account", "--group-count", "n", "--compare", "ccy"},
                   "--key is required without --rules",
                   ""}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quellbrook

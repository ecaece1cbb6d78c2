/*
 * Checks the text grid in which comparison rules are edited: formatting and parsing numbers,
 * applying an edited row, changing roles, and turning rows into a Config and back. Rows come from
 * header mappings or from a stored Config, with_proposed_key or merge_analysis settles the KEY
 * after an analysis, and build_config checks the rows and makes the rules, with an optional base
 * Config for what the grid does not show. A RuleRow holds its cells as text, so a number is
 * formatted and parsed again on a round trip, and several tests are about the digits lost or kept
 * on the way.
 */
#include "quellbrook/rules/rule_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::TempDir;
using testing::throws_error;

struct NumberCase {
  double value;
  const char* text;
};

TEST(RuleGridTest, GeneralNumberFormat) {
  const double inf = std::numeric_limits<double>::infinity();
  // Six significant digits in the style of printf's %g. Scientific form starts below 0.0001 and
  // where rounding leaves more than six whole digits: 999999.5 rounds to 1000000 and so becomes
  // 1e+06. 123456.5 is an exact half and goes to the even 123456. A NaN loses its sign, while -0
  // and -inf keep theirs.
  const NumberCase cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {0.5, "0.5"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {100000, "100000"},
      {1000000, "1e+06"},
      {123456.5, "123456"},
      {999999.5, "1e+06"},
      {0.0012345678, "0.00123457"},
      {123456789, "1.23457e+08"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::nan(""), "nan"},
      {-std::nan(""), "nan"},
      {1e3, "1000"},
      {1e-300, "1e-300"},
      {-2.5, "-2.5"},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(general_number(c.value), c.text) << c.text;
}

TEST(RuleGridTest, WholePercentageRoundsHalvesToEven) {
  // 0.725 is 72.5 percent and goes down to the even 72, while 0.735 is 73.5 and goes up to the
  // even 74. 0.005 gives 0%, so a score shown as 0% need not be zero.
  const NumberCase cases[] = {
      {1.0, "100%"}, {0.92, "92%"}, {0.725, "72%"}, {0.735, "74%"}, {0.0, "0%"}, {0.005, "0%"},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(whole_percentage(c.value), c.text) << c.text;
}

TEST(RuleGridTest, ToleranceTextRule) {
  // An empty text means no tolerance. A text of blanks alone is refused below, although blanks
  // around a number are accepted.
  EXPECT_EQ(tolerance_from_text(""), 0.0);
  EXPECT_EQ(tolerance_from_text(" 1e3 "), 1000.0);
  EXPECT_EQ(tolerance_from_text("+0.5"), 0.5);
  // An underscore may separate digits, but just one at a time: 1__0 is among the refused texts.
  EXPECT_EQ(tolerance_from_text("1_000"), 1000.0);
  EXPECT_EQ(tolerance_from_text("\xd9\xa3"), 3.0);  // ARABIC-INDIC DIGIT THREE
  // Parsing lets signs, infinities and NaN through. A caller that needs a finite or non-negative
  // number has to check that itself, as row_from_editor does for the sign.
  EXPECT_TRUE(std::isinf(tolerance_from_text("-Infinity")));
  EXPECT_TRUE(std::isnan(tolerance_from_text("NaN")));
  for (const char* bad : {"   ", "abc", "1__0", "1.2.3", "e5", "--1"}) {
    EXPECT_THROW(tolerance_from_text(bad), InvalidValueError) << bad;
  }
  // The expected text begins with the name of the error type, here and in the tables below, and
  // the quotes hold the input that was refused.
  EXPECT_TRUE(throws_error([] { tolerance_from_text("abc"); },
                           "InvalidValueError: Invalid real number: 'abc'"));
}

// The editor texts are role, name, left, right, type, tolerance and relative tolerance. A RuleRow
// has the method marker before the relative tolerance, so the two brace lists of a case do not
// line up at the end.
struct ApplyCase {
  const char* name;
  EditorTexts editor;
  RuleRow row;  // empty role: the apply fails with `message`
  const char* message;
};

class ApplyTest : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyTest, MakesRowOrRefuses) {
  const ApplyCase& c = GetParam();
  // A default RuleRow has an empty role, and the cases that succeed expect KEY, COMPARE or IGNORE,
  // so the role is enough to tell the two kinds of case apart.
  if (c.row.role.empty()) {
    EXPECT_TRUE(throws_error([&] { row_from_editor(c.editor); }, c.message));
  } else {
    EXPECT_EQ(row_from_editor(c.editor), c.row);
  }
}

// A KEY row gets the tolerance 0, but the sign is checked first: 5 becomes 0 while -1 is refused.
// A blank name is taken from the left column, or from the right one if the left is empty. The
// tolerance is rewritten with six digits, 0.1234567 to 0.123457, and an empty one becomes 0. A
// relative tolerance of zero, also when typed as 0e5 or -0, counts as none and becomes blank,
// which is why -0 passes on a text KEY and 0.1 does not.
INSTANTIATE_TEST_SUITE_P(
    RuleGrid, ApplyTest,
    ::testing::Values(
        ApplyCase{"EmptyIgnoreRow", {}, {"IGNORE", "", "", "", "text", "0", "MANUAL"}, ""},
        ApplyCase{"KeyForcesZero",
                  {"KEY", "id", "ID", "Id", "text", "5"},
                  {"KEY", "id", "ID", "Id", "text", "0", "MANUAL"},
                  ""},
        ApplyCase{"NegativeBeforeKeyZero",
                  {"KEY", "id", "ID", "Id", "text", "-1"},
                  {},
                  "InvalidValueError: Tolerance cannot be negative"},
        ApplyCase{"NameFromLeftTrimmed",
                  {"COMPARE", "  ", " Qty ", " Menge", "integer", " 1e3"},
                  {"COMPARE", "Qty", "Qty", "Menge", "integer", "1000", "MANUAL"},
                  ""},
        ApplyCase{"NameFromRight",
                  {"IGNORE", "", "", "Menge", "number", "0.00001"},
                  {"IGNORE", "Menge", "", "Menge", "number", "1e-05", "MANUAL"},
                  ""},
        ApplyCase{"SixDigits",
                  {"COMPARE", "p", "P", "P", "number", "0.1234567"},
                  {"COMPARE", "p", "P", "P", "number", "0.123457", "MANUAL"},
                  ""},
        ApplyCase{"EmptyToleranceIsZero",
                  {"COMPARE", "p", "P", "P", "number", ""},
                  {"COMPARE", "p", "P", "P", "number", "0", "MANUAL"},
                  ""},
        ApplyCase{"BlankToleranceRefused",
                  {"COMPARE", "p", "P", "P", "number", "  "},
                  {},
                  "InvalidValueError: Invalid real number: '  '"},
        ApplyCase{"UnknownRole",
                  {"key", "p", "P", "P", "text", "0"},
                  {},
                  "InvalidValueError: Invalid role"},
        ApplyCase{"ActiveNeedsBothColumns",
                  {"COMPARE", "Qty", "Qty", "", "text", "0"},
                  {},
                  "InvalidValueError: Active KEY/COMPARE rules require logical name, left column "
                  "and right column"},
        // A relative tolerance keeps every digit, unlike the tolerance's six.
        ApplyCase{"RelativeKeptExactly",
                  {"COMPARE", "p", "P", "P", "number", "0.1234567", " 0.0012345678 "},
                  {"COMPARE", "p", "P", "P", "number", "0.123457", "MANUAL", "0.0012345678"},
                  ""},
        ApplyCase{"RelativeZeroIsBlank",
                  {"COMPARE", "p", "P", "P", "number", "0", "0e5"},
                  {"COMPARE", "p", "P", "P", "number", "0", "MANUAL", ""},
                  ""},
        ApplyCase{"RelativeZeroOnKeyIsBlank",
                  {"KEY", "id", "ID", "ID", "text", "0", "-0"},
                  {"KEY", "id", "ID", "ID", "text", "0", "MANUAL", ""},
                  ""},
        ApplyCase{"RelativeOnKeyRefused",
                  {"KEY", "id", "ID", "ID", "number", "0", "0.1"},
                  {},
                  "InvalidValueError: Key rules cannot use a relative_tolerance"},
        ApplyCase{"RelativeOnTextRefused",
                  {"COMPARE", "p", "P", "P", "text", "0", "0.1"},
                  {},
                  "InvalidValueError: relative_tolerance applies to number rules only"},
        ApplyCase{"RelativeOnIntegerRefused",
                  {"COMPARE", "p", "P", "P", "integer", "0", "0.1"},
                  {},
                  "InvalidValueError: relative_tolerance applies to number rules only"},
        ApplyCase{"RelativeNegativeRefused",
                  {"COMPARE", "p", "P", "P", "number", "0", "-0.1"},
                  {},
                  "InvalidValueError: relative_tolerance cannot be negative"},
        ApplyCase{"RelativeInfiniteRefused",
                  {"COMPARE", "p", "P", "P", "number", "0", "inf"},
                  {},
                  "InvalidValueError: relative_tolerance must be a finite number"},
        ApplyCase{"RelativeNanRefused",
                  {"COMPARE", "p", "P", "P", "number", "0", "nan"},
                  {},
                  "InvalidValueError: relative_tolerance must be a finite number"},
        ApplyCase{"RelativeNotANumber",
                  {"COMPARE", "p", "P", "P", "number", "0", "5%"},
                  {},
                  "InvalidValueError: Invalid real number: '5%'"}),
    [](const auto& info) { return info.param.name; });

TEST(RuleGridTest, QuickRoleKeepsMarkerAndRefusesUnmatchedRows) {
  RuleRow row{"COMPARE", "Qty", "Qty", "Qty", "number", "0.5", "EXACT 100%"};
  // The marker stays EXACT 100%, whereas row_from_editor writes MANUAL. The tolerance 0.5 is not
  // remembered: going back to COMPARE on the next check gives 0.
  RuleRow key = with_role(row, "KEY");
  EXPECT_EQ(key, (RuleRow{"KEY", "Qty", "Qty", "Qty", "number", "0", "EXACT 100%"}));
  EXPECT_EQ(with_role(key, "COMPARE").tolerance, "0");
  RuleRow relative{"COMPARE", "Amt", "Amt", "Amt", "number", "0", "SAVED", "0.01"};
  // build_config refuses a KEY with a relative tolerance, so it is cleared along with the change
  // of role. IGNORE leaves it in the row.
  EXPECT_EQ(with_role(relative, "KEY").relative_tolerance, "");
  EXPECT_EQ(with_role(relative, "IGNORE").relative_tolerance, "0.01");

  // The right column is empty, so KEY and COMPARE are refused alike. IGNORE needs no columns and
  // gives the row back unchanged.
  RuleRow unmatched{"IGNORE", "Note", "Note", "", "text", "0", "UNMATCHED_LEFT"};
  const char* message =
      "InvalidValueError: Unmatched rows need both left and right columns before activation";
  EXPECT_TRUE(throws_error([&] { with_role(unmatched, "KEY"); }, message));
  EXPECT_TRUE(throws_error([&] { with_role(unmatched, "COMPARE"); }, message));
  EXPECT_EQ(with_role(unmatched, "IGNORE"), unmatched);
}

// Shorthand for a text rule with tolerance 0 and the MANUAL marker. Despite the name, some cases
// pass IGNORE as the role.
RuleRow active(const char* role, const char* name, const char* left, const char* right) {
  return RuleRow{role, name, left, right, "text", "0", "MANUAL"};
}

struct BuildErrorCase {
  const char* name;
  std::vector<RuleRow> rows;
  const char* message;
};

class BuildErrorTest : public ::testing::TestWithParam<BuildErrorCase> {};

TEST_P(BuildErrorTest, RefusesGrid) {
  const BuildErrorCase& c = GetParam();
  // Sheet texts are blank and there is no base, so the rows alone decide the error.
  EXPECT_TRUE(throws_error([&] { build_config(c.rows, "", ""); }, c.message));
}

// Kept outside the cases because the analysis and run_blocker tests expect the same text.
// run_blocker returns it without the type name in front.
const char* const KEY_MESSAGE =
    "InvalidValueError: At least one KEY rule is required. Select a mapped row and click 'Set "
    "selected as KEY'.";

// An incomplete row is reported before a missing KEY and is labelled by its left column, then its
// right, then (unnamed). A repeated name appears in the second row's spelling. IGNORE rows are not
// checked: junk as a relative tolerance passes and the missing KEY is reported instead. The
// literal for Straße is split before its last letter because e is a hex digit and would be read as
// part of the escape before it.
INSTANTIATE_TEST_SUITE_P(
    RuleGrid, BuildErrorTest,
    ::testing::Values(
        BuildErrorCase{"Empty", {}, KEY_MESSAGE},
        BuildErrorCase{"IgnoreOnly", {active("IGNORE", "a", "A", "A")}, KEY_MESSAGE},
        BuildErrorCase{"KeyOnly",
                       {active("KEY", "a", "A", "A")},
                       "InvalidValueError: At least one COMPARE rule is required"},
        BuildErrorCase{"DuplicateNameNamesSecondRow",
                       {active("KEY", "Qty", "A", "A"), active("COMPARE", "QTY", "B", "B")},
                       "InvalidValueError: Duplicate logical rule name: QTY"},
        BuildErrorCase{"DuplicateNameFullFolding",
                       {active("KEY",
                               "Stra\xc3\x9f"
                               "e",
                               "A", "A"),
                        active("COMPARE", "STRASSE", "B", "B")},
                       "InvalidValueError: Duplicate logical rule name: STRASSE"},
        BuildErrorCase{"DuplicateMappingAcrossRoles",
                       {active("KEY", "id", "ID", "Id"), active("COMPARE", "id2", "ID", "Id")},
                       "InvalidValueError: Duplicate active column mapping: ID -> Id"},
        BuildErrorCase{"IncompleteLabelFromLeft",
                       {active("COMPARE", "", "Left", "")},
                       "InvalidValueError: Incomplete active rule: Left"},
        BuildErrorCase{"IncompleteLabelFromRight",
                       {active("KEY", "", "", "Right")},
                       "InvalidValueError: Incomplete active rule: Right"},
        BuildErrorCase{"IncompleteUnnamed",
                       {active("KEY", "", "", "")},
                       "InvalidValueError: Incomplete active rule: (unnamed)"},
        BuildErrorCase{"RelativeOnKeyRow",
                       {{"KEY", "id", "ID", "ID", "number", "0", "MANUAL", "0.5"},
                        active("COMPARE", "b", "B", "B")},
                       "InvalidValueError: Key rules cannot use a relative_tolerance"},
        BuildErrorCase{"RelativeNegative",
                       {active("KEY", "id", "ID", "ID"),
                        {"COMPARE", "b", "B", "B", "number", "0", "MANUAL", "-1"}},
                       "InvalidValueError: relative_tolerance cannot be negative"},
        BuildErrorCase{"RelativeIgnoredRowNotChecked",
                       {{"IGNORE", "x", "X", "X", "number", "0", "MANUAL", "junk"}},
                       KEY_MESSAGE}),
    [](const auto& info) { return info.param.name; });

TEST(RuleGridTest, BuildsConfigInGridOrderWithDefaults) {
  // Keys and fields are collected separately, each in grid order, so id is third in the grid but
  // first among the keys. The IGNORE row repeats the columns of the first row, has a name that
  // differs from it by case alone, and holds a tolerance that is no number; as an inactive row it
  // causes no error.
  std::vector<RuleRow> rows = {
      active("COMPARE", "qty", "Qty", "Menge"),
      {"IGNORE", "Qty", "Qty", "Menge", "text", "not a number", "FUZZY 80%"},
      {"KEY", "id", "ID", "id", "text", "7", "SAVED"},
      {"COMPARE", "price", "Price", "Preis", "number", "0.01", "MANUAL"},
      active("COMPARE", "id2", "id", "ID"),  // same columns in other letter case
  };
  // Sheet texts are trimmed, and one made of blanks means no sheet, which is why expected sets
  // just the left one.
  Config config = build_config(rows, "  Sheet 1 ", "   ");
  Config expected;
  // The tolerance 7 typed on the KEY row ends as 0. The pair id to ID is accepted beside ID to id
  // because column names are compared exactly, unlike rule names, where Qty and QTY clash.
  expected.keys = {{"id", "ID", "id", "text", 0.0, false}};
  expected.fields = {{"qty", "Qty", "Menge", "text", 0.0, false},
                     {"price", "Price", "Preis", "number", 0.01, false},
                     {"id2", "id", "ID", "text", 0.0, false}};
  expected.left_sheet = "Sheet 1";
  EXPECT_EQ(config, expected);
}

TEST(RuleGridTest, ConfigRoundTripDropsCaseRulesAndOptions) {
  Config config;
  config.keys = {{"id", "ID", "Id", "text", 0.0, true}};
  config.fields = {{"qty", "Qty", "Qty", "number", 0.00001, true}};
  config.left_sheet = "Data";
  config.trim_strings = false;
  config.ignore_blank_rows = false;
  // Keys come first and fields after them. The rows have no cell for letter case, trimming or
  // blank rows, so those settings are already lost here.
  std::vector<RuleRow> rows = rows_from_config(config, PROFILE_MARKER);
  EXPECT_EQ(rows,
            (std::vector<RuleRow>{{"KEY", "id", "ID", "Id", "text", "0", "PROFILE"},
                                  {"COMPARE", "qty", "Qty", "Qty", "number", "1e-05", "PROFILE"}}));
  // sheet_text turns the optional sheet into the text that build_config takes, and a missing right
  // sheet comes back as missing.
  Config rebuilt =
      build_config(rows, sheet_text(config.left_sheet), sheet_text(config.right_sheet));
  // The source had case_sensitive true and both options false. Without a base, build_config gives
  // the defaults, so all four checks see the opposite of what went in.
  EXPECT_FALSE(rebuilt.keys[0].case_sensitive);
  EXPECT_FALSE(rebuilt.fields[0].case_sensitive);
  EXPECT_TRUE(rebuilt.trim_strings);
  EXPECT_TRUE(rebuilt.ignore_blank_rows);
  EXPECT_EQ(rebuilt.left_sheet, "Data");
  EXPECT_EQ(rebuilt.right_sheet, std::nullopt);
}

// Loading a rule set into the grid and building it again keeps what the grid does
// not show; a row the user changed keeps it only while its columns stay the same.
TEST(RuleGridTest, ConfigRoundTripThroughItsBaseKeepsEveryMember) {
  Config config;
  config.keys = {{"id", "ID", "Id", "text", 0.0, true}};
  config.fields = {{"name", "Name", "Name", "text", 0.0, true},
                   {"qty", "Qty", "Qty", "number", 0.00001, false}};
  config.left_sheet = "Data";
  config.trim_strings = false;
  config.ignore_blank_rows = false;
  config.left_read_options.encoding = TextEncoding::windows_1252;
  config.left_read_options.header_row = 3;
  config.right_read_options.delimiter = '\t';
  config.right_read_options.date_order = DateOrder::DMY;
  std::vector<RuleRow> rows = rows_from_config(config, SAVED_MARKER);
  // The last argument is the base. What the rows cannot carry, such as read options, case rules
  // and trimming, is taken from it, so the whole Config compares equal.
  EXPECT_EQ(build_config(rows, sheet_text(config.left_sheet), "", config), config);

  rows[1].name = "Customer";  // renamed: kept
  // The base rule is found by its column pair, spelled exactly: the base has ID to Id, so ID to ID
  // finds nothing and the case rule is lost. The name plays no part in the search, which is why
  // the row renamed to Customer keeps its case rule.
  rows[0].right = "ID";       // other column: new rule
  rows.push_back({"COMPARE", "note", "Note", "Note", "text", "0", MANUAL_MARKER});  // new
  Config rebuilt = build_config(rows, "", "", config);
  EXPECT_FALSE(rebuilt.keys[0].case_sensitive);
  EXPECT_TRUE(rebuilt.fields[0].case_sensitive);
  EXPECT_EQ(rebuilt.fields[0].name, "Customer");
  EXPECT_FALSE(rebuilt.fields[2].case_sensitive);
  // Sheets come from the texts passed in and not from the base, so an empty text removes the sheet
  // Data. Trimming and read options have no text of their own here and still come from the base.
  EXPECT_EQ(rebuilt.left_sheet, std::nullopt);
  EXPECT_FALSE(rebuilt.trim_strings);
  EXPECT_EQ(rebuilt.left_read_options, config.left_read_options);
  EXPECT_EQ(rebuilt.right_read_options, config.right_read_options);
}

// The grid shows a relative tolerance with every digit and builds it back exactly;
// a blank text clears the base rule's.
TEST(RuleGridTest, RelativeToleranceRoundTripsExactly) {
  Config config;
  config.keys = {{"id", "ID", "ID", "text", 0.0, false}};
  // The last member is the relative tolerance; qty leaves it at 0. Both values given here need
  // care as text: one has more than six digits and the other is very small.
  config.fields = {{"amt", "Amt", "Amt", "number", 0.01, false, 0.0012345678},
                   {"tax", "Tax", "Tax", "number", 0.0, false, 1e-7},
                   {"qty", "Qty", "Qty", "number", 0.0, false}};
  std::vector<RuleRow> rows = rows_from_config(config, SAVED_MARKER);
  // rows[0] is the key, so the fields start at index 1. With the six digits of the tolerance
  // column this cell would read 0.00123457.
  EXPECT_EQ(rows[1].relative_tolerance, "0.0012345678");
  EXPECT_EQ(rows[2].relative_tolerance, "1e-07");
  // A relative tolerance of zero is shown as blank and not as 0, the same form that
  // row_from_editor gives.
  EXPECT_EQ(rows[3].relative_tolerance, "");
  EXPECT_EQ(rows[0].relative_tolerance, "");
  EXPECT_EQ(build_config(rows, "", "", config), config);

  rows[1].relative_tolerance = "";
  rows[3].relative_tolerance = "0.25";
  Config rebuilt = build_config(rows, "", "", config);
  EXPECT_EQ(rebuilt.fields[0].relative_tolerance, 0.0);
  EXPECT_EQ(rebuilt.fields[2].relative_tolerance, 0.25);
}

// The tolerance column shows six digits; a tolerance the user did not touch keeps
// all of them, one typed anew takes the text.
TEST(RuleGridTest, UntouchedToleranceKeepsEveryDigit) {
  Config config;
  config.keys = {{"id", "ID", "ID", "text", 0.0, false}};
  // Both tolerances have more than six digits, so their cells alone could not rebuild them:
  // 0.123456789 is shown as 0.123457.
  config.fields = {{"amt", "Amt", "Amt", "number", 0.0000012345678, false},
                   {"fee", "Fee", "Fee", "number", 0.123456789, false}};
  std::vector<RuleRow> rows = rows_from_config(config, SAVED_MARKER);
  EXPECT_EQ(rows[1].tolerance, "1.23457e-06");
  // Parsed from its cell, amt would be 1.23457e-06 and the two Configs would differ. The full
  // value comes from the base rule with the same columns.
  EXPECT_EQ(build_config(rows, "", "", config), config);

  rows[2].tolerance = "0.5";
  rows[1].left = "Amount";  // another column pair: no base rule, the text counts
  rows[1].right = "Amount";
  Config rebuilt = build_config(rows, "", "", config);
  // The cell still holds the rounded text, and now it is the only source, so 0.0000012345678 has
  // become 0.00000123457.
  EXPECT_EQ(rebuilt.fields[0].tolerance, 1.23457e-06);
  EXPECT_EQ(rebuilt.fields[1].tolerance, 0.5);
}

TEST(RuleGridTest, MappingRowsMarkersAndCounters) {
  // The fourth value is the score that appears as a percentage in the marker. 0.725 is a half and
  // goes to the even 72%; unmatched columns get no percentage.
  std::vector<HeaderMapping> mappings = {
      {"ID", "ID", MappingMethod::exact, 1.0, true},
      {"Qty", "Quantity", MappingMethod::alias, 0.92, false},
      {"Order No", "Order Number", MappingMethod::fuzzy, 0.725, false},
      {"Phone Number", "", MappingMethod::unmatched_left, 0.0, false},
      {"", "Note", MappingMethod::unmatched_right, 0.0, false},
  };
  MappingRows mapped = rows_from_mappings(mappings);
  // exact counts the exact pair. candidates counts the alias and the fuzzy pair, which someone has
  // to confirm, and leaves out the unmatched columns.
  EXPECT_EQ(mapped.exact, 1u);
  EXPECT_EQ(mapped.candidates, 2u);
  // Just the exact pair starts as COMPARE; the alias, the fuzzy pair and the unmatched columns
  // start as IGNORE and take no part until their role is changed. The name is the left header, or
  // the right one where there is no left. The type follows from the headers, since nothing else is
  // passed in: Qty gives integer.
  std::vector<RuleRow> expected = {
      {"COMPARE", "ID", "ID", "ID", "text", "0", "EXACT / KEY CANDIDATE 100%"},
      {"IGNORE", "Qty", "Qty", "Quantity", "integer", "0", "ALIAS 92%"},
      {"IGNORE", "Order No", "Order No", "Order Number", "text", "0", "FUZZY / KEY CANDIDATE 72%"},
      {"IGNORE", "Phone Number", "Phone Number", "", "text", "0", "UNMATCHED_LEFT"},
      {"IGNORE", "Note", "", "Note", "text", "0", "UNMATCHED_RIGHT"},
  };
  EXPECT_EQ(mapped.rows, expected);
  // Runs parallel to rows: flag i belongs to row i and agrees with KEY CANDIDATE in its marker.
  // The two lists must be kept in step.
  EXPECT_EQ(mapped.key_candidates, (std::vector<bool>{true, false, true, false, false}));
}

TEST(RuleGridTest, AnalyzesTwoFiles) {
  TempDir dir;
  auto left = dir.write("left.csv", "ID,Qty\n1,2\n");
  auto right = dir.write("right.csv", "ID,Qty\n1,3\n");
  // CSV files have no sheets, so a sheet text given for one is ignored and not refused.
  ColumnAnalysis analysis = analyze_columns(left.string(), "ignored for csv", right.string(), "");
  EXPECT_EQ(analysis.left.headers, (std::vector<std::string>{"ID", "Qty"}));
  EXPECT_EQ(analysis.mapped.rows,
            (std::vector<RuleRow>{
                {"COMPARE", "ID", "ID", "ID", "text", "0", "EXACT / KEY CANDIDATE 100%"},
                {"COMPARE", "Qty", "Qty", "Qty", "integer", "0", "EXACT 100%"}}));
  EXPECT_EQ(analysis.status,
            "Analyzed: left 2 columns / right 2 columns. Exact auto-maps=2, review candidates=0. "
            "Confirm at least one KEY.");
  // The analysis marks ID as a key candidate but leaves it at COMPARE. Its rows cannot be built
  // until with_proposed_key, merge_analysis or the user makes one of them a KEY.
  EXPECT_TRUE(throws_error([&] { build_config(analysis.mapped.rows, "", ""); }, KEY_MESSAGE));

  auto empty = dir.write("empty.csv", "");
  // An empty file can be read but has no header row, which is an InvalidValueError. A file that
  // does not exist is a DataFileError, so a caller can tell the two apart by type.
  EXPECT_TRUE(throws_error([&] { analyze_columns(left.string(), "", empty.string(), ""); },
                           "InvalidValueError: Both files must contain a header row"));
  EXPECT_THROW(analyze_columns((dir / "missing.csv").string(), "", right.string(), ""),
               DataFileError);
}

TEST(RuleGridTest, RunBlockerIsTheBuildMessage) {
  // Skips the 19 characters of the type name, colon and space, because run_blocker returns the
  // bare message.
  EXPECT_EQ(run_blocker({}), std::string(KEY_MESSAGE).substr(strlen("InvalidValueError: ")));
  EXPECT_EQ(run_blocker({active("KEY", "a", "A", "A")}), "At least one COMPARE rule is required");
  EXPECT_EQ(run_blocker({active("KEY", "a", "A", "A"), active("COMPARE", "A", "B", "B")}),
            "Duplicate logical rule name: A");
  // An empty text means that the rows can be built, so readiness can be tested without catching an
  // error.
  EXPECT_EQ(run_blocker({active("KEY", "a", "A", "A"), active("COMPARE", "b", "B", "B")}), "");
}

// previous is the grid as it was before the analysis. roles needs one entry for each row of
// ANALYSED, in the same order.
struct ProposeCase {
  const char* name;
  std::vector<RuleRow> previous;
  std::vector<std::string> roles;  // of the analysed rows below, afterwards
};

void PrintTo(const ProposeCase& c, std::ostream* out) { *out << c.name; }

class ProposeKeyTest : public ::testing::TestWithParam<ProposeCase> {};

// Rows as an analysis makes them: key candidates, the first without a partner.
const MappingRows ANALYSED = {
    {
        {"IGNORE", "Code", "Code", "", "text", "0", "UNMATCHED_LEFT / KEY CANDIDATE"},
        {"COMPARE", "ID", "ID", "ID", "text", "0", "EXACT / KEY CANDIDATE 100%"},
        {"IGNORE", "Order No", "Order No", "Order Number", "text", "0",
         "FUZZY / KEY CANDIDATE 72%"},
        {"COMPARE", "Qty", "Qty", "Qty", "number", "0.5", "EXACT 100%"},
    },
    2,
    1,
    {true, true, true, false}};

TEST_P(ProposeKeyTest, ProposesOneKeyOrKeepsTheUsers) {
  std::vector<RuleRow> rows = with_proposed_key(ANALYSED, GetParam().previous);
  // Has to stop the test on failure, since the loop uses the same index for both lists and would
  // run past the end of the shorter one.
  ASSERT_EQ(rows.size(), ANALYSED.rows.size());
  std::vector<std::string> roles;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    roles.push_back(rows[i].role);
    // The marker must survive the change of role, so that the grid still shows how the pair was
    // found.
    EXPECT_EQ(rows[i].method, ANALYSED.rows[i].method);
    if (rows[i].role == "KEY") {
      // This matters for Qty, which the analysis gives with 0.5 and which becomes the user's KEY
      // in two of the cases.
      EXPECT_EQ(rows[i].tolerance, "0");
    }
  }
  EXPECT_EQ(roles, GetParam().roles);
}

// Code is the first candidate but has no right column, so the proposal goes to ID, and Order No
// stays IGNORE because one KEY is enough. A KEY from the previous grid is matched by its columns
// and not its name: the rule q finds Qty to Qty. It also blocks a proposal, which leaves ID at
// COMPARE, and two such KEYs are both kept. A KEY on X finds no row, so that case ends like an
// empty grid.
INSTANTIATE_TEST_SUITE_P(
    RuleGrid, ProposeKeyTest,
    ::testing::Values(
        ProposeCase{"FirstCompleteCandidate", {}, {"IGNORE", "KEY", "IGNORE", "COMPARE"}},
        ProposeCase{"UsersKeyKept",
                    {active("KEY", "qty", "Qty", "Qty"), active("COMPARE", "id", "ID", "ID")},
                    {"IGNORE", "COMPARE", "IGNORE", "KEY"}},
        ProposeCase{
            "UsersTwoKeysKept",
            {active("KEY", "o", "Order No", "Order Number"), active("KEY", "q", "Qty", "Qty")},
            {"IGNORE", "COMPARE", "KEY", "KEY"}},
        ProposeCase{"GoneKeyGivesTheCandidate",
                    {active("KEY", "x", "X", "X")},
                    {"IGNORE", "KEY", "IGNORE", "COMPARE"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A repeated analysis ----

// What an analysis of the bundled example headers makes: Order ID, Customer, Qty,
// Unit Price, Region against Order ID, Customer, Quantity, Unit Price, Sales Rep.
const std::vector<std::string> LEFT_HEADERS = {"Order ID", "Customer", "Qty", "Unit Price",
                                               "Region"};
// Qty and Quantity differ but pair as an alias, and Region and Sales Rep find no partner, so the
// merge cases see exact, alias and unmatched rows.
const std::vector<std::string> RIGHT_HEADERS = {"Order ID", "Customer", "Quantity", "Unit Price",
                                                "Sales Rep"};

// Runs the real matching instead of using a written-out table, so a change in the suggestions or
// in the guessed types also shows up in the merge cases. No row is a KEY yet; that is left to
// merge_analysis.
MappingRows analysed_examples() {
  return rows_from_mappings(suggest_mappings(LEFT_HEADERS, RIGHT_HEADERS));
}

// kept counts rows in which a setting of the user's survived, not rows that are merely the same as
// before: an unchanged grid gives 0. Columns are named with their side, as in "Qty (left)",
// because a name can exist on one side alone.
struct MergeCase {
  const char* name;
  std::vector<RuleRow> previous;
  std::vector<RuleRow> rows;  // afterwards
  std::vector<std::string> new_columns;
  std::vector<std::string> vanished_columns;
  std::size_t kept = 0;
  const char* status_end;  // the end of the status line
};

void PrintTo(const MergeCase& c, std::ostream* out) { *out << c.name; }

// A grid that shares no column with the new files is treated as an empty one: Invoice and Total
// leave no VANISHED rows and no list of gone columns. One shared pair is enough for a merge, as
// Customer shows in the case of the lost SKU key.
class MergeAnalysisTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeAnalysisTest, KeepsWhatTheUserSet) {
  const MergeCase& c = GetParam();
  ColumnAnalysis analysis;
  analysis.left.headers = LEFT_HEADERS;
  analysis.right.headers = RIGHT_HEADERS;
  analysis.mapped = analysed_examples();
  analysis.status = "DESIGN STATUS";
  MergedAnalysis merged = merge_analysis(analysis.mapped, c.previous, LEFT_HEADERS, RIGHT_HEADERS);
  EXPECT_EQ(merged.rows, c.rows);
  EXPECT_EQ(merged.new_columns, c.new_columns);
  EXPECT_EQ(merged.vanished_columns, c.vanished_columns);
  EXPECT_EQ(merged.kept, c.kept);
  // The line tells a KEY proposed just now from one that was already in the grid: "KEY proposed:
  // Order ID" after an empty grid, "KEY: Order ID" when the same analysis runs again.
  std::string status = analysis_status(analysis, merged);
  // Just the end of the line is compared, so the cases do not depend on how it begins.
  EXPECT_TRUE(status.ends_with(c.status_end)) << status;
}

// The rows that a merge into an empty grid gives, with Order ID already made KEY. EDITED below
// copies some of them when it is initialised, so they must stay above it: within one source file,
// such objects are initialised in the order of their definitions.
const RuleRow FRESH_KEY{
    "KEY", "Order ID", "Order ID", "Order ID", "text", "0", "EXACT / KEY CANDIDATE 100%"};
const RuleRow FRESH_CUSTOMER{"COMPARE", "Customer", "Customer",  "Customer",
                             "text",    "0",        "EXACT 100%"};
const RuleRow FRESH_QTY{"IGNORE", "Qty", "Qty", "Quantity", "integer", "0", "ALIAS 92%"};
const RuleRow FRESH_PRICE{"COMPARE", "Unit Price", "Unit Price", "Unit Price",
                          "number",  "0",          "EXACT 100%"};
const RuleRow FRESH_REGION{"IGNORE", "Region", "Region", "", "text", "0", "UNMATCHED_LEFT"};
const RuleRow FRESH_REP{"IGNORE", "Sales Rep", "", "Sales Rep", "text", "0", "UNMATCHED_RIGHT"};

// The grid after the natural edits: the alias pair compared, a tolerance, a relative
// tolerance, a column ignored, a name.
const std::vector<RuleRow> EDITED = {
    FRESH_KEY,
    {"COMPARE", "Customer name", "Customer", "Customer", "text", "0", "EXACT 100%"},
    {"COMPARE", "Qty", "Qty", "Quantity", "number", "0.01", "ALIAS 92%"},
    {"IGNORE", "Unit Price", "Unit Price", "Unit Price", "number", "0.5", "EXACT 100%", "0.02"},
    FRESH_REGION,
    FRESH_REP};

// Takes the row by value and changes the copy, so the shared FRESH rows stay as they are. The
// member pointer selects which text cell to replace.
RuleRow with(RuleRow row, std::string RuleRow::*member, const char* text) {
  row.*member = text;
  return row;
}

// In EDITED three rows differ from the suggestions, Customer, Qty and Unit Price, so kept is 3.
// Rows for columns the old grid lacked get "/ NEW". The pair Region to Sales Rep replaces both
// unmatched rows, and with Customer as KEY, Order ID comes in as COMPARE. A rule on gone columns
// moves to the end as VANISHED and is not counted in kept; the ignored Note row is dropped, though
// its column is still listed. A vanished KEY keeps its role beside the newly proposed one.
INSTANTIATE_TEST_SUITE_P(
    RuleGrid, MergeAnalysisTest,
    ::testing::Values(
        MergeCase{"EmptyGridTakesTheAnalysis",
                  {},
                  {FRESH_KEY, FRESH_CUSTOMER, FRESH_QTY, FRESH_PRICE, FRESH_REGION, FRESH_REP},
                  {},
                  {},
                  0,
                  "KEY proposed: Order ID; check it, then click Run comparison."},
        MergeCase{"SameAnalysisAgainKeepsNothingExtra",
                  {FRESH_KEY, FRESH_CUSTOMER, FRESH_QTY, FRESH_PRICE, FRESH_REGION, FRESH_REP},
                  {FRESH_KEY, FRESH_CUSTOMER, FRESH_QTY, FRESH_PRICE, FRESH_REGION, FRESH_REP},
                  {},
                  {},
                  0,
                  "KEY: Order ID."},
        MergeCase{"EditedRowsKeepTheirTexts",
                  EDITED,
                  EDITED,
                  {},
                  {},
                  3,
                  "KEY: Order ID. Kept what you set in 3 rows."},
        // A pairing made by hand that the analysis does not offer replaces the
        // suggestions for its columns; the user's key stays the only KEY.
        MergeCase{"OwnPairingReplacesTheSuggestions",
                  {{"KEY", "Customer", "Customer", "Customer", "text", "0", "EXACT 100%"},
                   {"COMPARE", "Rep", "Region", "Sales Rep", "text", "0", "MANUAL"}},
                  {{"COMPARE", "Order ID", "Order ID", "Order ID", "text", "0",
                    "EXACT / KEY CANDIDATE 100% / NEW"},
                   {"KEY", "Customer", "Customer", "Customer", "text", "0", "EXACT 100%"},
                   with(FRESH_QTY, &RuleRow::method, "ALIAS 92% / NEW"),
                   with(FRESH_PRICE, &RuleRow::method, "EXACT 100% / NEW"),
                   {"COMPARE", "Rep", "Region", "Sales Rep", "text", "0", "MANUAL"}},
                  {"Order ID (left)", "Order ID (right)", "Qty (left)", "Quantity (right)",
                   "Unit Price (left)", "Unit Price (right)"},
                  {},
                  2,
                  "KEY: Customer. Kept what you set in 2 rows. New columns: Order ID (left), "
                  "Order ID (right), Qty (left), Quantity (right), Unit Price (left), Unit Price "
                  "(right)."},
        // Last month's files had a Discount column: its rule stays, marked, for the
        // user to decide; a plain suggestion for a gone column is dropped.
        MergeCase{"GoneColumnsAreMarked",
                  {FRESH_KEY,
                   FRESH_CUSTOMER,
                   FRESH_QTY,
                   FRESH_PRICE,
                   FRESH_REGION,
                   FRESH_REP,
                   {"COMPARE", "Discount", "Discount", "Discount", "number", "0.01", "EXACT 100%"},
                   {"IGNORE", "Note", "Note", "", "text", "0", "UNMATCHED_LEFT"}},
                  {FRESH_KEY,
                   FRESH_CUSTOMER,
                   FRESH_QTY,
                   FRESH_PRICE,
                   FRESH_REGION,
                   FRESH_REP,
                   {"COMPARE", "Discount", "Discount", "Discount", "number", "0.01", "VANISHED"}},
                  {},
                  {"Discount (left)", "Discount (right)", "Note (left)"},
                  0,
                  "KEY: Order ID. Columns gone: Discount (left), Discount (right), Note (left); "
                  "1 rule marked VANISHED."},
        // A kept KEY whose column is gone leaves the proposal to the analysis.
        MergeCase{"GoneKeyGivesTheCandidate",
                  {{"KEY", "SKU", "SKU", "SKU", "text", "0", "EXACT / KEY CANDIDATE 100%"},
                   FRESH_CUSTOMER},
                  {with(FRESH_KEY, &RuleRow::method, "EXACT / KEY CANDIDATE 100% / NEW"),
                   FRESH_CUSTOMER,
                   with(FRESH_QTY, &RuleRow::method, "ALIAS 92% / NEW"),
                   with(FRESH_PRICE, &RuleRow::method, "EXACT 100% / NEW"),
                   with(FRESH_REGION, &RuleRow::method, "UNMATCHED_LEFT / NEW"),
                   with(FRESH_REP, &RuleRow::method, "UNMATCHED_RIGHT / NEW"),
                   {"KEY", "SKU", "SKU", "SKU", "text", "0", "VANISHED"}},
                  {"Order ID (left)", "Order ID (right)", "Qty (left)", "Quantity (right)",
                   "Unit Price (left)", "Unit Price (right)", "Region (left)", "Sales Rep (right)"},
                  {"SKU (left)", "SKU (right)"},
                  0,
                  "1 rule marked VANISHED."},
        // Other files altogether: the grid is replaced as an empty one would be.
        MergeCase{"UnrelatedGridIsReplaced",
                  {{"KEY", "Invoice", "Invoice", "Invoice", "text", "0", "SAVED"},
                   {"COMPARE", "Total", "Total", "Total", "number", "0.5", "SAVED"}},
                  {FRESH_KEY, FRESH_CUSTOMER, FRESH_QTY, FRESH_PRICE, FRESH_REGION, FRESH_REP},
                  {},
                  {},
                  0,
                  "KEY proposed: Order ID; check it, then click Run comparison."}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a KEY the status is the analysis's own, with what changed after it.
TEST(RuleGridTest, StatusWithoutKeyIsTheAnalysisStatus) {
  ColumnAnalysis analysis;
  analysis.left.headers = {"Name"};
  analysis.right.headers = {"Name"};
  // Name pairs with itself exactly and becomes a COMPARE row, but it is not proposed as a KEY, so
  // the merged rows have none.
  analysis.mapped = rows_from_mappings(suggest_mappings({"Name"}, {"Name"}));
  analysis.status =
      "Analyzed: left 1 columns / right 1 columns. Exact auto-maps=1, review "
      "candidates=0. Confirm at least one KEY.";
  MergedAnalysis merged = merge_analysis(analysis.mapped, {}, {"Name"}, {"Name"});
  // The previous grid was empty, so nothing was kept, added or lost and no sentence follows the
  // analysis text.
  EXPECT_EQ(analysis_status(analysis, merged), analysis.status);
}

TEST(RuleGridTest, NextStepAfterAnError) {
  // ERROR counts at the start of the text and also further in, as in BATCH ERROR.
  for (const char* status : {"ERROR", "ERROR during column analysis", "BATCH ERROR"}) {
    EXPECT_TRUE(is_error_status(status)) << status;
  }
  // Letter case matters, so Error is not taken for one. A FAIL verdict comes from a comparison
  // that ran to its end and is no error either.
  for (const char* status : {"", "Cancelled", "FAIL \u2014 MATCH=1", "Error"}) {
    EXPECT_FALSE(is_error_status(status)) << status;
  }
  std::vector<RuleRow> ready = {active("KEY", "a", "A", "A"), active("COMPARE", "b", "B", "B")};
  // The order of the checks matters. A missing file comes before anything about the rows, even
  // when they are ready. An empty grid comes next, before run_blocker, which would otherwise ask
  // for a KEY in a grid that has no rows to choose from. After that the blocker's own message is
  // the step, and with no blocker the comparison can run.
  struct Case {
    std::vector<RuleRow> rows;
    const char* left;
    const char* right;
    // A std::string rather than a const char*, because one expected value is computed by
    // run_blocker when the test runs.
    std::string step;
  } cases[] = {
      {{}, "", "r.csv", "Select two files, then click Analyze columns."},
      {ready, "l.csv", "", "Select the left and right files."},
      {{}, "l.csv", "r.csv", "Click Analyze columns, or load rule JSON or a profile."},
      {{ready[1]}, "l.csv", "r.csv", run_blocker({ready[1]})},
      {ready, "l.csv", "r.csv", "Ready: click Run comparison."},
  };
  for (const Case& c : cases) EXPECT_EQ(next_step(c.rows, c.left, c.right), c.step) << c.step;
}

}  // namespace
}  // namespace quellbrook

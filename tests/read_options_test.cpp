/*
 * Follows the reading options of the left and right side, such as encoding, delimiter, number and
 * date conventions, from where they are set to the values they change. The first tests parse them
 * from rule files and write them back; later ones apply them to single values, whole comparisons,
 * batch jobs and command-line flags, and then to files on disk. The case tables hold JSON
 * fragments that read() and options_of() wrap into objects, so a fragment is a list of members
 * without outer braces. Expected message tails kept in constants are shared between the rule-file,
 * batch and command-line tests.
 */
#include "quellbrook/model/read_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/text.h"
#include "quellbrook/batch/batch.h"
#include "quellbrook/cli/cli_detail.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/rules/profiles.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::TempDir;
using testing::throws_error;

// One key and one field, written as bare members without the outer braces, so that read() can
// append them to the members under test.
const std::string RULES = R"("keys":[{"name":"ID","left":"id","right":"id"}],)"
                          R"("fields":[{"name":"V","left":"v","right":"v"}])";

// Puts the members under test first and joins RULES with a comma. The argument must hold at least
// one member: an empty string would leave a leading comma, which is not valid JSON.
Config read(const std::string& members) {
  return config_from_dict(parse_json("{" + members + "," + RULES + "}", false));
}

// ---------------------------------------------------------------- rule file values

struct OptionCase {
  // Becomes part of the test's name through the generator lambda at the end of the table, so it
  // must be unique there and made of letters, digits or underscores, as GoogleTest requires.
  const char* name;
  std::string side_members;  // the members of "left" (or "right", see `right`)
  ReadOptions expected;      // when `error` is empty
  std::string error;         // "Kind: message"
  // Stands last with a default so that cases for the left side can leave it out. A case for the
  // right side has to spell out `error` as well, even as an empty string, as
  // EncodingUtf16OnTheRight does.
  bool right = false;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter, so it
// has to stay in the namespace of the type. Without it a failure would show the raw bytes of the
// struct instead of the case name.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class RuleFileOptionTest : public ::testing::TestWithParam<OptionCase> {};

// Builds the object for one side only and leaves the other side out of the rule file. A case with
// an error text expects the read itself to throw; any other case compares the complete set of
// options, so an option set by mistake fails it too.
TEST_P(RuleFileOptionTest, ReadsOrNamesTheOptionAndItsValues) {
  const OptionCase& c = GetParam();
  const std::string side = c.right ? "right" : "left";
  const std::string members = "\"" + side + "\":{" + c.side_members + "}";
  // `expected` is not looked at for these cases, which is why their rows leave it as {}.
  if (!c.error.empty()) {
    EXPECT_TRUE(throws_error([&] { read(members); }, c.error));
    return;
  }
  Config config = read(members);
  EXPECT_EQ(c.right ? config.right_read_options : config.left_read_options, c.expected);
  // The side that was not mentioned must stay empty, which catches an option stored on the wrong
  // side.
  EXPECT_TRUE((c.right ? config.left_read_options : config.right_read_options).empty());
}

// Gives a ReadOptions that differs from the default in a single field. Pointer and value are
// deduced separately, so the value only has to be assignable to the field, not of the same type.
// Comparing with the result also proves that the other fields kept their defaults.
ReadOptions with(auto ReadOptions::*member, auto value) {
  ReadOptions options;
  options.*member = value;
  return options;
}

// The order of the names is part of the expected text. Adding or moving an encoding means changing
// this constant, which the rule-file, batch and command-line tests below append to their messages.
const std::string ENCODINGS =
    "; expected one of ['auto', 'utf-8', 'cp932', 'windows-1252', 'latin-1', 'utf-16', "
    "'windows-1250', 'windows-1251', 'cp850', 'mac-roman', 'gbk']";
// The tail of the delimiter messages. It contains a backslash followed by the letter t, not a tab
// character.
const std::string ONE_CHARACTER =
    "; expected one ASCII character other than a line break (\"\\t\" for tab)";

// A null and a value equal to the default, such as header_row 1 or encoding "auto", both have to
// give empty options. Names are matched exactly, so "UTF-8" and "dmy" are refused. Messages show
// strings in quotes and other JSON values bare: 'ebcdic' but 8, 2.5 and true. An empty quote is
// stored as '\0', and header_row also accepts the text " 3 " as 3. The § sign is one character and
// so a valid comment mark, but it is not ASCII and so no delimiter. An apostrophe is refused only
// when delimiter and quote both use it.
INSTANTIATE_TEST_SUITE_P(
    Values, RuleFileOptionTest,
    ::testing::Values(
        OptionCase{"EncodingWindows1252", R"("encoding":"windows-1252")",
                   with(&ReadOptions::encoding, TextEncoding::windows_1252)},
        OptionCase{"EncodingUtf16OnTheRight", R"("sheet":null,"encoding":"utf-16")",
                   with(&ReadOptions::encoding, TextEncoding::utf_16), "", true},
        OptionCase{"EncodingAutoIsTheDefault", R"("encoding":"auto")", {}},
        OptionCase{"NullIsTheDefault", R"("delimiter":null,"header_row":null)", {}},
        OptionCase{
            "EncodingUnknown",
            R"("encoding":"ebcdic")",
            {},
            "InvalidValueError: Unsupported encoding 'ebcdic' for the left file" + ENCODINGS},
        OptionCase{"EncodingNamesAreExact",
                   R"("encoding":"UTF-8")",
                   {},
                   "InvalidValueError: Unsupported encoding 'UTF-8' for the right file" + ENCODINGS,
                   true},
        OptionCase{"EncodingNumber",
                   R"("encoding":8)",
                   {},
                   "InvalidValueError: Unsupported encoding 8 for the left file" + ENCODINGS},
        OptionCase{"DelimiterTab", R"("delimiter":"\t")", with(&ReadOptions::delimiter, '\t')},
        OptionCase{
            "DelimiterTwoCharacters",
            R"("delimiter":";;")",
            {},
            "InvalidValueError: Unsupported delimiter ';;' for the left file" + ONE_CHARACTER},
        OptionCase{
            "DelimiterLineBreak",
            R"("delimiter":"\n")",
            {},
            "InvalidValueError: Unsupported delimiter '\\n' for the left file" + ONE_CHARACTER},
        OptionCase{
            "DelimiterNotAscii",
            R"("delimiter":"§")",
            {},
            "InvalidValueError: Unsupported delimiter '§' for the left file" + ONE_CHARACTER},
        OptionCase{"QuoteNone", R"("quote":"")", with(&ReadOptions::quote, '\0')},
        OptionCase{"QuoteApostrophe", R"("quote":"'")", with(&ReadOptions::quote, '\'')},
        OptionCase{"DelimiterIsNotTheQuote",
                   R"("delimiter":"'","quote":"'")",
                   {},
                   "InvalidValueError: The delimiter and quote of the left file must differ"},
        OptionCase{"HeaderRowThree", R"("header_row":3)",
                   with(&ReadOptions::header_row, std::int64_t{3})},
        OptionCase{"HeaderRowAsText", R"("header_row":" 3 ")",
                   with(&ReadOptions::header_row, std::int64_t{3})},
        OptionCase{"HeaderRowOneIsTheDefault", R"("header_row":1)", {}},
        OptionCase{"HeaderRowZero",
                   R"("header_row":0)",
                   {},
                   "InvalidValueError: Unsupported header_row 0 for the left file; expected a "
                   "whole number of 1 or more"},
        OptionCase{"HeaderRowFraction",
                   R"("header_row":2.5)",
                   {},
                   "InvalidValueError: Unsupported header_row 2.5 for the left file; expected a "
                   "whole number of 1 or more"},
        OptionCase{"HeaderRowWord",
                   R"("header_row":"third")",
                   {},
                   "InvalidValueError: Unsupported header_row 'third' for the left file; "
                   "expected a whole number of 1 or more"},
        OptionCase{"CommentHash", R"("comment":"#")",
                   with(&ReadOptions::comment, std::string("#"))},
        OptionCase{"CommentAnyCharacter", R"("comment":"§")",
                   with(&ReadOptions::comment, std::string("§"))},
        OptionCase{"CommentTwoCharacters",
                   R"("comment":"//")",
                   {},
                   "InvalidValueError: Unsupported comment '//' for the left file; expected one "
                   "character other than a line break"},
        OptionCase{"TrailingEmptyColumnsDropped", R"("trailing_empty_columns":"drop")",
                   with(&ReadOptions::drop_trailing_empty_columns, true)},
        OptionCase{
            "TrailingEmptyColumnsKeptIsTheDefault", R"("trailing_empty_columns":"keep")", {}},
        OptionCase{"TrailingEmptyColumnsNullKeeps", R"("trailing_empty_columns":null)", {}},
        OptionCase{"TrailingEmptyColumnsTrue",
                   R"("trailing_empty_columns":true)",
                   {},
                   "InvalidValueError: Unsupported trailing_empty_columns true for the left "
                   "file; expected one of ['keep', 'drop']"},
        OptionCase{"DecimalComma", R"("decimal_separator":",")",
                   with(&ReadOptions::decimal_separator, ',')},
        OptionCase{"DecimalSemicolon",
                   R"("decimal_separator":";")",
                   {},
                   "InvalidValueError: Unsupported decimal_separator ';' for the left file; "
                   "expected one of ['.', ',']"},
        OptionCase{"ThousandsNone", R"("thousands_separator":"")",
                   with(&ReadOptions::thousands_separator, std::string())},
        OptionCase{"ThousandsUnderscore",
                   R"("thousands_separator":"_")",
                   {},
                   "InvalidValueError: Unsupported thousands_separator '_' for the left file; "
                   "expected one of [',', '.', ' ', \"'\", '']"},
        OptionCase{"SeparatorsMustDiffer",
                   R"("decimal_separator":",","thousands_separator":",")",
                   {},
                   "InvalidValueError: The decimal_separator and thousands_separator of the "
                   "left file must differ"},
        OptionCase{"DateOrderDmy", R"("date_order":"DMY")",
                   with(&ReadOptions::date_order, DateOrder::DMY)},
        OptionCase{"DateOrderIsExact",
                   R"("date_order":"dmy")",
                   {},
                   "InvalidValueError: Unsupported date_order 'dmy' for the left file; expected "
                   "one of ['YMD', 'DMY', 'MDY']"}),
    [](const auto& info) { return std::string(info.param.name); });

// An explicit null for a whole side is accepted and means the same as an object without members,
// so a rule file may hold either.
TEST(ReadOptionFileTest, ANullSideHoldsNoOptions) {
  EXPECT_TRUE(read(R"("left":null,"right":{})").left_read_options.empty());
}

// ---------------------------------------------------------------- writing them back

Config every_option() {
  // Sets the fields directly instead of parsing them, so the writing tests do not depend on the
  // parser for their input. A new option is covered by the tests below only once it is set here
  // too. The left sheet stays unset on purpose of the null in the written text, while the right
  // side gets a sheet and a single option.
  Config config = read("\"left\":{}");
  ReadOptions& left = config.left_read_options;
  left.encoding = TextEncoding::cp932;
  left.delimiter = '\t';
  left.quote = '\0';
  left.header_row = 3;
  left.comment = "#";
  left.decimal_separator = ',';
  left.thousands_separator = " ";
  left.date_order = DateOrder::DMY;
  left.drop_trailing_empty_columns = true;
  config.right_sheet = "Data";
  config.right_read_options.date_order = DateOrder::MDY;
  return config;
}

TEST(ReadOptionFileTest, WrittenAfterTheSheetInTheirOrderOnlyWhenSet) {
  const std::string text = to_pretty_json(config_to_dict(every_option()));
  // The searched text includes indentation and line ends and runs on to "keys", so it fixes the
  // order of the members and shows that nothing else is written in between. The right side has one
  // option set and must list just that one after its sheet. Values appear in their rule-file
  // spelling: '\0' as "", the tab as "\t" and the dropped columns as "drop".
  EXPECT_NE(text.find(R"(  "left": {
    "sheet": null,
    "encoding": "cp932",
    "delimiter": "\t",
    "quote": "",
    "header_row": 3,
    "comment": "#",
    "decimal_separator": ",",
    "thousands_separator": " ",
    "date_order": "DMY",
    "trailing_empty_columns": "drop"
  },
  "right": {
    "sheet": "Data",
    "date_order": "MDY"
  },
  "keys": [)"),
            std::string::npos)
      << text;
  // Without options a side is exactly its sheet.
  EXPECT_EQ(config_to_dict(read("\"left\":{\"encoding\":\"auto\"}")).find("left")->as_object(),
            JsonValue::object({{"sheet", nullptr}}).as_object());
}

TEST(ReadOptionFileTest, SurviveRuleFilesAndProfiles) {
  TempDir dir;
  const Config config = every_option();
  // save_config() hands back what load_config() takes, so one line makes the full round trip.
  // Comparing whole Config objects means that any field lost or altered on the way fails the test,
  // not just a reading option.
  EXPECT_EQ(load_config(save_config(config, dir / "rules.json")), config);
  save_profile(dir / "profiles", "European export", config);
  // The profile is looked up by the same name it was saved under, here one with a space in it. The
  // loaded configuration is the first part of the result.
  EXPECT_EQ(load_profile(dir / "profiles", "European export").first, config);
}

// ---------------------------------------------------------------- values of a side

ReadOptions options_of(const std::string& members) {
  // Goes through the same parser as the rule files, then runs check_read_options() on the finished
  // set, so a table row with options that the check refuses fails with an exception instead of
  // testing something unintended. An empty string gives {} and thus the defaults. The side "left"
  // is fixed, even when the options are meant for the right value.
  ReadOptions options = read_options_from_json(parse_json("{" + members + "}", false), {}, "left");
  check_read_options(options, "left");
  return options;
}

// One pair of values with the options of each side as JSON members; an empty string means no
// options. The values are CellValues, so a row can hold text as from a CSV file or a number or
// date as from a workbook. The tolerance comes last because few rows need one.
struct EqualCase {
  const char* name;
  std::string type;
  CellValue left;
  std::string left_options;
  CellValue right;
  std::string right_options;
  bool equal;
  double tolerance = 0.0;
};

void PrintTo(const EqualCase& c, std::ostream* os) { *os << c.name; }

class SideReadingEqualTest : public ::testing::TestWithParam<EqualCase> {};

TEST_P(SideReadingEqualTest, ComparesEachSideInItsConventions) {
  const EqualCase& c = GetParam();
  ColumnRule rule{"V", "v", "v", c.type, c.tolerance, false};
  // Values and options are passed left before right and have to stay paired. In
  // DecimalCommaEqualsPoint, swapped options would apply the decimal comma to 1234.5, whose point
  // would then count as a thousands separator.
  EXPECT_EQ(values_equal(c.left, c.right, rule, true, options_of(c.left_options),
                         options_of(c.right_options)),
            c.equal);
}

// A bare member, so that rows can append further ones with a leading comma, as the ThousandsBlank
// row does.
const std::string DECIMAL_COMMA = R"("decimal_separator":",")";

// With a decimal comma the point groups thousands: 1.234,5 is 1234.5 and the integer 1.000 is
// 1000, whereas without options 1.000 is 1 and 1,5 is 15. A thousands point alone switches the
// decimal separator to the comma. The tolerance applies after reading: 100,009 is 0.009 from
// 100.00 and within 0.01, 100,011 is 0.011 away and is not. The date 03/04/2024 is 3 April under
// DMY and without options, but 4 March under MDY; a date that starts with the year reads the same
// under either. Numbers and dates from workbooks ignore the options.
INSTANTIATE_TEST_SUITE_P(
    Values, SideReadingEqualTest,
    ::testing::Values(
        EqualCase{"DecimalCommaEqualsPoint", "number", "1.234,5", DECIMAL_COMMA, "1234.5", "",
                  true},
        EqualCase{"DecimalCommaOnBothSides", "number", "1.234,5", DECIMAL_COMMA, "1234,50",
                  DECIMAL_COMMA, true},
        EqualCase{"DecimalCommaIsNoThousandsSeparator", "number", "12,5", DECIMAL_COMMA, "125", "",
                  false},
        EqualCase{"WithoutOptionsACommaGroupsThousands", "number", "1,5", "", "15", "", true},
        EqualCase{"ThousandsPointImpliesDecimalComma", "number", "1.234.567,25",
                  R"("thousands_separator":".")", "1234567.25", "", true},
        EqualCase{"ThousandsBlank", "number", "-1 234,5",
                  DECIMAL_COMMA + R"(,"thousands_separator":" ")", "-1234.5", "", true},
        EqualCase{"ThousandsNoBreakSpace", "number", "1\u00A0234\u202F567,5",
                  DECIMAL_COMMA + R"(,"thousands_separator":" ")", "1234567.5", "", true},
        EqualCase{"ThousandsApostrophe", "number", "1'234.50", R"("thousands_separator":"'")",
                  "1234.5", "", true},
        EqualCase{"ToleranceInTheSidesConventions", "number", "100,009", DECIMAL_COMMA, "100.00",
                  "", true, 0.01},
        EqualCase{"ToleranceStillBinds", "number", "100,011", DECIMAL_COMMA, "100.00", "", false,
                  0.01},
        EqualCase{"WorkbookNumbersHaveNoConventions", "number", 1234.5, DECIMAL_COMMA, "1.234,5",
                  DECIMAL_COMMA, true},
        EqualCase{"IntegerDecimalComma", "integer", "1.000", DECIMAL_COMMA, "1000", "", true},
        EqualCase{"IntegerWithoutOptionsReadsAPoint", "integer", "1.000", "", "1", "", true},
        EqualCase{"DayFirst", "date", "03/04/2024", R"("date_order":"DMY")", "2024-04-03", "",
                  true},
        EqualCase{"MonthFirst", "date", "03/04/2024", R"("date_order":"MDY")", "2024-03-04", "",
                  true},
        EqualCase{"WithoutOptionsDayFirstWins", "date", "03/04/2024", "", "2024-04-03", "", true},
        EqualCase{"DayFirstWithPoints", "date", "3.4.2024", R"("date_order":"DMY")", "2024-04-03",
                  "", true},
        EqualCase{"MonthFirstWithHyphens", "date", "04-13-2024", R"("date_order":"MDY")",
                  "13/04/2024", "", true},
        EqualCase{"YearFirstUnderAnyOrder", "date", "2024-04-03", R"("date_order":"MDY")",
                  "03/04/2024", R"("date_order":"DMY")", true},
        EqualCase{"WorkbookDatesHaveNoOrder", "date", DateTime{{2024, 4, 3}, {10, 30, 0, 0}},
                  R"("date_order":"MDY")", "3/4/2024", R"("date_order":"DMY")", true}),
    [](const auto& info) { return std::string(info.param.name); });

// One text with a rule type and the options of its side. The single `expected` string stands for
// three outcomes, which the test tells apart by its content.
struct NormalizeCase {
  const char* name;
  std::string type;
  std::string text;
  std::string options;
  std::string expected;  // the normalized text form, "absent", or "Kind: message"
};

void PrintTo(const NormalizeCase& c, std::ostream* os) { *os << c.name; }

class SideReadingNormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(SideReadingNormalizeTest, ReadsOrRefuses) {
  const NormalizeCase& c = GetParam();
  ColumnRule rule{"V", "v", "v", c.type, 0.0, false};
  ReadOptions options = options_of(c.options);
  // A colon followed by a blank marks the expectation as an error. A row that expects a normal
  // value must therefore not contain that sequence, or it would be taken for an error case.
  if (c.expected.find(": ") != std::string::npos) {
    EXPECT_TRUE(throws_error([&] { normalize(c.text, rule, true, options); }, c.expected));
    return;
  }
  NormalizedValue value = normalize(c.text, rule, true, options);
  // Absence is compared as a word, so a row whose normalized text is itself "absent" could not be
  // told from a missing value.
  EXPECT_EQ(value.is_absent() ? "absent" : value.text(), c.expected);
}

// Normalizing changes the separators but keeps the digits: 1.234,50 becomes 1234.50 with its last
// zero. A separator that the options give no role is an error, not something to skip: under a
// decimal comma with blank groups the point in 1.5 is refused. Text made only of blanks and
// thousands separators counts as absent. A stated date order is binding, so 04/13/2024 under DMY
// fails instead of being tried as month first. Dates come out padded, 2024.4.3 as 2024-04-03. A
// text rule returns 1.234,5 unchanged.
INSTANTIATE_TEST_SUITE_P(
    Values, SideReadingNormalizeTest,
    ::testing::Values(
        NormalizeCase{"DecimalCommaKeepsTheSpelling", "number", "1.234,50", DECIMAL_COMMA,
                      "1234.50"},
        NormalizeCase{"PointUnderDecimalCommaWithBlankGroups", "number", "1.5",
                      DECIMAL_COMMA + R"(,"thousands_separator":" ")",
                      "InvalidValueError: Invalid numeric value: '1.5'"},
        NormalizeCase{"CommaWithoutThousandsSeparator", "number", "1,234",
                      R"("thousands_separator":"")",
                      "InvalidValueError: Invalid numeric value: '1,234'"},
        NormalizeCase{"SeparatorsAloneAreBlank", "number", " ... ", R"("thousands_separator":".")",
                      "absent"},
        NormalizeCase{"IntegerHalfUnderDecimalComma", "integer", "2,5", DECIMAL_COMMA,
                      "InvalidValueError: Expected integer, got '2,5'"},
        NormalizeCase{"DayFirstRefusesMonthFirst", "date", "04/13/2024", R"("date_order":"DMY")",
                      "InvalidValueError: Invalid date value: '04/13/2024'"},
        NormalizeCase{"MonthFirstRefusesDayFirst", "date", "13/04/2024", R"("date_order":"MDY")",
                      "InvalidValueError: Invalid date value: '13/04/2024'"},
        NormalizeCase{"YearFirstRefusesTheOthers", "date", "03/04/2024", R"("date_order":"YMD")",
                      "InvalidValueError: Invalid date value: '03/04/2024'"},
        NormalizeCase{"YearFirstWithPoints", "date", "2024.4.3", R"("date_order":"YMD")",
                      "2024-04-03"},
        NormalizeCase{"DayFirstWithHyphens", "date", "03-04-2024", R"("date_order":"DMY")",
                      "2024-04-03"},
        NormalizeCase{"MixedSeparatorsAreNoDate", "date", "03/04.2024", R"("date_order":"DMY")",
                      "InvalidValueError: Invalid date value: '03/04.2024'"},
        NormalizeCase{"TextRulesIgnoreTheOptions", "text", "1.234,5", DECIMAL_COMMA, "1.234,5"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- whole comparisons

class ReadOptionRunTest : public ::testing::Test {
 protected:
  // Both CSV files hold the same two records, one with semicolons, decimal commas and day-first
  // dates, the other with commas, points and ISO dates. The first key is 1,5 on one side and 1.5
  // on the other, so rows only pair up if keys are converted like fields. The rule file gives
  // options for the left side only and leaves the delimiters to be found by the reader.
  void SetUp() override {
    dir.write("european.csv", "id;amount;booked\n1,5;1.234,50;03/04/2024\n2;12,5;13/04/2024\n");
    dir.write("iso.csv", "id,amount,booked\n1.5,1234.5,2024-04-03\n2,12.5,2024-04-13\n");
    dir.write("rules.json", R"({
      "left": {"decimal_separator": ",", "date_order": "DMY"},
      "keys": [{"name": "ID", "left": "id", "right": "id", "type": "number"}],
      "fields": [{"name": "AMOUNT", "left": "amount", "right": "amount", "type": "number"},
                 {"name": "BOOKED", "left": "booked", "right": "booked", "type": "date"}]})");
  }
  // GoogleTest builds a new fixture object for each test, so each test starts with its own
  // directory and may add or overwrite files without affecting another.
  TempDir dir;
};

TEST_F(ReadOptionRunTest, KeysAndFieldsFollowTheirSidesConventions) {
  // The options in rules.json belong to the left side, so european.csv has to be passed as the
  // left file here.
  Config config = load_config(dir / "rules.json");
  ComparisonResult result = compare_files(dir / "european.csv", dir / "iso.csv", config);
  EXPECT_TRUE(result.passed());
  ASSERT_EQ(result.rows.size(), 2u);
  // The key is reported in its normalized form, with a point, although the left file spells it
  // 1,5.
  EXPECT_EQ(result.rows[0].key[0].text(), "1.5");

  // The same files without the options: the comma key 1,5 reads as 15.
  config.left_read_options = {};
  result = compare_files(dir / "european.csv", dir / "iso.csv", config);
  // Left key 15 and right key 1.5 have no partner, which gives one missing row in each direction.
  // Key 2 still pairs up, but its amount 12,5 now reads as 125 against 12.5. Its date 13/04/2024
  // is read day first even without options. No MATCH entry is expected for a count of zero, while
  // the two duplicate counts are listed even at 0.
  EXPECT_EQ(result.counts(), (Counts{{"MISSING_LEFT", 1},
                                     {"MISSING_RIGHT", 1},
                                     {"DIFFERENT", 1},
                                     {"DUPLICATE_LEFT_KEYS", 0},
                                     {"DUPLICATE_RIGHT_KEYS", 0}}));
}

TEST_F(ReadOptionRunTest, BatchJobsOverrideTheRuleFilesOptionsPerSide) {
  // The same rules as in the fixture but without a "left" object, so any option in effect during
  // these jobs must come from the job itself.
  dir.write("plain_rules.json", R"({
      "keys": [{"name": "ID", "left": "id", "right": "id", "type": "number"}],
      "fields": [{"name": "AMOUNT", "left": "amount", "right": "amount", "type": "number"},
                 {"name": "BOOKED", "left": "booked", "right": "booked", "type": "date"}]})");
  // The first job has no options and has to fail, which shows that the options make the next two
  // pass. The swapped job puts the European file on the right and sets only the thousands point
  // and the date order; the decimal comma follows from the point, so 1.234,50 still reads as
  // 1234.50 and the key 1,5 as 1.5.
  dir.write("batch.json", R"({"config": "plain_rules.json", "jobs": [
      {"name": "plain", "left": "european.csv", "right": "iso.csv"},
      {"name": "european", "left": "european.csv", "right": "iso.csv",
       "left_options": {"decimal_separator": ",", "date_order": "DMY"}},
      {"name": "swapped", "left": "iso.csv", "right": "european.csv",
       "right_options": {"thousands_separator": ".", "date_order": "DMY"}}]})");
  BatchResult result = run_batch(dir / "batch.json");
  ASSERT_EQ(result.jobs.size(), 3u);
  EXPECT_EQ(result.jobs[0].status, JobStatus::fail);
  EXPECT_EQ(result.jobs[1].status, JobStatus::pass) << result.jobs[1].error;
  EXPECT_EQ(result.jobs[2].status, JobStatus::pass) << result.jobs[2].error;

  // A job's null resets an option the rule file sets: 1,5 is 15 again.
  dir.write("reset.json", R"({"config": "rules.json", "jobs": [
      {"left": "european.csv", "right": "iso.csv", "left_options": {"decimal_separator": null}}]})");
  BatchResult reset = run_batch(dir / "reset.json");
  // Only the first count is checked. One key missing on the left is enough to show that 1,5 no
  // longer meets 1.5.
  EXPECT_EQ(reset.jobs[0].counts.front(),
            (std::pair<std::string, std::int64_t>{"MISSING_LEFT", 1}));
}

TEST_F(ReadOptionRunTest, BatchManifestsRefuseBadOptionsBeforeAnyJob) {
  // Each case adds members to an otherwise valid job. The expected messages start with the number
  // of the job, counted from 1, and the name of the options member; the text after that is the
  // same as for a rule file. The last case has two values that are valid alone and clash as a
  // pair.
  struct Case {
    std::string job_members;
    std::string error;
  } cases[] = {
      {R"("left_options": "cp932")",
       "InvalidValueError: Batch job #1 left_options must be an object"},
      {R"("right_options": {"encoding": "ascii"})",
       "InvalidValueError: Batch job #1 right_options: Unsupported encoding 'ascii' for the "
       "right file" +
           ENCODINGS},
      {R"("left_options": {"delimiter": ";", "quote": ";"})",
       "InvalidValueError: Batch job #1 left_options: The delimiter and quote of the left file "
       "must differ"},
  };
  for (const Case& c : cases) {
    // The same file name is written again for each case. The members go right after "right", so
    // they must form a complete list without a trailing comma.
    dir.write("bad.json", R"({"config": "rules.json", "jobs": [{"left": "european.csv",
        "right": "iso.csv", )" +
                              c.job_members + "}]}");
    EXPECT_TRUE(throws_error([&] { load_batch_manifest(dir / "bad.json"); }, c.error));
  }
  // Checked after all cases: loading a refused manifest must not have created an output directory
  // beside it.
  EXPECT_FALSE(std::filesystem::exists(dir / "bad_output"));
}

// ---------------------------------------------------------------- the command line

Config from_command_line(const std::vector<std::string>& arguments, Config config = {}) {
  // Works in two steps: parsing collects the setters, and applying them changes the configuration.
  // `config` is taken by value, so the caller's object stays as it was and the result shows
  // rule-file values with the flags laid over them. The arguments start after the command name.
  cli_detail::parse_arguments(cli_detail::COMPARE, arguments).apply_config_setters(config);
  return config;
}

// Runs both parsing and applying, so it catches an error from either step. Other exception types
// pass through and fail the test. If nothing is thrown the fixed text is returned, which makes the
// comparison fail with a readable message.
std::string usage_error(const std::vector<std::string>& arguments) {
  try {
    from_command_line(arguments);
  } catch (const cli_detail::UsageError& error) {
    return error.message;
  }
  return "no usage error";
}

TEST(ReadOptionCommandLineTest, FlagsSetEachSidesOptions) {
  // Mixes both ways to give a value, as the next argument and after an equals sign. The delimiter
  // arrives as a backslash and a t, as typed in a shell, and must become one tab character. An
  // empty argument for the quote is a value of its own and means no quoting.
  Config config =
      from_command_line({"--left-encoding", "windows-1252", "--left-delimiter", "\\t",
                         "--right-quote", "", "--right-header-row=3", "--left-comment", "#",
                         "--left-decimal-separator", ",", "--right-thousands-separator", "'",
                         "--right-date-order", "MDY", "--left-trailing-empty-columns", "drop"});
  ReadOptions left;
  left.encoding = TextEncoding::windows_1252;
  left.delimiter = '\t';
  left.comment = "#";
  left.decimal_separator = ',';
  left.drop_trailing_empty_columns = true;
  // Left and right get different sets of flags, so an option that lands on the wrong side makes
  // both comparisons below fail.
  ReadOptions right;
  right.quote = '\0';
  right.header_row = 3;
  right.thousands_separator = "'";
  right.date_order = DateOrder::MDY;
  EXPECT_EQ(config.left_read_options, left);
  EXPECT_EQ(config.right_read_options, right);
}

TEST(ReadOptionCommandLineTest, FlagsOverrideTheRuleFileOneByOne) {
  // Covers three situations at once: a flag replaces an option from the rule file, a flag adds
  // one, and an option without a flag is kept.
  Config rules = read(R"("left":{"encoding":"cp932","date_order":"DMY"})");
  Config config =
      from_command_line({"--left-encoding", "auto", "--left-thousands-separator", "."}, rules);
  // No encoding is expected, because "auto" on the command line takes the cp932 of the rule file
  // back to the default. The date order comes from the rule file and the thousands separator from
  // the flag.
  ReadOptions expected;
  expected.date_order = DateOrder::DMY;
  expected.thousands_separator = ".";
  EXPECT_EQ(config.left_read_options, expected);
}

TEST(ReadOptionCommandLineTest, BadValuesAreUsageErrorsNamingTheFlag) {
  EXPECT_EQ(
      usage_error({"--right-encoding", "utf8"}),
      "argument --right-encoding: Unsupported encoding 'utf8' for the right file" + ENCODINGS);
  // The value is shown in quotes, '0', because a flag arrives as text. The same mistake made with
  // a number in a rule file is reported as a bare 0.
  EXPECT_EQ(usage_error({"--left-header-row", "0"}),
            "argument --left-header-row: Unsupported header_row '0' for the left file; expected "
            "a whole number of 1 or more");
  // Pairs are checked once every flag is set, so their order does not matter.
  EXPECT_EQ(usage_error({"--left-decimal-separator", ",", "--left-thousands-separator", ","}),
            "The decimal_separator and thousands_separator of the left file must differ");
  EXPECT_EQ(from_command_line({"--left-thousands-separator", ".", "--left-decimal-separator", ","})
                .left_read_options.decimal_separator,
            ',');
}

TEST_F(ReadOptionRunTest, CompareCommandTakesTheFlags) {
  // Without options the left amounts and the key 1,5 are misread, so the run ends with status 1.
  // The booked column is left out here, as the numbers alone are enough to make the files differ.
  testing::ProgramRun plain =
      testing::run_program(dir.path(), {"compare", "european.csv", "iso.csv", "--key", "id:number",
                                        "--compare", "amount:number", "--quiet", "--out", "plain"});
  EXPECT_EQ(plain.status, 1) << plain.err;
  testing::ProgramRun european = testing::run_program(
      dir.path(), {"compare", "european.csv", "iso.csv", "--key", "id:number", "--compare",
                   "amount:number", "--compare", "booked:date", "--left-decimal-separator", ",",
                   "--left-date-order", "DMY", "--out", "european"});
  EXPECT_EQ(european.status, 0) << european.err;
  // The configuration written beside the reports has to include options that came from flags, so
  // loading it repeats the same reading.
  Config used = load_config(dir / "european" / "used_config.json");
  EXPECT_EQ(used.left_read_options.decimal_separator, ',');
  EXPECT_EQ(used.left_read_options.date_order, DateOrder::DMY);
}

// ---------------------------------------------------------------- reading files

std::string utf16(std::u16string_view text, bool big_endian) {
  std::string out;
  for (char16_t unit : text) {
    // Splits each code unit into two bytes and writes no byte order mark; cases that want one put
    // it in front. The euro sign U+20AC becomes AC 20 in little-endian order and 20 AC in
    // big-endian order. A character outside the basic plane is already two units in the input and
    // needs no special handling.
    char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
  }
  return out;
}

// The exact bytes of a file with the options to read it and the table that must come out. Headers
// and values are expected as UTF-8, whatever the encoding of the bytes.
struct ReadCase {
  const char* name;
  std::string bytes;
  std::string options;  // read-option members
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  // The line of the file on which the header is found, counted from 1 and including titles and
  // comments. It is needed only where something stands above the header.
  std::int64_t header_line = 1;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadFileTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFileTest, ReadsTheFileAsDeclared) {
  const ReadCase& c = GetParam();
  TempDir dir;
  // Written as raw bytes, so line ends and encoded characters reach the reader as the case spells
  // them.
  std::filesystem::path file = dir.write("data.csv", c.bytes);
  ReadOptions options = options_of(c.options);
  DataFileInfo info = inspect_file(file, std::nullopt, options);
  EXPECT_EQ(info.headers, c.headers);
  // An assertion that stops the test, because the next lines dereference text_format.
  ASSERT_TRUE(info.text_format);
  EXPECT_EQ(info.text_format->header_line, c.header_line);
  // Set only when the reader had to give up on UTF-8 by itself. A declared encoding or plain ASCII
  // content must leave it empty.
  EXPECT_FALSE(info.text_format->not_utf8_at);
  std::vector<std::vector<std::string>> rows;
  for (const DataRow& row : load_rows(file, std::nullopt, options)) {
    // emplace_back() returns a reference to the new row. It stays valid while the row is filled,
    // since `rows` does not grow until the next pass.
    std::vector<std::string>& texts = rows.emplace_back();
    for (const CellValue& value : row.values) texts.push_back(cell_text(value));
  }
  EXPECT_EQ(rows, c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadFileTest,
    ::testing::Values(ReadCase{"Windows1252PoundAndEacute",
                               "Name;Price\r\nCaf\xE9;\xA3"
                               "4,50\r\n",
                               R"("encoding":"windows-1252")",
                               {"Name", "Price"},
                               {{"Caf\u00E9",
                                 "\u00A3"
                                 "4,50"}}},
                      ReadCase{"Latin1",
                               "a,b\n\xE9,\xFF\n",
                               R"("encoding":"latin-1")",
                               {"a", "b"},
                               {{"\u00E9", "\u00FF"}}},
                      ReadCase{"Windows1250",
                               "Miasto,Kod\n\xA3\xF3"
                               "d\x9F,90-001\n",
                               R"("encoding":"windows-1250")",
                               {"Miasto", "Kod"},
                               {{"\u0141\u00F3d\u017A", "90-001"}}},
                      ReadCase{"Windows1251",
                               "\xC8\xEC\xFF,n\n\xCC\xEE\xF1\xEA\xE2\xE0,1\n",
                               R"("encoding":"windows-1251")",
                               {"\u0418\u043C\u044F", "n"},
                               {{"\u041C\u043E\u0441\u043A\u0432\u0430", "1"}}},
                      // The byte 7F is DEL, as the systems that write code page 850 read it.
                      ReadCase{"CodePage850",
                               "Name,Note\n\x8E\x82,"
                               "a\x7F\n",
                               R"("encoding":"cp850")",
                               {"Name", "Note"},
                               {{"\u00C4\u00E9", "a\x7F"}}},
                      ReadCase{"MacRoman",
                               "Name,Price\nCaf\x8E,\xDB"
                               "4\n",
                               R"("encoding":"mac-roman")",
                               {"Name", "Price"},
                               {{"Caf\u00E9",
                                 "\u20AC"
                                 "4"}}},
                      ReadCase{"Gbk",
                               "\xD6\xD0\xCE\xC4,n\n\xB1\xB1\xBE\xA9,2\n",
                               R"("encoding":"gbk")",
                               {"\u4E2D\u6587", "n"},
                               {{"\u5317\u4EAC", "2"}}},
                      ReadCase{"Utf16LittleEndianWithMark",
                               "\xFF\xFE" + utf16(u"id,name\r\n1,Zo\u00EB\r\n", false),
                               R"("encoding":"utf-16")",
                               {"id", "name"},
                               {{"1", "Zo\u00EB"}}},
                      ReadCase{"Utf16BigEndianWithMark",
                               "\xFE\xFF" + utf16(u"id,name\r\n1,Zo\u00EB\r\n", true),
                               R"("encoding":"utf-16")",
                               {"id", "name"},
                               {{"1", "Zo\u00EB"}}},
                      ReadCase{"Utf16WithoutMarkIsLittleEndian",
                               utf16(u"id,name\n1,\u20AC\n", false),
                               R"("encoding":"utf-16")",
                               {"id", "name"},
                               {{"1", "\u20AC"}}},
                      ReadCase{"Utf16WithoutMarkBigEndianByItsBytes",
                               utf16(u"id,name\n1,\u20AC\n", true),
                               R"("encoding":"utf-16")",
                               {"id", "name"},
                               {{"1", "\u20AC"}}},
                      ReadCase{"Utf8DeclaredDropsTheMark",
                               "\xEF\xBB\xBFid\n\u00E9\n",
                               R"("encoding":"utf-8")",
                               {"id"},
                               {{"\u00E9"}}},
                      ReadCase{
                          "HeaderOnLine3AfterTwoTitleLines",
                          "Orders export; March\nGenerated 2024-03-06, 07:15\nid,qty\n1,5\n2,6\n",
                          R"("header_row":3)",
                          {"id", "qty"},
                          {{"1", "5"}, {"2", "6"}},
                          3},
                      ReadCase{"HashCommentsSkippedAnywhere",
                               "# exported by tool; v2\nid,qty\n1,5\n# a note, with commas\n2,6\n",
                               R"("comment":"#")",
                               {"id", "qty"},
                               {{"1", "5"}, {"2", "6"}},
                               2},
                      ReadCase{"CommentOnTheHeaderRowMovesTheHeaderDown",
                               "title\n# note\nid,qty\n1,5\n",
                               R"("header_row":2,"comment":"#")",
                               {"id", "qty"},
                               {{"1", "5"}},
                               3},
                      ReadCase{"CommentInsideAQuotedValueIsData",
                               "id,note\n1,\"a\n# b\"\n",
                               R"("comment":"#")",
                               {"id", "note"},
                               {{"1", "a\n# b"}}},
                      ReadCase{"BarForcedOverCommas",
                               "id|note\n1|a,b,c\n2|d,e,f\n",
                               R"("delimiter":"|")",
                               {"id", "note"},
                               {{"1", "a,b,c"}, {"2", "d,e,f"}}},
                      ReadCase{"SemicolonForced",
                               "id;amount,net\n1;2,5\n",
                               R"("delimiter":";")",
                               {"id", "amount,net"},
                               {{"1", "2,5"}}},
                      ReadCase{"TabForced",
                               "id\tnote, with comma\n1\tx\n",
                               R"("delimiter":"\t")",
                               {"id", "note, with comma"},
                               {{"1", "x"}}},
                      ReadCase{"NoQuote",
                               "id,note\n1,\"a\n2,b\"\n",
                               R"("quote":"")",
                               {"id", "note"},
                               {{"1", "\"a"}, {"2", "b\""}}},
                      // Exports that end every line in a delimiter.
                      ReadCase{"TrailingEmptyColumnsDropped",
                               "id;name;\n1;A;\n2;B;\n3;;\n",
                               R"("trailing_empty_columns":"drop")",
                               {"id", "name"},
                               {{"1", "A"}, {"2", "B"}, {"3", ""}}},
                      ReadCase{"TrailingEmptyColumnsBelowATitle",
                               "Export 2024\nid,name,,\n1,A,,\n",
                               R"("header_row":2,"trailing_empty_columns":"drop")",
                               {"id", "name"},
                               {{"1", "A"}},
                               2},
                      ReadCase{"ApostropheQuote",
                               "id,note\n1,'a,b'\n",
                               R"("quote":"'")",
                               {"id", "note"},
                               {{"1", "a,b"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadFileErrorTest, AByteNotValidInTheDeclaredEncodingIsNamed) {
  TempDir dir;
  // Offsets count bytes from 0 and point at the start of the bad sequence: "id\n" fills bytes 0 to
  // 2, so the first bad byte is 3. In the UTF-16 case the mark counts too, and the lone seventh
  // byte is number 6. That literal needs its length, because it contains zero bytes that would
  // otherwise end it.
  struct Case {
    std::string bytes;
    std::string options;
    std::string error_head;
  } cases[] = {
      {"id\n\xE9t\xE9\n", R"("encoding":"utf-8")", "Could not decode CSV as UTF-8 at byte 3: "},
      {std::string("\xFF\xFE"
                   "a\0\n\0b",
                   7),
       R"("encoding":"utf-16")", "Could not decode CSV as UTF-16 at byte 6: "},
      {"id\n\x81 \n", R"("encoding":"cp932")", "Could not decode CSV as CP932 at byte 3: "},
      {"id\nx\x81 \n", R"("encoding":"gbk")", "Could not decode CSV as GBK at byte 4: "},
  };
  for (const Case& c : cases) {
    std::filesystem::path file = dir.write("bad.csv", c.bytes);
    // Declaring an encoding makes it binding, so a bad byte ends the read with an error. The
    // switch to another encoding tested further down happens only in automatic reading.
    EXPECT_TRUE(throws_error([&] { inspect_file(file, std::nullopt, options_of(c.options)); },
                             "DataFileError: " + c.error_head + path_text(file)))
        << c.options;
  }
}

TEST(ReadFileErrorTest, AHeaderRowPastTheLastLineIsNamed) {
  TempDir dir;
  // A line end at the end of the file does not start another line, so "id,v\n1,a\n" has 2 lines,
  // and a last line without a line end still counts, so "title\nid,v" has 2 as well. The cases
  // also cover the singular "1 line" and an empty file with 0 lines.
  struct Case {
    const char* name;
    std::string bytes;
    std::int64_t header_row;
    std::string tail;
  } cases[] = {
      {"FarBeyond", "id,v\n1,a\n", 2000000000, "which has 2 lines"},
      {"OneLinePastTheEnd", "id,v\n1,a\n", 3, "which has 2 lines"},
      {"LastLineWithoutLineEnd", "title\nid,v", 3, "which has 2 lines"},
      {"OneLine", "id,v", 2, "which has 1 line"},
      {"EmptyFile", "", 2, "which has 0 lines"},
  };
  for (const Case& c : cases) {
    std::filesystem::path file = dir.write("short.csv", c.bytes);
    ReadOptions options;
    options.header_row = c.header_row;
    // The row number is printed with digit grouping, which matters for the first case. The cast to
    // unsigned loses nothing, as the header rows in the table are positive.
    const std::string expected = "DataFileError: Header row " +
                                 grouped_number(static_cast<std::uint64_t>(c.header_row)) +
                                 " is beyond the end of " + path_text(file) + ", " + c.tail;
    EXPECT_TRUE(throws_error([&] { inspect_file(file, std::nullopt, options); }, expected))
        << c.name;
    // Inspecting and loading are separate entry points and must report the same error in the same
    // words.
    EXPECT_TRUE(throws_error([&] { load_rows(file, std::nullopt, options); }, expected)) << c.name;
  }
}

TEST(ReadFileErrorTest, AHeaderRowOnTheLastLineIsRead) {
  TempDir dir;
  std::filesystem::path file = dir.write("short.csv", "title\nid,v");
  ReadOptions options;
  // The largest value this two-line file allows, next to the 3 refused above. The file then has
  // headers and no data rows.
  options.header_row = 2;
  EXPECT_EQ(inspect_file(file, std::nullopt, options).headers,
            (std::vector<std::string>{"id", "v"}));
}

// Dropping a trailing column is exact: a value in it fails the read instead of
// vanishing, even far below the header; a blank header elsewhere is still refused.
TEST(ReadFileTrailingColumnsTest, AValueInADroppedColumnFailsTheRead) {
  TempDir dir;
  // Columns and rows are counted from 1 with the header as row 1, so the x in 2,B,,x is in column
  // 4 of row 3. A single blank counts as a value, unlike an empty cell. Only blank headers at the
  // end can be dropped: in id,,name, the second column is still refused, and a header line made
  // only of blanks is refused as a whole.
  struct Case {
    const char* name;
    std::string bytes;
    std::string options;
    std::string inspect_error;  // empty: inspected
    std::string load_error;
  } cases[] = {
      {"value_in_a_dropped_column", "id,name,,\n1,A,,\n2,B,,x\n",
       R"("trailing_empty_columns":"drop")", "",
       "DataFileError: Blank column headers are not supported: column 4 has no header, and row "
       "3 holds a value in it"},
      {"blank_in_a_dropped_column_is_a_value", "id,,\n1,,\n2, ,\n",
       R"("trailing_empty_columns":"drop")", "",
       "DataFileError: Blank column headers are not supported: column 2 has no header, and row "
       "3 holds a value in it"},
      {"kept_by_default", "id,name,\n1,A,\n", "",
       "DataFileError: Blank column headers are not supported",
       "DataFileError: Blank column headers are not supported"},
      {"blank_header_before_the_last", "id,,name,\n1,,A,\n", R"("trailing_empty_columns":"drop")",
       "DataFileError: Blank column headers are not supported",
       "DataFileError: Blank column headers are not supported"},
      {"nothing_but_blank_headers", ",,\n1,2,3\n", R"("trailing_empty_columns":"drop")",
       "DataFileError: Blank column headers are not supported",
       "DataFileError: Blank column headers are not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path file = dir.write("data.csv", c.bytes);
    ReadOptions options = options_of(c.options);
    // In these cases the header is acceptable and the value lies in a data row, so inspecting
    // succeeds and the error appears only when all rows are loaded.
    if (c.inspect_error.empty()) {
      EXPECT_NO_THROW(inspect_file(file, std::nullopt, options));
    } else {
      EXPECT_TRUE(
          throws_error([&] { inspect_file(file, std::nullopt, options); }, c.inspect_error));
    }
    EXPECT_TRUE(throws_error([&] { load_rows(file, std::nullopt, options); }, c.load_error));
  }
}

TEST(ReadFileRowNumberTest, SkippedLinesTakeNoRowNumber) {
  TempDir dir;
  std::filesystem::path file =
      dir.write("data.csv", "title\n\nid,qty\n# note\n1,5\n\n# note\n2,6\n");
  std::vector<DataRow> rows =
      load_rows(file, std::nullopt, options_of(R"("header_row":3,"comment":"#")"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].row_number, 2);
  EXPECT_EQ(rows[1].row_number, 3);
}

TEST(ReadFileRowNumberTest, WorkbooksAreReadWithoutTheTextOptions) {
  TempDir dir;
  // The options are chosen to do visible harm if they were applied: the sheet has two rows, so a
  // header in row 3 would be past its end, and the comment mark "i" would skip the header that
  // starts with id.
  testing::write_workbook(dir / "book.xlsx", {{"Data", {{"id", "qty"}, {"1", 5.0}}}});
  std::vector<DataRow> rows =
      load_rows(dir / "book.xlsx", std::nullopt, options_of(R"("header_row":3,"comment":"i")"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].row_number, 2);
}

// ---------------------------------------------------------------- the fallback notice

TEST_F(ReadOptionRunTest, AStrayByteIsToldNotHidden) {
  // One Latin-1 byte (M\xE4rz) in otherwise UTF-8 text: the automatic reading falls
  // back to code page 932 and says so, without changing any report.
  dir.write("stray.csv",
            "id,amount,booked,note\n1.5,1234.5,2024-04-03,M\u00FCller\n"
            "2,12.5,2024-04-13,M\xE4rz\n");
  Config config = load_config(dir / "rules.json");
  // stray.csv uses decimal points, so the decimal comma from the rule file has to go, or 1.5 would
  // be read as 15.
  config.left_read_options = {};
  ComparisonResult result = compare_files(dir / "stray.csv", dir / "iso.csv", config);
  // The offset counts bytes from 0: 22 for the header line and 30 for the first record, whose ü
  // takes two bytes in UTF-8, then 19 more up to the stray byte, which gives 71.
  EXPECT_EQ(result.notices,
            std::vector<std::string>{"left file read as CP932: not valid UTF-8 at byte 71"});

  // Latin-1 assigns a character to each byte, so the declared reading succeeds directly and there
  // is no fallback to report.
  config.left_read_options.encoding = TextEncoding::latin_1;
  EXPECT_TRUE(compare_files(dir / "stray.csv", dir / "iso.csv", config).notices.empty());

  // The stray file is on the right this time, so the notice must name the other side. The two
  // nulls clear the left options of rules.json, which would misread the points in iso.csv.
  dir.write("stray_batch.json", R"({"config": "rules.json", "jobs": [
      {"name": "stray", "left": "iso.csv", "right": "stray.csv",
       "left_options": {"decimal_separator": null, "date_order": null}}]})");
  testing::ProgramRun batch = testing::run_program(dir.path(), {"--batch", "stray_batch.json"});
  // The whole error stream is compared, so the notice must come before the result line of its job
  // and carry the same prefix.
  EXPECT_EQ(batch.err,
            "[1/1] stray: right file read as CP932: not valid UTF-8 at byte 71\n"
            "[1/1] stray: PASS\n");

  testing::ProgramRun single = testing::run_program(
      dir.path(),
      {"compare", "stray.csv", "iso.csv", "--key", "id:number", "--quiet", "--out", "single"});
  // --quiet does not suppress the notice, and nothing else may be written to the error stream.
  EXPECT_EQ(single.err, "left file read as CP932: not valid UTF-8 at byte 71\n");
}

TEST(ReadOptionExampleTest, EuropeanExportMatchesTheErpExport) {
  // QUELLBROOK_SOURCE_ROOT has to be defined by the build as a string with the path of the source
  // tree. The test reads the example files in place, so an edit to the rules or to either CSV file
  // can change the counts expected below.
  const std::filesystem::path examples = std::filesystem::path(QUELLBROOK_SOURCE_ROOT) / "examples";
  Config config = load_config(examples / "order_rules_europe.json");
  ComparisonResult result =
      compare_files(examples / "orders_erp.csv", examples / "orders_erp_europe.csv", config);
  EXPECT_TRUE(result.notices.empty());
  EXPECT_EQ(result.counts(),
            (Counts{{"MATCH", 8}, {"DUPLICATE_LEFT_KEYS", 0}, {"DUPLICATE_RIGHT_KEYS", 0}}));
}

}  // namespace
}  // namespace quellbrook

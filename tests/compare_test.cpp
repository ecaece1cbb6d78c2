/*
 * Checks the comparison of two tabular files at three levels: reading one cell under a column
 * rule, deciding whether two cells agree, and pairing whole files by key. The first two levels run
 * from tables of named cases, where one body serves many inputs; the third writes small fixtures
 * into a temporary directory, compares them and checks rows, differences, repeats and counts. The
 * helpers at the top build cells and rules, and those in the middle build configurations and check
 * result rows by their text forms. Expected errors are given as one string, the error's class name
 * followed by its message. The closing tests use large inputs to check progress, cancelling,
 * thread clean-up and the order in which file errors surface.
 */
#include "quellbrook/compare/compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using quellbrook::testing::throws_error;

// Goes through std::string so that the cell holds a text. A bare character pointer converts to
// bool by a built-in conversion, so a variant with a boolean alternative may pick that one
// instead.
CellValue T(const char* text) { return std::string(text); }
// Gives the cell an arbitrary-precision integer, as opposed to a real such as 5.0 or a text such
// as "5", which the tables below cover as separate inputs.
CellValue I(long value) { return mpz_class(value); }

// Both sides use the same column name, since the single-cell tests pass the values in directly and
// do not look a column up. The defaults mean exact comparison and case folding, so a test names
// only what it departs from.
ColumnRule rule_of(const std::string& type, double tolerance = 0.0, bool case_sensitive = false) {
  ColumnRule rule{"R", "A", "A", type, tolerance, case_sensitive};
  return rule;
}

ColumnRule relative_rule(double relative) {
  // The absolute tolerance stays at 0, so when a case using this rule accepts two different
  // numbers, the relative tolerance alone can have allowed it.
  ColumnRule rule = rule_of("number");
  rule.relative_tolerance = relative;
  return rule;
}

// A number of more digits than the decimal holds: `count` copies of `digit`, then
// `tail`.
CellValue long_number_text(std::size_t count, char digit, const std::string& tail = "") {
  // With count 5999, digit '1' and tail "2" the result has 6000 digits and is exactly 1 more than
  // 6000 ones; the tolerance cases below rest on that gap.
  return std::string(count, digit) + tail;
}

// Decimal is what remains once the other three kinds are ruled out, so a further kind added to
// NormalizedValue would be reported here as "decimal" until it gets a test of its own.
std::string kind_of(const NormalizedValue& value) {
  if (value.is_absent()) return "absent";
  if (value.is_text()) return "text";
  if (value.is_integer()) return "integer";
  return "decimal";
}

// ---------------------------------------------------------------- normalize

struct NormalizeCase {
  const char* name;
  CellValue value;
  const char* type;
  // Trimming is an argument of normalize and not part of the column rule, so it stands as a field
  // of its own, while case_sensitive is put into the rule.
  bool trim;
  bool case_sensitive;
  const char* kind;  // absent, text, integer, decimal; or "error"
  const char* text;  // the text form, or the error text
};

// Carries no state; it exists to bind the case type to the parameterised test, and the table is
// attached by the instantiation further down.
class NormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

// The same table holds good and failing inputs, and the kind column picks the path. For a good
// input both kind and text are compared, because the text alone cannot tell the integer 5 from the
// decimal 5 or from the text "5".
TEST_P(NormalizeTest, GivesValueOrError) {
  const NormalizeCase& c = GetParam();
  ColumnRule rule = rule_of(c.type, 0.0, c.case_sensitive);
  // Compared as a std::string because two char pointers would be compared by address, not by
  // content.
  if (std::string(c.kind) == "error") {
    EXPECT_TRUE(throws_error([&] { normalize(c.value, rule, c.trim); }, c.text));
    return;
  }
  NormalizedValue result = normalize(c.value, rule, c.trim);
  EXPECT_EQ(kind_of(result), c.kind);
  EXPECT_EQ(result.text(), c.text);
}

// NaN and Inf serve both as cell values and, in the equality table, as tolerances.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// A number keeps its spelling ("100.000" stays so, "1e3" becomes "1E+3"), whereas an integer is
// reduced to plain digits ("5.00" gives "5"). Commas are dropped before reading, so "1,5" is 15
// and " ,, " is blank. An empty cell is an empty text under a text rule but absent under number,
// integer and date rules. A date of blanks is an error even with trimming on, while the empty text
// is absent. The names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Rules, NormalizeTest,
    ::testing::Values(
        // text
        NormalizeCase{"TextEmptyValue", Empty{}, "text", true, false, "text", ""},
        NormalizeCase{"TextTrimmedAndFolded", T(" \u00a0Stra\u00dfe\u2003"), "text", true, false,
                      "text", "strasse"},
        NormalizeCase{"TextCaseSensitiveKeepsCase", T(" ABC "), "text", true, true, "text", "ABC"},
        NormalizeCase{"TextUntrimmedKeepsBlanks", T(" ABC "), "text", false, false, "text",
                      " abc "},
        NormalizeCase{"TextOfBoolean", true, "text", true, true, "text", "True"},
        NormalizeCase{"TextOfReal", 100.0, "text", true, true, "text", "100.0"},
        NormalizeCase{"TextOfDateTime", DateTime{{2024, 1, 5}, {10, 30, 0, 0}}, "text", true, true,
                      "text", "2024-01-05 10:30:00"},
        // number
        NormalizeCase{"NumberBlank", T(""), "number", true, false, "absent", ""},
        NormalizeCase{"NumberEmptyValue", Empty{}, "number", true, false, "absent", ""},
        NormalizeCase{"NumberBlanksAndCommasAreBlank", T(" ,, "), "number", true, false, "absent",
                      ""},
        NormalizeCase{"NumberKeepsSpelling", T("100.000"), "number", true, false, "decimal",
                      "100.000"},
        NormalizeCase{"NumberExponent", T("1e3"), "number", true, false, "decimal", "1E+3"},
        NormalizeCase{"NumberCommaIsThousands", T("1,234.5"), "number", true, false, "decimal",
                      "1234.5"},
        NormalizeCase{"NumberCommaNeverDecimal", T("1,5"), "number", true, false, "decimal", "15"},
        NormalizeCase{"NumberUnderscoresDropped", T("1_000"), "number", true, false, "decimal",
                      "1000"},
        NormalizeCase{"NumberOtherScriptDigits", T("\u0661\u0662.\u0665"), "number", true, false,
                      "decimal", "12.5"},
        NormalizeCase{"NumberSurroundingWhitespace", T("\u3000-0.50 "), "number", true, false,
                      "decimal", "-0.50"},
        NormalizeCase{"NumberRealShortestText", 0.1, "number", true, false, "decimal", "0.1"},
        NormalizeCase{"NumberLargeReal", 1e16, "number", true, false, "decimal", "1E+16"},
        NormalizeCase{"NumberWideInteger", mpz_class("123456789012345678901234567890"), "number",
                      true, false, "decimal", "123456789012345678901234567890"},
        NormalizeCase{"NumberNaNText", T("nan"), "number", true, false, "decimal", "NaN"},
        NormalizeCase{"NumberNaNReal", NaN, "number", true, false, "decimal", "NaN"},
        NormalizeCase{"NumberInfiniteReal", -Inf, "number", true, false, "decimal", "-Infinity"},
        NormalizeCase{"NumberBoolean", false, "number", true, false, "error",
                      "InvalidValueError: Boolean is not a numeric value"},
        NormalizeCase{"NumberText", T("abc"), "number", true, false, "error",
                      "InvalidValueError: Invalid numeric value: 'abc'"},
        NormalizeCase{"NumberTwoPoints", T("1.2.3"), "number", true, false, "error",
                      "InvalidValueError: Invalid numeric value: '1.2.3'"},
        NormalizeCase{"NumberInnerBlank", T("1 000"), "number", true, false, "error",
                      "InvalidValueError: Invalid numeric value: '1 000'"},
        NormalizeCase{"NumberDate", Date{2024, 1, 5}, "number", true, false, "error",
                      "InvalidValueError: Invalid numeric value: 2024-01-05"},
        // integer
        NormalizeCase{"IntegerPlain", T("42"), "integer", true, false, "integer", "42"},
        NormalizeCase{"IntegerTrailingZeros", T("5.00"), "integer", true, false, "integer", "5"},
        NormalizeCase{"IntegerExponent", T("1e3"), "integer", true, false, "integer", "1000"},
        NormalizeCase{"IntegerThousands", T("1,000"), "integer", true, false, "integer", "1000"},
        NormalizeCase{"IntegerOfReal", 5.0, "integer", true, false, "integer", "5"},
        NormalizeCase{"IntegerOfWorkbookInteger", I(-7), "integer", true, false, "integer", "-7"},
        NormalizeCase{"IntegerBlank", T("  "), "integer", true, false, "absent", ""},
        NormalizeCase{"IntegerFraction", T("5.5"), "integer", true, false, "error",
                      "InvalidValueError: Expected integer, got '5.5'"},
        NormalizeCase{"IntegerInfinity", T("Infinity"), "integer", true, false, "error",
                      "InvalidValueError: Expected integer, got 'Infinity'"},
        NormalizeCase{"IntegerTooLarge", T("1E+99999"), "integer", true, false, "error",
                      "InvalidValueError: Numeric value out of range: '1E+99999'"},
        NormalizeCase{"IntegerBoolean", true, "integer", true, false, "error",
                      "InvalidValueError: Boolean is not a numeric value"},
        // date
        NormalizeCase{"DateOfDateTime", DateTime{{2024, 1, 5}, {10, 30, 0, 0}}, "date", true, false,
                      "text", "2024-01-05"},
        NormalizeCase{"DateOfDate", Date{987, 3, 4}, "date", true, false, "text", "0987-03-04"},
        NormalizeCase{"DateBlank", T(""), "date", true, false, "absent", ""},
        NormalizeCase{"DateOfBlanksIsInvalid", T("   "), "date", true, false, "error",
                      "InvalidValueError: Invalid date value: '   '"},
        NormalizeCase{"DateOfTime", TimeOfDay{10, 30, 0, 0}, "date", true, false, "error",
                      "InvalidValueError: Invalid date value: 10:30:00"},
        // other types
        NormalizeCase{"UnsupportedType", T("x"), "Text", true, false, "error",
                      "InvalidValueError: Unsupported rule type: Text"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every pattern, in order, and what each refuses.
struct DateCase {
  const char* name;
  // Also quoted in the expected error when the text is refused, so the message is checked to carry
  // the input as it was given.
  const char* text;
  const char* iso;  // nullptr: not a date
};

class DateTest : public ::testing::TestWithParam<DateCase> {};

// Runs with trimming on and no tolerance; an accepted date is compared in its normalised
// year-month-day text, whichever pattern read it.
TEST_P(DateTest, ReadsPatternsInOrder) {
  const DateCase& c = GetParam();
  ColumnRule rule = rule_of("date");
  // A null iso has to be caught before the last line, which would otherwise hand a null pointer to
  // the comparison with a string.
  if (!c.iso) {
    EXPECT_TRUE(
        throws_error([&] { normalize(T(c.text), rule, true); },
                     std::string("InvalidValueError: Invalid date value: '") + c.text + "'"));
    return;
  }
  EXPECT_EQ(normalize(T(c.text), rule, true).text(), c.iso);
}

// Year-first dates may use dashes, slashes or points, but one separator throughout. With slashes
// and the year last, day-first is tried before month-first: "03/04/2024" is 3 April, while
// "04/13/2024" cannot have a month 13 and so falls to 13 April. Digits of other scripts pass in
// the year and as the second digit of a day starting with 1, but not in the month or after a 3.
// 1900 is divisible by 100 and not by 400, so it has no 29 February.
INSTANTIATE_TEST_SUITE_P(
    Patterns, DateTest,
    ::testing::Values(DateCase{"IsoDashes", "2024-01-05", "2024-01-05"},
                      DateCase{"SingleDigits", "2024-1-5", "2024-01-05"},
                      DateCase{"BlankBeforeDayDigit", "2024-01- 5", "2024-01-05"},
                      DateCase{"YearFirstSlashes", "2024/12/31", "2024-12-31"},
                      DateCase{"YearFirstPoints", "2024.02.29", "2024-02-29"},
                      DateCase{"DayFirstWins", "03/04/2024", "2024-04-03"},
                      DateCase{"MonthFirstWhenDayFirstImpossible", "04/13/2024", "2024-04-13"},
                      DateCase{"DayFirstSingleDigits", "5/1/2024", "2024-01-05"},
                      DateCase{"SurroundingBlanksTrimmed", "  2024-01-05\t", "2024-01-05"},
                      DateCase{"OtherScriptYear", "\u0662\u0660\u0662\u0664-01-05", "2024-01-05"},
                      DateCase{"OtherScriptSecondDayDigit", "2024-01-1\u0665", "2024-01-15"},
                      DateCase{"TimeAfterDate", "2024-01-05 10:00", nullptr},
                      DateCase{"EightDigits", "20240105", nullptr},
                      DateCase{"ThirtyFirstOfApril", "2024-04-31", nullptr},
                      DateCase{"LeapDayOutsideLeapYear", "2023-02-29", nullptr},
                      DateCase{"CenturyIsNoLeapYear", "1900-02-29", nullptr},
                      DateCase{"YearZero", "0000-01-01", nullptr},
                      DateCase{"MonthThirteen", "2024-13-01", nullptr},
                      DateCase{"MonthZero", "2024-00-10", nullptr},
                      DateCase{"ThreeDigitMonth", "2024-001-10", nullptr},
                      DateCase{"DayZero", "2024-01-00", nullptr},
                      DateCase{"DayThirtyTwo", "2024-01-32", nullptr},
                      DateCase{"TwoDigitYear", "24-01-05", nullptr},
                      DateCase{"DayFirstWithDashes", "05-01-2024", nullptr},
                      DateCase{"MixedSeparators", "2024-01/05", nullptr},
                      DateCase{"OtherScriptMonth", "2024-\u0660\u0661-05", nullptr},
                      DateCase{"OtherScriptThirtieth", "2024-01-3\u0660", nullptr},
                      DateCase{"NeitherOrderFits", "13/13/2024", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- values_equal

struct EqualCase {
  const char* name;
  CellValue left;
  CellValue right;
  // Holds the type and the tolerances together, so one table can mix text, number, integer and
  // date cases.
  ColumnRule rule;
  bool trim;
  // Expected for both argument orders, so a case whose answer depends on which side a value stands
  // cannot be put in this table.
  bool equal;
};

class ValuesEqualTest : public ::testing::TestWithParam<EqualCase> {};

// Comparing again with the sides swapped shows that agreement is symmetric, which matters most for
// the relative tolerance, where the two values differ in size.
TEST_P(ValuesEqualTest, Agrees) {
  const EqualCase& c = GetParam();
  EXPECT_EQ(values_equal(c.left, c.right, c.rule, c.trim), c.equal);
  EXPECT_EQ(values_equal(c.right, c.left, c.rule, c.trim), c.equal);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ValuesEqualTest,
    ::testing::Values(
        EqualCase{"ToleranceWithin", T("100.000"), T("100.009"), rule_of("number", 0.01), true,
                  true},
        EqualCase{"ToleranceAtTheLimit", T("100.00"), T("100.01"), rule_of("number", 0.01), true,
                  true},
        EqualCase{"ToleranceAtTheLimitBinaryWouldFail", T("100.5"), T("100.51"),
                  rule_of("number", 0.01), true, true},
        EqualCase{"ToleranceExceeded", T("100.00"), T("100.011"), rule_of("number", 0.01), true,
                  false},
        EqualCase{"ToleranceTinyExponent", T("1"), T("1.00001"), rule_of("number", 1e-05), true,
                  true},
        EqualCase{"ToleranceTinyExceeded", T("1"), T("1.000011"), rule_of("number", 1e-05), true,
                  false},
        EqualCase{"LongNumbersCompareExactly", T("1234567890123456789012345678.6"),
                  T("1234567890123456789012345678"), rule_of("number", 0.0), true, false},
        // Beyond the decimal's 5,000 digits numbers still compare by value, exactly.
        EqualCase{"LongNumbersEqual", long_number_text(6000, '1'),
                  long_number_text(6000, '1', ".000"), rule_of("number"), true, true},
        EqualCase{"LongNumberInAnotherSpelling", "1" + std::string(6000, '0'), T("1E+6000"),
                  rule_of("number"), true, true},
        EqualCase{"LongNumbersDifferInTheLastDigit", long_number_text(6000, '1'),
                  long_number_text(5999, '1', "2"), rule_of("number"), true, false},
        EqualCase{"LongNumbersWithinTheTolerance", long_number_text(6000, '1'),
                  long_number_text(5999, '1', "2"), rule_of("number", 1.0), true, true},
        EqualCase{"LongNumbersBeyondTheTolerance", long_number_text(6000, '1'),
                  long_number_text(5999, '1', "2"), rule_of("number", 0.5), true, false},
        EqualCase{"LongNumbersAcrossAPowerOfTen", long_number_text(6000, '9'),
                  "1" + std::string(6000, '0'), rule_of("number", 1.0), true, true},
        EqualCase{"LongNumberAgainstAShortOne", long_number_text(6000, '1'), T("5"),
                  rule_of("number", 1e300), true, false},
        EqualCase{"LongNumberAgainstInfinity", long_number_text(6000, '1'), T("Infinity"),
                  rule_of("number", Inf), true, false},
        EqualCase{"LongNumbersWithinTheRelativeTolerance", "1" + std::string(6000, '0'),
                  "1005" + std::string(5997, '0'), relative_rule(0.01), true, true},
        EqualCase{"LongNumbersBeyondTheRelativeTolerance", "1" + std::string(6000, '0'),
                  "1005" + std::string(5997, '0'), relative_rule(0.001), true, false},
        EqualCase{"LongIntegersEqual", long_number_text(6000, '7'), long_number_text(6000, '7'),
                  rule_of("integer"), true, true},
        EqualCase{"LongIntegersDiffer", long_number_text(6000, '7'),
                  long_number_text(5999, '7', "8"), rule_of("integer"), true, false},
        EqualCase{"IntegerBeyondTheDigitsBySpelling", T("1E+5000"), "1" + std::string(5000, '0'),
                  rule_of("integer"), true, true},
        EqualCase{"RealEqualsText", 1.0, T("1"), rule_of("number"), true, true},
        EqualCase{"RealDiffersAsText", 1.0, T("1"), rule_of("text"), true, false},
        EqualCase{"CommaRule", T("1,5"), T("15"), rule_of("number"), true, true},
        EqualCase{"NumberBlankAgainstBlank", Empty{}, T(""), rule_of("number"), true, true},
        EqualCase{"NumberBlankAgainstZero", T(""), T("0"), rule_of("number"), true, false},
        EqualCase{"NaNEqualsNothing", T("NaN"), T("NaN"), rule_of("number", 1.0), true, false},
        EqualCase{"SameInfinity", T("inf"), T("Infinity"), rule_of("number", 0.5), true, true},
        EqualCase{"OppositeInfinities", T("-inf"), T("Infinity"), rule_of("number", Inf), true,
                  false},
        EqualCase{"InfinityAgainstNumber", T("inf"), T("5"), rule_of("number", Inf), true, false},
        EqualCase{"InfiniteToleranceAcceptsAnyNumbers", T("-5"), T("1e300"), rule_of("number", Inf),
                  true, true},
        EqualCase{"NaNToleranceComparesExactly", T("1.0"), T("1"), rule_of("number", NaN), true,
                  true},
        EqualCase{"NaNToleranceWidensNothing", T("1"), T("1.001"), rule_of("number", NaN), true,
                  false},
        EqualCase{"IntegerIgnoresTolerance", T("5"), T("6"), rule_of("integer", 5.0), true, false},
        EqualCase{"IntegerSpellings", T("1,000"), T("1e3"), rule_of("integer"), true, true},
        EqualCase{"IntegerAgainstBlank", T("0"), Empty{}, rule_of("integer"), true, false},
        EqualCase{"TextIgnoresTolerance", T("a"), T("b"), rule_of("text", 0.5), true, false},
        EqualCase{"TextFoldsCase", T("ABC"), T("abc"), rule_of("text"), true, true},
        EqualCase{"TextFullFolding", T("STRASSE"), T("stra\u00dfe"), rule_of("text"), true, true},
        EqualCase{"TextCaseSensitive", T("ABC"), T("abc"), rule_of("text", 0, true), true, false},
        EqualCase{"TextUntrimmedLeadingBlank", T(" abc"), T("abc"), rule_of("text"), false, false},
        EqualCase{"TextTrimmedLeadingBlank", T(" abc"), T("abc"), rule_of("text"), true, true},
        EqualCase{"TextEmptyValueAgainstEmptyText", Empty{}, T(""), rule_of("text"), false, true},
        EqualCase{"DateTimeAgainstDayFirstText", DateTime{{2024, 1, 5}, {10, 30, 0, 0}},
                  T("05/01/2024"), rule_of("date"), true, true},
        EqualCase{"DateSpellings", T("2024/01/05"), T("2024-1-5"), rule_of("date"), true, true},
        EqualCase{"DateBlanks", Empty{}, T(""), rule_of("date"), true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// values_equal lets the reading error out to its caller; turning it into a difference is the work
// of compare_files, tested further down.
TEST(ValuesEqualErrors, UnreadableValueThrows) {
  // The first true is the right-hand cell, a boolean, and the last one is the trim flag.
  EXPECT_TRUE(throws_error([] { values_equal(T("1"), true, rule_of("number"), true); },
                           "InvalidValueError: Boolean is not a numeric value"));
  // The left value is read first, whatever stands on the right.
  EXPECT_TRUE(throws_error([] { values_equal(T("x"), T("y"), rule_of("integer"), true); },
                           "InvalidValueError: Invalid numeric value: 'x'"));
  // A blank on the left already rules out equality with "y", yet the right value is still read and
  // its error reported. A shortcut that returned false as soon as one side is absent would hide
  // it.
  EXPECT_TRUE(throws_error([] { values_equal(T(""), T("y"), rule_of("integer"), true); },
                           "InvalidValueError: Invalid numeric value: 'y'"));
  // A long number that is no integer is unreadable under an integer rule, and a long
  // text that is no number stays unreadable however long.
  const std::string fraction = std::string(6000, '1') + ".5";
  // Both sides are the same text, so the check also shows that identical spellings do not bypass
  // the reading of the value.
  EXPECT_TRUE(throws_error([&] { values_equal(fraction, fraction, rule_of("integer"), true); },
                           "InvalidValueError: Expected integer, got '" + fraction + "'"));
  // Checks the class of the error only and leaves its message open, unlike the checks above.
  EXPECT_THROW(values_equal(std::string(6000, '1') + "x", T("1"), rule_of("number"), true),
               InvalidValueError);
}

// -------------------------------- compare_files: keys, rows and differences

using quellbrook::testing::TempDir;
using quellbrook::testing::WorkbookCell;

// The comparison as the program runs it, over fixture files.
ComparisonResult run(const std::filesystem::path& left, const std::filesystem::path& right,
                     const Config& config) {
  // The cast picks the overload that takes a Progress pointer. compare_files also accepts a plain
  // callable that hears phase names, as used below, and a bare nullptr would not say which of the
  // two is meant.
  return compare_files(left, right, config, static_cast<Progress*>(nullptr));
}

// A workbook of one sheet, header row first: for values a delimited file cannot
// hold (booleans, reals, empty cells in place of empty texts).
std::filesystem::path write_sheet(const TempDir& dir, const std::string& name,
                                  std::vector<std::vector<WorkbookCell>> rows) {
  // The path lies inside the temporary directory, so the caller's TempDir has to outlive any use
  // of the returned path.
  std::filesystem::path path = dir / name;
  // The rows were taken by value, so they can be moved into the sheet list instead of being copied
  // again.
  quellbrook::testing::write_workbook(path, {{"Sheet1", std::move(rows)}});
  return path;
}

// A cell without a value, which a workbook keeps apart from a cell holding the empty text.
const WorkbookCell nothing;

// Leaves the other settings at their defaults, and the tests rely on two of them: blank rows are
// skipped and strings are trimmed. The blank-row test switches each one off to show the contrast.
Config one_key(const std::string& key_type, const std::string& field_type = "text") {
  Config config;
  config.keys = {ColumnRule{"ID", "Id", "Id", key_type}};
  config.fields = {ColumnRule{"VALUE", "Value", "Value", field_type}};
  return config;
}

// key text, status, left row, right row, note
struct Expected {
  // The key's components joined by key_text, or "ROW_" and the row number when the row has no
  // usable key.
  std::string key;
  std::string status;
  // Counts the header as row 1, so the first data row is 2. It is empty when the left side has no
  // row for the key.
  std::optional<std::int64_t> left_row;
  std::optional<std::int64_t> right_row;
  // Empty unless the row carries a reason, so tests of ordinary rows can leave it out of the
  // braces.
  std::string note = "";
};

// Uses the spelling stored in the key, so ("north", 1.0) gives "north|1.0" and not "north|1", even
// though the two pair as equal. That is how the tests can tell whose spelling a result row kept.
std::string key_text(const Key& key) {
  std::string text;
  for (const NormalizedValue& component : key) {
    if (!text.empty()) text += "|";
    text += component.text();
  }
  return text;
}

// Checks the rows by position, so the order of the result is part of what is tested. The sizes are
// asserted first to keep the loop from indexing past the shorter list; a failed ASSERT returns
// from this helper alone, and the calling test carries on.
void expect_rows(const ComparisonResult& result, const std::vector<Expected>& expected) {
  ASSERT_EQ(result.rows.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Adds the row's position to a failure message, since the line numbers inside the loop are the
    // same for each row.
    SCOPED_TRACE("row " + std::to_string(i));
    const RowResult& row = result.rows[i];
    EXPECT_EQ(key_text(row.key), expected[i].key);
    EXPECT_EQ(to_text(row.status), expected[i].status);
    EXPECT_EQ(row.left_row, expected[i].left_row);
    EXPECT_EQ(row.right_row, expected[i].right_row);
    EXPECT_EQ(row.note, expected[i].note);
  }
}

// Stands for "no row on this side" in the expected lists.
const std::optional<std::int64_t> none;

TEST(CompareFiles, OrderExample) {
  Config config;
  config.keys = {ColumnRule{"ORDER_ID", "Order ID", "Order ID", "text"}};
  config.fields = {ColumnRule{"QTY", "Qty", "Qty", "integer"},
                   ColumnRule{"PRICE", "Price", "Price", "number", 0.01}};
  TempDir dir;
  auto left = dir.write("left.csv", "Order ID,Qty,Price\nA-1,10,100.000\nA-2,20,50.00\n");
  auto right = dir.write("right.csv", "Order ID,Qty,Price\nA-1,10,100.009\nA-2,21,50.00\n");

  ComparisonResult result = run(left, right, config);

  expect_rows(result, {{"a-1", "MATCH", 2, 2}, {"a-2", "DIFFERENT", 3, 3}});
  ASSERT_EQ(result.rows[1].differences.size(), 1u);
  const FieldDifference& difference = result.rows[1].differences[0];
  EXPECT_EQ(difference.field, "QTY");
  // The difference carries the cell's text "20" and not the integer it was read as, so a report
  // can show what stood in the file.
  EXPECT_EQ(difference.left_value, T("20"));
  EXPECT_EQ(difference.right_value, T("21"));
  // Statuses without rows, such as MISSING_LEFT, do not appear in the counts, but the two
  // duplicate entries do, even at zero. The order of the entries is compared too.
  Counts expected_counts = {
      {"MATCH", 1}, {"DIFFERENT", 1}, {"DUPLICATE_LEFT_KEYS", 0}, {"DUPLICATE_RIGHT_KEYS", 0}};
  EXPECT_EQ(result.counts(), expected_counts);
  EXPECT_FALSE(result.passed());
  // The result repeats its inputs, both paths and the whole configuration, so it can be reported
  // on without the call that made it.
  EXPECT_EQ(result.left_file, left);
  EXPECT_EQ(result.right_file, right);
  EXPECT_EQ(result.config, config);
}

// 100 and 100.0 pair because number keys are matched by value, and the result row shows the left
// spelling, "100" and "7.50". On the right, 1E+2 in row 4 is the same value as 100.0 in row 2, so
// it counts as a repeat and not as a key missing on the left.
TEST(CompareFiles, NumberKeysPairByValueKeepingLeftSpelling) {
  TempDir dir;
  auto left = dir.write("left.csv", "Id,Value\n100,x\n7.50,y\n");
  auto right = dir.write("right.csv", "Id,Value\n100.0,x\n7.5,y\n1E+2,z\n");
  ComparisonResult result = run(left, right, one_key("number"));
  expect_rows(result, {{"100", "MATCH", 2, 2}, {"7.50", "MATCH", 3, 3}});
  ASSERT_EQ(result.duplicate_right.size(), 1u);
  // A repeated key is listed as the repeating row spells it.
  EXPECT_EQ(key_text(result.duplicate_right[0].first), "1E+2");
  // The list holds the first row as well as the repeating one, so a key used twice has two
  // entries.
  EXPECT_EQ(result.duplicate_right[0].second, (std::vector<std::int64_t>{2, 4}));
}

// Text order differs from numeric order: "-10" comes before "-5" because '1' is less than '5',
// "10" before "100" because it is a prefix, and "9" last. The rows on the two sides share one
// sorted sequence and are not grouped by side.
TEST(CompareFiles, KeysSortByTextForms) {
  TempDir dir;
  auto left = dir.write("left.csv", "Id,Value\n9,\n100,\n10,\n");
  auto right = dir.write("right.csv", "Id,Value\n-5,\n-10,\n");
  expect_rows(run(left, right, one_key("integer")), {{"-10", "MISSING_LEFT", none, 3},
                                                     {"-5", "MISSING_LEFT", none, 2},
                                                     {"10", "MISSING_RIGHT", 4, none},
                                                     {"100", "MISSING_RIGHT", 3, none},
                                                     {"9", "MISSING_RIGHT", 2, none}});
  // Compared with itself, the file gives only matches, which leaves the order as the point: 1e3 is
  // stored as "1E+3" and so sorts ahead of "2", although it is the larger number.
  auto decimals = dir.write("decimals.csv", "Id,Value\n2,\n1e3,\n");
  expect_rows(run(decimals, decimals, one_key("number")),
              {{"1E+3", "MATCH", 3, 3}, {"2", "MATCH", 2, 2}});
}

// "K", "k" and " K " become one key after trimming and folding, found in rows 2, 5 and 9. Only row
// 2, holding "same", is compared with the right side, so the rows holding "changed" do not turn
// the match into a difference.
TEST(CompareFiles, RepeatedKeysCompareFirstRowOnly) {
  TempDir dir;
  auto left =
      dir.write("left.csv", "Id,Value\nK,same\nother,\nx,\nk,changed\ny,\nz,\nw,\n K ,changed\n");
  auto right = dir.write("right.csv", "Id,Value\nk,same\n");
  ComparisonResult result = run(left, right, one_key("text"));
  // The key "k" sorts ahead of "other", "w", "x", "y" and "z", so the row of interest is the
  // first.
  EXPECT_EQ(result.rows[0].status, RowStatus::match);
  ASSERT_EQ(result.duplicate_left.size(), 1u);
  EXPECT_EQ(key_text(result.duplicate_left[0].first), "k");
  EXPECT_EQ(result.duplicate_left[0].second, (std::vector<std::int64_t>{2, 5, 9}));
  Counts counts = result.counts();
  // The duplicate entries close the list, left then right, so the left one is second from the end
  // whatever statuses come before. It counts repeated keys and not rows: one key in three rows
  // gives 1.
  EXPECT_EQ(counts[counts.size() - 2],
            (std::pair<std::string, std::int64_t>{"DUPLICATE_LEFT_KEYS", 1}));
  // The keys found only on the left already fail this comparison, so the check does not show that
  // a repeat alone would.
  EXPECT_FALSE(result.passed());
}

// A blank row is a row of empty cells in a workbook and a row of empty texts in a
// delimited file; a line of blanks is neither.
TEST(CompareFiles, BlankRowsAndLinesOfBlanks) {
  TempDir dir;
  auto right = dir.write("right.csv", "Id,Value\na,1\nb,2\n");
  // Both fixtures are laid out to give the same row numbers: "a" in row 2, blank rows 3 and 4, the
  // line of blanks in row 5 and "b" in row 6. One set of expectations can therefore serve the
  // workbook and the delimited file.
  const std::filesystem::path lefts[] = {
      write_sheet(dir, "left.xlsx",
                  {{std::string("Id"), std::string("Value")},
                   {std::string("a"), std::string("1")},
                   {nothing, nothing},
                   {},
                   {std::string("   "), nothing},
                   {std::string("b"), std::string("2")}}),
      dir.write("left.csv", "Id,Value\na,1\n,\n,\n   \nb,2\n"),
  };
  for (const std::filesystem::path& left : lefts) {
    SCOPED_TRACE(left.filename().string());
    // With the default settings rows 3 and 4 are dropped, but the cell of row 5 holds characters,
    // so the row is kept. Its key is blank only after trimming, which makes it an invalid key and
    // not a skipped row. The rows after the dropped ones keep their numbers.
    ComparisonResult skipped = run(left, right, one_key("text"));
    expect_rows(skipped, {{"ROW_5", "INVALID_KEY", 5, none, "blank key component"},
                          {"a", "MATCH", 2, 2},
                          {"b", "MATCH", 6, 3}});

    // With skipping off, rows 3 and 4 are kept as well and fail for the same reason as row 5: a
    // row without a key cannot be paired.
    Config keep = one_key("text");
    keep.ignore_blank_rows = false;
    expect_rows(run(left, right, keep), {{"ROW_3", "INVALID_KEY", 3, none, "blank key component"},
                                         {"ROW_4", "INVALID_KEY", 4, none, "blank key component"},
                                         {"ROW_5", "INVALID_KEY", 5, none, "blank key component"},
                                         {"a", "MATCH", 2, 2},
                                         {"b", "MATCH", 6, 3}});

    // Without trimming, the blanks themselves are the key.
    Config untrimmed = one_key("text");
    // Rows 3 and 4 are still skipped as blank. The key of three spaces is now a valid one and
    // sorts before "a" because a space is less than a letter.
    untrimmed.trim_strings = false;
    expect_rows(run(left, right, untrimmed),
                {{"   ", "MISSING_RIGHT", 5, none}, {"a", "MATCH", 2, 2}, {"b", "MATCH", 6, 3}});
  }
}

// Covers two-part keys that cannot be used. Invalid rows precede the paired ones, left side first
// and then right, each group in file order, and one is not matched against the other: ROW_3
// appears once for each side.
TEST(CompareFiles, InvalidKeysComeFirstWithTheirReasons) {
  Config config;
  // The second component is a number, so a row can fail in two ways at once: by a blank in A and
  // by an unreadable value in B.
  config.keys = {ColumnRule{"K1", "A", "A", "text"}, ColumnRule{"K2", "B", "B", "number"}};
  config.fields = {ColumnRule{"V", "V", "V", "text"}};
  TempDir dir;
  // A workbook holds no infinite number: an infinity reaches a key only as text.
  auto left = write_sheet(dir, "left.xlsx",
                          {{std::string("A"), std::string("B"), std::string("V")},
                           {std::string("z"), std::string("1")},
                           {nothing, std::string("abc")},
                           {nothing, std::string("2")},
                           {std::string("q"), true},
                           {std::string("q"), std::string("NaN")},
                           {std::string("q"), std::string("-inf")}});
  auto right = dir.write("right.csv", "A,B,V\na,1,\nb,,\n");
  // Row 3 has both a blank A and the unreadable "abc" in B, and the note names the unreadable
  // value: the error in a later component takes precedence over an earlier blank. The last two
  // notes quote the cell's own spelling, '-inf' and not "-Infinity".
  expect_rows(run(left, right, config),
              {{"ROW_3", "INVALID_KEY", 3, none, "Invalid numeric value: 'abc'"},
               {"ROW_4", "INVALID_KEY", 4, none, "blank key component"},
               {"ROW_5", "INVALID_KEY", 5, none, "Boolean is not a numeric value"},
               {"ROW_6", "INVALID_KEY", 6, none, "Non-finite number cannot form a key: 'NaN'"},
               {"ROW_7", "INVALID_KEY", 7, none, "Non-finite number cannot form a key: '-inf'"},
               {"ROW_3", "INVALID_KEY", none, 3, "blank key component"},
               {"a|1", "MISSING_LEFT", none, 2},
               {"z|1", "MISSING_RIGHT", 2, none}});
}

TEST(CompareFiles, IntegerKeyBeyondTheLimitIsInvalid) {
  // The message quotes the number in its normalised form, 1E+5000, although the file spells it
  // 1e5000.
  const std::string too_long = "Numeric value out of range: '1E+5000'";
  TempDir dir;
  // Sets the limit between two neighbours: 1e4999 has 5000 digits and is accepted, 1e5000 has 5001
  // and is refused. This holds for keys; the equality table above shows 1E+5000 still comparing as
  // an integer value.
  auto file = dir.write("keys.csv", "Id,Value\n1e5000,\n1e4999,\n");
  // The same file stands on both sides, yet the refused row is reported once per side, as invalid
  // keys are not paired.
  ComparisonResult result = run(file, file, one_key("integer"));
  expect_rows(result, {{"ROW_2", "INVALID_KEY", 2, none, too_long},
                       {"ROW_2", "INVALID_KEY", none, 2, too_long},
                       {"1" + std::string(4999, '0'), "MATCH", 3, 3}});
}

// A field value longer than the decimal holds is read and compared as a number: equal
// ones match, and a difference between them is one with no note.
TEST(CompareFiles, FieldNumbersOfAnyLengthCompareByValue) {
  // 6000 digits lie beyond the 5000 the decimal holds, so these values take the path for long
  // numbers.
  const std::string ones(6000, '1');
  TempDir dir;
  auto left = dir.write("left.csv", "Id,Value\n1," + ones + "\n2," + ones + "\n3," + ones + "\n");
  // Row 2 adds only decimal zeros to the left value and stays equal. Row 3 holds a 6001-digit
  // number, far from the 6000 ones on the left. Row 4 drops the first 1 and appends a 2, giving
  // 5999 ones and a 2, which is larger than the left value by exactly 1.
  auto right = dir.write("right.csv", "Id,Value\n1," + ones + ".00\n2,1" + std::string(6000, '0') +
                                          "\n3," + ones.substr(1) + "2\n");
  ComparisonResult result = run(left, right, one_key("integer", "number"));
  expect_rows(result, {{"1", "MATCH", 2, 2}, {"2", "DIFFERENT", 3, 3}, {"3", "DIFFERENT", 4, 4}});
  Config tolerant = one_key("integer", "number");
  // A tolerance of 1 absorbs the gap in row 4 and does nothing for row 3, which shows that the
  // size of the difference is worked out for long numbers too, not just whether they are equal.
  tolerant.fields[0].tolerance = 1.0;
  expect_rows(run(left, right, tolerant),
              {{"1", "MATCH", 2, 2}, {"2", "DIFFERENT", 3, 3}, {"3", "MATCH", 4, 4}});
}

// The right side as a workbook keeps the boolean; as a delimited file it gives the
// empty text against the left's empty cell.
TEST(CompareFiles, UnreadableFieldValuesAreDifferences) {
  // A number rule is needed here: under a text rule the boolean, "oops" and "NaN" would be
  // readable and could match.
  Config config = one_key("text", "number");
  TempDir dir;
  auto left = write_sheet(dir, "left.xlsx",
                          {{std::string("Id"), std::string("Value")},
                           {std::string("a"), true},
                           {std::string("b"), std::string("oops")},
                           {std::string("c"), std::string("NaN")},
                           {std::string("d"), nothing}});
  // The same four rows in two formats. In the delimited file the boolean arrives as the text
  // "TRUE" and the empty cell as an empty text, and the statuses must come out alike.
  const std::filesystem::path rights[] = {
      write_sheet(dir, "right.xlsx",
                  {{std::string("Id"), std::string("Value")},
                   {std::string("a"), true},
                   {std::string("b"), std::string("oops")},
                   {std::string("c"), std::string("NaN")},
                   {std::string("d"), nothing}}),
      dir.write("right.csv", "Id,Value\na,TRUE\nb,oops\nc,NaN\nd,\n"),
  };
  for (const std::filesystem::path& right : rights) {
    SCOPED_TRACE(right.filename().string());
    ComparisonResult result = run(left, right, config);
    // Rows a and b hold the same content on both sides and are still different, because a value
    // that cannot be read as a number equals nothing; the error becomes a difference instead of
    // ending the comparison, and the note stays empty. Row c differs because NaN is unequal to
    // itself, and row d matches because both sides are blank.
    expect_rows(result, {{"a", "DIFFERENT", 2, 2},
                         {"b", "DIFFERENT", 3, 3},
                         {"c", "DIFFERENT", 4, 4},
                         {"d", "MATCH", 5, 5}});
    // Differences keep the values exactly as read.
    EXPECT_EQ(result.rows[0].differences[0].left_value, CellValue(true));
    // A blank on both sides leaves no trace in the differences, whether it was an empty cell or an
    // empty text.
    EXPECT_EQ(result.rows[3].differences.size(), 0u);
  }
}

TEST(CompareFiles, DifferencesFollowRuleOrderAndKeepEmptyValues) {
  Config config;
  // The two sides name the key column differently, "Id" and "Key", and the key is case-sensitive,
  // which is why the result keeps "K" where other tests see "k".
  config.keys = {ColumnRule{"ID", "Id", "Key", "text", 0.0, true}};
  // The rules list B before A, the reverse of the column order in both files, so the order of the
  // differences can come only from the rules.
  config.fields = {ColumnRule{"B", "B", "Bee", "text"}, ColumnRule{"A", "A", "Ay", "date"}};
  TempDir dir;
  // The left row stops before its last column.
  auto left = dir.write("left.csv", "Id,A,B\nK,2024-01-05\n");
  // Read day-first, 06/01/2024 is 6 January, one day after the left value, so the date field
  // differs as well.
  auto right = dir.write("right.csv", "Key,Ay,Bee\nK,06/01/2024,x\n");
  ComparisonResult result = run(left, right, config);
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(key_text(result.rows[0].key), "K");
  const auto& differences = result.rows[0].differences;
  // Asserted because the checks below index both entries.
  ASSERT_EQ(differences.size(), 2u);
  EXPECT_EQ(differences[0].field, "B");
  // A cell beyond the end of a short row is reported as Empty and not as an empty text, so a
  // report can tell the two apart.
  EXPECT_EQ(differences[0].left_value, CellValue(Empty{}));
  EXPECT_EQ(differences[0].right_value, T("x"));
  EXPECT_EQ(differences[1].field, "A");
}

TEST(CompareFiles, EmptySides) {
  TempDir dir;
  // A header without data rows is a valid file; the column check passes and the side has no keys.
  auto headers_only = dir.write("headers.csv", "Id,Value\n");
  auto two = dir.write("two.csv", "Id,Value\nb,\na,\n");
  ComparisonResult missing = run(headers_only, two, one_key("text"));
  // Sorted by key, "a" from row 3 comes ahead of "b" from row 2.
  expect_rows(missing, {{"a", "MISSING_LEFT", none, 3}, {"b", "MISSING_LEFT", none, 2}});
  EXPECT_FALSE(missing.passed());

  ComparisonResult nothing_to_compare = run(headers_only, headers_only, one_key("text"));
  EXPECT_TRUE(nothing_to_compare.rows.empty());
  // Nothing to compare counts as a pass, since there is no row or repeat that could speak against
  // it.
  EXPECT_TRUE(nothing_to_compare.passed());
}

TEST(CompareFiles, MissingColumnsAreListedSortedOncePerSide) {
  Config config;
  config.keys = {ColumnRule{"ORDER_ID", "Order ID", "Order ID", "text"}};
  // QTY is used by two rules on the left and is to be listed once if missing. On the right those
  // rules ask for "QTY" and "Qty", which are two columns, as header names are matched with regard
  // to case.
  config.fields = {ColumnRule{"QTY", "QTY", "QTY", "integer"},
                   ColumnRule{"PRICE", "Price", "Price", "number"},
                   ColumnRule{"AGAIN", "QTY", "Qty", "integer"}};
  TempDir dir;
  // An empty file has no header at all; it is read as a file without columns, so the error names
  // the missing columns and not a failed read.
  auto empty = dir.write("empty.csv", "");
  auto full = dir.write("full.csv", "Order ID,QTY,Price,Qty\n");
  EXPECT_TRUE(throws_error([&] { run(empty, full, config); },
                           "InvalidValueError: Left file missing columns: Order ID, Price, QTY"));
  // Both sides lack their columns here, and only the left one is reported.
  EXPECT_TRUE(throws_error([&] { run(empty, empty, config); },
                           "InvalidValueError: Left file missing columns: Order ID, Price, QTY"));
  // Has "QTY" but not "Qty", so just the second spelling is missing on the right.
  auto partial = dir.write("partial.csv", "Order ID,QTY,Price\n");
  EXPECT_TRUE(throws_error([&] { run(full, partial, config); },
                           "InvalidValueError: Right file missing columns: Qty"));
}

TEST(CompareFiles, ReportsPhases) {
  TempDir dir;
  auto file = dir.write("rows.csv", "Id,Value\na,\n");
  std::vector<std::string> phases;
  // Uses the overload with a callable that takes the phase name alone. The name arrives as a
  // string_view and is copied into a string, so the list does not depend on how long the viewed
  // text stays valid.
  compare_files(file, file, one_key("text"),
                [&](std::string_view phase) { phases.emplace_back(phase); });
  EXPECT_EQ(phases, (std::vector<std::string>{"read", "index", "compare", "done"}));
}

// Enough keys to make the index grow several times, with every status present.
TEST(CompareFiles, ManyKeys) {
  std::string left_text = "Id,Value\n";
  std::string right_text = "Id,Value\n";
  // Of each ten ids, the one ending in 1 is left out on the left, the one ending in 2 is left out
  // on the right, and the one ending in 3 gets the value 9 on the right, which i % 7 cannot
  // produce. Over 5000 ids that makes 500 of each status and leaves 3500 matches.
  for (int i = 0; i < 5000; ++i) {
    std::string id = "PO-" + std::to_string(i);
    if (i % 10 != 1) left_text += id + "," + std::to_string(i % 7) + "\n";
    if (i % 10 != 2) right_text += id + "," + std::to_string(i % 10 == 3 ? 9 : i % 7) + "\n";
  }
  // Folds to the same key as "PO-4", so it repeats that key on the left. Its blank value does not
  // matter, because the first row is the one compared.
  left_text += "po-4,\n";
  TempDir dir;
  ComparisonResult result = run(dir.write("left.csv", left_text),
                                dir.write("right.csv", right_text), one_key("text", "integer"));
  Counts counts = result.counts();
  // Looks the counts up by name, so the checks do not depend on their order; a status without rows
  // would read as 0.
  std::map<std::string, std::int64_t> by_name(counts.begin(), counts.end());
  EXPECT_EQ(by_name["MISSING_LEFT"], 500);
  EXPECT_EQ(by_name["MISSING_RIGHT"], 500);
  EXPECT_EQ(by_name["DIFFERENT"], 500);
  EXPECT_EQ(by_name["MATCH"], 3500);
  EXPECT_EQ(by_name["DUPLICATE_LEFT_KEYS"], 1);
  // Strictly less, not less or equal, so the loop proves both the sorted order and that no key
  // occurs in two result rows.
  for (std::size_t i = 1; i < result.rows.size(); ++i) {
    ASSERT_LT(key_text(result.rows[i - 1].key), key_text(result.rows[i].key));
  }
}

// ------------------------------ compare_files: reading, progress and errors

Config order_config() {
  // Shared by the tests below; fixtures for it need the header names "Order ID", "QTY" and
  // "Price", in any order.
  Config config;
  config.keys = {ColumnRule{"ORDER_ID", "Order ID", "Order ID", "text"}};
  config.fields = {ColumnRule{"QTY", "QTY", "QTY", "integer"},
                   ColumnRule{"PRICE", "Price", "Price", "number", 0.01}};
  return config;
}

TEST(CompareFiles, OrderExampleFromFiles) {
  TempDir dir;
  // The completely empty line is not counted, so A-2 is row 3. The line ",," does count as a row,
  // but it is skipped as blank.
  auto left = dir.write("left.csv", "Order ID,QTY,Price\nA-1,10,100.000\n\nA-2,20,50.00\n,,\n");
  auto right =
      dir.write("right.tsv", "Order ID\tPrice\tQTY\r\nA-2\t50.00\t21\r\nA-1\t100.009\t10\r\n");
  std::vector<std::string> phases;
  ComparisonResult result = compare_files(left, right, order_config(),
                                          [&](std::string_view p) { phases.emplace_back(p); });
  // The right file has its columns and its rows in another order, so columns are found by header
  // and rows by key, each side keeping its own row number.
  expect_rows(result, {{"a-1", "MATCH", 2, 3}, {"a-2", "DIFFERENT", 3, 2}});
  ASSERT_EQ(result.rows[1].differences.size(), 1u);
  EXPECT_EQ(result.rows[1].differences[0].left_value, T("20"));
  EXPECT_EQ(result.rows[1].differences[0].right_value, T("21"));
  EXPECT_EQ(result.left_file, left);
  EXPECT_EQ(result.right_file, right);
  EXPECT_EQ(phases, (std::vector<std::string>{"read", "index", "compare", "done"}));
}

TEST(CompareFiles, ReportsProgressByPhaseAndStopsWhenCancelled) {
  TempDir dir;
  std::string text = "Order ID,QTY,Price\n";
  // Long enough for progress to be heard part way through comparing, which the cancel below
  // depends on.
  for (int i = 0; i < 40000; ++i) text += 'K' + std::to_string(i) + ",1,2\n";
  auto left = dir.write("left.csv", text);
  auto right = dir.write("right.csv", text);
  std::vector<std::pair<std::string, double>> heard;
  Progress progress([&](std::string_view phase, double fraction) {
    // Starts an entry when the phase changes and then overwrites its fraction, leaving the last
    // fraction heard in each phase. If phases alternated, there would be more than three entries,
    // so the size check below also shows that they do not overlap.
    if (heard.empty() || heard.back().first != phase) heard.emplace_back(phase, fraction);
    heard.back().second = fraction;
  });
  ComparisonResult result = compare_files(left, right, order_config(), &progress);
  EXPECT_EQ(result.rows.size(), 40000u);
  // Each phase in order, the last one complete.
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].first, PHASE_READING_LEFT);
  EXPECT_EQ(heard[1].first, PHASE_READING_RIGHT);
  EXPECT_EQ(heard[2], (std::pair<std::string, double>{std::string(PHASE_COMPARING), 1.0}));

  // A cancel from the listener, midway through comparing, ends the call.
  Progress cancelling([&](std::string_view phase, double fraction) {
    // The listener refers to the very object being declared; that works because it is called only
    // once compare_files runs, when construction is complete. The bound of 0.3 puts the cancel
    // after comparing has begun.
    if (phase == PHASE_COMPARING && fraction > 0.3) cancelling.cancel();
  });
  EXPECT_TRUE(throws_error([&] { compare_files(left, right, order_config(), &cancelling); },
                           "CancelledError: Cancelled"));
}

TEST(CompareFiles, FileProblemsEndTheComparison) {
  TempDir dir;
  auto empty = dir.write("empty.csv", "");
  auto good = dir.write("good.csv", "Order ID,QTY,Price\nA-1,1,2\n");
  auto no_price = dir.write("no_price.csv", "Order ID,QTY\nA-1,1\n");
  // The third argument is the last one given, so the comparison also works without anyone
  // listening to progress.
  EXPECT_TRUE(throws_error([&] { compare_files(empty, good, order_config()); },
                           "InvalidValueError: Left file missing columns: Order ID, Price, QTY"));
  EXPECT_TRUE(throws_error([&] { compare_files(good, no_price, order_config()); },
                           "InvalidValueError: Right file missing columns: Price"));
  // Both files are inspected before any column check.
  auto missing = dir / "absent.csv";
  EXPECT_TRUE(throws_error([&] { compare_files(empty, missing, order_config()); },
                           "DataFileError: File not found: " + missing.string()));
}

TEST(CompareFiles, WorkbookValuesAgainstDelimitedText) {
  using quellbrook::testing::WorkbookCell;
  TempDir dir;
  auto left = dir / "left.xlsx";
  // The data stand on the second sheet, behind one that has none of the configured columns, so the
  // comparison can succeed only if the sheet setting is followed.
  quellbrook::testing::write_workbook(
      left, {{"First", {{std::string("unrelated")}}},
             {"Data",
              {{std::string("Id"), std::string("Qty"), std::string("Price"), std::string("Due"),
                std::string("Flag")},
               {std::string("A"), 5.0, 4.5, DateTime{{2024, 1, 5}, {10, 30, 0, 0}}, true},
               {},
               {std::string("B"), 7.0, 1.0, DateTime{{2024, 2, 1}, {0, 0, 0, 0}}, false}}}});
  // Writes the same values in other forms: "5" for the real 5.0, "4.50" for 4.5, a day-first date
  // for a date with a time, and "TRUE" for a boolean, whose text "True" folds to the same "true".
  // In row b only the date differs, 2 February against 1 February.
  auto right = dir.write(
      "right.csv", "Id,Qty,Price,Due,Flag\na,5,4.50,05/01/2024,TRUE\nb,7.0,1,2024-02-02,false\n");
  Config config;
  config.keys = {ColumnRule{"ID", "Id", "Id", "text"}};
  config.fields = {
      ColumnRule{"QTY", "Qty", "Qty", "integer"}, ColumnRule{"PRICE", "Price", "Price", "number"},
      ColumnRule{"DUE", "Due", "Due", "date"}, ColumnRule{"FLAG", "Flag", "Flag", "text"}};
  // Applies to the workbook on the left; the delimited right file has no sheets to choose from.
  config.left_sheet = "Data";

  ComparisonResult result = compare_files(left, right, config);
  // The empty sheet row is skipped and the next row keeps its sheet number.
  expect_rows(result, {{"a", "MATCH", 2, 2}, {"b", "DIFFERENT", 4, 3}});
  ASSERT_EQ(result.rows[1].differences.size(), 1u);
  EXPECT_EQ(result.rows[1].differences[0].field, "DUE");
  // The date rule compares only the day, but the difference keeps the whole date and time as it
  // was read from the workbook.
  EXPECT_TRUE(std::holds_alternative<DateTime>(result.rows[1].differences[0].left_value));
}

TEST(CompareFiles, KeysOfSeveralKindsPairByValueAndSortByTheirTexts) {
  Config config;
  // The region is matched by folded text and the id by value, so North with 1.0, NORTH with 1.00
  // and NORTH with 1 are one key.
  config.keys = {ColumnRule{"REGION", "Region", "Region", "text"},
                 ColumnRule{"ID", "Id", "Id", "number"}};
  config.fields = {ColumnRule{"V", "V", "V", "text"}};
  TempDir dir;
  auto left =
      dir.write("left.csv", "Region,Id,V\nNorth,1.0,x\nnorth,10,\nSouth,2,y\nNORTH,1.00,\n");
  // Row 3 pairs with left row 2, although both components are spelled differently there. Row 4
  // pairs with South 2, where only the field value differs, "z" against "y".
  auto right = dir.write("right.csv", "Region,Id,V\nEast,3,\nNORTH,1,x\nsouth,2.00,z\n");
  ComparisonResult result = run(left, right, config);
  // Components sort one by one by their texts, and 1.0 comes before 10.
  expect_rows(result, {{"east|3", "MISSING_LEFT", none, 2},
                       {"north|1.0", "MATCH", 2, 3},
                       {"north|10", "MISSING_RIGHT", 3, none},
                       {"south|2", "DIFFERENT", 4, 4}});
  ASSERT_EQ(result.duplicate_left.size(), 1u);
  // The repeat is shown in the spelling of row 5, which is 1.00, while the result row for the same
  // key keeps 1.0 from row 2.
  EXPECT_EQ(key_text(result.duplicate_left[0].first), "north|1.00");
  EXPECT_EQ(result.duplicate_left[0].second, (std::vector<std::int64_t>{2, 5}));
}

// ---------------------------------------------------------------- files read at scale

// The threads of this process, where the system lists them (0 elsewhere).
std::size_t thread_count() {
  std::error_code error;
  std::size_t count = 0;
  // The error_code form does not throw where the directory is missing; the iterator is then the
  // end iterator and the count stays 0. Tests that compare two counts still run there, but the
  // comparison shows nothing about threads.
  std::filesystem::directory_iterator task("/proc/self/task", error);
  // Advances with increment(error) because the ++ operator would throw on a failure, for instance
  // when the listing changes as threads end.
  for (; !error && task != std::filesystem::directory_iterator(); task.increment(error)) ++count;
  return count;
}

// The keys K0, K1 and so on are all different, so the row count alone decides how long reading
// takes.
std::string order_rows(int rows) {
  std::string text = "Order ID,QTY,Price\n";
  for (int i = 0; i < rows; ++i) text += 'K' + std::to_string(i) + ",1,2\n";
  return text;
}

// Cancels from the progress listener while files are still being read, and checks that the call
// ends with the cancel error, that comparing is not reached and that no thread is left behind.
TEST(CompareFiles, CancelWhileReadingEndsEveryThread) {
  struct Case {
    const char* name;
    int left_rows;
    int right_rows;
    std::string_view phase;  // the phase in which the cancel comes
  };
  // The sizes decide where the cancel lands. Two equally large files keep the left one busy long
  // enough to be interrupted, while ten rows against a million have the left side done early, so
  // the cancel comes while the right file is still being read.
  const Case cases[] = {
      {"while reading the left file", 200000, 200000, PHASE_READING_LEFT},
      {"while waiting for the right file", 10, 1000000, PHASE_READING_RIGHT},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto left = dir.write("left.csv", order_rows(c.left_rows));
    auto right = dir.write("right.csv", order_rows(c.right_rows));
    // Taken right before the call, so threads that the process already had do not disturb the
    // comparison afterwards.
    std::size_t threads = thread_count();
    std::vector<std::string> heard;
    Progress cancelling([&](std::string_view phase, double fraction) {
      heard.emplace_back(phase);
      // Excluding 0 and 1 makes sure that the phase is under way and not just starting or finished
      // when the cancel comes.
      if (phase == c.phase && fraction > 0.0 && fraction < 1.0) cancelling.cancel();
    });
    EXPECT_TRUE(throws_error([&] { compare_files(left, right, order_config(), &cancelling); },
                             "CancelledError: Cancelled"));
    EXPECT_EQ(std::count(heard.begin(), heard.end(), std::string(PHASE_COMPARING)), 0);
    // An equal count right after the error means the reading threads have ended before the
    // exception leaves the call, not some time later.
    EXPECT_EQ(thread_count(), threads);
  }
}

TEST(CompareFiles, ErrorsComeInTheOrderOfReadingOneFileAfterTheOther) {
  TempDir dir;
  auto good = dir.write("good.csv", "Order ID,QTY,Price\nA-1,1,2\n");
  auto no_price = dir.write("no_price.csv", "Order ID,QTY\nA-1,1\n");
  // In UTF-8 the byte E9 opens a three-byte sequence and in code page 932 a two-byte one, and a
  // comma can continue neither, so the text fails to decode in both.
  auto latin1 = dir.write("latin1.csv", "Order ID,QTY,Price\ncaf\xE9,1,2\n");
  auto blank_header = dir.write("blank.csv", "Order ID,,QTY,Price\nA-1,,1,2\n");
  auto absent = dir / "absent.csv";
  auto other_absent = dir / "other.csv";
  struct Case {
    std::filesystem::path left;
    std::filesystem::path right;
    std::string expected;
  };
  // The order is: the left file's own errors, then the right file's, then the column checks, left
  // before right. So a left file without Price against an undecodable right one reports the
  // decoding, and a blank header on the left is reported although the right file does not exist.
  // Files may be read side by side, but the error shown must not depend on which finishes first.
  const Case cases[] = {
      {absent, other_absent, "DataFileError: File not found: " + absent.string()},
      {good, other_absent, "DataFileError: File not found: " + other_absent.string()},
      {latin1, blank_header, "DataFileError: Could not decode CSV: " + latin1.string()},
      {no_price, latin1, "DataFileError: Could not decode CSV: " + latin1.string()},
      {blank_header, absent, "DataFileError: Blank column headers are not supported"},
      {no_price, no_price, "InvalidValueError: Left file missing columns: Price"},
      {good, blank_header, "DataFileError: Blank column headers are not supported"},
      {good, dir / "rules.json",
       "DataFileError: Unsupported file type: .json. Use CSV, TSV, XLSX or XLSM."},
  };
  // Written before the loop so that the file exists; otherwise the case could end in "File not
  // found" instead of reaching the unsupported type.
  dir.write("rules.json", "{}");
  std::size_t threads = thread_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left.filename().string() + " against " + c.right.filename().string());
    EXPECT_TRUE(throws_error([&] { compare_files(c.left, c.right, order_config()); }, c.expected));
  }
  // The failing calls together leave no thread behind, including those where one side fails while
  // the other is a good file.
  EXPECT_EQ(thread_count(), threads);
}

// Files read where they stand give their rows, keys, differences (values as read) and
// repeats, whatever the quoting and line ends.
TEST(CompareFiles, QuotingAndLineEndsKeepRowsKeysAndValues) {
  struct Difference {
    std::size_t row;  // position in the result
    std::string field;
    // The cell as it was read, after quotes are resolved but before it is turned into a number.
    CellValue left;
    CellValue right;
  };
  using Repeats = std::vector<std::pair<std::string, std::vector<std::int64_t>>>;
  struct Case {
    const char* name;
    std::string left;
    // Written under the name right.tsv whatever separator it uses; the cases hold commas and
    // semicolons, so the extension does not settle the separator.
    std::string right;
    std::vector<Expected> rows;
    std::vector<Difference> differences;
    // Cases without repeats leave this and the next member out, and an omitted member is an empty
    // list, so the absence of repeats is checked too.
    Repeats duplicate_left;
    Repeats duplicate_right;
  };
  // In the first case a doubled quote inside quotes and a lone quote inside a bare field both read
  // as 3", which is no number, so equal values still differ. In the second, "x"y reads as xy, and
  // the price missing from the short row equals the blank one on the right. In the third, the open
  // quote swallows the next line up to the end of the file, so A-2 is not a row. In the last, the
  // left bytes are code page 932 and give the same keys as the UTF-8 on the right.
  const Case cases[] = {
      {"quotes and line ends",
       "Order "
       "ID,QTY,Price\r\n\"A-1\",\"1\",\"2\"\r\n\"A,2\",2,\"3\"\"\"\r\n\r\nA-3,\"7\r\n\",1\r\n",
       "\xEF\xBB\xBFOrder ID,Price,QTY\r\"a,2\",3\",2\r a-1 ,2.00,1\rA-4,5,6\r",
       {{"a,2", "DIFFERENT", 3, 2},
        {"a-1", "MATCH", 2, 3},
        {"a-3", "MISSING_RIGHT", 4, none},
        {"a-4", "MISSING_LEFT", none, 4}},
       {{0, "PRICE", T("3\""), T("3\"")}}},
      {"short rows, blank lines and repeats",
       "Order ID,QTY,Price\nA-1,1\n,,\n   \nA-1,2,3\nB,\"x\"y,1\n",
       "Order ID;QTY;Price\nb;x\"y;1.004\nA-1;;\nA-1;;\n",
       {{"ROW_4", "INVALID_KEY", 4, none, "blank key component"},
        {"a-1", "DIFFERENT", 2, 3},
        {"b", "DIFFERENT", 6, 2}},
       {{1, "QTY", T("1"), T("")}, {2, "QTY", T("xy"), T("x\"y")}},
       {{"a-1", {2, 5}}},
       {{"a-1", {3, 4}}}},
      {"a quote left open",
       "Order ID,QTY,Price\nA-1,1,\"2\nA-2,3,4\n",
       "Order ID,QTY,Price\nA-1,1,\"2\nA-2,3,4\"\n",
       {{"a-1", "DIFFERENT", 2, 2}},
       {{0, "PRICE", T("2\nA-2,3,4"), T("2\nA-2,3,4")}}},
      {"code page 932",
       "Order ID,QTY,Price\n\x82\xA0,1,2\n\xB1,1,2\n",
       "Order ID,QTY,Price\n\xE3\x81\x82,1,2\n\xEF\xBD\xB1,2,2\n",
       {{"\xE3\x81\x82", "MATCH", 2, 2}, {"\xEF\xBD\xB1", "DIFFERENT", 3, 3}},
       {{1, "QTY", T("1"), T("2")}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto left = dir.write("left.csv", c.left);
    auto right = dir.write("right.tsv", c.right);
    ComparisonResult result = run(left, right, order_config());
    expect_rows(result, c.rows);
    // Flattens the differences of the whole result into one list with the row position beside
    // each, so rows without differences are checked as well: an unexpected one would change the
    // size.
    std::vector<Difference> differences;
    for (std::size_t i = 0; i < result.rows.size(); ++i) {
      for (const FieldDifference& difference : result.rows[i].differences) {
        differences.push_back({i, difference.field, difference.left_value, difference.right_value});
      }
    }
    // Asserted before the loop, which uses one index for both lists.
    ASSERT_EQ(differences.size(), c.differences.size());
    for (std::size_t i = 0; i < differences.size(); ++i) {
      SCOPED_TRACE("difference " + std::to_string(i));
      EXPECT_EQ(differences[i].row, c.differences[i].row);
      EXPECT_EQ(differences[i].field, c.differences[i].field);
      EXPECT_EQ(differences[i].left, c.differences[i].left);
      EXPECT_EQ(differences[i].right, c.differences[i].right);
    }
    // Turns the keys into text so that they can be compared with the plain strings of the table;
    // the row lists are taken over as they are, in their order.
    auto repeats = [](const DuplicateMap& duplicates) {
      Repeats texts;
      for (const auto& [key, rows] : duplicates) texts.emplace_back(key_text(key), rows);
      return texts;
    };
    EXPECT_EQ(repeats(result.duplicate_left), c.duplicate_left);
    EXPECT_EQ(repeats(result.duplicate_right), c.duplicate_right);
  }
}

}  // namespace
}  // namespace quellbrook

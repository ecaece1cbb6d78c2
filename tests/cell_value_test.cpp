/*
 * Pins the exact text that cells turn into, plain and quoted. Two parameterized suites run tables
 * of doubles and of strings, and two plain tests cover the other kinds of CellValue. The expected
 * strings are literals, so a change of number layout, escaping or date format fails here. The
 * cases share no state, and their order does not matter.
 */
#include "quellbrook/base/cell_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace quellbrook {
namespace {

struct RealCase {
  const char* name;
  double value;
  const char* text;
};

// googletest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// RealCase; a failure then shows the case name instead of raw bytes.
void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

class RealTextTest : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealTextTest, IsShortestRoundTripInTheCanonicalLayout) {
  const RealCase& c = GetParam();
  EXPECT_EQ(cell_text(CellValue(c.value)), c.text);
  // NaN compares unequal even to itself, so it is held by its text alone, as are the infinities.
  // -0.0 == 0.0 is true, so the sign of zero also rests on the text check above.
  if (std::isfinite(c.value)) {
    EXPECT_EQ(std::strtod(c.text, nullptr), c.value);
  }
}

// Both edges of the fixed layout are tested from either side: 0.0001 stays fixed while 1e-05 takes
// an exponent, and 9999999999999998.0, the last double below 1e16, stays fixed while 1e16 does
// not.
INSTANTIATE_TEST_SUITE_P(
    CellValue, RealTextTest,
    ::testing::Values(RealCase{"Ten", 10.0, "10.0"}, RealCase{"FixedLowerEdge", 0.0001, "0.0001"},
                      RealCase{"ExponentBelow", 1e-05, "1e-05"},
                      RealCase{"ExponentUpperEdge", 1e16, "1e+16"},
                      RealCase{"FixedUpperEdge", 9999999999999998.0, "9999999999999998.0"},
                      RealCase{"Large", 123456789.0, "123456789.0"}, RealCase{"Tenth", 0.1, "0.1"},
                      RealCase{"NegativeFraction", -2.5, "-2.5"}, RealCase{"Zero", 0.0, "0.0"},
                      RealCase{"NegativeZero", -0.0, "-0.0"}, RealCase{"Huge", 1e22, "1e+22"},
                      RealCase{"ExponentWithDigits", 1.5e-07, "1.5e-07"},
                      RealCase{"ThreeDigitExponent", 1.7976931348623157e308,
                               "1.7976931348623157e+308"},
                      RealCase{"Subnormal", 5e-324, "5e-324"},
                      RealCase{"Inf", std::numeric_limits<double>::infinity(), "inf"},
                      RealCase{"NegativeInf", -std::numeric_limits<double>::infinity(), "-inf"},
                      RealCase{"Nan", std::numeric_limits<double>::quiet_NaN(), "nan"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CellValueTest, CellTextOfEveryKind) {
  EXPECT_EQ(cell_text(CellValue(Empty{})), "");
  EXPECT_EQ(cell_text(CellValue(std::string(" as is "))), " as is ");
  EXPECT_EQ(cell_text(CellValue(mpz_class(-42))), "-42");
  EXPECT_EQ(cell_text(CellValue(mpz_class("123456789012345678901234567890"))),
            "123456789012345678901234567890");
  EXPECT_EQ(cell_text(CellValue(mpz_class("-99999999999999999999"))), "-99999999999999999999");
  EXPECT_EQ(cell_text(CellValue(true)), "True");
  EXPECT_EQ(cell_text(CellValue(false)), "False");
  // Microseconds appear only when they are not zero, padded to six digits: 0 ends at 09:05:01, 50
  // adds .000050.
  EXPECT_EQ(cell_text(CellValue(DateTime{{2024, 3, 7}, {9, 5, 1, 0}})), "2024-03-07 09:05:01");
  EXPECT_EQ(cell_text(CellValue(DateTime{{2024, 3, 7}, {9, 5, 1, 50}})),
            "2024-03-07 09:05:01.000050");
  EXPECT_EQ(cell_text(CellValue(Date{1, 1, 1})), "0001-01-01");
  EXPECT_EQ(cell_text(CellValue(TimeOfDay{23, 59, 59, 0})), "23:59:59");
  EXPECT_EQ(cell_text(CellValue(TimeOfDay{0, 0, 0, 999999})), "00:00:00.999999");
}

struct QuoteCase {
  const char* name;
  // A std::string, because the OtherControls text starts with a NUL byte, which would end a C
  // string.
  std::string text;
  std::string quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class QuotedTextTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuotedTextTest, QuotesAndEscapes) {
  EXPECT_EQ(quoted_text(GetParam().text), GetParam().quoted);
  EXPECT_EQ(quoted_value(CellValue(GetParam().text)), GetParam().quoted);
}

// Double quotes enclose a text only if it has an apostrophe and no double quote; with both, the
// apostrophe is escaped. U+0085 takes two bytes in UTF-8 but is escaped once, by its code point,
// while the stray byte 0xFF is escaped as a byte.
INSTANTIATE_TEST_SUITE_P(
    CellValue, QuotedTextTest,
    ::testing::Values(QuoteCase{"Plain", "K-1", "'K-1'"}, QuoteCase{"Empty", "", "''"},
                      QuoteCase{"SingleQuoteSwitchesToDouble", "O'Brien", "\"O'Brien\""},
                      QuoteCase{"BothQuotesEscapeSingle", "it's \"x\"", "'it\\'s \"x\"'"},
                      QuoteCase{"DoubleQuoteAlone", "say \"hi\"", "'say \"hi\"'"},
                      QuoteCase{"Backslash", "a\\b", "'a\\\\b'"},
                      QuoteCase{"TabLfCr", "a\tb\nc\rd", "'a\\tb\\nc\\rd'"},
                      QuoteCase{"OtherControls", std::string("\x00\x01\x1f\x7f", 4),
                                "'\\x00\\x01\\x1f\\x7f'"},
                      QuoteCase{"C1Controls", "\u0085\u009f", "'\\x85\\x9f'"},
                      QuoteCase{"NonAsciiAsItself", "Straße \u00A0日本", "'Straße \u00A0日本'"},
                      QuoteCase{"IllFormedBytes", "a\xFF", "'a\\xff'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CellValueTest, QuotedValueOfOtherKindsIsTheirTextUnquoted) {
  EXPECT_EQ(quoted_value(CellValue(mpz_class(7))), "7");
  EXPECT_EQ(quoted_value(CellValue(1.5)), "1.5");
  EXPECT_EQ(quoted_value(CellValue(true)), "True");
  EXPECT_EQ(quoted_value(CellValue(Date{2020, 2, 29})), "2020-02-29");
  EXPECT_EQ(quoted_value(CellValue(Empty{})), "");
}

}  // namespace
}  // namespace quellbrook

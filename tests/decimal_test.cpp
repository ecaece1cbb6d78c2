/*
 * Exercises decimal parsing, printing, equality, hashing, ordering, subtraction and conversion to
 * integers, mostly through tables of text. Inputs become values through one helper, and results
 * are compared as printed text where sign, digits and exponent all matter, because numeric
 * equality would treat 1.5 and 1.50 as the same. Malformed text, values out of range and NaN are
 * checked separately, since each is reported in its own way. The last source of cases is a
 * tab-separated file read at run time, which covers several operations per row. The tests share no
 * state and can run in any order.
 */
#include "quellbrook/base/decimal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"

namespace quellbrook {
namespace {

// Bad text throws here, so a typing error in a table ends the whole test instead of failing a
// single expectation.
Decimal dec(std::string_view text) { return Decimal::parse(text); }

// Takes any callable and compares the whole message, not a part of it. Exceptions of another type
// are not caught here and reach GoogleTest, which fails the test.
template <typename Call>
void expect_invalid_value(Call call, const std::string& message) {
  try {
    call();
    // Reached only when the call returned normally. It records a failure without throwing, so the
    // caller carries on with its next check.
    ADD_FAILURE() << "no InvalidValueError, expected: " << message;
  } catch (const InvalidValueError& e) {
    EXPECT_EQ(e.message(), message);
  }
}

// Reading and writing back: the exponent is kept, the text form is the
// scientific string.
TEST(DecimalTest, ReadsNumericStringsAndWritesScientificForm) {
  struct Case {
    const char* input;
    const char* text;
  };
  // Plain notation is kept while the exponent is not positive and the leading digit stands no
  // lower than the sixth decimal place. 0.000001 therefore stays as it is, while 1E-7 switches to
  // the exponent form. For 123E-10 the leading digit has exponent -10 + 2 = -8, which gives
  // 1.23E-8. 12.5e1 is 125 with exponent -1 + 1 = 0, so it prints as 125.
  const Case cases[] = {
      {"0", "0"},
      {"-0", "-0"},
      {"+7", "7"},
      {"100.000", "100.000"},
      {"1.50", "1.50"},
      {"1e3", "1E+3"},
      {"1E+3", "1E+3"},
      {"12.5e1", "125"},
      {"0.00001", "0.00001"},
      {"1E-5", "0.00001"},
      {"0.000001", "0.000001"},
      {"1E-7", "1E-7"},
      {"0.0000001", "1E-7"},
      {"123E-10", "1.23E-8"},
      {"-1.23E+5", "-1.23E+5"},
      {".5", "0.5"},
      {"5.", "5"},
      {"007.50", "7.50"},
      {"0E+2", "0E+2"},
      {"0e-7", "0E-7"},
      {"0.00", "0.00"},
      {"-0.0", "-0.0"},
      {"1E+000000000000000000000005", "1E+5"},
      {"12345678901234567890123456789012345", "12345678901234567890123456789012345"},
      {"1E+999999", "1E+999999"},
      {"1E-999999", "1E-999999"},
      {"Inf", "Infinity"},
      {"-infinity", "-Infinity"},
      {"+INF", "Infinity"},
      {"nan", "NaN"},
      {"-NaN", "-NaN"},
      {"NaN0042", "NaN42"},
      {"snan", "sNaN"},
      {"sNaN7", "sNaN7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(dec(c.input).to_string(), c.text);
  }
  EXPECT_EQ(dec("sNaN").kind(), Decimal::Kind::SignalingNaN);
  EXPECT_TRUE(dec("-Inf").is_infinite() && dec("-Inf").is_negative());
  EXPECT_EQ(Decimal().to_string(), "0");
  // Thirty digits do not fit a 64-bit integer, so this fails if the conversion narrows the value
  // on the way.
  EXPECT_EQ(Decimal::from_integer(mpz_class("-123456789012345678901234567890")).to_string(),
            "-123456789012345678901234567890");
}

TEST(DecimalTest, RejectsBadSyntaxWithoutThrowing) {
  // Near misses of valid input: lone signs or points, missing exponent digits, surrounding blanks,
  // separators, and a digit that is not ASCII. Trimming blanks or accepting a valid prefix would
  // let some of them through.
  const char* cases[] = {
      "",     "+",     "-",     ".",     "1..2", "1.2.3", "1e",   "1e+",   "e5",      "1 ",
      " 1",   "1,000", "1_0",   "++1",   "+-1",  "0x10",  "1e5.", "1e1e1", "Infinit", "Infinityy",
      "nan.", "NaNx",  "NaN-1", "sNaNa", "inf1", "1f",    "--0",  "١",     "1e+-2",   "snan 1",
  };
  for (const char* input : cases) {
    SCOPED_TRACE(input);
    // A syntax error gives an empty optional. Text that is well formed but out of range throws
    // even from this function, as the next test requires, so callers must be ready for both.
    EXPECT_FALSE(Decimal::try_parse(input).has_value());
  }
  expect_invalid_value([] { Decimal::parse("abc"); }, "Invalid numeric value: 'abc'");
}

// Values beyond the limits fail at once with a clear message instead of
// building enormous numbers.
TEST(DecimalTest, AbsurdValuesFailClearly) {
  // With an implied exponent of 0 this is not an exponent error: it must be refused for its number
  // of digits.
  const std::string long_coefficient(1'000'000, '7');
  // One million zeros after the point and then a 1 make 1E-1000001, a single significant digit
  // whose exponent lies below the accepted -999999.
  const std::string long_zeros = "0." + std::string(1'000'000, '0') + "1";
  // Zero gets no exemption: 0E+1000000 is refused for its exponent although its value is just 0.
  const char* out_of_range[] = {
      "1e999999999", "1E-999999999", "1E+1000000", "-1E+99999999999999999999999999999999",
      "0E+1000000",
  };
  for (const char* input : out_of_range) {
    SCOPED_TRACE(input);
    EXPECT_THROW(Decimal::try_parse(input), InvalidValueError);
  }
  expect_invalid_value([] { Decimal::parse("1e999999999"); },
                       "Numeric value out of range: '1e999999999'");
  EXPECT_THROW(Decimal::try_parse(long_coefficient), InvalidValueError);
  EXPECT_THROW(Decimal::try_parse(long_zeros), InvalidValueError);
  // Leading zeros are not significant digits.
  EXPECT_EQ(dec(std::string(100'000, '0') + "12").to_string(), "12");

  // The value itself is legal, but writing it out would take a million digits, so the limit on
  // conversion is tighter than the one on parsing. The next check shows that 5000 digits still
  // convert.
  expect_invalid_value([] { dec("1E+999999").to_integer(); },
                       "Numeric value out of range: '1E+999999'");
  EXPECT_EQ(dec("1E+4999").to_integer(), mpz_class(std::string("1") + std::string(4999, '0')));
  // A difference that leaves the exponent range fails; one that stays inside works.
  EXPECT_THROW(
      dec("9999999999999999999999999999E+999999") - dec("-9999999999999999999999999999E+999999"),
      InvalidValueError);
  // Lining up these exponents digit by digit would need about two million digits. The exact result
  // lies just below 1E+999999 and rounds back up to it, shown with 28 digits.
  EXPECT_EQ((dec("1E+999999") - dec("1E-999999")).to_string(),
            "1.000000000000000000000000000E+999999");
  EXPECT_EQ((dec("1E-999999") - dec("1E+999999")).to_string(),
            "-1.000000000000000000000000000E+999999");
  // A zero operand with a very low exponent still makes the result fill all 28 digits, although it
  // does not change the value.
  EXPECT_EQ((dec("0E-999999") - dec("1E+999999")).to_string(),
            "-1.000000000000000000000000000E+999999");
  EXPECT_TRUE(dec("1E+999999") != dec("1E-999999"));
  // Equality does not demand that different values hash differently. This checks that neighbouring
  // large exponents are told apart by the hash.
  EXPECT_NE(dec("1E+999999").hash(), dec("1E+999998").hash());
}

// Numeric equality and a hash that agrees with it.
TEST(DecimalTest, EqualValuesHashAlike) {
  // Members of one group are the same number in different spellings, such as 100000E-3 and 1E+2,
  // and no two groups share a value. A new group must keep to both rules.
  const std::vector<std::vector<const char*>> groups = {
      {"100", "100.000", "1E+2", "0.1E+3", "100000E-3", "+100"},
      {"0", "-0", "0E+5", "0.000", "-0E-9"},
      {"1.5", "1.50", "15E-1", "0.0000000000000000000000000000015E+30"},
      {"-2", "-2.0", "-0.2E1"},
      {"123456789012345678901234567890", "1.23456789012345678901234567890E+29",
       "123456789012345678901234567890.000"},
      {"18446744073709551616", "18446744073709551616.0", "1.8446744073709551616E+19"},
      // Coefficients beyond 128 bits, one of them nothing but trailing zeros.
      {"123456789012345678901234567890123456789012345",
       "123456789012345678901234567890123456789012345.00",
       "1.23456789012345678901234567890123456789012345E+44"},
      {"7", "7.000000000000000000000000000000000000000000000",
       "70000000000000000000000000000000000000000000000E-46"},
      {"Infinity", "inf", "+INFINITY"},
      {"-Infinity", "-inf"},
  };
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const char* a : groups[g]) {
      // The inner loop starts from the beginning again, so each pair is tried in both orders and
      // each text is also compared with itself.
      for (const char* b : groups[g]) {
        SCOPED_TRACE(std::string(a) + " vs " + b);
        EXPECT_TRUE(dec(a) == dec(b));
        EXPECT_EQ(dec(a).hash(), dec(b).hash());
        EXPECT_EQ(dec(a).compare(dec(b)), 0);
        // Unlike to_string, which keeps 100.000 and 1E+2 apart, value_text must give one spelling
        // per value.
        EXPECT_EQ(dec(a).value_text(), dec(b).value_text());
      }
      for (std::size_t h = 0; h < groups.size(); ++h) {
        if (h != g) {
          // One member of the other group is enough, because its members are shown equal to each
          // other when their own turn comes. Hashes are left out here, since a collision between
          // different values is allowed.
          EXPECT_FALSE(dec(a) == dec(groups[h][0])) << a << " vs " << groups[h][0];
          EXPECT_NE(dec(a).value_text(), dec(groups[h][0]).value_text())
              << a << " vs " << groups[h][0];
        }
      }
    }
  }
  // NaN is unequal even to itself, so == answers false, while compare has no number for
  // "unordered" and throws.
  for (const char* nan : {"NaN", "sNaN", "-NaN5"}) {
    EXPECT_FALSE(dec(nan) == dec(nan)) << nan;
    EXPECT_FALSE(dec(nan) == dec("0")) << nan;
    expect_invalid_value([&] { dec(nan).compare(dec("1")); }, "Cannot compare NaN");
  }
}

TEST(DecimalTest, OrdersValuesNumerically) {
  // Must stay strictly ascending, because the expected result is worked out from the positions
  // alone.
  const char* ascending[] = {"-Infinity", "-1E+10", "-10", "-9.99", "-1E-10", "0",
                             "1E-999999", "0.5",    "2",   "10",    "1E+10",  "Infinity"};
  const std::size_t n = std::size(ascending);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      // Position 3 (-9.99) against position 2 (-10) expects 1. The result must be exactly -1, 0 or
      // 1, not just have the right sign.
      const int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(dec(ascending[i]).compare(dec(ascending[j])), expected)
          << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(DecimalTest, SubtractsAndTakesAbsoluteValueInTheContext) {
  struct Case {
    const char* a;
    const char* b;
    const char* difference;
    const char* absolute;
  };
  // An exact result takes the smaller exponent of the two operands, so 1.50 - 1.5 is 0.00. Longer
  // results are cut to 28 digits: ...678.5 stays at the even 678, ...679.5 goes up to 680, and
  // ...678.51 is past the tie and becomes 679. A signaling NaN wins over a quiet one and comes out
  // quiet. A 30-digit NaN payload keeps its last 28 digits.
  const Case cases[] = {
      {"1.50", "1.5", "0.00", "0.00"},
      {"100.009", "100.000", "0.009", "0.009"},
      {"100.00", "100.011", "-0.011", "0.011"},
      {"12345678901234567890123456789", "0", "1.234567890123456789012345679E+28",
       "1.234567890123456789012345679E+28"},
      // Ties go to the even neighbour, whichever side it is on.
      {"1234567890123456789012345678.5", "0", "1234567890123456789012345678",
       "1234567890123456789012345678"},
      {"1234567890123456789012345679.5", "0", "1234567890123456789012345680",
       "1234567890123456789012345680"},
      {"1234567890123456789012345678.51", "0", "1234567890123456789012345679",
       "1234567890123456789012345679"},
      {"-1234567890123456789012345678.5", "0", "-1234567890123456789012345678",
       "1234567890123456789012345678"},
      {"9999999999999999999999999999.5", "0", "1.000000000000000000000000000E+28",
       "1.000000000000000000000000000E+28"},
      {"1", "1E-40", "1.000000000000000000000000000", "1.000000000000000000000000000"},
      {"1E+40", "1", "1.000000000000000000000000000E+40", "1.000000000000000000000000000E+40"},
      {"1E+40", "-1", "1.000000000000000000000000000E+40", "1.000000000000000000000000000E+40"},
      // Signs of zero: -0 only for -0 - +0.
      {"-0", "0", "-0", "0"},
      {"0", "0", "0", "0"},
      {"-0", "-0", "0", "0"},
      {"0", "-0", "0", "0"},
      {"-1.0", "-1", "0.0", "0.0"},
      {"0E+3", "0.00", "0.00", "0.00"},
      {"0", "5E+2", "-500", "500"},
      {"3", "0E-2", "3.00", "3.00"},
      // Infinities and NaN.
      {"Infinity", "Infinity", "NaN", "NaN"},
      {"-Infinity", "-Infinity", "NaN", "NaN"},
      {"Infinity", "-Infinity", "Infinity", "Infinity"},
      {"-Infinity", "Infinity", "-Infinity", "Infinity"},
      {"5", "Infinity", "-Infinity", "Infinity"},
      {"5", "-Infinity", "Infinity", "Infinity"},
      {"-Infinity", "5", "-Infinity", "Infinity"},
      {"NaN", "5", "NaN", "NaN"},
      {"5", "-NaN7", "-NaN7", "-NaN7"},
      {"NaN1", "sNaN2", "NaN2", "NaN2"},
      {"sNaN3", "Infinity", "NaN3", "NaN3"},
      {"NaN123456789012345678901234567890", "1", "NaN3456789012345678901234567890",
       "NaN3456789012345678901234567890"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " - " + c.b);
    const Decimal difference = dec(c.a) - dec(c.b);
    EXPECT_EQ(difference.to_string(), c.difference);
    EXPECT_EQ(difference.abs().to_string(), c.absolute);
  }
  // In the table abs() receives differences that are already rounded. Here it gets 29 digits
  // directly and has to round them itself.
  EXPECT_EQ(dec("-12345678901234567890123456789").abs().to_string(),
            "1.234567890123456789012345679E+28");
  // The sign of a NaN survives abs(); only the signaling state is dropped.
  EXPECT_EQ(dec("-sNaN4").abs().to_string(), "-NaN4");
}

// Checks against a table computed once with an independent implementation of the
// same arithmetic (28 digits, half even).
TEST(DecimalTest, AgreesWithReferenceTable) {
  std::ifstream in(std::string(QUELLBROOK_TEST_DATA) + "/decimal/oracle.tsv");
  ASSERT_TRUE(in) << "missing oracle.tsv";
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    // Columns are both operands, difference, absolute value, comparison and an equality flag.
    // Stopping here keeps the indexing below within bounds.
    ASSERT_EQ(f.size(), 6u) << line;
    SCOPED_TRACE(line);
    const Decimal a = dec(f[0]), b = dec(f[1]);
    // Operands must be written in the file exactly as to_string prints them.
    EXPECT_EQ(a.to_string(), f[0]);
    EXPECT_EQ(b.to_string(), f[1]);
    const Decimal difference = a - b;
    EXPECT_EQ(difference.to_string(), f[2]);
    EXPECT_EQ(difference.abs().to_string(), f[3]);
    // compare throws on NaN, so the table can hold no NaN operands.
    EXPECT_EQ(a.compare(b), std::stoi(f[4]));
    EXPECT_EQ(a == b, f[5] == "1");
    if (a == b) {
      EXPECT_EQ(a.hash(), b.hash());
    }
    // Stops after the first bad row, so that one defect does not flood the log.
    if (::testing::Test::HasFailure()) break;
  }
  // An empty table would otherwise pass without checking anything.
  EXPECT_GT(lines, 0);
}

TEST(DecimalTest, ConvertsIntegralValuesExactly) {
  struct Case {
    const char* input;
    bool integral;
    const char* integer;  // when integral
  };
  // The value decides, not the spelling: 5.00 is integral, and so is zero with any exponent. In
  // 12300000000000000000000000000000E-3 trailing zeros absorb the negative exponent. Infinity and
  // NaN answer false instead of throwing.
  const Case cases[] = {
      {"5", true, "5"},
      {"5.0", true, "5"},
      {"5.00", true, "5"},
      {"-5.000", true, "-5"},
      {"1e3", true, "1000"},
      {"1000", true, "1000"},
      {"-0.00", true, "0"},
      {"0E-999999", true, "0"},
      {"5.5", false, nullptr},
      {"0.1", false, nullptr},
      {"1E-999999", false, nullptr},
      {"123456789012345678901234567890.000", true, "123456789012345678901234567890"},
      {"123456789012345678901234567890.001", false, nullptr},
      {"12300000000000000000000000000000E-3", true, "12300000000000000000000000000"},
      {"Infinity", false, nullptr},
      {"NaN", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(dec(c.input).is_integral(), c.integral);
    if (c.integral) {
      // The integer column is null for values that are not integral, so it may be read only in
      // this branch.
      EXPECT_EQ(dec(c.input).to_integer(), mpz_class(c.integer));
    } else {
      EXPECT_THROW(dec(c.input).to_integer(), InvalidValueError);
    }
  }
  expect_invalid_value([] { dec("5.5").to_integer(); }, "Not an integral value: '5.5'");
}

}  // namespace
}  // namespace quellbrook

#pragma once
// Inside the compare unit: finite numbers with more digits than the decimal holds,
// compared exactly. A number rule reads such a value as well as a short one, so two
// long values agree when they are equal, or when their difference lies within the
// rule's tolerances, and never differ for their length alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quellbrook/base/decimal.h"

namespace quellbrook::compare_detail {

// A finite number exactly: its digits without leading or trailing zeros (none for
// zero), its sign, and the power of ten of its last digit, within the decimal's
// exponent limits (-999,999..999,999).
struct LongNumber {
  bool negative = false;
  std::string digits;
  std::int64_t exponent = 0;
  bool is_zero() const { return digits.empty(); }
  bool is_integral() const { return digits.empty() || exponent >= 0; }
  friend bool operator==(const LongNumber& a, const LongNumber& b) {
    return a.digits == b.digits &&
           (a.digits.empty() || (a.negative == b.negative && a.exponent == b.exponent));
  }
};

// A numeric string in the decimal's syntax without an infinity or a NaN (ASCII
// digits, an optional sign, point and exponent) of any length, or nullopt for any
// other text and for an exponent beyond the limits.
std::optional<LongNumber> long_number(std::string_view text);
// A finite decimal as a long number; nullopt for an infinity or a NaN.
std::optional<LongNumber> long_number(const Decimal& value);

// |a - b|, rounded to 28 significant digits half to even as the decimal's
// subtraction rounds, is at most `tolerance`, or (when `relative` is given) at most
// `relative` times the larger of |a| and |b| taken exactly. A NaN tolerance lets only
// equal values agree, an infinite one every pair. Throws nothing.
bool long_numbers_within(const LongNumber& a, const LongNumber& b, const Decimal& tolerance,
                         const std::optional<Decimal>& relative);

}  // namespace quellbrook::compare_detail

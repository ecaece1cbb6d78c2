#pragma once
// A decimal number following the General Decimal Arithmetic rules, for the subset
// the program needs: exact reading, the to-scientific-string text form, numeric
// equality with an agreeing hash, and subtraction and absolute value rounded to
// 28 significant digits, half to even.
//
// Limits, so that no input can make an operation slow or exhaust memory: the
// exponent (the power of ten of the last digit) stays within -999,999..999,999 and
// a coefficient, a NaN payload or an integer made from a value has at most 5,000
// digits. Reading or computing a value beyond them throws InvalidValueError
// "Numeric value out of range: ...".

#include <gmpxx.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quellbrook {

class Decimal {
 public:
  enum class Kind : std::uint8_t { Finite, Infinite, NaN, SignalingNaN };

  Decimal();  // 0

  // Reads a numeric string exactly ("1.50", "-1E+3", "Inf", "-Infinity", "NaN",
  // "sNaN"); ASCII digits only, no surrounding blanks. Throws InvalidValueError on
  // bad syntax or an exponent beyond the supported limits.
  static Decimal parse(std::string_view text);
  // As parse, but nullopt on bad syntax (the hot path avoids exceptions); still
  // throws InvalidValueError when the value exceeds the limits.
  static std::optional<Decimal> try_parse(std::string_view text);
  // Throws InvalidValueError for an integer of more than 5,000 digits.
  static Decimal from_integer(const mpz_class& value);

  Kind kind() const { return kind_; }
  bool is_finite() const { return kind_ == Kind::Finite; }
  bool is_nan() const { return kind_ == Kind::NaN || kind_ == Kind::SignalingNaN; }
  bool is_infinite() const { return kind_ == Kind::Infinite; }
  bool is_negative() const { return negative_; }

  // to-scientific-string: 100.000, 1E+3, 0.00001, -0, Infinity, NaN.
  std::string to_string() const;
  // The value alone, whatever its spelling: two finite values give the same text
  // exactly when they are equal (100.000, 1E+2 and 100 give one text, every zero
  // gives 0). Lets equal values be matched by their bytes. Non-finite values give
  // their to_string.
  std::string value_text() const;

  // Numeric equality (100.000 == 1E+2); NaN equals nothing, itself included.
  friend bool operator==(const Decimal& a, const Decimal& b);
  // Agrees with ==: equal values hash alike.
  std::size_t hash() const;
  // Three-way numeric order of two non-NaN values: -1, 0, 1 (-Infinity and
  // Infinity at the ends). Throws InvalidValueError "Cannot compare NaN" when
  // either value is a NaN.
  int compare(const Decimal& other) const;
  // Three-way order of |this| and the exact product |a| × |b|, for finite values:
  // nothing is rounded, so a share of a value is compared to the last digit (a
  // relative tolerance of 0.01 on 100 is exactly 1). Throws InvalidValueError
  // "Cannot compare NaN" for a non-finite operand.
  int compare_to_product(const Decimal& a, const Decimal& b) const;

  // a - b and |a| in the 28-digit, half-even context. Invalid operations give a
  // quiet NaN instead of failing (Infinity - Infinity is NaN); a NaN operand gives
  // itself made quiet. Throws InvalidValueError when a result leaves the exponent
  // limit.
  friend Decimal operator-(const Decimal& a, const Decimal& b);
  Decimal abs() const;

  // True for finite values without a fractional part (1.000, 1E+3).
  bool is_integral() const;
  // Exact conversion of an integral value; throws InvalidValueError otherwise,
  // and for an integer of more than 5,000 digits (1E+999999).
  mpz_class to_integer() const;

 private:
  Kind kind_ = Kind::Finite;
  bool negative_ = false;
  mpz_class coefficient_;  // >= 0
  std::int64_t exponent_ = 0;
};

}  // namespace quellbrook

template <>
struct std::hash<quellbrook::Decimal> {
  std::size_t operator()(const quellbrook::Decimal& d) const { return d.hash(); }
};

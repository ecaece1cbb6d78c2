#include "quellbrook/compare/long_number.h"

#include <gmpxx.h>

#include <algorithm>

namespace quellbrook::compare_detail {
namespace {

constexpr std::int64_t EXPONENT_LIMIT = 999'999;
constexpr std::size_t PRECISION = 28;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

mpz_class power_of_ten(std::int64_t exponent) {
  mpz_class power;
  mpz_ui_pow_ui(power.get_mpz_t(), 10, static_cast<unsigned long>(exponent));
  return power;
}

// A long number's coefficient.
mpz_class coefficient(const LongNumber& number) {
  if (number.is_zero()) return 0;
  return mpz_class(number.digits, 10);
}

// A coefficient times a power of ten as a long number (digits trimmed).
LongNumber from_coefficient(const mpz_class& value, std::int64_t exponent) {
  LongNumber number;
  if (value == 0) return number;
  number.negative = value < 0;
  number.digits = mpz_class(abs(value)).get_str();
  number.exponent = exponent;
  while (number.digits.back() == '0') {
    number.digits.pop_back();
    ++number.exponent;
  }
  return number;
}

// Rounds |value| to PRECISION significant digits, half to even; the exponent grows
// with the digits dropped.
void round_to_precision(mpz_class& value, std::int64_t& exponent) {
  const std::size_t digits = value.get_str().size();
  if (digits <= PRECISION) return;
  const std::int64_t dropped = static_cast<std::int64_t>(digits - PRECISION);
  const mpz_class divisor = power_of_ten(dropped);
  mpz_class quotient, remainder;
  mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), value.get_mpz_t(), divisor.get_mpz_t());
  const int half = cmp(2 * remainder, divisor);
  if (half > 0 || (half == 0 && mpz_odd_p(quotient.get_mpz_t()))) ++quotient;
  value = quotient;
  exponent += dropped;
}

// Three-way order of |a| and |b| by their digits alone.
int compare_magnitudes(const LongNumber& a, const LongNumber& b) {
  if (a.is_zero() || b.is_zero()) return a.is_zero() == b.is_zero() ? 0 : a.is_zero() ? -1 : 1;
  // The power of ten of the first digit decides first.
  const std::int64_t lead_a = a.exponent + static_cast<std::int64_t>(a.digits.size());
  const std::int64_t lead_b = b.exponent + static_cast<std::int64_t>(b.digits.size());
  if (lead_a != lead_b) return lead_a < lead_b ? -1 : 1;
  // Same leading power: digit by digit, a shorter one padded with zeros.
  const std::size_t common = std::min(a.digits.size(), b.digits.size());
  if (int order = a.digits.compare(0, common, b.digits, 0, common); order != 0) {
    return order < 0 ? -1 : 1;
  }
  if (a.digits.size() == b.digits.size()) return 0;
  return a.digits.size() < b.digits.size() ? -1 : 1;
}

}  // namespace

std::optional<LongNumber> long_number(std::string_view text) {
  LongNumber number;
  std::size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    number.negative = text[pos] == '-';
    ++pos;
  }
  std::string digits;
  std::int64_t fraction = 0;
  bool point = false;
  bool any_digit = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (is_digit(c)) {
      any_digit = true;
      // Leading zeros carry nothing.
      if (!(digits.empty() && c == '0')) digits += c;
      if (point) ++fraction;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any_digit) return std::nullopt;
  std::int64_t exponent = 0;
  if (pos < text.size()) {
    if (text[pos] != 'e' && text[pos] != 'E') return std::nullopt;
    ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      negative = text[pos] == '-';
      ++pos;
    }
    if (pos == text.size()) return std::nullopt;
    for (; pos < text.size(); ++pos) {
      if (!is_digit(text[pos])) return std::nullopt;
      // Beyond the limits whatever the digits: stop counting before it overflows.
      if (exponent > 10 * EXPONENT_LIMIT) return std::nullopt;
      exponent = exponent * 10 + (text[pos] - '0');
    }
    if (negative) exponent = -exponent;
  }
  number.exponent = exponent - fraction;
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++number.exponent;
  }
  number.digits = std::move(digits);
  if (number.is_zero()) return LongNumber{};
  if (number.exponent < -EXPONENT_LIMIT || number.exponent > EXPONENT_LIMIT) return std::nullopt;
  return number;
}

std::optional<LongNumber> long_number(const Decimal& value) {
  if (!value.is_finite()) return std::nullopt;
  return long_number(value.to_string());
}

bool long_numbers_within(const LongNumber& a, const LongNumber& b, const Decimal& tolerance,
                         const std::optional<Decimal>& relative) {
  if (a == b) return true;
  if (tolerance.is_infinite()) return !tolerance.is_negative();
  const bool absolute = !tolerance.is_nan();
  const std::optional<LongNumber> share = relative ? long_number(*relative) : std::nullopt;
  const std::optional<LongNumber> limit = absolute ? long_number(tolerance) : std::nullopt;
  // Unequal values differ by more than nothing: no arithmetic is needed for that.
  const bool widens = (limit && !limit->is_zero()) || (share && !share->is_zero());
  if (!widens) return false;

  // The difference, exactly, at the smaller exponent; then rounded as the decimal's
  // subtraction rounds.
  const std::int64_t base = std::min(a.exponent, b.exponent);
  auto scaled = [base](const LongNumber& number) {
    mpz_class value = coefficient(number) * power_of_ten(number.exponent - base);
    return number.negative ? mpz_class(-value) : value;
  };
  mpz_class difference = abs(scaled(a) - scaled(b));
  std::int64_t exponent = base;
  round_to_precision(difference, exponent);
  const LongNumber rounded = from_coefficient(difference, exponent);

  if (limit && compare_magnitudes(rounded, *limit) <= 0) return true;
  if (!share || share->negative) return false;
  // The rounded difference against the share of the larger value, both exact.
  const LongNumber& larger = compare_magnitudes(a, b) >= 0 ? a : b;
  const std::int64_t product_exponent = share->exponent + larger.exponent;
  const std::int64_t common = std::min(rounded.exponent, product_exponent);
  const mpz_class left = coefficient(rounded) * power_of_ten(rounded.exponent - common);
  const mpz_class right =
      coefficient(*share) * coefficient(larger) * power_of_ten(product_exponent - common);
  return left <= right;
}

}  // namespace quellbrook::compare_detail

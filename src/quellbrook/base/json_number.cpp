#include "quellbrook/base/json_number.h"

#include <charconv>
#include <cstddef>
#include <limits>

namespace quellbrook::json_detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The power of ten just above the number's leading digit, from its text alone:
// positive means too large for a double, otherwise too small.
long long decimal_magnitude(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  long long leading = 0;  // digits before the point, leading zeros dropped
  long long zeros_after_point = 0;
  bool seen_nonzero = false;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (text[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++leading;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      if (!seen_nonzero && text[i] == '0') {
        ++zeros_after_point;
      } else {
        seen_nonzero = true;
      }
    }
  }
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    bool negative = false;
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    constexpr long long cap = 1'000'000'000'000LL;  // saturate: far beyond any double
    for (; i < text.size() && is_digit(text[i]); ++i) {
      if (exponent < cap) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return leading > 0 ? exponent + leading : exponent - zeros_after_point;
}

}  // namespace

double decimal_to_double(std::string_view text) {
  double value = 0.0;
  std::string_view body = text;
  bool negative = !body.empty() && body.front() == '-';
  if (!body.empty() && (body.front() == '-' || body.front() == '+')) body.remove_prefix(1);
  auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    value = decimal_magnitude(body) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -value : value;
}

}  // namespace quellbrook::json_detail

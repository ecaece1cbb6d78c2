/*
 * Turns a double into the shortest text that reads back as the same value, taking digits and
 * exponent from scientific notation and placing the decimal point itself.
 */
#include "quellbrook/cell_value.h"

#include <charconv>
#include <cmath>

namespace quellbrook {

std::string real_text(double value) {
  // These have no exponent in to_chars output, so the splitting below would fail on them.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest round-trip digits, then laid out as fixed or exponent notation.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, end - buffer);
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars rejects a leading plus, which would leave the exponent at 0.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  std::string out = negative ? "-" : "";
  if (exponent >= -4 && exponent < 16) {
    int point = exponent + 1;  // digits before the decimal point
    int count = static_cast<int>(digits.size());
    if (point <= 0) {
      // 0.00015 has digits 15 and point -3, so three zeros go in front.
      out += "0." + std::string(-point, '0') + digits;
    } else if (point >= count) {
      // 1500 has digits 15 and point 4, giving 1500.0; zero gives 0.0.
      out += digits + std::string(point - count, '0') + ".0";
    } else {
      out += digits.substr(0, point) + "." + digits.substr(point);
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    std::string magnitude = std::to_string(std::abs(exponent));
    // Pads the exponent to two digits, so 1e-5 gives 1e-05.
    if (magnitude.size() < 2) magnitude.insert(0, "0");
    out += magnitude;
  }
  return out;
}

}  // namespace quellbrook

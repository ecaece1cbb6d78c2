/*
 * Produces the text forms of cell values. cell_text picks the form by the variant's kind, and
 * quoted_value differs from it only for strings, which it sends through quoted_text. Doubles go to
 * real_text, which takes the shortest digits from std::to_chars and lays them out itself. Dates
 * and times share their helpers with DateTime, so the parts look alike in each kind.
 */
#include "quellbrook/base/cell_value.h"

#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "quellbrook/base/text.h"

namespace quellbrook {
namespace {

std::string date_text(const Date& date) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date.year, date.month, date.day);
  return buffer;
}

std::string time_text(const TimeOfDay& time) {
  char buffer[48];
  // The fraction appears only when it is not zero, and then with six digits: 5 microseconds print
  // as ".000005".
  if (time.microsecond != 0) {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%06d", time.hour, time.minute, time.second,
                  time.microsecond);
  } else {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", time.hour, time.minute, time.second);
  }
  return buffer;
}

}  // namespace

std::string real_text(double value) {
  // These must leave first: their to_chars text has no exponent, which the code below relies on
  // finding.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest round-trip digits, then laid out as fixed or exponent notation.
  char buffer[64];
  // The shortest scientific form of a double takes at most 24 characters, so 64 are enough and ec
  // is not consulted.
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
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
  // from_chars accepts a minus sign but no plus sign.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  std::string out = negative ? "-" : "";
  // 0.0001 has exponent -4 and point -3, giving "0." + "000" + "1". 10.0 has digits "1" and point
  // 2, giving "1" + "0" + ".0". 123.5 has point 3 and is split inside its digits.
  if (exponent >= -4 && exponent < 16) {
    int point = exponent + 1;  // digits before the decimal point
    int count = static_cast<int>(digits.size());
    if (point <= 0) {
      out += "0." + std::string(-point, '0') + digits;
    } else if (point >= count) {
      out += digits + std::string(point - count, '0') + ".0";
    } else {
      out += digits.substr(0, point) + "." + digits.substr(point);
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += '.' + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    std::string magnitude = std::to_string(std::abs(exponent));
    // Pads the exponent to two digits, as in 1e-05.
    if (magnitude.size() < 2) magnitude.insert(0, 1, '0');
    out += magnitude;
  }
  return out;
}

std::string cell_text(const CellValue& value) {
  // std::visit needs a fitting overload for each alternative, so a new kind in CellValue needs one
  // here too.
  struct Visitor {
    std::string operator()(const Empty&) const { return {}; }
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(const mpz_class& integer) const { return integer.get_str(10); }
    std::string operator()(double real) const { return real_text(real); }
    std::string operator()(bool flag) const { return flag ? "True" : "False"; }
    std::string operator()(const DateTime& moment) const {
      return date_text(moment.date) + " " + time_text(moment.time);
    }
    std::string operator()(const Date& date) const { return date_text(date); }
    std::string operator()(const TimeOfDay& time) const { return time_text(time); }
  };
  return std::visit(Visitor{}, value);
}

std::string quoted_text(std::string_view text) {
  bool has_single = text.find('\'') != std::string_view::npos;
  bool has_double = text.find('"') != std::string_view::npos;
  // Double quotes are used only when they save escaping: it's becomes "it's". A text with both
  // kinds gets single quotes, and its single quotes are escaped.
  char quote = has_single && !has_double ? '"' : '\'';

  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  int32_t length = static_cast<int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (int32_t pos = 0; pos < length;) {
    int32_t start = pos;
    UChar32 c;
    // Moves pos past the sequence it read, well-formed or not, so the loop always advances; a
    // negative c marks ill-formed bytes.
    U8_NEXT(bytes, pos, length, c);
    if (c < 0) {
      // Ill-formed bytes are shown by value so the message stays valid UTF-8.
      for (int32_t i = start; i < pos; ++i) append_escape(out, bytes[i]);
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == quote) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      append_escape(out, static_cast<char32_t>(c));
    } else {
      // Copies the original bytes of the whole character, so nothing has to be encoded again.
      out.append(text.substr(start, pos - start));
    }
  }
  out += quote;
  return out;
}

std::string quoted_value(const CellValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return quoted_text(*text);
  return cell_text(value);
}

}  // namespace quellbrook

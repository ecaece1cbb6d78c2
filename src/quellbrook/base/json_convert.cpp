// Truth values and the whole-number and real-number conversions of JSON values.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/json_number.h"
#include "quellbrook/base/text.h"

namespace quellbrook {

namespace {

// The text with surrounding whitespace removed and every decimal digit of any
// script turned into its ASCII digit; false when it holds malformed UTF-8 or a
// non-ASCII character that is neither.
bool ascii_form(const std::string& text, std::string& out) {
  // Checked first so that to_utf32 receives only well-formed input.
  if (!is_valid_utf8(text)) return false;
  std::u32string chars = to_utf32(text);
  // [first, last) shrinks from both ends. Text that is all whitespace leaves it empty, and the
  // function still succeeds with an empty `out`; the callers reject that when digit_part finds no
  // digit.
  std::size_t first = 0, last = chars.size();
  while (first < last && is_whitespace(chars[first])) ++first;
  while (last > first && is_whitespace(chars[last - 1])) --last;
  out.clear();
  for (std::size_t i = first; i < last; ++i) {
    char32_t c = chars[i];
    // ASCII characters pass through whatever they are, letters and inner spaces included. Judging
    // the grammar is left to the callers, so "1 2" succeeds here and fails there.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (int digit = decimal_digit_value(c); digit >= 0) {
      out += static_cast<char>('0' + digit);
    } else {
      return false;
    }
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between them, starting at `pos`; appends the
// digits to `out` and returns false when there is none or an underscore is misplaced.
bool digit_part(const std::string& text, std::size_t& pos, std::string& out) {
  if (pos >= text.size() || !is_digit(text[pos])) return false;
  // "1_000" appends 1000. An underscore without a digit right after it stops the loop with `pos`
  // on it and the result still true: "1__0" stops at index 1 and "5_" likewise. Callers must
  // therefore also check that `pos` reached the end or a character they expect.
  while (pos < text.size()) {
    if (is_digit(text[pos])) {
      out += text[pos++];
    } else if (text[pos] == '_' && pos + 1 < text.size() && is_digit(text[pos + 1])) {
      ++pos;
    } else {
      break;
    }
  }
  return true;
}

// Both conversions handle booleans, numbers and strings before they call this, so the default case
// stands for null alone.
const char* shape_name(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::Array:
      return "an array";
    case JsonValue::Kind::Object:
      return "an object";
    default:
      return "null";
  }
}

// Only `a` is folded, and only its ASCII letters, so `b` must be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

bool json_truth(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      return false;
    case JsonValue::Kind::Boolean:
      return value.as_bool();
    case JsonValue::Kind::Integer:
      return value.as_integer() != 0;
    case JsonValue::Kind::Real:
      // Negative zero compares equal to 0.0 and is therefore false.
      return value.as_real() != 0.0;  // NaN is true
    case JsonValue::Kind::String:
      return !value.as_string().empty();
    case JsonValue::Kind::Array:
      return !value.as_array().empty();
    case JsonValue::Kind::Object:
      return !value.as_object().empty();
  }
  return false;
}

mpz_class json_whole_number(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Boolean:
      return value.as_bool() ? 1 : 0;
    case JsonValue::Kind::Integer:
      return value.as_integer();
    case JsonValue::Kind::Real: {
      double real = value.as_real();
      // NaN and the infinities must be turned away before the mpz_class construction below, which
      // GMP defines only for finite doubles.
      if (std::isnan(real)) throw InvalidValueError("Cannot convert NaN to a whole number");
      if (std::isinf(real)) {
        throw InvalidValueError(std::string("Cannot convert ") + (real < 0 ? "-" : "") +
                                "Infinity to a whole number");
      }
      // trunc drops the fraction toward zero, so 2.7 gives 2 and -2.7 gives -2.
      return mpz_class(std::trunc(real));
    }
    case JsonValue::Kind::String: {
      const std::string& text = value.as_string();
      std::string ascii, digits;
      if (ascii_form(text, ascii)) {
        std::size_t pos = 0;
        bool negative = false;
        // At most one sign is consumed. In "--5" the second one reaches digit_part, which finds no
        // digit and refuses the text; a lone "-" fails the same way.
        if (pos < ascii.size() && (ascii[pos] == '+' || ascii[pos] == '-')) {
          negative = ascii[pos++] == '-';
        }
        // The end check rejects trailing characters: "12abc" yields the digits 12 but stops at
        // position 2 of 5. It also makes sure that `digits` is not empty when it is parsed.
        if (digit_part(ascii, pos, digits) && pos == ascii.size()) {
          // The explicit base keeps leading zeros harmless: "010" is ten, not an octal eight.
          mpz_class number(digits, 10);
          // Negating an mpz_class gives a GMP expression object, so it is wrapped to give both
          // branches the same type.
          return negative ? mpz_class(-number) : number;
        }
      }
      // Reached both when ascii_form fails and when the grammar doesn't match; the message quotes
      // the text as it was given, not its ASCII form.
      throw InvalidValueError("Invalid whole number: " + quoted_text(text));
    }
    default:
      throw WrongTypeError(std::string("Expected a whole number, got ") + shape_name(value.kind()));
  }
}

double json_real_number(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Boolean:
      return value.as_bool() ? 1.0 : 0.0;
    case JsonValue::Kind::Integer:
    case JsonValue::Kind::Real:
      // as_real takes both kinds and does the rounding of integers.
      return value.as_real();
    case JsonValue::Kind::String: {
      const std::string& text = value.as_string();
      std::string ascii;
      if (ascii_form(text, ascii)) {
        std::size_t pos = 0;
        std::string number;
        // `number` collects a cleaned copy of the text, without underscores, and starts with the
        // sign if there is one.
        if (pos < ascii.size() && (ascii[pos] == '+' || ascii[pos] == '-')) number += ascii[pos++];
        // The word after the sign is tested against the special names before any digit is read. It
        // views `ascii`, which stays unchanged from here on.
        std::string_view word = std::string_view(ascii).substr(pos);
        double sign = number == "-" ? -1.0 : 1.0;
        if (equals_ignoring_case(word, "inf") || equals_ignoring_case(word, "infinity")) {
          return sign * std::numeric_limits<double>::infinity();
        }
        if (equals_ignoring_case(word, "nan")) {
          // copysign carries the sign over to the NaN, so "-nan" has its sign bit set although it
          // compares like any other NaN.
          return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
        }
        // [digits] [. [digits]] [e [sign] digits], with digits on at least one
        // side of the point.
        bool whole = digit_part(ascii, pos, number);
        bool fraction = false;
        // The point is kept even if no digits follow it. `fraction` records whether some did, so
        // that "5." and ".5" pass while "." alone does not.
        if (pos < ascii.size() && ascii[pos] == '.') {
          ++pos;
          number += '.';
          fraction = digit_part(ascii, pos, number);
        }
        bool well_formed = whole || fraction;
        // An exponent is read only after a valid mantissa, which leaves "e5" malformed. Once the e
        // is consumed, digits become mandatory: "1e" and "1e+" fail in digit_part.
        if (well_formed && pos < ascii.size() && (ascii[pos] == 'e' || ascii[pos] == 'E')) {
          ++pos;
          number += 'e';
          if (pos < ascii.size() && (ascii[pos] == '+' || ascii[pos] == '-'))
            number += ascii[pos++];
          well_formed = digit_part(ascii, pos, number);
        }
        // As with whole numbers, leftover characters make the text invalid, as in "1.5x" or
        // "1_.5".
        if (well_formed && pos == ascii.size()) {
          // "1." and ".5" are complete numbers; give the parser a digit on both sides.
          std::string::size_type point = number.find('.');
          // The digit after the point is inserted first, so `point` is still the right index for
          // the one before it. "-.5e3" has its point at index 1 after a sign and becomes "-0.5e3";
          // "1.e5" has an e after the point and becomes "1.0e5".
          if (point != std::string::npos) {
            if (point + 1 == number.size() || !is_digit(number[point + 1]))
              number.insert(point + 1, 1, '0');
            if (point == 0 || !is_digit(number[point - 1])) number.insert(point, 1, '0');
          }
          return json_detail::decimal_to_double(number);
        }
      }
      throw InvalidValueError("Invalid real number: " + quoted_text(text));
    }
    default:
      throw WrongTypeError(std::string("Expected a real number, got ") + shape_name(value.kind()));
  }
}

std::string json_value_text(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::String:
      return value.as_string();
    case JsonValue::Kind::Integer:
      return value.as_integer().get_str();
    case JsonValue::Kind::Real:
      return real_text(value.as_real());
    case JsonValue::Kind::Boolean:
      return value.as_bool() ? "True" : "False";
    default:
      // Null, arrays and objects come here.
      return to_canonical_json(value);
  }
}

// Differs from json_value_text in quoting strings, so that their limits show inside a sentence,
// and in writing booleans in lower case.
std::string value_in_message(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::String:
      return quoted_text(value.as_string());
    case JsonValue::Kind::Boolean:
      return value.as_bool() ? "true" : "false";
    case JsonValue::Kind::Null:
      return "null";
    default:
      // Numbers take this path, and so do arrays and objects, which appear as compact JSON.
      return json_value_text(value);
  }
}

}  // namespace quellbrook

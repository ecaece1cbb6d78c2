#include "quellbrook/compare/compare_cells.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <set>
#include <span>
#include <variant>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/text.h"
#include "quellbrook/compare/long_number.h"
#include "quellbrook/model/read_options.h"

namespace quellbrook::compare_detail {

namespace {

// ---------------------------------------------------------------- small helpers

bool is_ascii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// The ASCII members of the program's whitespace set.
bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The text of a cell as the rules read it.
std::string cell_string(const Cell& cell) {
  return cell.value ? cell_text(*cell.value) : std::string(cell.text);
}

// The cell inside an error message, as it was first given.
std::string quoted_cell(const Cell& cell) {
  return cell.value ? quoted_value(*cell.value) : quoted_text(cell.text);
}

[[noreturn]] void fail(const std::string& message) { throw InvalidValueError(message); }

// ---------------------------------------------------------------- text

// Full path: any kind, any script.
std::string normalize_text(const Cell& cell, bool trim, bool fold) {
  if (cell.empty) return {};
  std::string text = cell_string(cell);
  if (trim) text = quellbrook::trim(text);
  if (fold) text = case_fold(text);
  return text;
}

// Case folding of ASCII text is lower-casing A to Z; anything wider takes the full
// path. Returns false when the fast form does not apply.
bool normalize_ascii_text(const Cell& cell, bool trim, bool fold, std::string& out) {
  if (cell.value || !is_ascii(cell.text)) return false;
  std::string_view text = trim ? trim_ascii(cell.text) : cell.text;
  out.assign(text);
  if (fold) {
    for (char& c : out) c = ascii_lower(c);
  }
  return true;
}

// ---------------------------------------------------------------- numbers

Decimal decimal_of_real(double value) {
  if (std::isnan(value)) return Decimal::parse("NaN");
  if (std::isinf(value)) return Decimal::parse(value < 0 ? "-Infinity" : "Infinity");
  return Decimal::parse(real_text(value));
}

bool is_thousands(char32_t c, const SideReading& reading) {
  if (reading.thousands == '\0') return false;
  if (c == static_cast<char32_t>(reading.thousands)) return true;
  // Exports that group digits with blanks often use the no-break spaces.
  return reading.thousands == ' ' && (c == 0xA0 || c == 0x202F);
}

// The text of a number as number and integer rules read it, in ASCII (see
// read_decimal); nullopt for a blank value. Throws for a boolean.
std::optional<std::string> number_text(const Cell& cell, const SideReading& side) {
  if (cell.is_blank()) return std::nullopt;
  std::string text;
  if (cell.value) {
    const CellValue& value = *cell.value;
    if (std::holds_alternative<bool>(value)) fail("Boolean is not a numeric value");
    text = cell_text(value);
  } else {
    text = std::string(cell.text);
  }
  // Only text values follow the side's conventions; other kinds have one spelling.
  const SideReading reading = cell.value ? SideReading{} : side;

  // Thousands separators are dropped wherever they stand, and so are underscores;
  // every decimal digit of any script counts as its ASCII digit. A point or comma
  // that is neither separator of the side makes the text unreadable: under a
  // decimal comma, 1.5 is no number rather than 15 or 1.5.
  std::string_view trimmed = trim_view(text);
  std::string cleaned;
  cleaned.reserve(trimmed.size());
  std::size_t pos = 0;
  bool any = false;
  while (pos < trimmed.size()) {
    char32_t c = next_code_point(trimmed, pos);
    if (is_thousands(c, reading)) continue;
    any = true;
    if (c == U'_') continue;
    if (c == static_cast<char32_t>(reading.decimal)) {
      c = U'.';
    } else if (c == U'.' || c == U',') {
      c = U',';
    }
    int digit = c < 0x80 ? -1 : decimal_digit_value(c);
    if (digit >= 0) {
      cleaned += static_cast<char>('0' + digit);
    } else {
      append_utf8(cleaned, c);
    }
  }
  if (!any) return std::nullopt;
  return cleaned;
}

// Reads a decimal as number and integer rules do, text with the side's reading;
// nullopt for a blank value.
std::optional<Decimal> read_decimal(const Cell& cell, const SideReading& side) {
  if (cell.value) {
    const CellValue& value = *cell.value;
    if (const auto* integer = std::get_if<mpz_class>(&value))
      return Decimal::from_integer(*integer);
    if (const double* real = std::get_if<double>(&value)) return decimal_of_real(*real);
  }
  std::optional<std::string> cleaned = number_text(cell, side);
  if (!cleaned) return std::nullopt;
  // A value beyond the decimal limits fails with the decimal's own out-of-range error.
  std::optional<Decimal> decimal = Decimal::try_parse(*cleaned);
  if (!decimal) fail("Invalid numeric value: " + quoted_cell(cell));
  return decimal;
}

// A number as number and integer rules compare it: blank, a decimal, or, beyond the
// decimal's digits, a long number. Throws as read_decimal does for everything else.
using Number = std::variant<std::monostate, Decimal, LongNumber>;

Number read_number(const Cell& cell, const SideReading& side) {
  try {
    std::optional<Decimal> decimal = read_decimal(cell, side);
    if (!decimal) return std::monostate{};
    return *std::move(decimal);
  } catch (const InvalidValueError&) {
    // Too many digits for the decimal is no reason to differ: such a number is
    // compared exactly. Any other failure stands.
    std::optional<std::string> cleaned = number_text(cell, side);
    if (std::optional<LongNumber> number = cleaned ? long_number(*cleaned) : std::nullopt) {
      return *std::move(number);
    }
    throw;
  }
}

// A number as a long number: nullopt for blank, an infinity or a NaN.
std::optional<LongNumber> as_long(const Number& number) {
  if (const auto* decimal = std::get_if<Decimal>(&number)) return long_number(*decimal);
  if (const auto* long_value = std::get_if<LongNumber>(&number)) return *long_value;
  return std::nullopt;
}

std::optional<mpz_class> read_integer(const Cell& cell, const SideReading& side) {
  std::optional<Decimal> decimal = read_decimal(cell, side);
  if (!decimal) return std::nullopt;
  if (!decimal->is_integral()) fail("Expected integer, got " + quoted_cell(cell));
  // Throws for integers too long to hold (1E+999999).
  return decimal->to_integer();
}

enum class Fast { Blank, Value, Slow };

// The common spelling of a number in ASCII: optional sign, up to 18 digits, at most
// one decimal separator, thousands separators anywhere. Everything else (exponents,
// underscores, other scripts, long numbers, bad text) is left to the full reader.
Fast fast_decimal(const Cell& cell, const SideReading& reading, std::int64_t& coefficient,
                  int& scale) {
  if (cell.value) return Fast::Slow;
  std::string_view text = trim_ascii(cell.text);
  bool negative = false;
  bool sign_allowed = true;
  bool point = false;
  int digits = 0;
  std::uint64_t value = 0;
  scale = 0;
  for (char c : text) {
    if (c == reading.thousands && c != '\0') continue;
    if (c >= '0' && c <= '9') {
      if (++digits > 18) return Fast::Slow;
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (point) ++scale;
    } else if ((c == '-' || c == '+') && sign_allowed) {
      negative = c == '-';
    } else if (c == reading.decimal && !point) {
      point = true;
    } else {
      return Fast::Slow;
    }
    sign_allowed = false;
  }
  if (digits == 0) return sign_allowed ? Fast::Blank : Fast::Slow;
  coefficient = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
  return Fast::Value;
}

__int128 scaled(std::int64_t coefficient, int from, int to) {
  __int128 value = coefficient;
  for (int i = from; i < to; ++i) value *= 10;
  return value;
}

bool decimals_within(const Decimal& a, const Decimal& b, const Decimal& tolerance) {
  if (a.is_nan() || b.is_nan()) return false;
  if (a.is_infinite() || b.is_infinite()) {
    return a.is_infinite() && b.is_infinite() && a.is_negative() == b.is_negative();
  }
  // A tolerance that is not a number widens nothing: only equal values agree.
  if (tolerance.is_nan()) return a == b;
  if (tolerance.is_infinite()) return !tolerance.is_negative();
  Decimal difference = (a - b).abs();
  return difference.compare(tolerance) <= 0;
}

// |a - b| <= share * max(|a|, |b|) for finite values, the product taken exactly.
bool within_share(const Decimal& a, const Decimal& b, const Decimal& share) {
  if (!a.is_finite() || !b.is_finite()) return false;
  static const Decimal one = Decimal::parse("1");
  const Decimal& larger = a.compare_to_product(b, one) >= 0 ? a : b;
  return (a - b).compare_to_product(larger, share) <= 0;
}

bool numbers_equal(const Cell& left, const Cell& right, const PreparedRule& rule) {
  std::int64_t a = 0, b = 0;
  int sa = 0, sb = 0;
  Fast fa = fast_decimal(left, rule.sides[0], a, sa);
  Fast fb = fast_decimal(right, rule.sides[1], b, sb);
  if (fa == Fast::Blank && fb == Fast::Blank) return true;
  if (fa == Fast::Value && fb == Fast::Value && rule.small_tolerance) {
    auto [t, st] = *rule.small_tolerance;
    int s = std::max({sa, sb, st});
    __int128 difference = scaled(a, sa, s) - scaled(b, sb, s);
    if (difference < 0) difference = -difference;
    // Up to 28 digits the difference is exact in the decimal context, so the
    // integer test agrees with it; longer differences would be rounded.
    static const __int128 limit = scaled(1000000000000000000LL, 0, 10);
    if (difference < limit) {
      if (difference <= scaled(t, st, s)) return true;
      if (!rule.relative_tolerance) return false;
    }
  }
  if ((fa == Fast::Blank && fb == Fast::Value) || (fa == Fast::Value && fb == Fast::Blank)) {
    return false;
  }
  Number na = read_number(left, rule.sides[0]);
  Number nb = read_number(right, rule.sides[1]);
  const bool blank_a = std::holds_alternative<std::monostate>(na);
  const bool blank_b = std::holds_alternative<std::monostate>(nb);
  if (blank_a || blank_b) return blank_a && blank_b;
  const auto* da = std::get_if<Decimal>(&na);
  const auto* db = std::get_if<Decimal>(&nb);
  if (da && db) {
    if (decimals_within(*da, *db, *rule.tolerance)) return true;
    return rule.relative_tolerance && within_share(*da, *db, *rule.relative_tolerance);
  }
  // A long number agrees with a finite number only.
  std::optional<LongNumber> la = as_long(na);
  std::optional<LongNumber> lb = as_long(nb);
  return la && lb && long_numbers_within(*la, *lb, *rule.tolerance, rule.relative_tolerance);
}

bool integers_equal(const Cell& left, const Cell& right, const PreparedRule& rule) {
  std::int64_t a = 0, b = 0;
  int sa = 0, sb = 0;
  Fast fa = fast_decimal(left, rule.sides[0], a, sa);
  Fast fb = fast_decimal(right, rule.sides[1], b, sb);
  bool fast_a = fa == Fast::Blank || (fa == Fast::Value && sa == 0);
  bool fast_b = fb == Fast::Blank || (fb == Fast::Value && sb == 0);
  if (fast_a && fast_b) {
    if (fa == Fast::Blank || fb == Fast::Blank) return fa == fb;
    return a == b;
  }
  Number na = read_number(left, rule.sides[0]);
  Number nb = read_number(right, rule.sides[1]);
  const auto* da = std::get_if<Decimal>(&na);
  const auto* db = std::get_if<Decimal>(&nb);
  if (da && db) {
    if (!da->is_integral()) fail("Expected integer, got " + quoted_cell(left));
    if (!db->is_integral()) fail("Expected integer, got " + quoted_cell(right));
    // Equal integral decimals are equal integers, also those too long to convert
    // (1E+5000).
    return *da == *db;
  }
  const bool blank_a = std::holds_alternative<std::monostate>(na);
  const bool blank_b = std::holds_alternative<std::monostate>(nb);
  if (blank_a || blank_b) return blank_a && blank_b;
  // A long integer is compared by its digits, as the integer it is.
  std::optional<LongNumber> la = as_long(na);
  std::optional<LongNumber> lb = as_long(nb);
  if (!la || !la->is_integral()) fail("Expected integer, got " + quoted_cell(left));
  if (!lb || !lb->is_integral()) fail("Expected integer, got " + quoted_cell(right));
  return *la == *lb;
}

// ---------------------------------------------------------------- dates

struct Ymd {
  int year = 0, month = 0, day = 0;
};

bool is_real_date(const Ymd& d) {
  static constexpr std::array<int, 12> days = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1) return false;
  if (d.day > days[d.month - 1]) return false;
  if (d.month == 2 && d.day == 29) {
    bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    return leap;
  }
  return true;
}

std::string iso_text(const Ymd& d) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buffer;
}

bool ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
int ascii_value(char32_t c) { return static_cast<int>(c - U'0'); }

// Exactly four digits of any script.
std::optional<int> year_field(std::u32string_view f) {
  if (f.size() != 4) return std::nullopt;
  int year = 0;
  for (char32_t c : f) {
    int digit = decimal_digit_value(c);
    if (digit < 0) return std::nullopt;
    year = year * 10 + digit;
  }
  return year;
}

// 1 to 9, or 01 to 12; ASCII only.
std::optional<int> month_field(std::u32string_view f) {
  if (f.size() == 1 && f[0] >= U'1' && f[0] <= U'9') return ascii_value(f[0]);
  if (f.size() != 2 || !ascii_digit(f[0]) || !ascii_digit(f[1])) return std::nullopt;
  int month = ascii_value(f[0]) * 10 + ascii_value(f[1]);
  if (month < 1 || month > 12) return std::nullopt;
  return month;
}

// 1 to 9, a blank and 1 to 9, or 01 to 31; in 10 to 29 the second digit may come
// from any script.
std::optional<int> day_field(std::u32string_view f) {
  auto nonzero = [](char32_t c) { return c >= U'1' && c <= U'9'; };
  if (f.size() == 1) return nonzero(f[0]) ? std::optional<int>(ascii_value(f[0])) : std::nullopt;
  if (f.size() != 2) return std::nullopt;
  if (f[0] == U' ' || f[0] == U'0') {
    return nonzero(f[1]) ? std::optional<int>(ascii_value(f[1])) : std::nullopt;
  }
  if (f[0] == U'1' || f[0] == U'2') {
    int digit = decimal_digit_value(f[1]);
    if (digit < 0) return std::nullopt;
    return ascii_value(f[0]) * 10 + digit;
  }
  if (f[0] == U'3' && (f[1] == U'0' || f[1] == U'1')) return 30 + ascii_value(f[1]);
  return std::nullopt;
}

enum class Order { YearMonthDay, DayMonthYear, MonthDayYear };
struct DatePattern {
  char32_t separator;
  Order order;
};
// Tried in this order; the first that names a real date wins, so day-first is
// preferred to month-first.
constexpr std::array<DatePattern, 5> DATE_PATTERNS = {{
    {U'-', Order::YearMonthDay},
    {U'/', Order::YearMonthDay},
    {U'.', Order::YearMonthDay},
    {U'/', Order::DayMonthYear},
    {U'/', Order::MonthDayYear},
}};

// With a declared date order only that order is read, with any of the three
// separators, besides the year-first forms, which no other order can be taken for.
// So under DMY 04/13/2024 is no date rather than 13 April.
constexpr std::array<DatePattern, 6> declared_patterns(Order order) {
  return {{{U'-', Order::YearMonthDay},
           {U'/', Order::YearMonthDay},
           {U'.', Order::YearMonthDay},
           {U'/', order},
           {U'.', order},
           {U'-', order}}};
}
constexpr std::array<DatePattern, 6> DAY_FIRST_PATTERNS = declared_patterns(Order::DayMonthYear);
constexpr std::array<DatePattern, 6> MONTH_FIRST_PATTERNS = declared_patterns(Order::MonthDayYear);

std::optional<Ymd> match_date(std::u32string_view text, const DatePattern& pattern) {
  std::size_t first = text.find(pattern.separator);
  if (first == std::u32string_view::npos) return std::nullopt;
  std::size_t second = text.find(pattern.separator, first + 1);
  if (second == std::u32string_view::npos) return std::nullopt;
  if (text.find(pattern.separator, second + 1) != std::u32string_view::npos) return std::nullopt;
  std::array<std::u32string_view, 3> f = {
      text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1)};
  std::optional<int> year, month, day;
  switch (pattern.order) {
    case Order::YearMonthDay:
      year = year_field(f[0]), month = month_field(f[1]), day = day_field(f[2]);
      break;
    case Order::DayMonthYear:
      day = day_field(f[0]), month = month_field(f[1]), year = year_field(f[2]);
      break;
    case Order::MonthDayYear:
      month = month_field(f[0]), day = day_field(f[1]), year = year_field(f[2]);
      break;
  }
  if (!year || !month || !day) return std::nullopt;
  Ymd date{*year, *month, *day};
  if (!is_real_date(date)) return std::nullopt;
  return date;
}

// YYYY-MM-DD, YYYY/MM/DD or YYYY.MM.DD in ASCII with two-digit fields: the first
// matching pattern is then always the year-first one with that separator.
Fast fast_date(const Cell& cell, Ymd& out) {
  if (cell.value) return Fast::Slow;
  if (cell.text.empty()) return Fast::Blank;
  std::string_view t = cell.text;
  if (t.size() != 10) return Fast::Slow;
  char sep = t[4];
  if ((sep != '-' && sep != '/' && sep != '.') || t[7] != sep) return Fast::Slow;
  int values[8];
  static constexpr int positions[8] = {0, 1, 2, 3, 5, 6, 8, 9};
  for (int i = 0; i < 8; ++i) {
    char c = t[positions[i]];
    if (c < '0' || c > '9') return Fast::Slow;
    values[i] = c - '0';
  }
  out.year = values[0] * 1000 + values[1] * 100 + values[2] * 10 + values[3];
  out.month = values[4] * 10 + values[5];
  out.day = values[6] * 10 + values[7];
  return is_real_date(out) ? Fast::Value : Fast::Slow;
}

std::optional<Ymd> first_date(std::u32string_view text, std::span<const DatePattern> patterns) {
  for (const DatePattern& pattern : patterns) {
    if (std::optional<Ymd> date = match_date(text, pattern)) return date;
  }
  return std::nullopt;
}

std::optional<Ymd> read_date(const Cell& cell, const SideReading& side) {
  if (cell.is_blank()) return std::nullopt;
  if (cell.value) {
    if (const auto* stamp = std::get_if<DateTime>(cell.value)) {
      return Ymd{stamp->date.year, stamp->date.month, stamp->date.day};
    }
    if (const auto* date = std::get_if<Date>(cell.value)) {
      return Ymd{date->year, date->month, date->day};
    }
  }
  Ymd fast;
  if (fast_date(cell, fast) == Fast::Value) return fast;
  std::string text = cell_string(cell);
  std::u32string wide = to_utf32(trim_view(text));
  std::span<const DatePattern> patterns = DATE_PATTERNS;
  // Only text values follow the side's date order.
  if (side.date_order && !cell.value) {
    switch (*side.date_order) {
      case DateOrder::YMD:
        patterns = std::span<const DatePattern>(DATE_PATTERNS).first(3);
        break;
      case DateOrder::DMY:
        patterns = DAY_FIRST_PATTERNS;
        break;
      case DateOrder::MDY:
        patterns = MONTH_FIRST_PATTERNS;
        break;
    }
  }
  if (std::optional<Ymd> date = first_date(wide, patterns)) return date;
  fail("Invalid date value: " + quoted_cell(cell));
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t day_number(const Ymd& d) {
  const std::int64_t year = d.month <= 2 ? d.year - 1 : d.year;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t of_era = year - era * 400;
  const std::int64_t month = d.month > 2 ? d.month - 3 : d.month + 9;
  const std::int64_t of_year = (153 * month + 2) / 5 + d.day - 1;
  const std::int64_t of_era_day = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  return era * 146097 + of_era_day - 719468;
}

constexpr std::int64_t MICROS_PER_DAY = std::int64_t{86400} * 1000000;

std::int64_t micros_of_day(const TimeOfDay& time) {
  return ((std::int64_t{time.hour} * 60 + time.minute) * 60 + time.second) * 1000000 +
         time.microsecond;
}

// How far the right value lies after the left one, in microseconds (negative when
// before): to the microsecond when both are date-times, else in whole days, a
// date-time counting as its date, as a date rule reads it.
std::int64_t date_distance(const Cell& left, const Ymd& a, const Cell& right, const Ymd& b) {
  std::int64_t days = day_number(b) - day_number(a);
  const auto* stamp_a = left.value ? std::get_if<DateTime>(left.value) : nullptr;
  const auto* stamp_b = right.value ? std::get_if<DateTime>(right.value) : nullptr;
  if (stamp_a == nullptr || stamp_b == nullptr) return days * MICROS_PER_DAY;
  return days * MICROS_PER_DAY + micros_of_day(stamp_b->time) - micros_of_day(stamp_a->time);
}

bool dates_equal(const Cell& left, const Cell& right, const PreparedRule& rule) {
  std::optional<Ymd> a = read_date(left, rule.sides[0]);
  std::optional<Ymd> b = read_date(right, rule.sides[1]);
  if (!a || !b) return !a && !b;
  return a->year == b->year && a->month == b->month && a->day == b->day;
}

// dates_equal for a rule with a window; apart, so that rules without one run as
// before.
[[gnu::noinline]] bool dates_within(const Cell& left, const Cell& right, const PreparedRule& rule) {
  std::optional<Ymd> a = read_date(left, rule.sides[0]);
  std::optional<Ymd> b = read_date(right, rule.sides[1]);
  if (!a || !b) return !a && !b;
  std::int64_t distance = date_distance(left, *a, right, *b);
  return distance >= 0 ? distance <= rule.date_window->later
                       : -distance <= rule.date_window->earlier;
}

// A window of `days` in microseconds, as the date distance measures: whole days
// for dates, to the microsecond for date-times. Dates have whole days only, so the
// fraction matters to date-times alone. Kept far below the range of the distance's
// arithmetic, which no two dates of four-digit years come near.
std::int64_t window_micros(double days) {
  constexpr double most = 4.0e6;  // days, beyond any two dates of four-digit years
  return static_cast<std::int64_t>(std::llround(std::min(days, most) * 86400.0 * 1e6));
}

bool texts_equal(const Cell& left, const Cell& right, bool trim, bool fold) {
  // The same text normalizes alike, whatever it holds.
  if (!left.value && !right.value && left.text == right.text) return true;
  if (!left.value && !right.value && is_ascii(left.text) && is_ascii(right.text)) {
    std::string_view a = trim ? trim_ascii(left.text) : left.text;
    std::string_view b = trim ? trim_ascii(right.text) : right.text;
    return fold ? equal_ignoring_ascii_case(a, b) : a == b;
  }
  return normalize_text(left, trim, fold) == normalize_text(right, trim, fold);
}

[[noreturn]] void unsupported(const PreparedRule& rule) {
  fail("Unsupported rule type: " + rule.rule->type);
}

}  // namespace

// ---------------------------------------------------------------- public to the unit

SideReading SideReading::of(const ReadOptions& options) {
  NumberSeparators separators = number_separators(options);
  return SideReading{separators.decimal, separators.thousands, options.date_order};
}

PreparedRule::PreparedRule(const ColumnRule& column_rule, const SideReading& left,
                           const SideReading& right)
    : rule(&column_rule),
      type(rule_type(column_rule.type)),
      fold(!column_rule.case_sensitive),
      sides{left, right} {
  if (type == RuleType::date && column_rule.date_tolerance) {
    const std::int64_t limit = window_micros(*column_rule.date_tolerance);
    // A date-time pair is measured to the microsecond; a pair with a date on either
    // side is whole days apart and fits within the whole days of the window.
    DateWindow window{limit, limit};
    if (column_rule.date_tolerance_direction == DateWindowDirection::right_later) {
      window.earlier = 0;
    } else if (column_rule.date_tolerance_direction == DateWindowDirection::right_earlier) {
      window.later = 0;
    }
    date_window = window;
  }
  if (type != RuleType::number) return;
  tolerance = decimal_of_real(column_rule.tolerance);
  if (std::isfinite(column_rule.relative_tolerance) && column_rule.relative_tolerance > 0) {
    relative_tolerance = decimal_of_real(column_rule.relative_tolerance);
  }
  std::int64_t coefficient = 0;
  int scale = 0;
  std::string text = real_text(column_rule.tolerance);
  if (fast_decimal(Cell{text, nullptr, false}, SideReading{}, coefficient, scale) == Fast::Value &&
      coefficient >= 0) {
    small_tolerance = std::make_pair(coefficient, scale);
  }
}

NormalizedValue normalize_cell(const Cell& cell, const PreparedRule& rule, bool trim, bool left) {
  const SideReading& side = rule.side(left);
  switch (rule.type) {
    case RuleType::text:
      return normalize_text(cell, trim, rule.fold);
    case RuleType::number: {
      std::optional<Decimal> decimal = read_decimal(cell, side);
      if (!decimal) return Absent{};
      return *std::move(decimal);
    }
    case RuleType::integer: {
      std::optional<mpz_class> integer = read_integer(cell, side);
      if (!integer) return Absent{};
      return *std::move(integer);
    }
    case RuleType::date: {
      std::optional<Ymd> date = read_date(cell, side);
      if (!date) return Absent{};
      return iso_text(*date);
    }
    case RuleType::unsupported:
      break;
  }
  unsupported(rule);
}

std::optional<std::string> key_component(const Cell& cell, const PreparedRule& rule, bool trim,
                                         NormalizedValue& out, bool left) {
  try {
    if (rule.type == RuleType::text) {
      // Reuse the text already held by `out` to spare an allocation per row.
      if (auto* held = std::get_if<std::string>(&out.storage())) {
        if (normalize_ascii_text(cell, trim, rule.fold, *held)) return std::nullopt;
      }
    }
    out = normalize_cell(cell, rule, trim, left);
  } catch (const InvalidValueError& error) {
    return std::string(error.what());
  }
  if (const auto* decimal = std::get_if<Decimal>(&out.storage());
      decimal && !decimal->is_finite()) {
    // NaN equals nothing and infinities are no identifiers: such a key could never
    // pair up reliably.
    return "Non-finite number cannot form a key: " + quoted_cell(cell);
  }
  return std::nullopt;
}

void check_readable(const Cell& cell, const PreparedRule& rule, bool trim, bool left) {
  if (rule.type != RuleType::number && rule.type != RuleType::integer) {
    normalize_cell(cell, rule, trim, left);
    return;
  }
  const Number number = read_number(cell, rule.sides[left ? 0 : 1]);
  if (rule.type == RuleType::number || std::holds_alternative<std::monostate>(number)) return;
  const auto* decimal = std::get_if<Decimal>(&number);
  const bool integral =
      decimal ? decimal->is_integral() : std::get<LongNumber>(number).is_integral();
  if (!integral) fail("Expected integer, got " + quoted_cell(cell));
}

std::optional<std::int64_t> date_day(const Cell& cell, const PreparedRule& rule, bool left) {
  std::optional<Ymd> date = read_date(cell, rule.side(left));
  if (!date) return std::nullopt;
  return day_number(*date);
}

bool cells_equal(const Cell& left, const Cell& right, const PreparedRule& rule, bool trim) {
  switch (rule.type) {
    case RuleType::text:
      return texts_equal(left, right, trim, rule.fold);
    case RuleType::number:
      return numbers_equal(left, right, rule);
    case RuleType::integer:
      return integers_equal(left, right, rule);
    case RuleType::date:
      return rule.date_window ? dates_within(left, right, rule) : dates_equal(left, right, rule);
    case RuleType::unsupported:
      break;
  }
  unsupported(rule);
}

HeaderPositions::HeaderPositions(const std::vector<std::string>& headers) {
  positions_.reserve(headers.size());
  for (std::size_t i = 0; i < headers.size(); ++i) positions_.emplace(headers[i], i);
}

std::optional<std::size_t> HeaderPositions::find(std::string_view name) const {
  auto found = positions_.find(name);
  if (found == positions_.end()) return std::nullopt;
  return found->second;
}

// Missing columns are listed each once, in code point order.
void validate_columns(const HeaderPositions& headers, const Config& config, bool left,
                      const ColumnsFile& file) {
  std::set<std::string> missing;
  auto check = [&](const ColumnRule& rule) {
    const std::string& column = left ? rule.left : rule.right;
    if (!headers.find(column)) missing.insert(column);
  };
  for (const ColumnRule& rule : config.keys) check(rule);
  for (const ColumnRule& rule : config.fields) check(rule);
  for (const ContextColumn& column : config.context) {
    const std::optional<std::string>& name = left ? column.left : column.right;
    if (name && !headers.find(*name)) missing.insert(*name);
  }
  if (missing.empty()) return;
  std::string names;
  for (const std::string& name : missing) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  InvalidValueError error(std::string(left ? "Left" : "Right") + " " + file.source +
                          " missing columns: " + names);
  // What the file has instead, so that nobody needs an editor to see it.
  const std::string name =
      file.source == "file" ? path_text(file.path.filename()) : "the " + file.source;
  const std::vector<std::string> none;
  const std::vector<std::string>& columns = file.headers ? *file.headers : none;
  constexpr std::size_t LISTED = 20;
  std::string listed = "Columns in " + name + ": ";
  for (std::size_t i = 0; i < columns.size() && i < LISTED; ++i) {
    listed += (i == 0 ? "" : ", ") + quoted_text(columns[i]);
  }
  if (columns.size() > LISTED)
    listed += " and " + std::to_string(columns.size() - LISTED) + " more";
  if (columns.size() == 1 && file.header_line) {
    listed += "\nLine " + std::to_string(*file.header_line) + " of " + name +
              " has one column: the headers may be on a later line, or the values split by "
              "another delimiter.";
    error.set_remedy(Remedy::header_line_or_delimiter, path_text(file.path));
  } else {
    error.set_remedy(Remedy::columns, path_text(file.path));
  }
  error.set_detail(std::move(listed));
  throw error;
}

}  // namespace quellbrook::compare_detail

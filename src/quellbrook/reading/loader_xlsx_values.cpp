// Values of workbook cells: text escapes, number formats that show dates or elapsed
// times, serial day numbers as dates and times, and stored numbers.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "quellbrook/base/text.h"
#include "quellbrook/reading/loader_internal.h"

namespace quellbrook::loader_detail {

// Decodes the _xHHHH_ escapes of workbook text; _x005F_ protects a literal "_x".
std::string decode_escapes(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  char32_t high = 0;
  auto hex_at = [&](std::size_t pos, char32_t& unit) {
    if (pos + 7 > text.size() || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_')
      return false;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data() + pos + 2, text.data() + pos + 6, value, 16);
    if (ec != std::errc() || end != text.data() + pos + 6) return false;
    unit = value;
    return true;
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t unit;
    if (!hex_at(i, unit)) {
      if (high) append_utf8(out, 0xFFFD), high = 0;
      out += text[i++];
      continue;
    }
    i += 7;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (high) append_utf8(out, 0xFFFD);
      high = unit;
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, high ? 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00) : 0xFFFD);
      high = 0;
      continue;
    }
    if (high) append_utf8(out, 0xFFFD), high = 0;
    append_utf8(out, unit);
  }
  if (high) append_utf8(out, 0xFFFD);
  return out;
}

NumberKind builtin_kind(int id) {
  if (id == 46) return NumberKind::duration;  // [h]:mm:ss
  bool date = (id >= 14 && id <= 22) || id == 45 || id == 47 || (id >= 27 && id <= 36) ||
              (id >= 50 && id <= 58);  // the last two ranges: East Asian date formats
  return date ? NumberKind::date_time : NumberKind::plain;
}

// A format code shows a date or time when its first section holds a date or time
// field outside quoted text, escapes and bracketed modifiers; [h], [m] or [s] make
// it an elapsed time.
NumberKind code_kind(std::string_view code) {
  bool date = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == ';') break;
    if (c == '"') {
      std::size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      std::string_view inside = code.substr(i + 1, close - i - 1);
      bool elapsed = !inside.empty();
      for (char k : inside) elapsed = elapsed && (k | 0x20) == (inside[0] | 0x20);
      char first = static_cast<char>(inside.empty() ? 0 : inside[0] | 0x20);
      if (elapsed && (first == 'h' || first == 'm' || first == 's')) return NumberKind::duration;
      i = close;
    } else {
      char lower = static_cast<char>(c | 0x20);
      if (lower == 'y' || lower == 'm' || lower == 'd' || lower == 'h' || lower == 's') date = true;
    }
  }
  return date ? NumberKind::date_time : NumberKind::plain;
}

// ---------------------------------------------------------------- cell values

namespace {

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Date civil_from_days(std::int64_t z) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Date{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

constexpr std::int64_t MICROS_PER_DAY = 86400LL * 1000000;

TimeOfDay time_from_micros(std::int64_t micros) {
  TimeOfDay time;
  time.microsecond = static_cast<int>(micros % 1000000);
  std::int64_t seconds = micros / 1000000;
  time.second = static_cast<int>(seconds % 60);
  time.minute = static_cast<int>(seconds / 60 % 60);
  time.hour = static_cast<int>(seconds / 3600);
  return time;
}

}  // namespace

namespace {

std::int64_t serial_micros(double serial) {
  constexpr double UNITS_PER_DAY = static_cast<double>(MICROS_PER_DAY / SERIAL_ROUNDING_MICROS);
  return static_cast<std::int64_t>(std::llround(serial * UNITS_PER_DAY)) * SERIAL_ROUNDING_MICROS;
}

// Hours (at least two digits, beyond 24 when longer), minutes and seconds, with
// the microseconds when there are any.
std::string elapsed_text(std::int64_t micros, bool negative) {
  std::int64_t seconds = micros / 1000000;
  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer, "%s%02lld:%02lld:%02lld",
                             negative && micros ? "-" : "", static_cast<long long>(seconds / 3600),
                             static_cast<long long>(seconds / 60 % 60),
                             static_cast<long long>(seconds % 60));
  if (micros % 1000000) {
    length += std::snprintf(buffer + length, sizeof buffer - length, ".%06lld",
                            static_cast<long long>(micros % 1000000));
  }
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

// A serial day number of a date-formatted cell as a point in time: time of day
// below one day, else date-time. Nothing for numbers no calendar date fits.
std::optional<CellValue> serial_to_time(double serial, bool date1904) {
  if (!(serial >= 0) || serial >= 2958466) return std::nullopt;  // 9999-12-31 is the last day
  std::int64_t micros = serial_micros(serial);
  std::int64_t days = micros / MICROS_PER_DAY;
  TimeOfDay time = time_from_micros(micros % MICROS_PER_DAY);
  if (days == 0) return CellValue(time);
  std::int64_t base;
  if (date1904) {
    base = days_from_civil(1904, 1, 1);
  } else if (days < 60) {
    base = days_from_civil(1899, 12, 31);  // before the 1900 leap day that never was
  } else {
    base = days_from_civil(1899, 12, 30);
  }
  Date date = civil_from_days(base + days);
  if (date.year > 9999) return std::nullopt;
  return CellValue(DateTime{date, time});
}

std::string duration_text(double serial) {
  return elapsed_text(serial_micros(std::fabs(serial)), serial < 0);
}

std::optional<double> parse_real(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A stored number: an integer when written without point or exponent, else a real.
std::optional<CellValue> parse_number(std::string_view text) {
  if (text.find_first_of(".eE") != std::string_view::npos) {
    if (auto real = parse_real(text)) return CellValue(*real);
    return std::nullopt;
  }
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  if (text.size() <= 18) {
    long value = 0;
    std::string_view signless = text.front() == '+' ? text.substr(1) : text;
    std::from_chars(signless.data(), signless.data() + signless.size(), value);
    return CellValue(mpz_class(value));
  }
  return CellValue(mpz_class(std::string(text.front() == '+' ? text.substr(1) : text)));
}

namespace {

// Reads ISO 8601 pieces from the front of a text.
class IsoReader {
 public:
  explicit IsoReader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Between one and `most` digits.
  std::optional<std::int64_t> number(std::size_t most) {
    std::size_t start = pos_;
    std::int64_t value = 0;
    while (pos_ < text_.size() && pos_ - start < most && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value = value * 10 + (text_[pos_++] - '0');
    }
    if (pos_ == start) return std::nullopt;
    return value;
  }
  // A fraction after a point as microseconds, rounded to the nearest (half up) when
  // it has more than six digits: .99999979 is 1,000,000.
  std::optional<std::int64_t> fraction() {
    if (!take('.')) return 0;
    std::int64_t micros = 0;
    std::size_t digits = 0;
    bool round_up = false;
    for (; pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; ++pos_, ++digits) {
      if (digits < 6) micros = micros * 10 + (text_[pos_] - '0');
      if (digits == 6) round_up = text_[pos_] >= '5';
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 6; ++digits) micros *= 10;
    return micros + (round_up ? 1 : 0);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// HH:MM[:SS[.ffffff]] as microseconds from the day's start; what follows (a zone) is
// ignored. A fraction rounded up may reach the next day (23:59:59.9999999).
std::optional<std::int64_t> iso_time_micros(IsoReader& in) {
  auto hour = in.number(2);
  if (!hour || !in.take(':')) return std::nullopt;
  auto minute = in.number(2);
  if (!minute) return std::nullopt;
  std::int64_t second = 0;
  std::int64_t fraction = 0;
  if (in.take(':')) {
    auto whole = in.number(2);
    auto part = whole ? in.fraction() : std::nullopt;
    if (!part) return std::nullopt;
    second = *whole;
    fraction = *part;
  }
  if (*hour > 23 || *minute > 59 || second > 59) return std::nullopt;
  return (*hour * 3600 + *minute * 60 + second) * 1000000 + fraction;
}

}  // namespace

// An ISO 8601 date, date-time or time of a "d" cell.
std::optional<CellValue> parse_iso(std::string_view text) {
  IsoReader in(text);
  auto year = in.number(4);
  if (year && in.take('-')) {
    auto month = in.number(2);
    auto day = month && in.take('-') ? in.number(2) : std::nullopt;
    if (!day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    std::int64_t micros = 0;
    if (!in.at_end()) {
      auto time = in.take('T') ? iso_time_micros(in) : std::nullopt;
      if (!time) return std::nullopt;
      micros = *time;
    }
    Date date{static_cast<int>(*year), static_cast<int>(*month), static_cast<int>(*day)};
    if (micros >= MICROS_PER_DAY) {
      // A fraction rounded up to midnight moves the date on, as a serial number would.
      date = civil_from_days(days_from_civil(date.year, static_cast<unsigned>(date.month),
                                             static_cast<unsigned>(date.day)) +
                             1);
      if (date.year > 9999) return std::nullopt;
      micros -= MICROS_PER_DAY;
    }
    return CellValue(DateTime{date, time_from_micros(micros)});
  }
  IsoReader time_only(text);
  if (auto micros = iso_time_micros(time_only)) {
    // A time of day has no next day to move to: it stays at the day's last microsecond.
    return CellValue(time_from_micros(std::min(*micros, MICROS_PER_DAY - 1)));
  }
  return std::nullopt;
}

std::optional<std::string> parse_iso_duration(std::string_view text) {
  IsoReader in(text);
  bool negative = in.take('-');
  if (!in.take('P')) return std::nullopt;
  constexpr std::size_t MOST_DIGITS = 9;  // far beyond any sheet, far from overflow
  std::int64_t micros = 0;
  bool any = false;
  if (auto days = in.number(MOST_DIGITS)) {
    if (!in.take('D')) return std::nullopt;  // years, months and weeks have no fixed length
    micros += *days * MICROS_PER_DAY;
    any = true;
  }
  if (in.take('T')) {
    const std::pair<char, std::int64_t> units[] = {
        {'H', 3600000000LL}, {'M', 60000000LL}, {'S', 1000000LL}};
    for (const auto& [letter, size] : units) {
      IsoReader before = in;
      auto count = in.number(MOST_DIGITS);
      if (!count) continue;
      std::int64_t fraction = 0;
      if (letter == 'S') {
        auto part = in.fraction();
        if (!part) return std::nullopt;
        fraction = *part;
      }
      if (!in.take(letter)) {
        in = before;
        continue;
      }
      micros += *count * size + fraction;
      any = true;
    }
  }
  if (!any || !in.at_end()) return std::nullopt;
  return elapsed_text(micros, negative);
}

}  // namespace quellbrook::loader_detail

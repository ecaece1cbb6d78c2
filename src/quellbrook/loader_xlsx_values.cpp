// Values of workbook cells: text escapes, number formats that show dates or elapsed
// times, serial day numbers as dates and times, and stored numbers.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "quellbrook/loader_internal.h"
#include "quellbrook/text.h"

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

// A stored serial day number carries only so many decimals: 45429.5732638889 is
// 13:45:30 to within 10 microseconds, not 13:45:30.000001. Times are rounded to the
// finest of 1, 10, ... 1000000 microseconds that the written decimals can resolve.
std::int64_t rounding_unit(std::string_view text) {
  std::size_t exponent_at = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, exponent_at);
  std::size_t point = mantissa.find('.');
  long decimals =
      point == std::string_view::npos ? 0 : static_cast<long>(mantissa.size() - point - 1);
  if (exponent_at != std::string_view::npos) {
    long exponent = 0;
    std::string_view power = text.substr(exponent_at + 1);
    if (!power.empty() && power.front() == '+') power.remove_prefix(1);
    std::from_chars(power.data(), power.data() + power.size(), exponent);
    decimals -= exponent;
  }
  // One unit of the last written decimal, in microseconds of a day.
  double resolution =
      static_cast<double>(MICROS_PER_DAY) * std::pow(10.0, -static_cast<double>(decimals));
  std::int64_t unit = 1;
  while (unit < 1000000 && static_cast<double>(unit) < resolution * 0.999) unit *= 10;
  return unit;
}

namespace {

std::int64_t serial_micros(double serial, std::int64_t unit) {
  return static_cast<std::int64_t>(std::llround(
             serial * (static_cast<double>(MICROS_PER_DAY) / static_cast<double>(unit)))) *
         unit;
}

}  // namespace

// A serial day number of a date-formatted cell as a point in time: time of day
// below one day, else date-time. Nothing for numbers no calendar date fits.
std::optional<CellValue> serial_to_time(double serial, std::int64_t unit, bool date1904) {
  if (!(serial >= 0) || serial >= 2958466) return std::nullopt;  // 9999-12-31 is the last day
  std::int64_t micros = serial_micros(serial, unit);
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

// An elapsed time as hours (at least two digits, beyond 24 when longer), minutes
// and seconds, with microseconds when there are any.
std::string duration_text(double serial, std::int64_t unit) {
  std::int64_t micros = serial_micros(std::fabs(serial), unit);
  std::int64_t seconds = micros / 1000000;
  char buffer[64];
  int length = std::snprintf(
      buffer, sizeof buffer, "%s%02lld:%02lld:%02lld", serial < 0 && micros ? "-" : "",
      static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
      static_cast<long long>(seconds % 60));
  if (micros % 1000000) {
    length += std::snprintf(buffer + length, sizeof buffer - length, ".%06lld",
                            static_cast<long long>(micros % 1000000));
  }
  return std::string(buffer, static_cast<std::size_t>(length));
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

// An ISO 8601 date or date-time of a "d" cell.
std::optional<CellValue> parse_iso(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0;
  int used = 0;
  std::string copy(text);
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) == 3) {
    if (used < static_cast<int>(copy.size()) &&
        std::sscanf(copy.c_str() + used, "T%2d:%2d:%lf", &hour, &minute, &second) < 2) {
      return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    auto micros = static_cast<std::int64_t>(std::llround(second * 1e6));
    return CellValue(DateTime{
        {year, month, day}, time_from_micros(hour * 3600000000LL + minute * 60000000LL + micros)});
  }
  if (std::sscanf(copy.c_str(), "%2d:%2d:%lf", &hour, &minute, &second) >= 2) {
    auto micros = static_cast<std::int64_t>(std::llround(second * 1e6));
    return CellValue(time_from_micros(hour * 3600000000LL + minute * 60000000LL + micros));
  }
  return std::nullopt;
}

}  // namespace quellbrook::loader_detail

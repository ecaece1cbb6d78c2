// normalize and values_equal under every rule type, over every kind of cell. The
// first byte picks the cell kind; the rest is its text or its raw bits.

#include <cstring>

#include "fuzz_support.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/compare/compare.h"

using namespace quellbrook;

namespace {

// Moves up to sizeof(T) bytes from the front of the view into a zeroed value. Short input leaves
// the remaining bytes zero instead of reading past the end; an empty view gives zero.
template <typename T>
T take(std::string_view& bytes) {
  T value{};
  std::memcpy(&value, bytes.data(), std::min(sizeof(T), bytes.size()));
  bytes.remove_prefix(std::min(sizeof(T), bytes.size()));
  return value;
}

// Only values the readers can deliver: dates the calendar holds, times of a day.
int within(std::uint32_t raw, int low, int high) {
  // Both ends are included: for 1 to 12, a raw 13 gives 1 + 13 % 12 = 2.
  return low + static_cast<int>(raw % static_cast<std::uint32_t>(high - low + 1));
}
Date take_date(std::string_view& bytes) {
  // Braced initializers run left to right, so the year takes two bytes, then month and day one
  // each. Stopping at day 28 keeps every month valid without a leap-year test.
  return Date{within(take<std::uint16_t>(bytes), 1, 9999), within(take<std::uint8_t>(bytes), 1, 12),
              within(take<std::uint8_t>(bytes), 1, 28)};
}
TimeOfDay take_time(std::string_view& bytes) {
  return TimeOfDay{
      within(take<std::uint8_t>(bytes), 0, 23), within(take<std::uint8_t>(bytes), 0, 59),
      within(take<std::uint8_t>(bytes), 0, 59), within(take<std::uint32_t>(bytes), 0, 999999)};
}

// The view is passed by value, so bytes taken here are still there for the caller.
CellValue make_cell(std::uint8_t kind, std::string_view rest) {
  switch (kind % 8) {
    case 0:
      return Empty{};
    case 1: {
      mpz_class number;
      if (number.set_str(std::string(rest), 10) != 0) {
        // Text that is not a decimal integer still yields a number, from its first eight bytes.
        number = mpz_class(static_cast<long>(take<std::int64_t>(rest)));
      }
      return number;
    }
    case 2:
      // Raw bits can also form NaN, infinities and subnormals.
      return take<double>(rest);
    case 3:
      return rest.empty() ? false : (rest[0] & 1) != 0;
    case 4: {
      Date date = take_date(rest);
      return DateTime{date, take_time(rest)};
    }
    case 5:
      return take_date(rest);
    case 6:
      return take_time(rest);
    default:
      return std::string(rest);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest = fuzzing::input_bytes(data + 1, size - 1);
  const CellValue cell = make_cell(data[0], rest);
  const CellValue text = std::string(rest);

  static const ColumnRule RULES[] = {
      {"k", "k", "k", "text", 0.0, false},    {"k", "k", "k", "text", 0.0, true},
      {"k", "k", "k", "number", 0.0, false},  {"k", "k", "k", "number", 0.005, false},
      {"k", "k", "k", "integer", 0.0, false}, {"k", "k", "k", "date", 0.0, false},
  };
  for (const ColumnRule& rule : RULES) {
    for (bool trim : {true, false}) {
      try {
        // If normalize throws, values_equal is skipped for this rule and trim setting only; the
        // other combinations still run.
        normalize(cell, rule, trim);
        values_equal(cell, text, rule, trim);
      } catch (const Error&) {
      }
    }
  }
  return 0;
}

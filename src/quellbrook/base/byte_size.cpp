/*
 * Converts between byte counts and the sizes people write. parse_byte_size walks the text once,
 * left to right: whole digits, fraction, one blank, and then all that remains must be a known
 * unit. A caller gets either an amount from 1 to 2^63 or nullopt.
 */
#include "quellbrook/base/byte_size.h"

#include <array>
#include <cmath>

#include "quellbrook/base/text.h"

namespace quellbrook {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string lowered(std::string_view text) {
  std::string out;
  for (char c : text) out += lower(c);
  return out;
}

}  // namespace

std::optional<std::uint64_t> parse_byte_size(std::string_view text) {
  std::size_t at = 0;
  std::uint64_t whole = 0;
  std::size_t digits = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    // Leaves room for any next digit: below this bound whole * 10 + 9 still fits 64 bits.
    if (whole > (UINT64_MAX - 9) / 10) return std::nullopt;
    whole = whole * 10 + static_cast<std::uint64_t>(text[at++] - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  // Kept apart from whole, which stays an exact integer where a double would lose digits above
  // 2^53.
  double fraction = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    double scale = 0.1;
    std::size_t fraction_digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += scale * (text[at++] - '0');
      scale /= 10;
      ++fraction_digits;
    }
    if (fraction_digits == 0) return std::nullopt;
  }
  if (at < text.size() && text[at] == ' ') ++at;
  struct Unit {
    const char* name;
    std::uint64_t factor;
  };
  constexpr std::uint64_t KIBI = 1024;
  static const std::array<Unit, 14> UNITS = {{{"", 1},
                                              {"b", 1},
                                              {"k", KIBI},
                                              {"m", KIBI * KIBI},
                                              {"g", KIBI * KIBI * KIBI},
                                              {"t", KIBI * KIBI * KIBI * KIBI},
                                              {"kib", KIBI},
                                              {"mib", KIBI * KIBI},
                                              {"gib", KIBI * KIBI * KIBI},
                                              {"tib", KIBI * KIBI * KIBI * KIBI},
                                              {"kb", 1000},
                                              {"mb", 1000 * 1000},
                                              {"gb", 1000 * 1000 * 1000},
                                              {"tb", std::uint64_t{1000} * 1000 * 1000 * 1000}}};
  const std::string unit = lowered(text.substr(at));
  // No unit has factor 0, so 0 means "unknown unit"; testing it first also guards the division
  // below.
  std::uint64_t factor = 0;
  for (const Unit& known : UNITS) {
    if (unit == known.name) factor = known.factor;
  }
  constexpr std::uint64_t MOST = std::uint64_t{1} << 63;
  if (factor == 0 || whole > MOST / factor) return std::nullopt;
  // "1.5GiB" gives 1,073,741,824 + 536,870,912 = 1,610,612,736. The first term is at most 2^63 and
  // the second at most one factor, so the sum cannot wrap.
  const std::uint64_t bytes =
      whole * factor +
      static_cast<std::uint64_t>(std::floor(fraction * static_cast<double>(factor)));
  // "0.5" without a unit drops to 0 bytes and is refused here.
  if (bytes == 0 || bytes > MOST) return std::nullopt;
  return bytes;
}

std::string megabytes_text(std::uint64_t bytes) {
  constexpr std::uint64_t MEGABYTE = 1000 * 1000;
  // Testing the remainder rounds up without adding to bytes first, which could overflow near the
  // top of the range.
  return grouped_number(bytes / MEGABYTE + (bytes % MEGABYTE != 0 ? 1 : 0)) + " MB";
}

}  // namespace quellbrook

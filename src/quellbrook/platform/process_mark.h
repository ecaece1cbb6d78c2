#pragma once
// The form of a process mark (see process_mark in platform.h), which both systems'
// implementations make and read: "{system}-{process number}-{start}", the system
// sixteen lower-case hexadecimal digits, the others decimal numbers.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace quellbrook::platform::process_mark_detail {

struct MarkParts {
  std::string_view system;
  std::string number;
  std::string_view start;
};

inline bool all_digits(std::string_view text, bool hexadecimal) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit && !(hexadecimal && c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

// The parts of a mark; nullopt for a text that is no mark.
inline std::optional<MarkParts> parse_mark(std::string_view mark) {
  const std::size_t first = mark.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = mark.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  MarkParts parts{mark.substr(0, first), std::string(mark.substr(first + 1, second - first - 1)),
                  mark.substr(second + 1)};
  // Ten digits hold every process number either system gives.
  if (parts.system.size() != 16 || !all_digits(parts.system, true) || parts.number.size() > 10 ||
      !all_digits(parts.number, false) || !all_digits(parts.start, false)) {
    return std::nullopt;
  }
  return parts;
}

// What names the system, as the sixteen hexadecimal digits of a mark (FNV-1a).
inline std::string system_digits(std::string_view identity) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : identity) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return digits;
}

}  // namespace quellbrook::platform::process_mark_detail

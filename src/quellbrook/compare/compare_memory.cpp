#include "quellbrook/compare/compare_memory.h"

#include <algorithm>

#include "quellbrook/platform/platform.h"

namespace quellbrook::compare_detail {

namespace {

constexpr std::uint64_t MEBIBYTE = std::uint64_t{1} << 20;

// Measured on comparisons of up to ten million keys: a row's key in the index, and
// a key's result row with its share of the differences.
constexpr std::uint64_t INDEX_BYTES_PER_ROW = 60;
constexpr std::uint64_t RESULT_BYTES_PER_KEY = 230;
// A work file row: its key, its compared cells and their framing, beyond the text.
constexpr std::uint64_t WORK_BYTES_PER_ROW = 64;

}  // namespace

std::uint64_t usable_memory(const std::optional<std::uint64_t>& limit) {
  if (limit) return *limit;
  std::uint64_t total = platform::physical_memory();
  if (std::optional<std::uint64_t> process = platform::process_memory_limit()) {
    total = total == 0 ? *process : std::min(total, *process);
  }
  // Nothing known: as if the machine were small.
  if (total == 0) total = 2048 * MEBIBYTE;
  const std::uint64_t margin = std::max(total / 8, 256 * MEBIBYTE);
  return total > 2 * margin ? total - margin : total / 2;
}

std::uint64_t memory_held(const SideSize& left, const SideSize& right) {
  const std::uint64_t index = (left.rows + right.rows) * INDEX_BYTES_PER_ROW;
  const std::uint64_t results = std::max(left.rows, right.rows) * RESULT_BYTES_PER_KEY;
  // The text is let go before the result rows are made.
  return std::max(left.bytes + right.bytes + index, index + results);
}

std::uint64_t work_space(const SideSize& left, const SideSize& right) {
  return left.bytes + right.bytes + (left.rows + right.rows) * WORK_BYTES_PER_ROW;
}

std::size_t bounded_budget(std::uint64_t usable) {
  const std::uint64_t budget =
      usable > 128 * MEBIBYTE ? (usable - 64 * MEBIBYTE) / 10 * 7 : usable / 2;
  return static_cast<std::size_t>(std::max<std::uint64_t>(budget, 1));
}

}  // namespace quellbrook::compare_detail

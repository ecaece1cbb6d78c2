// Case folding and trimming run on every cell of a comparison. This measures the
// ASCII fast paths against the full Unicode route the same cells would otherwise
// take, and the cost of cells that do need the Unicode route.

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "quellbrook/base/text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs work three times and returns the shortest time in seconds, since other load on the machine
// can only lengthen a run. Work must be repeatable; a sum it adds to grows on every run.
template <typename Work>
double best_seconds(Work work) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// The baseline route: UTF-8 to UTF-16, fold, then back to UTF-8, so its time covers both
// conversions as well as the fold.
std::string fold_with_icu(const std::string& text) {
  icu::UnicodeString folded = icu::UnicodeString::fromUTF8(text);
  folded.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  folded.toUTF8String(out);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument makes std::stoul throw, which ends the program; without an argument a
  // million cells are used.
  std::size_t count = argc > 1 ? std::stoul(argv[1]) : 1000000;
  std::vector<std::string> ascii;
  std::vector<std::string> unicode;
  ascii.reserve(count);
  unicode.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string number = std::to_string(i);
    // Spaces at both ends give trim_view work on either side of the cell.
    ascii.push_back("  Customer-" + number + " North Region ");
    // The outer characters are whitespace beyond ASCII, and the words hold non-ASCII letters too.
    unicode.push_back("\u00A0Straße-" + number + " Nördlich\u3000");
  }

  // Every lambda adds its result sizes here and the exit code depends on the sum, so the optimizer
  // cannot drop the calls being timed.
  std::size_t sink = 0;
  double fold_fast = best_seconds([&] {
    for (const auto& cell : ascii) sink += quellbrook::case_fold(cell).size();
  });
  double fold_icu = best_seconds([&] {
    for (const auto& cell : ascii) sink += fold_with_icu(cell).size();
  });
  double fold_unicode = best_seconds([&] {
    for (const auto& cell : unicode) sink += quellbrook::case_fold(cell).size();
  });
  double trim_ascii = best_seconds([&] {
    for (const auto& cell : ascii) sink += quellbrook::trim_view(cell).size();
  });
  double trim_unicode = best_seconds([&] {
    for (const auto& cell : unicode) sink += quellbrook::trim_view(cell).size();
  });

  std::printf("cells: %zu (best of 3 runs)\n", count);
  std::printf("case_fold ASCII cells:        %.3f s\n", fold_fast);
  std::printf("full Unicode fold, same cells: %.3f s  (fast path %.1fx quicker)\n", fold_icu,
              fold_icu / fold_fast);
  std::printf("case_fold non-ASCII cells:    %.3f s\n", fold_unicode);
  std::printf("trim ASCII cells:             %.3f s\n", trim_ascii);
  std::printf("trim non-ASCII whitespace:    %.3f s  (%.1fx the ASCII time)\n", trim_unicode,
              trim_unicode / trim_ascii);
  return sink == 0 ? 1 : 0;
}

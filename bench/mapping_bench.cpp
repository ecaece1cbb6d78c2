// Column analysis cost: suggest_mappings scores every unmatched left header against
// every unmatched right header, so its time grows with the product of the two
// header counts. This measures widths from a typical sheet to a very wide one, where
// no header matches exactly (the worst case), and prints each time relative to the
// narrowest width measured in the same run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "quellbrook/rules/mapping.h"

namespace {

using Clock = std::chrono::steady_clock;

// Header-like texts: two or three words from a small vocabulary and a number, so
// fuzzy scores land on both sides of the acceptance threshold.
std::vector<std::string> make_headers(std::mt19937_64& rng, std::size_t count, const char* tag) {
  static const char* const words[] = {"Order",  "Item",     "Line", "Ship",   "Date",
                                      "Amount", "Customer", "Name", "Unit",   "Price",
                                      "Total",  "Region",   "Code", "Status", "Qty"};
  std::vector<std::string> headers;
  for (std::size_t i = 0; i < count; ++i) {
    std::string header;
    int parts = 2 + static_cast<int>(rng() % 2);
    for (int p = 0; p < parts; ++p) header += std::string(words[rng() % 15]) + " ";
    headers.push_back(header + tag + std::to_string(i));
  }
  return headers;
}

double best_seconds(const std::vector<std::string>& left, const std::vector<std::string>& right,
                    std::size_t& mapped) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto start = Clock::now();
    mapped = quellbrook::suggest_mappings(left, right).size();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  std::mt19937_64 rng(7);
  double base = 0.0;
  std::printf("%8s %12s %10s %10s\n", "headers", "seconds", "relative", "mappings");
  for (std::size_t width : {50, 100, 200, 400}) {
    auto left = make_headers(rng, width, "L");
    auto right = make_headers(rng, width, "R");
    std::size_t mapped = 0;
    double seconds = best_seconds(left, right, mapped);
    if (base == 0.0) base = seconds;
    std::printf("%8zu %12.4f %10.1f %10zu\n", width, seconds, seconds / base, mapped);
  }
  return 0;
}

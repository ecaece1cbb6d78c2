// Rule grid cost: a grid remembered from a wide comparison is checked when the window
// opens and built into a rule set, over the rule set it was loaded from, when a run
// starts. Both should grow with the number of rows, not with its square. This times
// run_blocker and build_config over a base of as many rules for grids from 1,000 to
// 20,000 rows and prints each time per row relative to the smallest grid's.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "quellbrook/rules/rule_grid.h"

namespace {

using Clock = std::chrono::steady_clock;
using quellbrook::Config;
using quellbrook::RuleRow;

std::vector<RuleRow> grid(std::size_t rows) {
  std::vector<RuleRow> out = {RuleRow{"KEY", "ID", "ID", "ID", "text", "0", "SAVED"}};
  for (std::size_t i = 1; i < rows; ++i) {
    const std::string name = "Column " + std::to_string(i);
    out.push_back(RuleRow{"COMPARE", name, name, name, "number", "0.5", "SAVED"});
  }
  return out;
}

template <class Work>
double best_seconds(Work work) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  std::printf("%8s %14s %14s %16s\n", "rows", "check (s)", "build (s)", "build per row");
  double first_per_row = 0;
  for (std::size_t rows : {1000, 2000, 5000, 10000, 20000}) {
    const std::vector<RuleRow> rows_of_grid = grid(rows);
    const Config base = quellbrook::build_config(rows_of_grid, "", "");
    const double check = best_seconds([&] { quellbrook::run_blocker(rows_of_grid); });
    const double build =
        best_seconds([&] { quellbrook::build_config(rows_of_grid, "", "", base); });
    const double per_row = build / static_cast<double>(rows);
    if (first_per_row == 0) first_per_row = per_row;
    std::printf("%8zu %14.4f %14.4f %15.2fx\n", rows, check, build, per_row / first_per_row);
  }
}

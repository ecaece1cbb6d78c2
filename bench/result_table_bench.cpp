// The window's table of result records over a large result: what the index adds to
// the result's memory, and what a screenful of rows costs against one frame of a
// 60 Hz display, after each filter and sort the window offers.
//
//   result_table_bench [rows]      (default 1,000,000 row results)
//
// Memory is the resident set after returning freed memory to the system (Linux).

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "quellbrook/window_model/result_table.h"

namespace {

using namespace quellbrook;

double resident_bytes() {
  malloc_trim(0);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) * 1024.0;
  }
  return 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Mostly matches, some rows with two differing fields, a few missing keys.
std::shared_ptr<ComparisonResult> synthetic_result(std::int64_t rows) {
  auto result = std::make_shared<ComparisonResult>();
  Config config;
  config.keys = {ColumnRule{"id", "ID", "ID", "integer"}};
  config.fields = {ColumnRule{"name", "Name", "Name"},
                   ColumnRule{"amount", "Amount", "Amount", "number", 0.01}};
  result->config = config;
  result->rows.reserve(static_cast<std::size_t>(rows));
  for (std::int64_t i = 0; i < rows; ++i) {
    RowResult row;
    row.key = {mpz_class(std::to_string(100000 + i)),
               std::string("REGION-") + std::to_string(i % 17)};
    row.left_row = i + 2;
    row.right_row = i + 2;
    std::int64_t kind = i % 100;
    if (kind < 90) {
      row.status = RowStatus::match;
    } else if (kind < 98) {
      row.status = RowStatus::different;
      row.differences = {{"name", std::string("Customer ") + std::to_string(i),
                          std::string("customer ") + std::to_string(i)},
                         {"amount", CellValue(static_cast<double>(i) / 100.0),
                          CellValue(mpz_class(std::to_string(i)))}};
    } else {
      row.status = kind == 98 ? RowStatus::missing_left : RowStatus::missing_right;
    }
    result->rows.push_back(std::move(row));
  }
  return result;
}

// Average time of one screenful (40 rows, every column, as a view paints them) at
// random places, as a share of a 60 Hz frame.
double page_share_of_frame(const ResultTable& table) {
  if (table.size() == 0) return 0;
  std::mt19937_64 random(7);
  constexpr int PAGES = 2000;
  constexpr std::size_t ROWS = 40;
  std::size_t characters = 0;
  auto start = std::chrono::steady_clock::now();
  for (int page = 0; page < PAGES; ++page) {
    std::size_t top = random() % table.size();
    for (std::size_t row = top; row < std::min(table.size(), top + ROWS); ++row) {
      ResultRecord record = table.record(row);
      for (int column = 0; column < RESULT_COLUMN_COUNT; ++column) {
        characters += ResultTable::text(record, column).size() + table.differs(row, column);
      }
    }
  }
  double per_page = seconds_since(start) / PAGES;
  if (characters == 0) std::printf("(no text)\n");
  return per_page / (1.0 / 60.0);
}

// Runs one change of the table and prints what the table then adds over the
// result's own memory (`with_result`: the resident set with the result alone).
void step(const char* name, std::unique_ptr<ResultTable>& table, double result_bytes,
          double with_result, const std::function<void()>& change) {
  auto start = std::chrono::steady_clock::now();
  change();
  double seconds = seconds_since(start);
  double added = resident_bytes() - with_result;
  std::printf(
      "%-26s %8zu shown in %6.3f s; the table adds %5.1f MiB (%4.1f B per shown record, "
      "%4.2f%% of the result); a screenful costs %5.2f%% of a frame\n",
      name, table->size(), seconds, added / 1048576.0,
      table->size() ? added / static_cast<double>(table->size()) : 0.0,
      100.0 * added / result_bytes, 100.0 * page_share_of_frame(*table));
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
  double start_bytes = resident_bytes();
  std::shared_ptr<ComparisonResult> result = synthetic_result(rows);
  double result_bytes = resident_bytes() - start_bytes;
  std::int64_t records = result_record_count(*result);
  std::printf("result: %lld row results, %lld records, %.1f MiB (%.0f B per record)\n",
              static_cast<long long>(rows), static_cast<long long>(records),
              result_bytes / 1048576.0, result_bytes / static_cast<double>(records));

  std::unique_ptr<ResultTable> table;
  const double with_result = resident_bytes();
  auto run = [&](const char* name, const std::function<void()>& change) {
    step(name, table, result_bytes, with_result, change);
  };
  run("new table (no MATCH)", [&] { table = std::make_unique<ResultTable>(result); });
  ResultFilter all = default_result_filter();
  all.statuses.push_back(RecordStatus::match);
  run("every record", [&] { table->set_filter(all); });
  run("sorted by key, descending", [&] { table->sort_by(KEY_COLUMN, true); });
  run("sorted by left value", [&] { table->sort_by(LEFT_VALUE_COLUMN, false); });
  run("record order", [&] { table->sort_by(-1, false); });
  ResultFilter search = all;
  search.key_search = "region-3";
  run("key search", [&] { table->set_filter(search); });
  ResultFilter field = default_result_filter();
  field.field = "amount";
  run("one field", [&] { table->set_filter(field); });
  return 0;
}

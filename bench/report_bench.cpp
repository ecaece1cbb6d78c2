// Writing the report set of a large result: the time of each report and the memory
// the writers add on top of the result. The result is synthetic (a million keys,
// mostly matches, some differences, missing keys and duplicates), so the figures
// measure the writers alone.
//
//   report_bench [rows] [folder]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quellbrook/report.h"

namespace {

using namespace quellbrook;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// High-water mark of the resident set, in MiB.
double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// User and system time of this process, in seconds: steadier than wall time on a
// shared machine.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double current_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

ComparisonResult synthetic_result(std::int64_t rows) {
  ComparisonResult result;
  result.left_file = "left_1m.csv";
  result.right_file = "right_1m.xlsx";
  Config config;
  config.keys = {ColumnRule{"id", "ID", "ID", "integer"}};
  config.fields = {ColumnRule{"name", "Name", "Name"},
                   ColumnRule{"amount", "Amount", "Amount", "number", 0.01}};
  result.config = config;
  result.rows.reserve(static_cast<std::size_t>(rows));
  for (std::int64_t i = 0; i < rows; ++i) {
    RowResult row;
    row.key = {mpz_class(std::to_string(100000 + i)),
               std::string("REGION-") + std::to_string(i % 17)};
    std::int64_t kind = i % 100;
    if (kind < 90) {
      row.status = MATCH;
      row.left_row = i + 2;
      row.right_row = i + 2;
    } else if (kind < 98) {
      row.status = DIFFERENT;
      row.left_row = i + 2;
      row.right_row = i + 2;
      row.differences = {{"name", std::string("Customer ") + std::to_string(i),
                          std::string("customer ") + std::to_string(i)},
                         {"amount", CellValue(static_cast<double>(i) / 100.0),
                          CellValue(mpz_class(std::to_string(i)))}};
    } else if (kind == 98) {
      row.status = MISSING_LEFT;
      row.right_row = i + 2;
    } else {
      row.status = MISSING_RIGHT;
      row.left_row = i + 2;
    }
    result.rows.push_back(std::move(row));
  }
  for (std::int64_t i = 0; i < rows / 1000; ++i) {
    result.duplicate_left.push_back(
        {Key{mpz_class(std::to_string(i)), std::string("DUP")}, {i + 2, i + 5, i + 9}});
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
  std::filesystem::path folder =
      argc > 2 ? argv[2] : std::filesystem::temp_directory_path() / "quellbrook_report_bench";

  double before_result = current_mib();
  auto start = std::chrono::steady_clock::now();
  ComparisonResult result = synthetic_result(rows);
  double build_seconds = seconds_since(start);
  double result_mib = current_mib() - before_result;
  double baseline_peak = peak_mib();
  std::printf("result: %lld rows, %lld records, built in %.2f s, holds %.1f MiB\n",
              static_cast<long long>(rows), static_cast<long long>(result_record_count(result)),
              build_seconds, result_mib);

  struct Step {
    const char* name;
    std::filesystem::path (*write)(const ComparisonResult&, const std::filesystem::path&);
  } steps[] = {{"report.html", write_html},
               {"differences.csv", write_csv},
               {"evidence.json", write_json},
               {"audit_report.xlsx", write_xlsx}};

  std::filesystem::create_directories(folder);
  double total = 0;
  double times[4] = {};
  for (int i = 0; i < 4; ++i) {
    const Step& step = steps[i];
    start = std::chrono::steady_clock::now();
    double cpu_start = cpu_seconds();
    auto path = step.write(result, folder / step.name);
    double seconds = seconds_since(start);
    double cpu = times[i] = cpu_seconds() - cpu_start;
    total += cpu;
    std::printf("%-18s %6.2f s wall %6.2f s cpu %7.1f MiB file, peak +%.1f MiB over the result\n",
                step.name, seconds, cpu,
                static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0),
                peak_mib() - baseline_peak);
  }
  std::printf("report set: %.2f s cpu; cpu time relative to differences.csv: ", total);
  std::printf("html %.2f, json %.2f, xlsx %.2f\n", times[0] / times[1], times[2] / times[1],
              times[3] / times[1]);
  std::printf("memory added by all four writers: %.1f MiB (%.1f%% of the result's %.1f MiB)\n",
              peak_mib() - baseline_peak, 100.0 * (peak_mib() - baseline_peak) / result_mib,
              result_mib);
  std::filesystem::remove_all(folder);
  return 0;
}

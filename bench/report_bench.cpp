// Writing the report set of a large result: the time of each report and the memory
// each writer adds on top of the result, then the whole set as write_report_set
// writes it (every report at once, on the machine's cores).
//
//   report_bench [rows] [folder]
//       a synthetic result (mostly matches, some differences, missing keys and
//       duplicates), so the figures measure the writers alone;
//   report_bench compare LEFT RIGHT RULES [folder]
//       the result of comparing two files under a rule file, with the comparison's
//       own time and peak memory for scale.
// Reports written into a named folder are kept.
//
// Peak memory is the kernel's resident high-water mark, reset before each step
// (Linux: /proc/self/clear_refs), so every step is measured on its own.

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quellbrook/compare/compare.h"
#include "quellbrook/report/report.h"
#include "quellbrook/rules/config.h"

namespace {

using namespace quellbrook;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double status_mib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) / 1024.0;
  }
  return 0;
}

// Returns freed memory to the system and restarts the high-water mark from the
// current resident set, which it returns.
double reset_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_mib("VmRSS");
}

double peak_mib() { return status_mib("VmHWM"); }

// User and system time of this process, in seconds: steadier than wall time on a
// shared machine.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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
      row.status = RowStatus::match;
      row.left_row = i + 2;
      row.right_row = i + 2;
    } else if (kind < 98) {
      row.status = RowStatus::different;
      row.left_row = i + 2;
      row.right_row = i + 2;
      row.differences = {{"name", std::string("Customer ") + std::to_string(i),
                          std::string("customer ") + std::to_string(i)},
                         {"amount", CellValue(static_cast<double>(i) / 100.0),
                          CellValue(mpz_class(std::to_string(i)))}};
    } else if (kind == 98) {
      row.status = RowStatus::missing_left;
      row.right_row = i + 2;
    } else {
      row.status = RowStatus::missing_right;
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
  bool compare = argc > 1 && std::string(argv[1]) == "compare";
  if (compare && argc < 5) {
    std::fprintf(stderr,
                 "usage: report_bench [rows] [folder] | compare LEFT RIGHT RULES [folder]\n");
    return 2;
  }
  int folder_argument = compare ? 5 : 2;
  std::filesystem::path folder =
      argc > folder_argument ? argv[folder_argument]
                             : std::filesystem::temp_directory_path() / "quellbrook_report_bench";

  double before_result = reset_peak();
  auto start = std::chrono::steady_clock::now();
  double cpu_start = cpu_seconds();
  ComparisonResult result;
  if (compare) {
    result = compare_files(argv[2], argv[3], load_config(argv[4]));
  } else {
    result = synthetic_result(argc > 1 ? std::atoll(argv[1]) : 1000000);
  }
  double build_cpu = cpu_seconds() - cpu_start;
  double build_seconds = seconds_since(start);
  double build_peak = peak_mib() - before_result;
  double baseline = reset_peak();
  double result_mib = baseline - before_result;
  std::printf(
      "%s: %zu rows, %lld records, %.2f s wall %.2f s cpu, peak +%.1f MiB, result holds %.1f MiB\n",
      compare ? "comparison" : "synthetic result", result.rows.size(),
      static_cast<long long>(result_record_count(result)), build_seconds, build_cpu, build_peak,
      result_mib);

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
  double most_added = 0;
  for (int i = 0; i < 4; ++i) {
    const Step& step = steps[i];
    baseline = reset_peak();
    start = std::chrono::steady_clock::now();
    cpu_start = cpu_seconds();
    auto path = step.write(result, folder / step.name);
    double seconds = seconds_since(start);
    double cpu = times[i] = cpu_seconds() - cpu_start;
    total += cpu;
    double added = peak_mib() - baseline;
    most_added = std::max(most_added, added);
    std::printf("%-18s %6.2f s wall %6.2f s cpu %7.1f MiB file, peak +%.1f MiB over the result\n",
                step.name, seconds, cpu,
                static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0), added);
  }
  std::printf("report set: %.2f s cpu; cpu time relative to differences.csv: ", total);
  std::printf("html %.2f, json %.2f, xlsx %.2f\n", times[0] / times[1], times[2] / times[1],
              times[3] / times[1]);
  std::printf("largest memory added by a writer: %.1f MiB (%.1f%% of the %s peak of %.1f MiB)\n",
              most_added, 100.0 * most_added / build_peak, compare ? "comparison's" : "result's",
              build_peak);

  baseline = reset_peak();
  start = std::chrono::steady_clock::now();
  cpu_start = cpu_seconds();
  write_report_set(result, folder / "set");
  std::printf("write_report_set: %.2f s wall %.2f s cpu, peak +%.1f MiB over the result\n",
              seconds_since(start), cpu_seconds() - cpu_start, peak_mib() - baseline);
  if (argc <= 2) std::filesystem::remove_all(folder);  // a named folder keeps the reports
  return 0;
}

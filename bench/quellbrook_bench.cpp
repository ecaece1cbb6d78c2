// Timings of the program's main steps on a pair of data files. A benchmark, not a
// test: it prints figures and checks nothing.
//
//   quellbrook_bench load LEFT RIGHT           load_table on both files (compact rows)
//   quellbrook_bench load --rows LEFT RIGHT    load_rows on both files (one CellValue per cell)
//
// Each command prints one line per file (rows, seconds, rows/s, MB/s) and the peak
// resident memory of the whole run against the files' combined size. Both files stay
// loaded until the end, as they do in a comparison.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quellbrook/errors.h"
#include "quellbrook/loader.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double peak_memory_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void print_file_line(const std::string& path, std::size_t rows, double seconds) {
  double mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  std::printf("%-40s %10zu rows %8.3f s %12.0f rows/s %8.1f MB/s\n", path.c_str(), rows, seconds,
              static_cast<double>(rows) / seconds, mb / seconds);
}

void print_summary(const std::vector<std::string>& paths, double seconds) {
  double bytes = 0;
  for (const auto& path : paths) bytes += static_cast<double>(std::filesystem::file_size(path));
  double peak = peak_memory_mb();
  std::printf("total %.3f s, %.1f MB/s; peak memory %.1f MB = %.2f x the files' %.1f MB\n", seconds,
              bytes / 1e6 / seconds, peak, peak * 1024 * 1024 / bytes, bytes / 1e6);
}

int load(std::vector<std::string> args) {
  bool as_rows = !args.empty() && args[0] == "--rows";
  if (as_rows) args.erase(args.begin());
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: quellbrook_bench load [--rows] LEFT RIGHT\n");
    return 2;
  }
  std::vector<quellbrook::DataTable> tables;
  std::vector<std::vector<quellbrook::DataRow>> row_lists;
  auto all = Clock::now();
  for (const auto& path : args) {
    auto start = Clock::now();
    std::size_t rows;
    if (as_rows) {
      row_lists.push_back(quellbrook::load_rows(path));
      rows = row_lists.back().size();
    } else {
      tables.push_back(quellbrook::load_table(path));
      rows = tables.back().size();
    }
    print_file_line(path, rows, seconds_since(start));
  }
  print_summary(args, seconds_since(all));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::map<std::string, std::function<int(std::vector<std::string>)>> commands = {
      {"load", load},
  };
  if (argc < 2 || commands.count(argv[1]) == 0) {
    std::fprintf(stderr, "usage: quellbrook_bench COMMAND ARGS...\ncommands:");
    for (const auto& [name, run] : commands) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  try {
    return commands.at(argv[1])(std::vector<std::string>(argv + 2, argv + argc));
  } catch (const quellbrook::Error& error) {
    std::fprintf(stderr, "%s\n", quellbrook::error_text(error).c_str());
    return 1;
  }
}

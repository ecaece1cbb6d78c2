// Timings of the program's main steps on a pair of data files. A benchmark, not a
// test: it prints figures and checks nothing.
//
//   quellbrook_bench load LEFT RIGHT           load_table on both files (compact rows)
//   quellbrook_bench load --rows LEFT RIGHT    load_rows on both files (one CellValue per cell)
//   quellbrook_bench compare [--fingerprints] LEFT RIGHT RULES [OUT_DIR]
//                                              compare_files under a rule file, its wall time
//                                              split into reading, indexing and comparing;
//                                              with OUT_DIR also differences.csv and
//                                              counts.json in the record form of the
//                                              benchmark harness, for its agreement check;
//                                              with --fingerprints each input's SHA-256 is
//                                              taken while it is read
//   quellbrook_bench many-rules [COLUMNS] [ROWS]
//                                              a rule for every column of two wide files
//                                              (default 100,000 columns, 3 rows): times
//                                              saving and loading the rule file and
//                                              compare_files
//
// Each command prints one line per file (rows, seconds, rows/s, MB/s) and the peak
// resident memory of the whole run against the files' combined size. Both files stay
// loaded until the end, as they do in a comparison.

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/rules/config.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of the whole process so far: user time, or system time.
double cpu_seconds(bool system) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const timeval& time = system ? usage.ru_stime : usage.ru_utime;
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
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

void put_field(std::string& out, const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string key_text(const quellbrook::Key& key) {
  std::string text;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i) text += '|';
    text += key[i].text();
  }
  return text;
}

std::string row_text(const std::optional<std::int64_t>& row) {
  return row ? std::to_string(*row) : std::string();
}

// The harness's record form: one record per differing field, missing key or repeated
// key (MATCH keys left out), and the counts.
void write_harness_records(const quellbrook::ComparisonResult& result,
                           const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::string out = "KEY,STATUS,LEFT_ROW,RIGHT_ROW,FIELD,LEFT_VALUE,RIGHT_VALUE\n";
  std::size_t fields = 0;
  for (const quellbrook::RowResult& row : result.rows) {
    if (row.status == quellbrook::RowStatus::match) continue;
    auto head = [&] {
      put_field(out, key_text(row.key));
      out += "," + std::string(to_text(row.status)) + "," + row_text(row.left_row) + "," +
             row_text(row.right_row) + ",";
    };
    if (row.differences.empty()) {
      head();
      out += ",,\n";
      continue;
    }
    for (const quellbrook::FieldDifference& difference : row.differences) {
      ++fields;
      head();
      put_field(out, difference.field);
      out += ',';
      put_field(out, quellbrook::cell_text(difference.left_value));
      out += ',';
      put_field(out, quellbrook::cell_text(difference.right_value));
      out += '\n';
    }
  }
  for (int side = 0; side < 2; ++side) {
    for (const auto& [key, rows] : side == 0 ? result.duplicate_left : result.duplicate_right) {
      std::string numbers;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) numbers += ',';
        numbers += std::to_string(rows[i]);
      }
      put_field(out, key_text(key));
      out += side == 0 ? ",DUPLICATE_LEFT," : ",DUPLICATE_RIGHT,,";
      put_field(out, numbers);
      out += side == 0 ? ",,,,\n" : ",,,\n";
    }
  }
  std::ofstream(folder / "differences.csv", std::ios::binary) << out;

  std::map<std::string, std::int64_t> counts;
  for (const auto& [name, count] : result.counts()) counts[name] = count;
  std::ofstream json(folder / "counts.json", std::ios::binary);
  json << "{\n";
  for (const char* name : {"MATCH", "DIFFERENT", "MISSING_LEFT", "MISSING_RIGHT",
                           "DUPLICATE_LEFT_KEYS", "DUPLICATE_RIGHT_KEYS"}) {
    json << "  \"" << name << "\": " << counts[name] << ",\n";
  }
  json << "  \"DIFF_FIELDS\": " << fields << "\n}\n";
}

int compare(std::vector<std::string> args) {
  const bool fingerprints = !args.empty() && args[0] == "--fingerprints";
  if (fingerprints) args.erase(args.begin());
  if (args.size() != 3 && args.size() != 4) {
    std::fprintf(stderr,
                 "usage: quellbrook_bench compare [--fingerprints] LEFT RIGHT RULES [OUT_DIR]\n");
    return 2;
  }
  quellbrook::Config config = quellbrook::load_config(args[2]);
  config.fingerprints = fingerprints;

  // Wall time and the process's processor time (user, system) as each phase begins.
  std::map<std::string, std::array<double, 3>> at;
  auto start = Clock::now();
  quellbrook::ComparisonResult result =
      quellbrook::compare_files(args[0], args[1], config, [&](std::string_view phase) {
        at[std::string(phase)] = {seconds_since(start), cpu_seconds(false), cpu_seconds(true)};
      });
  double total = seconds_since(start);

  std::printf("compare_files %s + %s\n", args[0].c_str(), args[1].c_str());
  auto phase = [&](const char* name, const char* from, const char* to) {
    std::printf("  %-32s %8.3f s wall, %8.3f s user, %8.3f s system\n", name,
                at[to][0] - at[from][0], at[to][1] - at[from][1], at[to][2] - at[from][2]);
  };
  phase("reading and indexing both files", "read", "index");
  phase("pairing and comparing pairs", "index", "compare");
  phase("sorting and building results", "compare", "done");
  std::printf("  ");
  print_summary({args[0], args[1]}, total);
  std::printf("  counts:");
  for (const auto& [name, count] : result.counts()) {
    std::printf(" %s=%lld", name.c_str(), static_cast<long long>(count));
  }
  std::printf("\n  verdict: %s\n", result.passed() ? "PASS" : "FAIL");
  if (args.size() == 4) write_harness_records(result, args[3]);
  return 0;
}

// Two files of COLUMNS columns and ROWS rows, a KEY rule on the first column and a
// COMPARE rule on every other one: the cost that grows with the number of rules.
int many_rules(std::vector<std::string> args) {
  if (args.size() > 2) {
    std::fprintf(stderr, "usage: quellbrook_bench many-rules [COLUMNS] [ROWS]\n");
    return 2;
  }
  std::size_t columns = args.size() > 0 ? std::stoul(args[0]) : 100000;
  std::size_t rows = args.size() > 1 ? std::stoul(args[1]) : 3;
  if (columns < 2) columns = 2;
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("quellbrook_bench_rules_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);

  quellbrook::Config config;
  std::string header;
  for (std::size_t column = 0; column < columns; ++column) {
    std::string name = "Column " + std::to_string(column);
    if (column) header += ',';
    header += name;
    quellbrook::ColumnRule rule{"RULE_" + std::to_string(column), name, name};
    (column == 0 ? config.keys : config.fields).push_back(std::move(rule));
  }
  for (const char* side : {"left.csv", "right.csv"}) {
    std::string text = header + "\n";
    for (std::size_t row = 0; row < rows; ++row) {
      for (std::size_t column = 0; column < columns; ++column) {
        if (column) text += ',';
        text += column == 0 ? 'K' + std::to_string(row) : std::to_string((row + column) % 10);
      }
      text += '\n';
    }
    std::ofstream(folder / side, std::ios::binary) << text;
  }

  auto start = Clock::now();
  quellbrook::save_config(config, folder / "rules.json");
  double saving = seconds_since(start);
  start = Clock::now();
  quellbrook::Config loaded = quellbrook::load_config(folder / "rules.json");
  double loading = seconds_since(start);
  start = Clock::now();
  std::map<std::string, double> at;
  quellbrook::ComparisonResult result = quellbrook::compare_files(
      folder / "left.csv", folder / "right.csv", loaded,
      [&](std::string_view phase) { at[std::string(phase)] = seconds_since(start); });
  double comparing = seconds_since(start);
  std::filesystem::remove_all(folder);

  std::printf("%zu rules over %zu columns, %zu rows per file\n", columns, columns, rows);
  std::printf("  save_config   %8.3f s\n", saving);
  std::printf("  load_config   %8.3f s\n", loading);
  std::printf("  compare_files %8.3f s (%zu result rows, verdict %s)\n", comparing,
              result.rows.size(), result.passed() ? "PASS" : "FAIL");
  std::printf("    reading %.3f s, pairing %.3f s, building results %.3f s\n",
              at["index"] - at["read"], at["compare"] - at["index"], at["done"] - at["compare"]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::map<std::string, std::function<int(std::vector<std::string>)>> commands = {
      {"load", load},
      {"compare", compare},
      {"many-rules", many_rules},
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

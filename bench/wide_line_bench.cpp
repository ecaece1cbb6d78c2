// Peak memory of reading one very wide line: a header row of millions of fields,
// and a data row of as many fields under a header of two; then of one huge header
// line, a file of 2 GiB zero bytes and a line of 256 MiB without a delimiter, both
// refused. A benchmark, not a test: it prints figures and checks nothing.
//
//   wide_line_bench [FIELDS]     (default 10,000,000 one-letter fields: a 20 MB line)
//
// Each shape is read in a child process as a comparison reads it (inspect_file,
// then load_table), and the child's peak resident memory beyond what it held at the
// start is printed against the line's size.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quellbrook/base/errors.h"
#include "quellbrook/reading/loader.h"

namespace {

// A /proc/self/status figure in KiB ("VmRSS", "VmHWM").
long status_kib(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::string prefix = std::string(name) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

std::string wide_line(std::size_t fields) {
  std::string line;
  line.reserve(2 * fields);
  for (std::size_t i = 0; i < fields; ++i) {
    if (i > 0) line += ',';
    line += static_cast<char>('a' + i % 26);
  }
  return line + "\n";
}

void measure(const char* shape, const std::filesystem::path& file, std::size_t line_bytes) {
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    long before = status_kib("VmRSS");
    std::string outcome = "read";
    try {
      quellbrook::inspect_file(file);
      quellbrook::DataTable table = quellbrook::load_table(file);
      outcome = "read, " + std::to_string(table.size()) + " rows";
    } catch (const quellbrook::Error& error) {
      outcome = quellbrook::error_text(error);
    }
    double peak_mb = static_cast<double>(status_kib("VmHWM") - before) / 1024.0;
    double line_mb = static_cast<double>(line_bytes) / (1024.0 * 1024.0);
    std::printf("%-32s line %7.1f MiB  peak +%8.1f MiB  %5.1fx the line  (%s)\n", shape, line_mb,
                peak_mb, peak_mb / line_mb, outcome.c_str());
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t fields = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000'000;
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "quellbrook_wide_line";
  std::filesystem::create_directories(folder);
  std::string line = wide_line(fields);
  {
    std::ofstream(folder / "header.csv", std::ios::binary) << line << "1\n";
    std::ofstream(folder / "row.csv", std::ios::binary) << "a,b\n" << line;
  }
  measure("header row of that many fields", folder / "header.csv", line.size());
  measure("data row under a header of two", folder / "row.csv", line.size());
  line.clear();
  line.shrink_to_fit();
  {
    std::ofstream(folder / "zeros.csv", std::ios::binary);
    std::filesystem::resize_file(folder / "zeros.csv", std::uint64_t{2} << 30);  // no disk
    std::ofstream long_line(folder / "long_line.csv", std::ios::binary);
    std::string piece(1 << 20, 'x');
    for (int i = 0; i < 256; ++i) long_line << piece;
    long_line << "\n1\n";
  }
  measure("a file of zero bytes", folder / "zeros.csv", std::size_t{2} << 30);
  measure("one line without a delimiter", folder / "long_line.csv", std::size_t{256} << 20);
  std::filesystem::remove_all(folder);
  return 0;
}

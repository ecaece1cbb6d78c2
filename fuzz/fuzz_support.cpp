/*
 * Gives the fuzz targets their files: a scratch folder per process for inputs and read access to
 * the template folder. The folder appears on the first path request and is removed by an exit
 * handler. Failed reads or writes of these files abort the process.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quellbrook::fuzzing {
namespace fs = std::filesystem;

namespace {

// Memory-backed when the system offers it: every input goes through a file.
// Never destroyed, so the exit handler can still use it.
const fs::path& scratch_root() {
  // The process ID in the name keeps fuzzers running in parallel out of each other's files.
  static const fs::path* root = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path folder = base / ("quellbrook-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::atexit([] {
      // With an error code, a failed removal cannot throw out of the exit handler.
      std::error_code ignored;
      fs::remove_all(scratch_root(), ignored);
    });
    return new fs::path(folder);
  }();
  return *root;
}

}  // namespace

fs::path scratch_path(const std::string& name) { return scratch_root() / name; }

void put_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a full disk shows up in the test below.
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write the scratch file %s\n", path.c_str());
    std::abort();
  }
}

std::string data_file(const std::string& name) {
  std::ifstream in(fs::path(QUELLBROOK_FUZZ_DATA) / name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "missing fuzz data file %s\n", name.c_str());
    std::abort();
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace quellbrook::fuzzing

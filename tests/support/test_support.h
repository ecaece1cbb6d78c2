#pragma once
// Helpers shared by the test executables.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quellbrook/base/cell_value.h"

namespace quellbrook::testing {

// A fresh folder for one test, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes bytes to a file below the folder (parents created) and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Makes `folder` the current working folder for one scope.
class ScopedCurrentPath {
 public:
  explicit ScopedCurrentPath(const std::filesystem::path& folder);
  ~ScopedCurrentPath();
  ScopedCurrentPath(const ScopedCurrentPath&) = delete;
  ScopedCurrentPath& operator=(const ScopedCurrentPath&) = delete;

 private:
  std::filesystem::path saved_;
};

std::string read_file(const std::filesystem::path& path);

// What a run of the built program printed and how it ended (-1 when it did not end
// normally).
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built program in `folder` with `arguments`, each handed over exactly as
// given; what it prints is captured outside `folder`.
ProgramRun run_program(const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments);

// Waits for the child process `child` to end: its exit status, or 128 plus the signal
// that ended it.
int wait_for(int child);

// Runs `action` and checks it throws one of the program's errors whose
// "Kind: message" text is exactly `expected`.
::testing::AssertionResult throws_error(const std::function<void()>& action,
                                        const std::string& expected);

// Runs `action` in a child process whose address space may grow by `headroom` bytes
// beyond what it holds when it starts (so running out of memory is certain, not a
// matter of the machine), and returns how it ended: "Kind: message" of the
// program's error, "foreign: {what}" for any other exception, "done" without one,
// "died" when the child did not end normally.
std::string outcome_with_memory_headroom(const std::function<void()>& action,
                                         std::uint64_t headroom);

// Address-space limits mean nothing under the sanitizers, which reserve terabytes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool ADDRESS_SPACE_LIMITS_WORK = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool ADDRESS_SPACE_LIMITS_WORK = false;
#else
inline constexpr bool ADDRESS_SPACE_LIMITS_WORK = true;
#endif
#else
inline constexpr bool ADDRESS_SPACE_LIMITS_WORK = true;
#endif

}  // namespace quellbrook::testing

namespace quellbrook::testing {

// A row as the tests write it: nullopt for the empty value, otherwise text.
using TextRow = std::vector<std::optional<std::string>>;
// The rows' values as texts (every value must be text or empty).
std::vector<TextRow> texts_of(const std::vector<DataRow>& rows);
// The rows' numbers as the reports show them.
std::vector<std::int64_t> numbers_of(const std::vector<DataRow>& rows);

// A cell for write_workbook: nothing, text, a number, a boolean, a date-time
// (format yyyy-mm-dd hh:mm:ss) or a time of day (format hh:mm:ss).
using WorkbookCell = std::variant<std::monostate, std::string, double, bool, DateTime, TimeOfDay>;

struct WorkbookSheet {
  std::string name;
  std::vector<std::vector<WorkbookCell>> rows;  // from row 1 and column A
};

// Writes an .xlsx workbook with libxlsxwriter; fails the test on a write error.
void write_workbook(const std::filesystem::path& path, const std::vector<WorkbookSheet>& sheets);

// The bytes of one part of a workbook (or any zip file), such as
// "xl/worksheets/sheet1.xml". Throws std::runtime_error when the file cannot be
// opened or holds no such part.
std::string zip_entry(const std::filesystem::path& file, const std::string& name);

}  // namespace quellbrook::testing

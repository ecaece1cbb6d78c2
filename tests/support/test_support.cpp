/*
 * Gives tests scoped control over the process they run in, and ways to run code outside it. The
 * guards change something in their constructor and undo it in their destructor, so nested ones
 * unwind in reverse order. run_program goes through the shell and captures output in files, while
 * outcome_with_memory_headroom forks and reports over a pipe. Environment and working folder
 * belong to the whole process, so code in other threads sees the changes too.
 */
#include "support/test_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "quellbrook/base/errors.h"

namespace quellbrook::testing {

TempDir::TempDir() {
  std::random_device random;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("quellbrook-test-" + std::to_string(random()));
    // create_directory returns false when the folder already exists, so a collision draws another
    // number; a real failure, such as a missing parent, throws and ends the loop.
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  // A destructor must not throw, so the error_code overload is used and what cannot be removed
  // stays behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& bytes) const {
  auto target = path_ / name;
  std::filesystem::create_directories(target.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the path is returned.
  std::ofstream(target, std::ios::binary) << bytes;
  return target;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // The value is copied now because setenv may invalidate the pointer. A variable that was not set
  // leaves saved_ empty, which the destructor tells apart from one set to empty text.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedCurrentPath::ScopedCurrentPath(const std::filesystem::path& folder)
    : saved_(std::filesystem::current_path()) {
  std::filesystem::current_path(folder);
}

ScopedCurrentPath::~ScopedCurrentPath() {
  std::error_code ignored;
  std::filesystem::current_path(saved_, ignored);
}

// A file that cannot be opened gives an empty string, not an exception.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

namespace {

// One shell word holding exactly `text`.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

int wait_for(int child) {
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProgramRun run_program(const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments) {
  TempDir captured;
  std::string command =
      "cd " + shell_quoted(folder.string()) + " && " + shell_quoted(QUELLBROOK_EXECUTABLE);
  for (const std::string& argument : arguments) command += ' ' + shell_quoted(argument);
  command += " > " + shell_quoted((captured / "stdout").string()) + " 2> " +
             shell_quoted((captured / "stderr").string());
  int raw = std::system(command.c_str());
  ProgramRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  // Both files must be read before the return, when captured removes its folder.
  run.out = read_file(captured / "stdout");
  run.err = read_file(captured / "stderr");
  return run;
}

::testing::AssertionResult throws_error(const std::function<void()>& action,
                                        const std::string& expected) {
  try {
    action();
  } catch (const Error& error) {
    std::string actual = error_text(error);
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "threw \"" << actual << "\", expected \"" << expected << "\"";
  } catch (const std::exception& other) {
    return ::testing::AssertionFailure() << "threw a foreign exception: " << other.what();
  }
  return ::testing::AssertionFailure() << "threw nothing, expected \"" << expected << "\"";
}

std::string outcome_with_memory_headroom(const std::function<void()>& action,
                                         std::uint64_t headroom) {
  int channel[2];
  if (pipe(channel) != 0) return "no pipe";
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // The first number in statm is the address space in pages. With 4096-byte pages, 10000 pages
    // and a headroom of 1000000 cap the child at 41960000 bytes.
    rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                   static_cast<rlim_t>(headroom);
    rlimit cap{limit, limit};
    setrlimit(RLIMIT_AS, &cap);
    std::string outcome = "done";
    try {
      action();
    } catch (const Error& error) {
      outcome = error_text(error);
    } catch (const std::exception& error) {
      outcome = std::string("foreign: ") + error.what();
    }
    for (std::size_t sent = 0; sent < outcome.size();) {
      // write may accept only part of the text, so the loop goes on from what was sent.
      ssize_t wrote = write(channel[1], outcome.data() + sent, outcome.size() - sent);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    // _exit keeps the child from returning into the test runner, and from flushing output buffers
    // or running exit handlers inherited from the parent.
    _exit(0);
  }
  // While the parent holds this end open, read never reports the end of input and the loop below
  // would not finish.
  close(channel[1]);
  std::string outcome;
  char buffer[4096];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) {
    outcome.append(buffer, static_cast<std::size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  // Waiting comes after reading to the end: a child blocked on a full pipe would otherwise never
  // exit.
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? outcome : "died";
}

std::vector<TextRow> texts_of(const std::vector<DataRow>& rows) {
  std::vector<TextRow> out;
  for (const auto& row : rows) {
    TextRow values;
    for (const auto& value : row.values) {
      if (is_empty(value)) {
        values.emplace_back(std::nullopt);
      } else {
        // Throws std::bad_variant_access for a value that is neither empty nor text.
        values.emplace_back(std::get<std::string>(value));
      }
    }
    out.push_back(values);
  }
  return out;
}

std::vector<std::int64_t> numbers_of(const std::vector<DataRow>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& row : rows) out.push_back(row.row_number);
  return out;
}

}  // namespace quellbrook::testing

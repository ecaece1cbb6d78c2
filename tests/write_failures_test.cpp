// Every file the program writes under a full disk, a vanished folder or a process
// killed mid-save: the writer reports FileSystemError and an earlier file of the
// same name stays as it was, whole.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "quellbrook/batch.h"
#include "quellbrook/compare.h"
#include "quellbrook/config.h"
#include "quellbrook/diagnostics.h"
#include "quellbrook/errors.h"
#include "quellbrook/fileio.h"
#include "quellbrook/profiles.h"
#include "quellbrook/report.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// How a writer run in a child process ended.
enum class Outcome { Wrote = 0, FileSystemFailure = 10, OtherError = 11, OtherException = 12 };

const char* outcome_name(int status) {
  switch (status) {
    case 0:
      return "wrote the file";
    case 10:
      return "threw FileSystemError";
    case 11:
      return "threw another of the program's errors";
    case 12:
      return "threw something else";
    default:
      return "died";
  }
}

// Runs `action` in a child process whose files may grow to `limit` bytes at most:
// writes beyond it fail with EFBIG, as on a full disk (SIGXFSZ is ignored so the
// write returns the error instead of ending the process).
int run_with_file_size_limit(const std::function<void()>& action, rlim_t limit) {
  pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit cap{limit, limit};
    setrlimit(RLIMIT_FSIZE, &cap);
    int status = 0;
    try {
      action();
    } catch (const FileSystemError&) {
      status = 10;
    } catch (const Error&) {
      status = 11;
    } catch (...) {
      status = 12;
    }
    _exit(status);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.insert(fs::relative(entry.path(), folder).string());
  }
  return names;
}

Config rule_set(int fields) {
  Config config;
  config.keys.push_back(ColumnRule{"ID", "id", "id", "text", 0.0, false});
  for (int i = 0; i < fields; ++i) {
    const std::string name = "amount_" + std::to_string(i);
    config.fields.push_back(ColumnRule{name, name, name, "number", 0.01, false});
  }
  return config;
}

// A comparison of a few rows with a difference, a missing row and a duplicate key,
// so that every report has lines to write.
ComparisonResult small_result(const TempDir& dir) {
  std::string left = "id,amount_0\n";
  std::string right = "id,amount_0\n";
  for (int i = 0; i < 40; ++i) {
    left += "K" + std::to_string(i) + ",1.5\n";
    right += "K" + std::to_string(i) + (i % 3 ? ",1.5\n" : ",9.25\n");
  }
  left += "K0,2\nONLY_LEFT,1\n";
  return compare_files(dir.write("left.csv", left), dir.write("right.csv", right), rule_set(1));
}

BatchResult small_batch(const fs::path& output_root) {
  BatchResult batch{"Nightly", output_root / "batch.json", output_root / "rules.json", output_root,
                    {},        "2024-01-02T03:04:05+00:00"};
  for (int i = 0; i < 20; ++i) {
    batch.jobs.push_back(BatchJobResult{"job " + std::to_string(i),
                                        "left.csv",
                                        "right.csv",
                                        output_root / ("00" + std::to_string(i)),
                                        "FAIL",
                                        {{"MATCH", 3}, {"MISMATCH", 1}},
                                        ""});
  }
  batch.jobs.push_back(BatchJobResult{
      "broken", "l.csv", "r.csv", output_root / "021", "ERROR", {}, "DataFileError: no such file"});
  return batch;
}

// One writer of the program: where its file goes inside a folder, and how to write it.
struct WriterCase {
  const char* name;
  std::vector<const char*> files;  // what it writes, relative to the folder
  std::function<void(const fs::path& folder)> write;
};

std::vector<WriterCase> writers(const ComparisonResult& result) {
  return {
      {"RuleFile",
       {"rules.json"},
       [](const fs::path& folder) { save_config(rule_set(30), folder / "rules.json"); }},
      {"Profile",
       {"Orders.json"},
       [](const fs::path& folder) { save_profile(folder, "Orders", rule_set(30), "d", true); }},
      {"DifferencesCsv",
       {"differences.csv"},
       [result](const fs::path& folder) { write_csv(result, folder / "differences.csv"); }},
      {"EvidenceJson",
       {"evidence.json"},
       [result](const fs::path& folder) { write_json(result, folder / "evidence.json"); }},
      {"ReportHtml",
       {"report.html"},
       [result](const fs::path& folder) { write_html(result, folder / "report.html"); }},
      {"AuditWorkbook",
       {"audit_report.xlsx"},
       [result](const fs::path& folder) { write_xlsx(result, folder / "audit_report.xlsx"); }},
      {"BatchSummary",
       {"batch_summary.csv", "batch_summary.json", "batch_summary.html", "batch_summary.xlsx"},
       [](const fs::path& folder) { write_batch_summary(small_batch(folder)); }},
  };
}

// A full disk while writing: the error is FileSystemError, the earlier file keeps
// its bytes and no temporary file is left behind.
TEST(WriteFailureTest, FullDiskKeepsEveryEarlierFile) {
  TempDir dir;
  const ComparisonResult result = small_result(dir);
  for (const WriterCase& writer : writers(result)) {
    SCOPED_TRACE(writer.name);
    const fs::path folder = dir / writer.name;
    fs::create_directories(folder);
    for (const char* file : writer.files) {
      std::ofstream(folder / file, std::ios::binary) << "earlier " << file;
    }
    const std::set<std::string> before = names_in(folder);

    const int status = run_with_file_size_limit([&] { writer.write(folder); }, 300);
    EXPECT_EQ(status, 10) << outcome_name(status);
    for (const char* file : writer.files) {
      EXPECT_EQ(read_file(folder / file), std::string("earlier ") + file) << file;
    }
    EXPECT_EQ(names_in(folder), before);

    // The same writer with room to spare replaces the files.
    ASSERT_EQ(run_with_file_size_limit([&] { writer.write(folder); }, RLIM_INFINITY), 0);
    for (const char* file : writer.files) {
      EXPECT_NE(read_file(folder / file), std::string("earlier ") + file) << file;
    }
  }
}

TEST(WriteFailureTest, FullDiskWhileWritingACrashReportLeavesNoPartialReport) {
  TempDir dir;
  const fs::path earlier = dir.write("diagnostics/crash_20240101T000000Z.json", "{}\n");
  const auto error = std::make_exception_ptr(InvalidValueError(std::string(2000, 'x')));
  const int status =
      run_with_file_size_limit([&] { write_crash_report(error, {}, dir / "diagnostics"); }, 300);
  EXPECT_EQ(status, 10) << outcome_name(status);
  EXPECT_EQ(names_in(dir / "diagnostics"), std::set<std::string>{"crash_20240101T000000Z.json"});
  EXPECT_EQ(read_file(earlier), "{}\n");
}

// A folder that is gone, or was never one, by the time the file is written.
TEST(WriteFailureTest, VanishedFolderIsAFileSystemError) {
  TempDir dir;
  const ComparisonResult result = small_result(dir);
  for (const WriterCase& writer : writers(result)) {
    SCOPED_TRACE(writer.name);
    // A plain file where the folder should be: the folder cannot exist.
    const fs::path blocked = dir.write(std::string(writer.name) + "_blocked", "a file");
    try {
      writer.write(blocked / "sub");
      ADD_FAILURE() << "wrote below a file";
    } catch (const FileSystemError&) {
    }
    EXPECT_EQ(read_file(blocked), "a file");
  }
}

TEST(WriteFailureTest, FolderRemovedBeforeTheRenameFailsTheCommit) {
  TempDir dir;
  for (auto mode : {AtomicFileWriter::Mode::Binary, AtomicFileWriter::Mode::Text,
                    AtomicFileWriter::Mode::External}) {
    const fs::path folder = dir / ("out" + std::to_string(static_cast<int>(mode)));
    AtomicFileWriter writer(folder / "report.html", mode);
    if (mode != AtomicFileWriter::Mode::External) writer.write("<p>half</p>\n");
    fs::remove_all(folder);
    EXPECT_THROW(writer.commit(), FileSystemError);
    EXPECT_FALSE(fs::exists(folder));
  }
}

// A process killed while saving leaves the old file or the new one, whole, never a
// truncated one. The child saves two large rule sets in turn until it is killed.
TEST(WriteFailureTest, KilledWhileSavingLeavesAWholeFile) {
  TempDir dir;
  const Config first = rule_set(400);
  Config second = rule_set(600);
  second.trim_strings = false;

  struct Saver {
    const char* name;
    std::function<void(const Config&)> save;
    std::function<Config()> load;
  };
  const fs::path rules = dir / "rules" / "rules.json";
  const fs::path profiles = dir / "profiles";
  const Saver savers[] = {
      {"RuleFile", [&](const Config& c) { save_config(c, rules); },
       [&] { return load_config(rules); }},
      {"Profile", [&](const Config& c) { save_profile(profiles, "Orders", c, "", true); },
       [&] { return load_profile(profiles, "Orders").first; }},
  };
  for (const Saver& saver : savers) {
    SCOPED_TRACE(saver.name);
    saver.save(first);
    for (int round = 0; round < 12; ++round) {
      pid_t child = fork();
      if (child == 0) {
        try {
          for (int i = 0;; ++i) saver.save(i % 2 ? first : second);
        } catch (...) {
          _exit(1);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      Config loaded;
      ASSERT_NO_THROW(loaded = saver.load()) << "round " << round;
      EXPECT_TRUE(loaded == first || loaded == second) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace quellbrook

// Every file the program writes under a full disk, a vanished folder or a process
// killed mid-save: the writer reports FileSystemError and an earlier file of the
// same name stays as it was, whole.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "quellbrook/app/diagnostics.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/batch/batch.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/report/report.h"
#include "quellbrook/review/register.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/rules/profiles.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::wait_for;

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
    left += 'K' + std::to_string(i) + ",1.5\n";
    right += 'K' + std::to_string(i) + (i % 3 ? ",1.5\n" : ",9.25\n");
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
                                        JobStatus::fail,
                                        {{"MATCH", 3}, {"MISMATCH", 1}},
                                        ""});
  }
  batch.jobs.push_back(BatchJobResult{"broken",
                                      "l.csv",
                                      "r.csv",
                                      output_root / "021",
                                      JobStatus::error,
                                      {},
                                      "DataFileError: no such file"});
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
      {"ReportSet",
       {"report.html", "differences.csv", "evidence.json", "audit_report.xlsx"},
       [result](const fs::path& folder) { write_report_set(result, folder); }},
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

// Whatever write fails (a full disk or a full temporary folder alike), a workbook is
// either written whole or not at all, and nothing is written outside its folder.
TEST(WriteFailureTest, AWorkbookIsWholeOrAbsentUnderAnyFileSizeLimit) {
  TempDir dir;
  ComparisonResult result = small_result(dir);
  for (int i = 0; i < 400; ++i) {
    result.rows.push_back(RowResult{{std::string("X") + std::to_string(i)},
                                    RowStatus::different,
                                    i + 2,
                                    i + 2,
                                    {{"amount_0", CellValue(1.5 * i), CellValue(std::string("x"))}},
                                    ""});
  }
  const std::int64_t records = result_record_count(result);
  const fs::path folder = dir / "out";
  const fs::path target = folder / "audit_report.xlsx";
  fs::create_directories(dir / "temporary");
  int whole = 0;
  for (rlim_t limit : {rlim_t{100}, rlim_t{2000}, rlim_t{5000}, rlim_t{9000}, rlim_t{14000},
                       rlim_t{20000}, RLIM_INFINITY}) {
    SCOPED_TRACE(limit);
    fs::remove_all(folder);
    dir.write("out/audit_report.xlsx", "earlier");
    const int status = run_with_file_size_limit(
        [&] {
          setenv("TMPDIR", (dir / "temporary").c_str(), 1);
          write_xlsx(result, target);
        },
        limit);
    EXPECT_TRUE(fs::is_empty(dir / "temporary"));
    EXPECT_EQ(names_in(folder), std::set<std::string>{"audit_report.xlsx"});
    if (status == 10) {
      EXPECT_EQ(read_file(target), "earlier");
      continue;
    }
    ASSERT_EQ(status, 0) << outcome_name(status);
    ++whole;
    EXPECT_EQ(static_cast<std::int64_t>(load_rows(target, std::string("Differences")).size()),
              records);
  }
  EXPECT_GE(whole, 1);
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

// --- the whole batch, as a separate process --------------------------------------

// A batch of one job whose comparison takes a moment: `rows` keys, all matching,
// or, with `differ`, the first key's value differs.
fs::path big_batch(const TempDir& dir, const std::string& name, int rows, bool differ,
                   int jobs = 1) {
  std::string left = "id,qty\n";
  std::string right = "id,qty\n";
  for (int i = 0; i < rows; ++i) {
    left += "K" + std::to_string(i) + "," + std::to_string(i % 97) + "\n";
    right +=
        "K" + std::to_string(i) + "," + std::to_string(differ && i == 0 ? 1000 : i % 97) + "\n";
  }
  dir.write(name + "_left.csv", left);
  dir.write(name + "_right.csv", right);
  dir.write("rules.json", R"({"keys": [{"name": "ID", "left": "id", "right": "id"}],
      "fields": [{"name": "QTY", "left": "qty", "right": "qty", "type": "integer"}]})");
  std::string list;
  for (int job = 1; job <= jobs; ++job) {
    if (!list.empty()) list += ",";
    list += R"({"name": ")" + name + (jobs > 1 ? std::to_string(job) : "") + R"(", "left": ")" +
            name + R"(_left.csv", "right": ")" + name + R"(_right.csv"})";
  }
  return dir.write(name + ".json",
                   R"({"config": "rules.json", "output_root": "out", "jobs": [)" + list + "]}");
}

// Starts the built program's batch command on a manifest; its output goes to files
// beside the manifest.
pid_t start_batch(const fs::path& manifest) {
  pid_t child = fork();
  if (child == 0) {
    int out = open((manifest.string() + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((manifest.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    execl(QUELLBROOK_EXECUTABLE, QUELLBROOK_EXECUTABLE, "--batch", manifest.c_str(), nullptr);
    _exit(127);
  }
  return child;
}

bool has_temporary_file(const fs::path& folder) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() == ".tmp") return true;
  }
  return false;
}

// The verdict each report of a job folder states: "PASS", "FAIL", or what is wrong.
std::vector<std::string> verdicts(const fs::path& folder) {
  std::string html = read_file(folder / "report.html");
  std::string json = read_file(folder / "evidence.json");
  std::string csv = read_file(folder / "differences.csv");
  // The Summary sheet states the verdict in B2.
  std::string summary;
  int zip_error = 0;
  if (zip_t* archive = zip_open((folder / "audit_report.xlsx").c_str(), ZIP_RDONLY, &zip_error)) {
    if (zip_file_t* entry = zip_fopen(archive, "xl/worksheets/sheet1.xml", 0)) {
      char buffer[4096];
      for (zip_int64_t n; (n = zip_fread(entry, buffer, sizeof buffer)) > 0;) {
        summary.append(buffer, static_cast<std::size_t>(n));
      }
      zip_fclose(entry);
    }
    zip_close(archive);
  }
  std::size_t verdict_cell = summary.find("<c r=\"B2\"");
  if (verdict_cell != std::string::npos) verdict_cell = summary.find("<t>", verdict_cell);
  auto whole = [](const std::string& text, const char* end) {
    return text.size() >= std::strlen(end) &&
           text.compare(text.size() - std::strlen(end), std::string::npos, end) == 0;
  };
  return {
      !whole(html, "</html>")                               ? "cut html"
      : html.find("class='pass'>PASS") != std::string::npos ? "PASS"
                                                            : "FAIL",
      !whole(json, "}")                                    ? "cut json"
      : json.find("\"passed\": true") != std::string::npos ? "PASS"
                                                           : "FAIL",
      !whole(csv, "\r\n")                            ? "cut csv"
      : csv.find(",DIFFERENT,") == std::string::npos ? "PASS"
                                                     : "FAIL",
      verdict_cell == std::string::npos ? "cut workbook" : summary.substr(verdict_cell + 3, 4),
  };
}

class InterruptedBatchTest : public ::testing::TestWithParam<int> {};

// A batch stopped while it writes a job's reports leaves the job folder with the
// whole earlier set (or, had it finished, the whole new one), and after SIGINT or
// SIGTERM no temporary file; the process ends as the signal ends it. What SIGKILL
// leaves, the next run removes.
TEST_P(InterruptedBatchTest, LeavesAWholeSetAndNoTemporaryFile) {
  const int signal = GetParam();
  TempDir dir;
  // The earlier run found a difference; the new one finds none.
  ASSERT_FALSE(run_batch(big_batch(dir, "job", 200000, true)).passed());
  const fs::path folder = dir / "out" / "001_job";
  const std::vector<std::string> earlier(4, "FAIL");
  ASSERT_EQ(verdicts(folder), earlier);
  dir.write("out/001_job/notes.txt", "kept");
  const fs::path manifest = big_batch(dir, "job", 200000, false);

  const pid_t child = start_batch(manifest);
  bool seen = false;
  for (int waited = 0; waited < 60000 && !seen; ++waited) {
    seen = has_temporary_file(folder);
    if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  kill(child, signal);
  const int status = wait_for(child);
  ASSERT_TRUE(seen) << "the batch never wrote its reports";

  EXPECT_EQ(status, 128 + signal);
  const std::vector<std::string> found = verdicts(folder);
  EXPECT_TRUE(found == earlier || found == std::vector<std::string>(4, "PASS"))
      << found[0] << " " << found[1] << " " << found[2] << " " << found[3];
  EXPECT_EQ(read_file(folder / "notes.txt"), "kept");
  if (signal != SIGKILL) {
    EXPECT_FALSE(has_temporary_file(dir / "out"));
    return;
  }
  // SIGKILL leaves the temporary files behind; the next run in the folder removes
  // them, as their writer has ended, and keeps every other file.
  ASSERT_TRUE(has_temporary_file(folder) || found == std::vector<std::string>(4, "PASS"));
  EXPECT_TRUE(run_batch(manifest).passed());
  EXPECT_FALSE(has_temporary_file(dir / "out"));
  EXPECT_EQ(read_file(folder / "notes.txt"), "kept");
}

INSTANTIATE_TEST_SUITE_P(WriteFailure, InterruptedBatchTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGKILL), [](const auto& info) {
                           return std::string(info.param == SIGINT    ? "Interrupt"
                                              : info.param == SIGTERM ? "Terminate"
                                                                      : "Kill");
                         });

// Every file in a folder and below it, with its bytes.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      contents[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
    }
  }
  return contents;
}

// On a full disk a run with a register ends with status 3, and its reports and the
// register's record of it change together or not at all: a new report set whose
// review the register does not hold would show the same differences NEW again next
// month.
class FullDiskRegisterTest : public ::testing::TestWithParam<bool> {};

TEST_P(FullDiskRegisterTest, ChangesNeitherTheReportsNorTheRegister) {
  TempDir dir;
  // A register far larger than the reports, so that the disk fills while it is written.
  std::string entries;
  for (int i = 0; i < 3000; ++i) {
    entries += std::string(i == 0 ? "" : ",") + R"({"key": "old)" + std::to_string(i) +
               R"(", "field": "amount", "left_value": "1", "right_value": "2",)" +
               R"( "reason": "settled in an earlier month, see the ledger"})";
  }
  dir.write("r.json", R"({"register_version": 2, "entries": [)" + entries + "]}");
  dir.write("left.csv", "id,amount\nk1,1\nk2,2\n");
  dir.write("right.csv", "id,amount\nk1,2\nk2,2\n");
  auto compare = [&](rlim_t limit) {
    return run_with_file_size_limit(
        [&] {
          if (chdir(dir.path().c_str()) != 0) _exit(126);
          int quiet = open("/dev/null", O_WRONLY);
          dup2(quiet, 1);
          dup2(quiet, 2);
          execl(QUELLBROOK_EXECUTABLE, QUELLBROOK_EXECUTABLE, "compare", "left.csv", "right.csv",
                "--key", "id", "--compare", "amount", "--register", "r.json", "--out", "out",
                nullptr);
          _exit(127);
        },
        limit);
  };
  ASSERT_EQ(compare(RLIM_INFINITY), 1);
  // A register of two names is rewritten in place, its room taken first.
  if (GetParam()) fs::create_hard_link(dir / "r.json", dir / "second_name.json");
  const std::map<std::string, std::string> reports = contents_of(dir / "out");
  const std::string kept = read_file(dir / "r.json");
  ASSERT_GT(kept.size(), 400000u);
  ASSERT_LT(std::max_element(
                reports.begin(), reports.end(),
                [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); })
                ->second.size(),
            100000u);

  // Next month another difference shows, but the disk is full.
  dir.write("right.csv", "id,amount\nk1,2\nk2,3\n");
  EXPECT_EQ(compare(200000), 3);
  EXPECT_EQ(contents_of(dir / "out"), reports);
  EXPECT_EQ(read_file(dir / "r.json"), kept);
  EXPECT_FALSE(has_temporary_file(dir.path()));

  // With room again, both change.
  ASSERT_EQ(compare(RLIM_INFINITY), 1);
  EXPECT_NE(read_file(dir / "out" / "differences.csv"), reports.at("differences.csv"));
  EXPECT_EQ(load_register(dir / "r.json").last_run->records.size(), 2u);
  if (GetParam()) {
    EXPECT_EQ(read_file(dir / "second_name.json"), read_file(dir / "r.json"));
  }
}

INSTANTIATE_TEST_SUITE_P(Registers, FullDiskRegisterTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "HardLinked" : "Plain");
});

// A second batch on an output root that a running batch writes to ends at once with
// status 3 and writes nothing; the first batch finishes undisturbed.
TEST(WriteFailureTest, ASecondBatchOnALockedOutputRootWritesNothing) {
  TempDir dir;
  const fs::path first = big_batch(dir, "first", 20000, false, 40);
  const fs::path second = big_batch(dir, "second", 10, false);
  const fs::path root = fs::canonical(dir.path()) / "out";

  const pid_t running = start_batch(first);
  for (int waited = 0; waited < 20000 && !fs::exists(root / "001_first1"); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const pid_t refused = start_batch(second);
  EXPECT_EQ(wait_for(refused), 3);
  EXPECT_EQ(
      read_file(second.string() + ".err"),
      "FileSystemError: Another batch is writing to the output folder " + root.string() + "\n");
  EXPECT_EQ(read_file(second.string() + ".out"), "");
  EXPECT_FALSE(fs::exists(root / "001_second"));

  EXPECT_EQ(wait_for(running), 0);
  EXPECT_TRUE(fs::exists(root / "040_first40" / "audit_report.xlsx"));
  EXPECT_NE(read_file(root / "batch_summary.csv").find("first40"), std::string::npos);
  // Once it is done, the root is free again.
  EXPECT_EQ(wait_for(start_batch(second)), 0);
}

}  // namespace
}  // namespace quellbrook

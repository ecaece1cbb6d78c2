/*
 * Drives write_report_set through whole runs and inspects the folder it leaves behind. The tests
 * share one pattern: prepare a temporary folder, often with an earlier set or an obstacle in it,
 * write a result, then compare file contents and the sorted list of names. Success must give four
 * reports; failure, cancelling or an input that is also an output must leave the earlier files as
 * they were and add no stray names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/progress.h"
#include "quellbrook/base/text.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/report/report.h"
#include "quellbrook/rules/config.h"
#include "support/report_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using quellbrook::testing::key;
using quellbrook::testing::mixed_result;
using quellbrook::testing::read_file;
using quellbrook::testing::read_workbook;
using quellbrook::testing::row;
using quellbrook::testing::TempDir;
using quellbrook::testing::text;
using quellbrook::testing::throws_error;

// ---------------------------------------------------------------------------------
// The report set

TEST(ReportSetTest, WritesFourReportsInOrderIntoANewFolder) {
  TempDir dir;
  dir.write("out/keep.txt", "kept");
  // Neither nested nor run exists yet, so the call has to create both levels.
  auto folder = dir / "out/nested/run";
  std::vector<std::filesystem::path> written = write_report_set(mixed_result(), folder);
  std::vector<std::filesystem::path> expected = {folder / "report.html", folder / "differences.csv",
                                                 folder / "evidence.json",
                                                 folder / "audit_report.xlsx"};
  EXPECT_EQ(written, expected);
  for (const auto& path : written) EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  // A default-constructed iterator marks the end, so this counts the entries: a leftover temporary
  // file would make it five.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 4);

  // Writing again into the same folder replaces the reports and keeps other files.
  write_report_set(ComparisonResult{}, dir / "out");
  EXPECT_EQ(read_file(dir / "out/keep.txt"), "kept");
}

TEST(ReportSetTest, FileWhereTheFolderMustBe) {
  TempDir dir;
  dir.write("blocked", "a file");
  EXPECT_THROW(write_report_set(ComparisonResult{}, dir / "blocked/run"), AlreadyExistsError);
  EXPECT_THROW(write_xlsx(ComparisonResult{}, dir / "blocked/audit_report.xlsx"), FileSystemError);
  EXPECT_EQ(read_file(dir / "blocked"), "a file");
}

// The names in a folder, below it too.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    names.push_back(std::filesystem::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Kept in alphabetical order, because it is compared directly with the sorted result of names_in;
// the order of writing is different.
const std::vector<std::string> REPORT_NAMES = {"audit_report.xlsx", "differences.csv",
                                               "evidence.json", "report.html"};

// An earlier set in `folder` whose every file says "earlier".
void write_earlier_set(const TempDir& dir, const std::string& folder) {
  for (const std::string& name : REPORT_NAMES) dir.write(folder + "/" + name, "earlier");
}

// A result with enough records for the writers to report progress along the way.
ComparisonResult many_rows(int count) {
  ComparisonResult result;
  for (int i = 0; i < count; ++i) {
    // Every seventh row, starting with i = 0, differs and carries a note. Row numbers start at 2,
    // so i = 7 gives key K7 on row 9 of both sides.
    result.rows.push_back(row(key({"K" + std::to_string(i)}), i % 7 ? MATCH : DIFFERENT, i + 2,
                              i + 2, {}, i % 7 ? "" : "note"));
  }
  return result;
}

TEST(ReportSetTest, AFailingReportReplacesNothing) {
  TempDir dir;
  write_earlier_set(dir, "out");
  dir.write("out/keep.txt", "kept");
  // The file has to go before a folder can take its name. The folder inside keeps it from being
  // empty, so neither a rename nor a plain removal can clear it for the report.
  std::filesystem::remove(dir / "out/evidence.json");
  std::filesystem::create_directories(dir / "out/evidence.json/in_the_way");
  EXPECT_THROW(write_report_set(mixed_result(), dir / "out"), FileSystemError);
  for (const char* name : {"audit_report.xlsx", "differences.csv", "report.html"}) {
    EXPECT_EQ(read_file(dir / "out" / name), "earlier") << name;
  }
  // The recursive listing also shows that no half-written file stays behind.
  EXPECT_EQ(names_in(dir / "out"),
            (std::vector<std::string>{"audit_report.xlsx", "differences.csv", "evidence.json",
                                      "evidence.json/in_the_way", "keep.txt", "report.html"}));
}

TEST(ReportSetTest, ReportsProgressAcrossTheWholeSet) {
  TempDir dir;
  std::vector<double> fractions;
  std::vector<std::string> phases;
  Progress progress([&](std::string_view phase, double fraction) {
    phases.emplace_back(phase);
    fractions.push_back(fraction);
  });
  write_report_set(many_rows(30000), dir / "out", &progress);
  // Stops the test on failure, since front and back need a filled vector. More calls than reports
  // are expected from 30000 rows.
  ASSERT_GT(fractions.size(), 4u);
  EXPECT_EQ(fractions.front(), 0.0);
  EXPECT_EQ(fractions.back(), 1.0);
  // A fraction that restarted for each report would break the sort order.
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  for (const std::string& phase : phases) EXPECT_EQ(phase, PHASE_WRITING_REPORTS);
  EXPECT_EQ(names_in(dir / "out"), REPORT_NAMES);
}

TEST(ReportSetTest, CancelKeepsTheEarlierSetWhole) {
  // Cancels at the first call, part way and near the end; even at 0.9 nothing may have been
  // replaced.
  for (double at : {0.0, 0.3, 0.9}) {
    SCOPED_TRACE(at);
    TempDir dir;
    write_earlier_set(dir, "out");
    // The callback needs the Progress object that is built from it. It captures the pointer by
    // reference, so the assignment below must come before the first progress call, or cancel would
    // go through null.
    Progress* self = nullptr;
    Progress progress([&](std::string_view, double fraction) {
      if (fraction >= at) self->cancel();
    });
    self = &progress;
    EXPECT_TRUE(throws_error([&] { write_report_set(many_rows(30000), dir / "out", &progress); },
                             "CancelledError: Cancelled"));
    for (const std::string& name : REPORT_NAMES)
      EXPECT_EQ(read_file(dir / "out" / name), "earlier");
    EXPECT_EQ(names_in(dir / "out"), REPORT_NAMES);
  }
}

// A report may never replace the files it reports on, however they are named.
TEST(ReportSetTest, AnInputNamedAsAnOutputIsLeftUntouched) {
  TempDir dir;
  std::filesystem::path folder = dir / "out";
  write_report_set(mixed_result(), folder);
  const std::string earlier_csv = read_file(folder / "differences.csv");
  // Both links need their targets, so the set is written first. A hard link is a second name for
  // the same file and resolves to no other path, so comparing paths cannot find it; the identity
  // of the file must be compared.
  std::filesystem::create_symlink(folder / "evidence.json", dir / "evidence_link.json");
  std::filesystem::create_hard_link(folder / "report.html", dir / "report_copy.html");
  const std::string earlier_html = read_file(folder / "report.html");
  // The message names the output in its plain spelling, however the input was given. In each case
  // the other input does not exist, and the check has to accept that.
  struct Case {
    const char* name;
    std::filesystem::path left;
    std::filesystem::path right;
    std::string message;
  } cases[] = {
      {"SamePath", folder / "differences.csv", dir / "r.csv",
       "Output would replace the left input file: " + (folder / "differences.csv").string()},
      {"OtherSpelling", dir / "out/../out/./differences.csv", dir / "r.csv",
       "Output would replace the left input file: " + (folder / "differences.csv").string()},
      {"ThroughALink", dir / "l.csv", dir / "evidence_link.json",
       "Output would replace the right input file: " + (folder / "evidence.json").string()},
      {"HardLink", dir / "report_copy.html", dir / "r.csv",
       "Output would replace the left input file: " + (folder / "report.html").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComparisonResult result = mixed_result();
    result.left_file = c.left;
    result.right_file = c.right;
    EXPECT_TRUE(
        throws_error([&] { write_report_set(result, folder); }, "FileSystemError: " + c.message));
    EXPECT_EQ(read_file(folder / "differences.csv"), earlier_csv);
    EXPECT_EQ(read_file(folder / "report.html"), earlier_html);
    EXPECT_EQ(names_in(folder), REPORT_NAMES);
  }
}

// Links planted at the reports' names are replaced; their targets stay as they were.
TEST(ReportSetTest, NeverWritesThroughAPlantedLink) {
  TempDir dir;
  std::filesystem::create_directories(dir / "out");
  for (const std::string& name : REPORT_NAMES) {
    std::filesystem::path target = dir.write("elsewhere/" + name, "precious");
    std::filesystem::create_symlink(target, dir / "out" / name);
  }
  write_report_set(mixed_result(), dir / "out");
  for (const std::string& name : REPORT_NAMES) {
    EXPECT_EQ(read_file(dir / "elsewhere" / name), "precious") << name;
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "out" / name)) << name;
  }
  // Reading a cell back proves that a readable workbook now stands at the link's name.
  EXPECT_EQ(read_workbook(dir / "out/audit_report.xlsx").sheet("Summary").text("B2"), "FAIL");
}

// ---------------------------------------------------------------------------------

}  // namespace
}  // namespace quellbrook

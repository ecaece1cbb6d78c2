// Comparisons larger than memory: results kept in work files read the same as
// results held in memory, in every report, byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/work_files.h"
#include "quellbrook/model/row_log.h"
#include "quellbrook/report/report.h"
#include "support/report_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;
using testing::golden;
using testing::mixed_result;
using testing::read_file;
using testing::TempDir;
using testing::without_timestamps;

// ---------------------------------------------------------------- work files

TEST(WorkFilesTest, RecordsReadBackInOrderAcrossBufferBoundaries) {
  TempDir dir;
  auto folder = std::make_shared<WorkFolder>(dir / "out");
  WorkFile file(*folder, "records");
  std::vector<std::string> records;
  for (std::size_t size : {0u, 1u, 127u, 128u, 5000u, 70000u, 3u}) {
    records.push_back(std::string(size, static_cast<char>('a' + records.size())));
    file.append(records.back());
  }
  file.finish();
  // A buffer smaller than most records: the reader grows it where one needs more.
  WorkFileReader reader(file, 100);
  std::vector<std::string> read;
  for (std::string_view record; reader.next(record);) read.emplace_back(record);
  EXPECT_EQ(read, records);
}

TEST(WorkFilesTest, FolderStandsBesideTheOutputAndGoesWithItsFiles) {
  TempDir dir;
  fs::path where;
  {
    WorkFolder folder(dir / "reports" / "run");
    where = folder.path();
    EXPECT_EQ(where.parent_path(), dir / "reports");
    EXPECT_TRUE(where.filename().string().starts_with("run.qb"));
    EXPECT_TRUE(where.filename().string().ends_with(".work"));
    WorkFile file(folder, "a");
    file.append("x");
    file.finish();
    EXPECT_TRUE(fs::exists(where / "a"));
  }
  EXPECT_FALSE(fs::exists(where));
  // The parent it made for itself goes too.
  EXPECT_FALSE(fs::exists(dir / "reports"));
}

// ---------------------------------------------------------------- reports of a spilled result

ComparisonResult spilled(ComparisonResult result, const TempDir& dir) {
  return spill_rows(std::move(result), std::make_shared<WorkFolder>(dir / "out"));
}

struct GoldenCase {
  const char* name;
  std::function<fs::path(const ComparisonResult&, const fs::path&)> write;
  bool empty_result;
  const char* golden;
};

void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }

class SpilledReportTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(SpilledReportTest, MatchesGoldenBytes) {
  TempDir dir;
  const GoldenCase& c = GetParam();
  const ComparisonResult result =
      spilled(c.empty_result ? ComparisonResult{} : mixed_result(), dir);
  ASSERT_TRUE(result.spilled);
  EXPECT_EQ(without_timestamps(read_file(c.write(result, dir / "report"))), golden(c.golden));
}

INSTANTIATE_TEST_SUITE_P(
    Goldens, SpilledReportTest,
    ::testing::Values(GoldenCase{"differences_csv",
                                 [](auto& r, auto& p) { return write_csv(r, p); }, false,
                                 "mixed_differences.csv"},
                      GoldenCase{"evidence_json", [](auto& r, auto& p) { return write_json(r, p); },
                                 false, "mixed_evidence.json"},
                      GoldenCase{"report_html", [](auto& r, auto& p) { return write_html(r, p); },
                                 false, "mixed_report.html"},
                      GoldenCase{"empty_report_html",
                                 [](auto& r, auto& p) { return write_html(r, p); }, true,
                                 "empty_report.html"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpilledReportTest, CountsAndVerdictAreTheHeldResults) {
  TempDir dir;
  const ComparisonResult held = mixed_result();
  const ComparisonResult result = spilled(mixed_result(), dir);
  EXPECT_EQ(result.counts(), held.counts());
  EXPECT_EQ(result.passed(), held.passed());
  EXPECT_EQ(result.row_count(), static_cast<std::int64_t>(held.rows.size()));
  EXPECT_EQ(result_record_count(result), result_record_count(held));
  EXPECT_EQ(verdict_line(result), verdict_line(held));
}

}  // namespace
}  // namespace quellbrook

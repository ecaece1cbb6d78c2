/*
 * Checks how a folder is recognised as a report set, how a new folder gets its number and how a
 * large page is described. The folder tests build their cases in a temporary directory. The
 * message test passes byte counts and touches no disk.
 */
#include "quellbrook/window_model/report_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quellbrook/base/fileio.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::TempDir;

TEST(ReportFolderTest, ReportSetIsTheHtmlOrTheEvidence) {
  TempDir dir;
  EXPECT_FALSE(report_set_stamp(dir / "missing"));
  dir.write("rules_only/used_config.json", "{}");
  EXPECT_FALSE(report_set_stamp(dir / "rules_only"));
  dir.write("evidence_only/evidence.json", "{}");
  std::optional<ReportSetStamp> evidence = report_set_stamp(dir / "evidence_only");
  ASSERT_TRUE(evidence);
  EXPECT_EQ(evidence->evidence_size, 2u);
  EXPECT_EQ(evidence->html_size, 0u);

  dir.write("set/report.html", "<html>");
  ReportSetStamp before = *report_set_stamp(dir / "set");
  EXPECT_EQ(before.html_size, 6u);
  // Any change of the page is another set.
  dir.write("set/report.html", "<html></html>");
  // The page grows from 6 to 13 bytes, so the sizes alone tell the stamps apart.
  EXPECT_NE(*report_set_stamp(dir / "set"), before);
}

TEST(ReportFolderTest, NumberedFolderIsTheFirstFreeName) {
  TempDir dir;
  // Numbering starts at 2 even though out itself does not exist.
  EXPECT_EQ(numbered_folder(dir / "out"), dir / "out_2");
  std::filesystem::create_directories(dir / "out_2");
  dir.write("out_3", "a file takes the name too");
  EXPECT_EQ(numbered_folder(dir / "out"), dir / "out_4");
  // A trailing separator names the same folder.
  EXPECT_EQ(numbered_folder(path_from_text(path_text(dir / "out") + "/")), dir / "out_4");
}

TEST(ReportFolderTest, LargeReportIsNamedInMegabytes) {
  // Megabytes are decimal and rounded: 81.8 becomes 82, where units of 1,048,576 bytes would give
  // 78.
  EXPECT_EQ(report_not_opened(81'796'656),
            "report.html is 82 MB, more than a browser shows: it was not opened. The Results tab "
            "holds every record; Open workbook or Write differences-only reports for a file to "
            "share.");
  // 1.4 rounds down, 1.6 up.
  EXPECT_TRUE(report_not_opened(1'400).starts_with("report.html is 1 KB, "));
  EXPECT_TRUE(report_not_opened(1'600).starts_with("report.html is 2 KB, "));
}

}  // namespace
}  // namespace quellbrook

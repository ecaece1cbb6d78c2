// The records a Results view shows, copied and exported and read back, and the
// rows behind them read again from the files.

#include "quellbrook/window_model/result_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quellbrook/compare/compare.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/window_model/row_detail.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::TempDir;
using testing::texts_of;

// Keys that the rule folds: A-1 matches, A-2 differs in Qty and Note, A-3 is missing
// on the right, A-4 and B-5 on the left, and B-5 repeats on the right as b-5.
class ResultViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    left = dir.write("left.csv", "Order ID,Qty,Note,Region\nA-1,5,x,N\nA-2,7,y,S\nA-3,1,=z,E\n");
    right = dir.write("right.csv",
                      "Order ID,Qty,Note,Rep\nA-1,5,x,Kim\nA-2,-8,Y2,Lee\nA-4,2,w,Ann\n"
                      "B-5,1,a,Bo\nb-5,1,a,Bo\n");
    Config config;
    config.keys = {{"Order ID", "Order ID", "Order ID"}};
    config.fields = {{"Qty", "Qty", "Qty", "integer"}, {"Note", "Note", "Note"}};
    result = std::make_shared<ComparisonResult>(compare_files(left, right, config));
  }

  TempDir dir;
  std::filesystem::path left, right;
  std::shared_ptr<ComparisonResult> result;
};

TEST_F(ResultViewTest, FilteredViewReadsBackFromEveryFormat) {
  ResultTable table(result);
  ResultFilter filter = default_result_filter();
  filter.field = "Qty";
  table.set_filter(filter);
  ASSERT_EQ(table.size(), 1u);
  const std::vector<std::string> headings = {"KEY",   "STATUS",     "LEFT_ROW",    "RIGHT_ROW",
                                             "FIELD", "LEFT_VALUE", "RIGHT_VALUE", "NOTE"};
  for (ExportFormat format : {ExportFormat::csv, ExportFormat::workbook}) {
    const auto path = dir / (format == ExportFormat::csv ? "view.csv" : "view.xlsx");
    ASSERT_EQ(export_format_of(path), format);
    export_view(table, path, format);
    DataFileInfo info = inspect_file(path);
    EXPECT_EQ(info.headers, headings);
    std::vector<DataRow> rows = load_rows(path);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(cell_text(rows[0].values[0]), "a-2");
    EXPECT_EQ(cell_text(rows[0].values[4]), "Qty");
    EXPECT_EQ(cell_text(rows[0].values[6]), "'-8") << "a text value is guarded as in the reports";
    if (format == ExportFormat::workbook) {
      EXPECT_EQ(info.sheets, std::vector<std::string>{"Records"});
      EXPECT_EQ(rows[0].values[2], CellValue(mpz_class(3))) << "a row number stays a number";
    }
  }
  // The view's order: sorted by the right row, descending.
  table.set_filter(default_result_filter());
  table.sort_by(RIGHT_ROW_COLUMN, true);
  export_view(table, dir / "sorted.csv", ExportFormat::csv);
  std::vector<std::string> keys;
  for (const DataRow& row : load_rows(dir / "sorted.csv")) keys.push_back(cell_text(row.values[0]));
  EXPECT_EQ(keys, (std::vector<std::string>{"b-5", "b-5", "a-4", "a-2", "a-2", "a-3"}));
  EXPECT_EQ(export_format_of("REPORT.XLSX"), ExportFormat::workbook);
}

TEST_F(ResultViewTest, CopiedRowsPasteAsCells) {
  ResultTable table(result);
  EXPECT_EQ(records_as_text(table, {0, 1}),
            "KEY\tSTATUS\tLEFT_ROW\tRIGHT_ROW\tFIELD\tLEFT_VALUE\tRIGHT_VALUE\tNOTE\n"
            "a-2\tDIFFERENT\t3\t3\tQty\t7\t-8\t\n"
            "a-2\tDIFFERENT\t3\t3\tNote\ty\tY2\t\n");
}

// Both rows of a record side by side: the key first, the compared columns with the
// differing ones marked, then the other columns of each file.
TEST_F(ResultViewTest, DetailShowsBothWholeRows) {
  RowSources sources(result);
  ResultTable table(result);
  RowDetail detail = sources.detail(table.source(0));
  EXPECT_EQ(detail.left_heading, "Left row 3");
  EXPECT_EQ(detail.right_heading, "Right row 3");
  EXPECT_EQ(detail.note, "");
  EXPECT_EQ(detail.lines,
            (std::vector<DetailLine>{{"Order ID", "A-2", "Order ID", "A-2", true, false},
                                     {"Qty", "7", "Qty", "-8", false, true},
                                     {"Note", "y", "Note", "Y2", false, true},
                                     {"Region", "S", "", "", false, false},
                                     {"", "", "Rep", "Lee", false, false}}));
  // A key on one side only has one row; a repeated key shows two rows of one file.
  table.set_filter(default_result_filter());
  std::vector<std::string> headings;
  for (std::size_t row = 0; row < table.size(); ++row) {
    RowDetail other = sources.detail(table.source(row));
    headings.push_back(other.left_heading + "/" + other.right_heading);
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"Left row 3/Right row 3", "Left row 3/Right row 3",
                                                "Left row 4/", "/Right row 4", "/Right row 5",
                                                "Right row 5/Right row 6"}));
}

TEST_F(ResultViewTest, KeysAsTheFilesSpellThem) {
  auto sources = std::make_shared<RowSources>(result);
  ResultTable table(result);
  table.set_key_speller(
      [sources](const RecordSource& source) { return sources->spelled_key(source); });
  std::vector<std::string> keys;
  for (std::size_t row = 0; row < table.size(); ++row) keys.push_back(table.text(row, KEY_COLUMN));
  EXPECT_EQ(keys, (std::vector<std::string>{"A-2", "A-2", "A-3", "A-4", "B-5", "B-5"}));
  // The static form stays the reports' key text.
  EXPECT_EQ(ResultTable::text(table.record(0), KEY_COLUMN), "a-2");
  EXPECT_TRUE(read_rows_at_once(*result));
}

// A file replaced since the run is not read: its rows would not be the run's.
TEST_F(ResultViewTest, ChangedFileIsNotShown) {
  dir.write("right.csv", "Order ID,Qty,Note,Rep\nA-2,9,q,Zed\n");
  std::filesystem::last_write_time(
      right, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  RowSources sources(result);
  ResultTable table(result);
  RowDetail detail = sources.detail(table.source(0));
  EXPECT_EQ(detail.note, "The right file has changed since the run: its rows are not shown.");
  EXPECT_EQ(detail.lines[1].left_value, "7");
  EXPECT_EQ(detail.lines[1].right_value, "");
  EXPECT_EQ(sources.spelled_key(table.source(3)), "a-4") << "the right row is not read";
}

}  // namespace
}  // namespace quellbrook

/*
 * Builds comparison results, writes them with write_xlsx and checks the workbook that comes out.
 * Results are made by hand, taken from the shared mixed_result(), or produced by a real
 * compare_files() run. write_xlsx returns the path it wrote, and read_workbook turns that file
 * into sheets whose cells carry a kind ("n" number, "s" text, "b" boolean, "" no value), a value
 * and a style. Where that view is not enough, tests look at the raw XML through zip_entry, read
 * the file with the program's own load_rows, or have LibreOffice convert it. varied_result() feeds
 * the comparison with a stored golden workbook, once directly and once through work files.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/progress.h"
#include "quellbrook/base/text.h"
#include "quellbrook/base/work_files.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/model/row_log.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/report/report.h"
#include "quellbrook/rules/config.h"
#include "support/report_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using quellbrook::testing::Cell;
using quellbrook::testing::golden;
using quellbrook::testing::key;
using quellbrook::testing::mixed_result;
using quellbrook::testing::one_key_two_compare;
using quellbrook::testing::read_file;
using quellbrook::testing::read_workbook;
using quellbrook::testing::row;
using quellbrook::testing::Sheet;
using quellbrook::testing::Style;
using quellbrook::testing::TempDir;
using quellbrook::testing::text;
using quellbrook::testing::throws_error;
using quellbrook::testing::without_timestamps;
using quellbrook::testing::Workbook;
using quellbrook::testing::zip_entry;

TEST(ReportXlsxTest, SummarySheet) {
  TempDir dir;
  ComparisonResult result = mixed_result();
  // These are five bytes, "ID", a line end, "1" and a line end, which is the 5 expected in C6
  // below.
  result.left_file = dir.write("left.csv", "ID\n1\n");
  // No file exists at this path, so the Right row keeps its path but has no size or time: C7 and
  // D7 must come back without a value, not as zero.
  result.right_file = dir / "gone.csv";  // removed after the comparison
  Workbook book = read_workbook(write_xlsx(result, dir / "audit_report.xlsx"));
  EXPECT_EQ(book.names(), (std::vector<std::string>{"Summary", "Differences", "Rules"}));

  const Sheet& s = book.sheet("Summary");
  EXPECT_EQ(s.text("A1"), "Quellbrook Audit Report");
  EXPECT_EQ(s.at("A1").style.fill, "1F4E78");
  EXPECT_TRUE(s.at("A1").style.bold);
  EXPECT_EQ(s.at("A1").style.font_size, "14");
  EXPECT_EQ(s.at("A1").style.font_colour, "FFFFFFFF");
  EXPECT_EQ(s.merges, std::vector<std::string>{"A1:D1"});

  EXPECT_EQ(s.text("A2"), "Overall");
  EXPECT_EQ(s.text("B2"), "FAIL");
  EXPECT_EQ(s.at("B2").style.fill, "FCE8E6");
  EXPECT_TRUE(s.at("B2").style.bold);
  EXPECT_EQ(s.at("B2").style.horizontal, "left");
  EXPECT_EQ(s.text("A3"), "Generated UTC");
  EXPECT_EQ(without_timestamps(s.text("B3")), "TIMESTAMP");

  for (const char* ref : {"A5", "B5", "C5", "D5", "A9", "B9", "C9", "D9"}) {
    EXPECT_EQ(s.at(ref).style.fill, "D9EAF7") << ref;
    EXPECT_TRUE(s.at(ref).style.bold) << ref;
  }
  // The four headings are joined so that one comparison covers both their texts and their order.
  EXPECT_EQ(s.text("A5") + s.text("B5") + s.text("C5") + s.text("D5"),
            "SourcePathSize bytesModified UTC");
  EXPECT_EQ(s.text("A6"), "Left");
  EXPECT_EQ(s.text("B6"), result.left_file.string());
  EXPECT_EQ(s.at("C6").kind, "n");
  EXPECT_EQ(s.text("C6"), "5");
  EXPECT_EQ(without_timestamps(s.text("D6")), "TIMESTAMP");
  EXPECT_EQ(s.text("A7"), "Right");
  EXPECT_EQ(s.text("B7"), result.right_file.string());
  EXPECT_EQ(s.at("C7").kind, "");
  EXPECT_EQ(s.at("D7").kind, "");

  // Counts in name order, not in the order rows first show them.
  EXPECT_EQ(s.text("A9") + "/" + s.text("B9"), "Status/Count");
  std::vector<std::string> counts;
  // Running to last_row instead of a fixed end makes an unexpected extra row below the counts fail
  // the comparison as well.
  for (int r = 10; r <= s.last_row; ++r) {
    std::string ref = std::to_string(r);
    counts.push_back(s.text("A" + ref) + "=" + s.text("B" + ref));
    EXPECT_EQ(s.at("B" + ref).kind, "n");
    EXPECT_EQ(s.at("B" + ref).style.horizontal, "left");
  }
  // Statuses of rows and the two counts of duplicate keys share one sorted list, which is why the
  // DUPLICATE entries stand between DIFFERENT and INVALID_KEY.
  EXPECT_EQ(counts, (std::vector<std::string>{"DIFFERENT=1", "DUPLICATE_LEFT_KEYS=1",
                                              "DUPLICATE_RIGHT_KEYS=1", "INVALID_KEY=1", "MATCH=1",
                                              "MISSING_LEFT=1", "MISSING_RIGHT=1"}));
  EXPECT_EQ(s.pane, "A5");
  EXPECT_EQ(s.filter, "");
  EXPECT_EQ(s.widths.size(), 4u);
  // Widths are keyed by column number from 1, so 2 is column B, which holds the paths. Just the
  // whole part is compared, because the stored width has a fraction.
  EXPECT_EQ(s.widths.at(2).substr(0, 3), "60.");
}

// The sources' size and time are those the reader saw: a file that grows after the
// comparison is recorded as it was read, since the counts cover that content.
TEST(ReportXlsxTest, SourceFactsAreThoseOfReadingTime) {
  TempDir dir;
  auto left = dir.write("left.csv", "ID,QTY\n1,5\n");
  auto right = dir.write("right.csv", "ID,QTY\n1,5\n2,6\n");
  Config config;
  config.keys = {ColumnRule{"ID", "ID", "ID"}};
  config.fields = {ColumnRule{"QTY", "QTY", "QTY"}};
  ComparisonResult result = compare_files(left, right, config);
  // This has to be an ASSERT: the next check dereferences the optional, which is undefined when it
  // is empty.
  ASSERT_TRUE(result.left_input.has_value());
  // The time must be taken before the file is changed below, since it is the value the report is
  // expected to show afterwards.
  auto read_time = std::filesystem::last_write_time(left);
  EXPECT_EQ(*result.left_input, (InputFacts{11, read_time}));
  EXPECT_EQ(result.right_input->size, 15u);

  { std::ofstream(left, std::ios::app) << "3,7\n4,8\n"; }
  // The time is moved a full hour because an append right after the first write might leave the
  // same timestamp on a coarse clock. The stream above is closed by its own block first, so a late
  // flush cannot overwrite the time set here.
  std::filesystem::last_write_time(left, read_time + std::chrono::hours(1));
  // The sheet is copied out by value because the workbook is a temporary that ends with this
  // statement; a reference into it would dangle. Tests that keep the workbook in a variable can
  // bind a reference instead.
  const Sheet s = read_workbook(write_xlsx(result, dir / "audit_report.xlsx")).sheet("Summary");
  // By now the left file holds 11 + 8 = 19 bytes, so 11 can only come from the facts kept in the
  // result, not from a fresh look at the disk.
  EXPECT_EQ(s.text("C6"), "11");
  EXPECT_EQ(s.text("D6"), utc_timestamp(std::chrono::file_clock::to_sys(read_time)));
  EXPECT_EQ(s.text("C7"), "15");
}

TEST(ReportXlsxTest, PassedVerdictHasPassFill) {
  TempDir dir;
  ComparisonResult result;
  // One matching row and no duplicate keys is enough for a PASS verdict; the mixed result in
  // SummarySheet gives FAIL.
  result.rows = {row(key({"k"}), RowStatus::match, 2, 2)};
  const Sheet s = read_workbook(write_xlsx(result, dir / "a.xlsx")).sheet("Summary");
  EXPECT_EQ(s.text("B2"), "PASS");
  EXPECT_EQ(s.at("B2").style.fill, "E6F4EA");
}

TEST(ReportXlsxTest, DifferencesSheet) {
  TempDir dir;
  Workbook book = read_workbook(write_xlsx(mixed_result(), dir / "audit_report.xlsx"));
  const Sheet& s = book.sheet("Differences");
  const char* headings[] = {"KEY",   "STATUS",     "LEFT_ROW",    "RIGHT_ROW",
                            "FIELD", "LEFT_VALUE", "RIGHT_VALUE", "NOTE"};
  for (int c = 0; c < 8; ++c) {
    std::string ref = std::string(1, static_cast<char>('A' + c)) + "1";
    EXPECT_EQ(s.text(ref), headings[c]);
    EXPECT_EQ(s.at(ref).style.fill, "D9EAF7");
    EXPECT_TRUE(s.at(ref).style.bold);
    // Headings are top-aligned like the data cells but not wrapped, while the data cells checked
    // further down are both.
    EXPECT_EQ(s.at(ref).style.vertical, "top");
    EXPECT_FALSE(s.at(ref).style.wrap);
  }
  EXPECT_EQ(s.pane, "A2");
  // The filter spans the heading and the nine records, rows 1 to 10, and the eight columns A to H.
  EXPECT_EQ(s.filter, "A1:H10");
  EXPECT_EQ(s.last_row, 10);

  // Values keep their kind; texts go through the formula guard.
  EXPECT_EQ(s.text("A2"), "ROW_5");
  EXPECT_EQ(s.at("C2").kind, "n");
  EXPECT_EQ(s.text("C2"), "5");
  // A record with an invalid key on the left has no right row, and the missing number is a cell
  // without a value, not 0.
  EXPECT_EQ(s.at("D2").kind, "");
  EXPECT_EQ(s.text("H2"), "Key 'ID' is empty");
  // The left value is the text "-5" and gets an apostrophe in front, because a leading minus could
  // start a formula. The right value in G3 is the number -5, which is stored as a number and needs
  // no guard.
  EXPECT_EQ(s.text("F3"), "'-5");
  EXPECT_EQ(s.at("F3").kind, "s");
  EXPECT_EQ(s.text("G3"), "-5");
  EXPECT_EQ(s.at("G3").kind, "n");
  EXPECT_EQ(s.text("F5"), "line1\nline2");
  EXPECT_EQ(s.at("G5").kind, "");
  // The key parts " =A1" and 9 are joined with " | ". The guard looks past the leading space to
  // the equals sign, and the space itself is kept.
  EXPECT_EQ(s.text("A7"), "' =A1 | 9");
  EXPECT_EQ(s.at("C7").kind, "");
  // A duplicate key is one record that lists its rows in a single cell, so the cell is text
  // although a lone row number is numeric. Left duplicates use column C and right ones column D.
  EXPECT_EQ(s.text("C9"), "2,7,9");
  EXPECT_EQ(s.at("C9").kind, "s");
  EXPECT_EQ(s.at("D9").kind, "");
  EXPECT_EQ(s.text("D10"), "3,4");

  // Status fills; every data cell is top-aligned and wrapped, blanks included.
  std::map<std::string, std::string> fills;
  for (int r = 2; r <= 10; ++r) {
    std::string n = std::to_string(r);
    // Nine records share seven statuses, so a status that occurs more than once leaves the fill of
    // its last row in the map.
    fills[s.text("B" + n)] = s.at("B" + n).style.fill;
    for (char c = 'A'; c <= 'H'; ++c) {
      const Cell& cell = s.at(std::string(1, c) + n);
      EXPECT_EQ(cell.style.vertical, "top") << c << n;
      EXPECT_TRUE(cell.style.wrap) << c << n;
    }
  }
  EXPECT_EQ(fills, (std::map<std::string, std::string>{{"MATCH", "E6F4EA"},
                                                       {"DIFFERENT", "FCE8E6"},
                                                       {"MISSING_LEFT", "FCE8E6"},
                                                       {"MISSING_RIGHT", "FCE8E6"},
                                                       {"INVALID_KEY", "FCE8E6"},
                                                       {"DUPLICATE_LEFT", "FCE8E6"},
                                                       {"DUPLICATE_RIGHT", "FCE8E6"}}));
  std::vector<std::string> widths;
  // Keeps the part before the decimal point, or the whole text when there is none. The map is
  // ordered by column number, so the widths line up with columns A to H.
  for (const auto& [column, width] : s.widths) widths.push_back(width.substr(0, width.find('.')));
  EXPECT_EQ(widths, (std::vector<std::string>{"30", "20", "12", "12", "24", "30", "30", "44"}));
}

TEST(ReportXlsxTest, EmptyResultHasHeadingRowsOnly) {
  TempDir dir;
  Workbook book = read_workbook(write_xlsx(ComparisonResult{}, dir / "a.xlsx"));
  // With no records the filter still covers the heading row, so its range ends at row 1 and does
  // not vanish.
  EXPECT_EQ(book.sheet("Differences").filter, "A1:H1");
  EXPECT_EQ(book.sheet("Differences").last_row, 1);
  EXPECT_EQ(book.sheet("Rules").filter, "A1:G1");
  EXPECT_EQ(book.sheet("Rules").last_row, 1);
  EXPECT_EQ(book.sheet("Rules").pane, "A2");
  const Sheet& summary = book.sheet("Summary");
  // The joined text is just the two names, so A12 is empty: without rows no status is listed, but
  // the two duplicate counts still are.
  EXPECT_EQ(summary.text("A10") + summary.text("A11") + summary.text("A12"),
            "DUPLICATE_LEFT_KEYSDUPLICATE_RIGHT_KEYS");
}

TEST(ReportXlsxTest, RulesSheet) {
  TempDir dir;
  ComparisonResult result = mixed_result();
  result.config = one_key_two_compare();
  const Sheet s = read_workbook(write_xlsx(result, dir / "a.xlsx")).sheet("Rules");
  std::vector<std::vector<std::string>> rows;
  for (int r = 1; r <= s.last_row; ++r) {
    std::vector<std::string> cells;
    for (char c = 'A'; c <= 'G'; ++c) {
      const Cell& cell = s.at(std::string(1, c) + std::to_string(r));
      // Kind and value are joined, so that a number stored as text would differ ("s:0" against
      // "n:0") and an empty cell reads as ":".
      cells.push_back(cell.kind + ":" + cell.value);
    }
    rows.push_back(cells);
  }
  std::vector<std::vector<std::string>> expected = {
      {"s:ROLE", "s:NAME", "s:LEFT_COLUMN", "s:RIGHT_COLUMN", "s:TYPE", "s:TOLERANCE",
       "s:CASE_SENSITIVE"},
      {"s:KEY", "s:id", "s:ID", "s:Id", "s:integer", "n:0", "b:0"},
      {"s:COMPARE", "s:=name", "s:Name", "s:NAME", "s:text", "n:0", "b:1"},
      {"s:COMPARE", "s:amount", "s:Amount", "s:AMT", "s:number", "n:0.01", "b:0"},
      {":", ":", ":", ":", ":", ":", ":"},
      {"s:OPTION", "s:VALUE", ":", ":", ":", ":", ":"},
      {"s:left_sheet", ":", ":", ":", ":", ":", ":"},
      {"s:right_sheet", "s:Data", ":", ":", ":", ":", ":"},
      {"s:trim_strings", "b:0", ":", ":", ":", ":", ":"},
      {"s:ignore_blank_rows", "b:1", ":", ":", ":", ":", ":"}};
  // The name "=name" stands here without an apostrophe, unlike formula-like texts in Differences:
  // it is written as a text cell with its value unchanged. The row of empty cells parts the rules
  // from the options.
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(s.at("G1").style.fill, "D9EAF7");
  // No vertical alignment is set here, in contrast to the headings of Differences, and the
  // options' own heading row in A6 has no fill.
  EXPECT_EQ(s.at("G1").style.vertical, "");
  EXPECT_EQ(s.at("A6").style.fill, "");
  // The filter ends at row 4, after the heading and three rules, so filtering by role does not
  // hide the options below.
  EXPECT_EQ(s.filter, "A1:G4");
  EXPECT_EQ(s.pane, "A2");
  EXPECT_EQ(s.widths.size(), 7u);
}

// More records than one sheet holds continue on numbered sheets after "Rules".
TEST(ReportXlsxTest, ContinuationSheets) {
  TempDir dir;
  // Nine records on sheets of four rows (a heading and three records).
  Workbook book = read_workbook(write_xlsx(mixed_result(), dir / "a.xlsx", 4));
  EXPECT_EQ(book.names(), (std::vector<std::string>{"Summary", "Differences", "Rules",
                                                    "Differences 2", "Differences 3"}));
  // Gathers column B, the status, from the data rows of the three sheets in turn. Comparing it
  // with result_records() shows that splitting neither loses, repeats nor reorders a record.
  std::vector<std::string> keys;
  for (const char* name : {"Differences", "Differences 2", "Differences 3"}) {
    const Sheet& s = book.sheet(name);
    EXPECT_EQ(s.text("A1"), "KEY") << name;
    EXPECT_EQ(s.at("H1").style.fill, "D9EAF7") << name;
    EXPECT_EQ(s.pane, "A2") << name;
    EXPECT_EQ(s.filter, "A1:H4") << name;
    EXPECT_EQ(s.widths.size(), 8u) << name;
    EXPECT_EQ(s.last_row, 4) << name;
    for (int r = 2; r <= 4; ++r) keys.push_back(s.text("B" + std::to_string(r)));
  }
  std::vector<std::string> statuses;
  for (const ResultRecord& r : result_records(mixed_result())) {
    statuses.emplace_back(to_text(r.status));
  }
  EXPECT_EQ(keys, statuses);

  // A partly filled last sheet filters its own rows only.
  ComparisonResult ten = mixed_result();
  // This makes ten records, 3 + 3 + 3 + 1, so a fourth sheet holds one record in row 2. Records of
  // duplicate keys follow those of the rows, so the added match comes before them and
  // DUPLICATE_RIGHT stays last.
  ten.rows.push_back(row(key({"Z"}), RowStatus::match, 20, 20));
  Workbook more = read_workbook(write_xlsx(ten, dir / "b.xlsx", 4));
  EXPECT_EQ(more.sheets.size(), 6u);
  EXPECT_EQ(more.sheet("Differences 4").filter, "A1:H2");
  EXPECT_EQ(more.sheet("Differences 4").text("B2"), "DUPLICATE_RIGHT");

  // Exactly full sheets make no empty continuation.
  EXPECT_EQ(read_workbook(write_xlsx(mixed_result(), dir / "c.xlsx", 10)).sheets.size(), 3u);
  // The limit counts the heading row: 10 rows just fit nine records, while 9 rows fit eight and
  // push the ninth onto a continuation sheet.
  EXPECT_EQ(read_workbook(write_xlsx(mixed_result(), dir / "d.xlsx", 9)).sheets.size(), 4u);
  EXPECT_TRUE(throws_error([&] { write_xlsx(mixed_result(), dir / "e.xlsx", 1); },
                           "InvalidValueError: Sheet row limit out of range: 1"));
  // The refused limit of 1 would leave room for the heading and no record, and the refusal must
  // not leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "e.xlsx"));
}

// Printed, every sheet is one page wide in landscape, and the sheets of records
// repeat their heading row on every page (a nine-record workbook once printed as
// eleven pages with the title split).
TEST(ReportXlsxTest, SheetsPrintOnePageWideWithTheirHeadings) {
  // A limit of four rows splits the nine records over three sheets, so with Summary and Rules the
  // package has the parts sheet1.xml to sheet5.xml.
  TempDir dir;
  const std::filesystem::path path = write_xlsx(mixed_result(), dir / "a.xlsx", 4);
  for (int sheet = 1; sheet <= 5; ++sheet) {
    const std::string xml = zip_entry(path, "xl/worksheets/sheet" + std::to_string(sheet) + ".xml");
    // The page setup's fit values take effect only with fitToPage switched on in sheetPr, so both
    // are checked. The format also fixes the order of elements, with sheetPr ahead of dimension.
    EXPECT_NE(xml.find("<sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr><dimension "),
              std::string::npos)
        << sheet;
    // One page wide with a height of 0 means as many pages down as the rows need, so long sheets
    // are not shrunk to a single page.
    EXPECT_TRUE(
        xml.ends_with("<pageSetup orientation=\"landscape\" fitToWidth=\"1\" "
                      "fitToHeight=\"0\"/></worksheet>"))
        << sheet;
  }
  // localSheetId counts sheets from 0 in workbook order: 1 is Differences, 2 is Rules and 3 is the
  // first continuation. A sheet name with a space must be quoted in the reference.
  const std::string workbook = zip_entry(path, "xl/workbook.xml");
  for (const char* title :
       {"<definedName name=\"_xlnm.Print_Titles\" "
        "localSheetId=\"1\">Differences!$1:$1</definedName>",
        "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"2\">Rules!$1:$1</definedName>",
        "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"3\">'Differences "
        "2'!$1:$1</definedName>"}) {
    EXPECT_NE(workbook.find(title), std::string::npos) << title << "\n" << workbook;
  }
  // Summary, sheet 0, has no heading row to repeat and so gets no print title.
  EXPECT_EQ(workbook.find("localSheetId=\"0\">Summary"), std::string::npos);
}

// A cell holds at most 32767 characters. The cases cover what must come back unchanged, what is
// replaced (a byte that is not UTF-8 becomes U+FFFD) and where longer texts are cut.
TEST(ReportXlsxTest, TextsReadBackUnchangedOrCutToTheCellLimit) {
  std::string long_text(40000, 'y');
  std::string accented;
  // Each character takes two bytes, so this is 40000 bytes but 20000 characters. It must survive
  // whole, which fails if the limit is counted in bytes.
  for (int i = 0; i < 20000; ++i) accented += "\u00E9";
  std::string wide;
  // Each character takes four bytes, and the text is expected to keep 32767 of them, 131068 bytes.
  // The cut must fall between characters, never inside one.
  for (int i = 0; i < 100'000; ++i) wide += "\U0001F600";
  // Pairs the text put into a value with the text expected back. In the case of 32762 letters and
  // "_x0041_", five places are left, but protecting the underscore takes the seven characters
  // "_x005F_", so the tail is dropped whole. In the case of 300000 spaces before "=x", the equals
  // sign is cut off, yet the apostrophe is still added and counts toward the limit: 1 + 32766.
  struct Case {
    std::string written;
    std::string read;
  } cases[] = {
      {"_x0041_", "_x0041_"},
      {"a_x00e9_b_X0041_ _x12_", "a_x00e9_b_X0041_ _x12_"},
      {"bell\x01 and unit\x1F", "bell\x01 and unit\x1F"},
      {"cr\r\nlf\ttab", "cr\r\nlf\ttab"},
      {"non\xEF\xBF\xBE"
       "char",
       "non\xEF\xBF\xBE"
       "char"},
      {"bad\xFF"
       "utf8",
       "bad\xEF\xBF\xBD"
       "utf8"},
      {long_text, long_text.substr(0, 32767)},
      {accented, accented.substr(0, 2 * 20000)},
      // Escapes count toward the limit and are never split.
      {std::string(32762, 'z') + "_x0041_", std::string(32762, 'z')},
      // Values far beyond the limit: cut, and guarded by their whole text.
      {std::string(2'000'000, 'y'), long_text.substr(0, 32767)},
      {"=" + std::string(200'000, 'q'), "'=" + std::string(32765, 'q')},
      {std::string(300'000, ' ') + "=x", "'" + std::string(32766, ' ')},
      {wide, wide.substr(0, 4 * 32767)},
  };
  ComparisonResult result;
  for (const Case& c : cases) {
    // Each case is a row with one differing field and so gives one record, which puts case i in
    // cell F(i + 2), below the heading.
    result.rows.push_back(
        row(key({"k"}), RowStatus::different, 2, 2, {{"f", CellValue(c.written), text("")}}));
  }
  TempDir dir;
  const Sheet s = read_workbook(write_xlsx(result, dir / "a.xlsx")).sheet("Differences");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(s.text('F' + std::to_string(i + 2)), cases[i].read) << "case " << i;
  }
}

// Every character of a text survives in every sheet: those XML cannot carry (NUL
// and the other control characters, U+FFFE, U+FFFF) in the file format's escaped
// form, and a literal escape-like text protected.
// Every status, every kind of value, texts that need escaping, quoting, whitespace
// care or the formula guard, a rule set with options, and enough records to fill
// continuation sheets of six rows.
ComparisonResult varied_result() {
  ComparisonResult result;
  // Neither path exists, so Summary shows no size or time. Real files would bring in values that
  // change between machines and could not match the golden file.
  result.left_file = "no such folder/left & <1>.csv";
  result.right_file = "no such folder/right's.xlsx";
  // Takes a C string, so a text ends at its first NUL; texts with a NUL inside need an explicit
  // length, as EveryCellKeepsEveryCharacter uses.
  auto t = [](const char* s) { return CellValue(std::string(s)); };
  // The dates sit on edges of spreadsheet day numbers: 28 February and 1 March 1900 lie on either
  // side of the 29 February 1900 that the numbering counts although it never existed, and 1850
  // lies before the numbering starts. Changing a row, a value or their order here breaks the match
  // with the golden workbook.
  result.rows = {
      row(key({"ROW_5"}), RowStatus::invalid_key, 5, std::nullopt, {}, "Key 'ID' is empty"),
      row(key({"A-1", mpz_class(7)}), RowStatus::different, 2, 3,
          {{"amount", t("-5"), CellValue(mpz_class(-5))},
           {"name", t(" lead & <tag>"), t("trail\t")},
           {"memo", t("line1\nline2\r\nline3"), CellValue(Empty{})},
           {"ctrl", t("bell\x01 unit\x1F del\x7F"), t("_x0041_ and _X00e9_")},
           {"chars",
            t("non\xEF\xBF\xBE"
              "char \xEF\xBF\xBF"),
            t("bad\xFF"
              "utf8 caf\xC3\xA9")}}),
      row(key({"B", mpz_class(8)}), RowStatus::match, 3, 4),
      row(key({" =A1", mpz_class(9)}), RowStatus::missing_left, std::nullopt, 6),
      row(key({"C,\"q\"", mpz_class(10)}), RowStatus::missing_right, 7, std::nullopt),
      row(key({Decimal::parse("100.000")}), RowStatus::different, 8, 9,
          {{"when", CellValue(DateTime{{2024, 5, 17}, {13, 45, 30, 250000}}),
            CellValue(Date{2024, 2, 29})},
           {"time", CellValue(TimeOfDay{18, 0, 0, 0}), CellValue(TimeOfDay{0, 0, 0, 1})},
           {"early", CellValue(Date{1900, 2, 28}), CellValue(Date{1900, 3, 1})},
           {"old", CellValue(Date{1850, 1, 1}),
            CellValue(DateTime{{9999, 12, 31}, {23, 59, 59, 0}})},
           {"flag", CellValue(true), CellValue(false)},
           {"real", CellValue(0.1 + 0.2), CellValue(1e-5)},
           {"big", CellValue(123456789012345678.0), CellValue(-0.0)},
           {"huge", CellValue(mpz_class("123456789012345678901234567890")),
            CellValue(std::numeric_limits<double>::infinity())},
           {"nan", CellValue(std::numeric_limits<double>::quiet_NaN()), t("=SUM(A1)")},
           {"space", t(" "), t("@mention")}}),
  };
  result.duplicate_left = {{key({"B", mpz_class(8)}), {2, 7, 9}}};
  result.duplicate_right = {{key({"A", mpz_class(1)}), {3, 4}}};
  Config config;
  config.keys = {ColumnRule{"id", "ID", "Id", "integer"}};
  // The values are positional: name, left column, right column, type, tolerance and case
  // sensitivity, in the order of the Rules columns.
  config.fields = {ColumnRule{"=name", "Name", "NAME", "text", 0.0, true},
                   ColumnRule{"amount & <x>", "Amount", "AMT", "number", 0.01, false},
                   ColumnRule{"when", "When", "WHEN", "date", 0.0, false}};
  config.left_sheet = "Sheet 1";
  config.trim_strings = false;
  result.config = config;
  return result;
}

// Flattens a cell into one line, so that comparing two maps of strings checks kind, value and
// style together and a failure prints readably. A style property not added here is not compared.
std::string describe(const Cell& cell) {
  const Style& s = cell.style;
  return cell.kind + ":" + cell.value + " fill=" + s.fill + (s.bold ? " bold" : "") +
         " size=" + s.font_size + " colour=" + s.font_colour + " h=" + s.horizontal +
         " v=" + s.vertical + (s.wrap ? " wrap" : "") + " format=" + s.number_format;
}

// The workbook keeps every cell, kind, style, pane, filter, merge, width and sheet
// of the workbooks written before by an independent library (kept as a golden
// file): only the generation time differs.
void expect_as_the_earlier_writer(const ComparisonResult& result) {
  TempDir dir;
  const Workbook earlier = read_workbook(std::filesystem::path(QUELLBROOK_TEST_DATA) /
                                         "report/varied_audit_report.xlsx");
  // The limit of six rows has to agree with the golden workbook, because sheet names, filters and
  // last rows all depend on where the records are split.
  const Workbook now = read_workbook(write_xlsx(result, dir / "a.xlsx", 6));
  // Stops here if the names differ, since the loop looks up each expected sheet by name in the new
  // workbook.
  ASSERT_EQ(now.names(), earlier.names());
  for (const Sheet& expected : earlier.sheets) {
    SCOPED_TRACE(expected.name);
    const Sheet& actual = now.sheet(expected.name);
    // Both sides are collected in full before comparing, so a cell that exists in just one
    // workbook shows up as a difference too.
    std::map<std::string, std::string> expected_cells;
    std::map<std::string, std::string> actual_cells;
    for (const auto& [ref, cell] : expected.cells) expected_cells[ref] = describe(cell);
    for (const auto& [ref, cell] : actual.cells) actual_cells[ref] = describe(cell);
    // B3 holds the generation time. Its form is checked by itself, then it is removed from both
    // maps so that they can be equal.
    if (expected.name == "Summary") {
      EXPECT_EQ(without_timestamps(actual.text("B3")), "TIMESTAMP");
      expected_cells.erase("B3");
      actual_cells.erase("B3");
    }
    EXPECT_EQ(actual_cells, expected_cells);
    EXPECT_EQ(actual.filter, expected.filter);
    EXPECT_EQ(actual.pane, expected.pane);
    EXPECT_EQ(actual.merges, expected.merges);
    EXPECT_EQ(actual.widths, expected.widths);
    EXPECT_EQ(actual.last_row, expected.last_row);
  }
}

TEST(ReportXlsxTest, SameCellsAndStylesAsTheEarlierWriter) {
  expect_as_the_earlier_writer(varied_result());
}

// The same from a result whose rows were kept in work files.
TEST(ReportXlsxTest, SameCellsAndStylesFromRowsInWorkFiles) {
  TempDir dir;
  // The folder is declared ahead of the spilled result, a temporary that ends with this statement,
  // so the directory outlasts the rows kept in it.
  expect_as_the_earlier_writer(
      spill_rows(varied_result(), std::make_shared<WorkFolder>(dir / "out")));
}

// A written workbook opens in LibreOffice Calc: converted headless to CSV, each sheet
// shows its cells. Skipped where LibreOffice is not installed.
TEST(ReportXlsxTest, OpensInLibreOfficeCalc) {
  if (std::system("command -v soffice > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  }
  TempDir dir;
  ComparisonResult result = mixed_result();
  result.config = one_key_two_compare();
  // The length 7 is given because the text has a NUL in the middle; without it the string would
  // end at "abc".
  result.rows.push_back(row(key({"N"}), RowStatus::different, 11, 12,
                            {{"memo", CellValue(std::string("abc\0def", 7)), text("")}}));
  write_xlsx(result, dir / "audit_report.xlsx");
  const std::string folder = dir.path().string();
  // A profile inside the temporary folder keeps the run apart from the user's own settings and
  // from an instance already open. The time limit ends a conversion that hangs, and the output
  // goes to a log that is shown on failure.
  const std::string command =
      "cd '" + folder + "' && timeout 300 soffice -env:UserInstallation=file://" + folder +
      "/profile --headless --convert-to "
      "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1' "
      "--outdir out audit_report.xlsx > soffice.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir / "soffice.log");

  const std::string summary = read_file(dir / "out/audit_report-Summary.csv");
  // Compared just up to the generation time, which differs on each run.
  EXPECT_EQ(summary.substr(0, summary.find("Generated UTC")),
            "Quellbrook Audit Report,,,\nOverall,FAIL,,\n");
  EXPECT_NE(summary.find("\nSource,Path,Size bytes,Modified UTC\n"
                         "Left,data/left & <1>.csv,,\nRight,data/right's.xlsx,,\n"),
            std::string::npos);
  // Rows are counted, not records: the A-1 row has several differing fields but counts once, and
  // the row "N" added above makes two.
  EXPECT_NE(summary.find("\nStatus,Count,,\nDIFFERENT,2,,\nDUPLICATE_LEFT_KEYS,1,,\n"),
            std::string::npos);

  const std::string differences = read_file(dir / "out/audit_report-Differences.csv");
  // Single records are searched for, so their order is not checked here. The apostrophe is part of
  // the cell's text and appears in the CSV, while the number -5 has none.
  for (const std::string& line : {
           std::string("KEY,STATUS,LEFT_ROW,RIGHT_ROW,FIELD,LEFT_VALUE,RIGHT_VALUE,NOTE\n"),
           std::string("ROW_5,INVALID_KEY,5,,,,,Key 'ID' is empty\n"),
           std::string("A-1 | 7,DIFFERENT,2,3,amount,'-5,-5,\n"),
           std::string("A-1 | 7,DIFFERENT,2,3,name,a<b,a&b,\n"),
           std::string("A-1 | 7,DIFFERENT,2,3,memo,\"line1\nline2\",,\n"),
           std::string("' =A1 | 9,MISSING_LEFT,,6,,,,\n"),
           std::string("\"C,\"\"q\"\" | 10\",MISSING_RIGHT,7,,,,,\n"),
           std::string("N,DIFFERENT,11,12,memo,abc\0def,,\n", 33),
           std::string("B | 8,DUPLICATE_LEFT,\"2,7,9\",,,,,\n"),
       }) {
    // The record with the NUL is built with its full length of 33 bytes, so this search goes past
    // the NUL and checks the rest of the line.
    EXPECT_NE(differences.find(line), std::string::npos) << line;
  }

  const std::string rules = read_file(dir / "out/audit_report-Rules.csv");
  EXPECT_EQ(rules,
            "ROLE,NAME,LEFT_COLUMN,RIGHT_COLUMN,TYPE,TOLERANCE,CASE_SENSITIVE\n"
            "KEY,id,ID,Id,integer,0,FALSE\n"
            "COMPARE,=name,Name,NAME,text,0,TRUE\n"
            "COMPARE,amount,Amount,AMT,number,0.01,FALSE\n"
            ",,,,,,\n"
            "OPTION,VALUE,,,,,\n"
            "left_sheet,,,,,,\n"
            "right_sheet,Data,,,,,\n"
            "trim_strings,FALSE,,,,,\n"
            "ignore_blank_rows,TRUE,,,,,\n");
}

TEST(ReportXlsxTest, EveryCellKeepsEveryCharacter) {
  std::string controls;
  // Covers codes 1 to 31. NUL is left to the two texts built with an explicit length.
  for (char c = 1; c < 0x20; ++c) controls += c;
  const std::string texts[] = {
      std::string("abc\0def", 7),
      std::string("\0", 1),
      controls,
      "\r\nCR LF\r",
      "U+FFFE \xEF\xBF\xBE U+FFFF \xEF\xBF\xBF",
      "_x0041_ _x005F_ _xD800_ x_x",
  };
  TempDir dir;
  for (const std::string& value : texts) {
    // PrintToString escapes control characters, so a failure names the text legibly.
    SCOPED_TRACE(::testing::PrintToString(value));
    ComparisonResult result;
    result.left_file = "left " + value;
    result.right_file = "right.csv";
    // One text goes into the key, the field name, the right value and the note, which are the
    // cells A2, E2, G2 and H2 read below.
    result.rows = {row(key({value}), RowStatus::different, 2, 2,
                       {{value, text("x"), CellValue(value)}}, value)};
    Config config;
    // In Rules the key's name lands in B2 and the field's left column in C3. Row 4 is empty and
    // row 5 heads the options, so the left sheet's name is in B6.
    config.keys = {ColumnRule{value, "ID", "ID"}};
    config.fields = {ColumnRule{"f", value, "B"}};
    config.left_sheet = value;
    result.config = config;
    const Workbook book = read_workbook(write_xlsx(result, dir / "a.xlsx"));
    const Sheet& differences = book.sheet("Differences");
    for (const char* ref : {"A2", "E2", "G2", "H2"}) {
      EXPECT_EQ(differences.text(ref), value) << ref;
    }
    EXPECT_EQ(book.sheet("Summary").text("B6"), "left " + value);
    const Sheet& rules = book.sheet("Rules");
    EXPECT_EQ(rules.text("B2"), value);
    EXPECT_EQ(rules.text("C3"), value);
    EXPECT_EQ(rules.text("B6"), value);
  }
}

// Each field gives one record, so a to d fill rows 2 to 5, with left values in F and right values
// in G.
TEST(ReportXlsxTest, ValuesKeepTheirKinds) {
  ComparisonResult result;
  result.rows = {
      row(key({"k"}), RowStatus::different, 2, 2,
          {{"a", CellValue(DateTime{{2024, 5, 17}, {13, 45, 30, 0}}), CellValue(Date{2024, 2, 29})},
           {"b", CellValue(TimeOfDay{18, 0, 0, 0}), CellValue(true)},
           {"c", CellValue(4.5), CellValue(std::numeric_limits<double>::infinity())},
           {"d", CellValue(Date{1850, 1, 1}), text("=SUM(A1)")}})};
  TempDir dir;
  const Sheet s = read_workbook(write_xlsx(result, dir / "a.xlsx")).sheet("Differences");
  // Dates are day numbers and times are fractions of a day: 18:00 is 0.75, and 13:45:30 is 49530
  // of 86400 seconds, the .57326388889 in F2. Infinity and a date in 1850 have no such number and
  // become text.
  struct Expected {
    const char* ref;
    const char* kind;
    const char* value;
    const char* format;
  } expected[] = {
      {"F2", "n", "45429.57326388889", "yyyy-mm-dd hh:mm:ss"},
      {"G2", "n", "45351", "yyyy-mm-dd"},
      {"F3", "n", "0.75", "hh:mm:ss"},
      {"G3", "b", "1", "0"},
      {"F4", "n", "4.5", "0"},
      // What a cell cannot hold as its kind is kept as text.
      {"G4", "s", "inf", "0"},
      {"F5", "s", "1850-01-01", "0"},
      {"G5", "s", "'=SUM(A1)", "0"},
  };
  for (const Expected& e : expected) {
    EXPECT_EQ(s.at(e.ref).kind, e.kind) << e.ref;
    EXPECT_EQ(s.text(e.ref), e.value) << e.ref;
    EXPECT_EQ(s.at(e.ref).style.number_format, e.format) << e.ref;
  }
  // No cell of any sheet is a formula.
  EXPECT_EQ(zip_entry(dir / "a.xlsx", "xl/worksheets/sheet2.xml").find("<f>"), std::string::npos);
}

// The program's own tabular reader sees the sheets in order and every value with
// its kind.
TEST(ReportXlsxTest, ReadsBackThroughTheTabularReader) {
  ComparisonResult result;
  result.rows = {row(key({"k"}), RowStatus::different, 2, 3,
                     {{"a", text("_x0041_"), CellValue(mpz_class(-5))},
                      {"b", text("-5"), CellValue(DateTime{{2024, 5, 17}, {13, 45, 30, 0}})},
                      {"c", CellValue(Date{2024, 2, 29}), CellValue(TimeOfDay{18, 0, 0, 0})},
                      {"d", CellValue(true), CellValue(4.5)},
                      {"e", CellValue(Empty{}),
                       text("a\x01"
                            "b\r\nc")}})};
  result.config = one_key_two_compare();
  TempDir dir;
  auto path = write_xlsx(result, dir / "audit_report.xlsx");

  // The sheet is named because the records are on the second one.
  DataFileInfo info = inspect_file(path, std::string("Differences"));
  EXPECT_EQ(info.sheets, (std::vector<std::string>{"Summary", "Differences", "Rules"}));
  EXPECT_EQ(info.headers, (std::vector<std::string>{"KEY", "STATUS", "LEFT_ROW", "RIGHT_ROW",
                                                    "FIELD", "LEFT_VALUE", "RIGHT_VALUE", "NOTE"}));
  std::vector<DataRow> rows = load_rows(path, std::string("Differences"));
  // The heading row is not among the loaded rows, so five fields give five. It is an ASSERT
  // because the loop below indexes the expected values by the number of rows read.
  ASSERT_EQ(rows.size(), 5u);
  auto number = [](long n) { return CellValue(mpz_class(n)); };
  // Three things change on the way: the text "-5" keeps its apostrophe, a date returns as a date
  // and time at midnight, and an empty note returns as Empty. Row numbers return as integers.
  std::vector<std::vector<CellValue>> expected = {
      {text("k"), text("DIFFERENT"), number(2), number(3), text("a"), text("_x0041_"), number(-5),
       CellValue(Empty{})},
      {text("k"), text("DIFFERENT"), number(2), number(3), text("b"), text("'-5"),
       CellValue(DateTime{{2024, 5, 17}, {13, 45, 30, 0}}), CellValue(Empty{})},
      {text("k"), text("DIFFERENT"), number(2), number(3), text("c"),
       CellValue(DateTime{{2024, 2, 29}, {0, 0, 0, 0}}), CellValue(TimeOfDay{18, 0, 0, 0}),
       CellValue(Empty{})},
      {text("k"), text("DIFFERENT"), number(2), number(3), text("d"), CellValue(true),
       CellValue(4.5), CellValue(Empty{})},
      {text("k"), text("DIFFERENT"), number(2), number(3), text("e"), CellValue(Empty{}),
       text("a\x01"
            "b\r\nc"),
       CellValue(Empty{})}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].values, expected[i]) << "record " << i;
  }

  std::vector<DataRow> rules = load_rows(path, std::string("Rules"));
  // Nine rows follow the heading: three rules, the empty row, the options' heading and four
  // options. Index 7 is therefore trim_strings, and the empty row must be loaded for this count to
  // hold.
  ASSERT_EQ(rules.size(), 9u);
  EXPECT_EQ(rules[1].values[1], text("=name"));
  EXPECT_EQ(rules[2].values[5], CellValue(0.01));
  EXPECT_EQ(rules[7].values[1], CellValue(false));
}

}  // namespace
}  // namespace quellbrook

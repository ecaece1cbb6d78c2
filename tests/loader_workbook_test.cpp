/*
 * Drives inspect_file and load_rows, and in one test load_table, over workbook files and checks
 * the typed values, headers, row numbers and error texts that come back. Most tests create their
 * input in a TempDir. write_workbook covers ordinary books, while raw_parts builds the XML parts
 * as strings and write_zip packs them, so that a test can alter or drop a part between the two
 * calls. The tests refer to parts by their position in the raw_parts list, which makes that order
 * a shared contract. Further inputs are a fake compound document, a folder named like a workbook,
 * and saved files from the test data folder.
 */
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/platform/platform.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/reading/loader_internal.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::numbers_of;
using testing::TempDir;
using testing::TextRow;
using testing::texts_of;
using testing::throws_error;

using testing::WorkbookSheet;
using testing::write_workbook;

// The first row supplies the headers: " name " comes back trimmed and the number 2024.0 comes back
// as the text "2024". The two empty rows sit between filled ones, so they show whether blank rows
// are kept.
TEST(LoaderWorkbookTest, ReadsTypedValuesSheetsAndEmptyRows) {
  TempDir dir;
  auto path = dir / "book.xlsx";
  DateTime when{{2024, 5, 17}, {13, 45, 30, 0}};
  write_workbook(
      path, {WorkbookSheet{"Data",
                           {{std::string("id"), std::string(" name "), 2024.0, std::string("when"),
                             std::string("flag")},
                            {3.0, std::string("X-1"), 4.5, when, true},
                            {},
                            {},
                            {-7.0, std::string(""), 1e-5, TimeOfDay{6, 30, 0, 0}, false}}},
             WorkbookSheet{"Other", {{std::string("k")}, {std::string("v")}}}});

  DataFileInfo info = inspect_file(path);
  EXPECT_EQ(info.headers, (std::vector<std::string>{"id", "name", "2024", "when", "flag"}));
  EXPECT_EQ(info.sheets, (std::vector<std::string>{"Data", "Other"}));
  EXPECT_EQ(info.selected_sheet, "Data");

  // Four data rows are expected because the two blank ones count. The header is row 1, so the
  // numbers run 2, 3, 4, 5 and still match the rows of the sheet.
  auto rows = load_rows(path);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(numbers_of(rows), (std::vector<std::int64_t>{2, 3, 4, 5}));
  // The whole number 3.0 is expected as an mpz_class integer, while 4.5 stays a double. CellValue
  // compares the held type too, so a 3 delivered as a double would fail here.
  EXPECT_EQ(rows[0].values,
            (std::vector<CellValue>{mpz_class(3), std::string("X-1"), 4.5, when, true}));
  // A blank row is as wide as the headers, with five Empty values rather than an empty vector.
  EXPECT_EQ(rows[1].values, std::vector<CellValue>(5, Empty{}));
  // The empty text in the second column is expected as Empty, not as an empty string.
  EXPECT_EQ(rows[3].values,
            (std::vector<CellValue>{mpz_class(-7), Empty{}, 1e-5, TimeOfDay{6, 30, 0, 0}, false}));

  // The table must agree with load_rows on the same file. Text is read through text() and typed
  // values through other(), which is dereferenced here because cell (0, 0) holds a number.
  DataTable table = load_table(path);
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(*table.cell(0, 0).other(), CellValue(mpz_class(3)));
  EXPECT_EQ(table.cell(0, 1).text(), "X-1");
  EXPECT_TRUE(table.cell(1, 0).is_empty());
  EXPECT_EQ(table.row(3).values, rows[3].values);

  EXPECT_EQ(inspect_file(path, "Other").headers, std::vector<std::string>{"k"});
  EXPECT_EQ(inspect_file(path, "").selected_sheet, "Data");
  auto other = load_rows(path, "Other");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].values, std::vector<CellValue>{std::string("v")});
  // "other" differs from the existing sheet "Other" only in case, so its failure shows that sheet
  // names are matched case-sensitively.
  for (const char* missing : {"other", "Nope"}) {
    std::string expected =
        std::string("DataFileError: Worksheet '") + missing + "' not found in book.xlsx";
    EXPECT_TRUE(throws_error([&] { inspect_file(path, missing); }, expected));
    EXPECT_TRUE(throws_error([&] { load_rows(path, missing); }, expected));
  }
}

// A sheet name that is not in the workbook is answered with the sheets there are,
// quoted as the message quotes the name, beside the message.
TEST(LoaderWorkbookTest, MissingSheetListsTheSheets) {
  TempDir dir;
  auto book = dir / "book.xlsx";
  write_workbook(book, {{"First", {{"ID"}}}, {"Zweit's", {{"X"}}}});
  try {
    inspect_file(book, "Third");
    // Reached only when inspect_file returns without throwing. Without this line a missing error
    // would let the test pass unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const DataFileError& error) {
    EXPECT_EQ(error_text(error), "DataFileError: Worksheet 'Third' not found in book.xlsx");
    // A name that contains an apostrophe is put in double quotes, the others in single quotes, and
    // the sheets are listed in workbook order.
    EXPECT_EQ(error.detail(), "Sheets in book.xlsx: 'First', \"Zweit's\"");
    // The remedy and its file are separate from the message: the error says that choosing another
    // sheet would help, and names the workbook by its full path rather than by the bare file name.
    EXPECT_EQ(error.remedy(), Remedy::sheet);
    EXPECT_EQ(error.remedy_file(), path_text(book));
  }
}

// The note in the fifth column of row 2 makes the sheet five columns wide, while row 1 has only
// three headers. Columns four and five therefore have blank headers, and inspect_file must report
// it as well, although the stray cell lies below the header row.
TEST(LoaderWorkbookTest, CellsRightOfTheHeadersMakeBlankHeaders) {
  TempDir dir;
  auto path = dir / "note.xlsx";
  write_workbook(path, {WorkbookSheet{"S",
                                      {{std::string("a"), std::string("b"), std::string("c")},
                                       {1.0, 2.0, 3.0, {}, std::string("note")}}}});
  EXPECT_TRUE(throws_error([&] { inspect_file(path); },
                           "DataFileError: Blank column headers are not supported"));
  EXPECT_TRUE(throws_error([&] { load_rows(path); },
                           "DataFileError: Blank column headers are not supported"));
}

// A workbook written part by part, for what a writer library cannot produce.
void write_zip(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, std::string>>& entries) {
  // The ASSERT macros return from this helper only. The calling test carries on after a failure
  // here, and then usually fails again when it loads the file.
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, bytes] : entries) {
    // The last argument 0 leaves the buffer with the caller, and libzip reads it only when the
    // archive is closed. The strings in entries must therefore stay alive and unchanged until
    // zip_close, which the reference parameter ensures.
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    // ZIP_FL_OVERWRITE replaces an entry that has the same name, so this helper cannot produce two
    // entries with one name. The test for duplicate entries has to rename one in the finished
    // bytes.
    ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
  }
  // The archive is written to disk at this point, so errors in writing the entries show up here
  // rather than when they are added.
  ASSERT_EQ(zip_close(zip), 0);
}

const char* const MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The strings are inner XML, spliced into their root elements without escaping, so a test can pass
// malformed markup on purpose. Tests fill the struct by position in braces, so a new or moved
// field changes what those braces mean.
struct RawWorkbook {
  std::string sheet_data;  // the worksheet's children
  std::string shared_strings;
  std::string styles;
  // When true, the workbook part gets a workbookPr element with date1904="1"; when false it gets
  // no such element at all.
  bool date1904 = false;
};

// The order is relied on by index: 0 package relationships, 1 workbook, 2 workbook relationships,
// 3 worksheet, 4 shared strings, 5 styles. Tests use parts[1] and parts[3], and the damage test
// counts on there being exactly six, so a new part would shift its numbers.
std::vector<std::pair<std::string, std::string>> raw_parts(const RawWorkbook& book) {
  std::string rel = std::string(REL_NS) + "/";
  // The shared strings target starts with a slash and the other two workbook targets do not, so
  // both absolute targets and targets relative to the xl folder have to be resolved.
  return {
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           rel + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       std::string("<workbook xmlns=\"") + MAIN_NS + "\" xmlns:r=\"" + REL_NS + "\">" +
           (book.date1904 ? "<workbookPr date1904=\"1\"/>" : "") +
           "<sheets><sheet name=\"S1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           rel +
           "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"" +
           rel +
           "styles\" Target=\"styles.xml\"/>"
           "<Relationship Id=\"rId3\" Type=\"" +
           rel +
           "sharedStrings\" Target=\"/xl/sharedStrings.xml\"/>"
           "</Relationships>"},
      {"xl/worksheets/sheet1.xml",
       std::string("<worksheet xmlns=\"") + MAIN_NS + "\">" + book.sheet_data + "</worksheet>"},
      {"xl/sharedStrings.xml",
       std::string("<sst xmlns=\"") + MAIN_NS + "\">" + book.shared_strings + "</sst>"},
      {"xl/styles.xml",
       std::string("<styleSheet xmlns=\"") + MAIN_NS + "\">" + book.styles + "</styleSheet>"},
  };
}

// A cell's s attribute is an index into cellXfs, counted from 0: 1 is format 14, 2 is dd/mm/yyyy,
// 3 is [h]:mm:ss, 4 is the coloured number, 5 is the number with quoted text, 6 is format 46 and 7
// is format 21. The xf inside cellStyleXfs must not be counted, or each index would be off by one.
const char* const STYLES =
    "<numFmts><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm:ss\"/>"
    "<numFmt numFmtId=\"166\" formatCode=\"[Red]0.00\"/>"
    "<numFmt numFmtId=\"167\" formatCode=\"0&quot; h&quot;\"/></numFmts>"
    "<cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs>"
    "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/>"
    "<xf numFmtId=\"166\"/><xf numFmtId=\"167\"/><xf numFmtId=\"46\"/><xf "
    "numFmtId=\"21\"/></cellXfs>";

TEST(LoaderWorkbookTest, DeliversEachCellKind) {
  struct Case {
    const char* name;
    // The text continues an open start tag, so it must supply the closing bracket itself:
    // "><v>3</v>" is a cell without further attributes, and " s=\"1\">" is a styled cell without
    // content.
    std::string cell;  // attributes and content of <c>
    CellValue expected;
  };
  DateTime march15{{2023, 3, 15}, {}};
  // A serial counts days, and its fraction is the time of day: 45000.5 is noon on 15 March 2023,
  // and 0.55589 × 86400 = 48028.896 seconds, or 13:20:28.896. Serials 59 and 61 are adjacent real
  // days because 60 stands for a 29 February 1900 that never existed. Durations become text with
  // hours beyond 24: 1.0625 days is 25:30:00. A rounded ISO date-time may carry into the next day,
  // but a bare ISO time has no day to carry into and stops at 23:59:59.999999.
  const Case cases[] = {
      {"integer", "><v>3</v>", mpz_class(3)},
      {"real", "><v>4.5</v>", 4.5},
      {"exponent", "><v>1E-05</v>", 1e-5},
      {"wide_integer", "><v>123456789012345678901234567890</v>",
       mpz_class("123456789012345678901234567890")},
      {"true", " t=\"b\"><v>1</v>", true},
      {"false", " t=\"b\"><v>0</v>", false},
      {"error", " t=\"e\"><f>1/0</f><v>#DIV/0!</v>", std::string("#DIV/0!")},
      {"formula_text", " t=\"str\"><f>\"v\"&amp;\"x\"</f><v>vx</v>", std::string("vx")},
      {"formula_never_calculated", "><f>1+1</f>", Empty{}},
      {"styled_blank", " s=\"1\">", Empty{}},
      {"shared_rich_text_without_phonetics", " t=\"s\"><v>1</v>", std::string("Bold plain")},
      {"inline_with_escapes", " t=\"inlineStr\"><is><t>a_x000D_b</t><rPh><t>x</t></rPh></is>",
       std::string("a\rb")},
      {"escaped_escape", " t=\"inlineStr\"><is><t>_x005F_x0041_</t></is>", std::string("_x0041_")},
      {"builtin_date", " s=\"1\"><v>45000</v>", march15},
      {"custom_date_time", " s=\"2\"><v>45000.5</v>", DateTime{{2023, 3, 15}, {12, 0, 0, 0}}},
      {"time_format", " s=\"7\"><v>0.75</v>", TimeOfDay{18, 0, 0, 0}},
      {"date_below_one_day", " s=\"1\"><v>0.5</v>", TimeOfDay{12, 0, 0, 0}},
      {"microseconds", " s=\"7\"><v>0.500005787037037</v>", TimeOfDay{12, 0, 0, 500000}},
      {"rounded_to_written_decimals", " s=\"2\"><v>45429.5732638889</v>",
       DateTime{{2024, 5, 17}, {13, 45, 30, 0}}},
      {"milliseconds_kept", " s=\"2\"><v>45429.5732667824</v>",
       DateTime{{2024, 5, 17}, {13, 45, 30, 250000}}},
      {"first_day", " s=\"1\"><v>1</v>", DateTime{{1900, 1, 1}, {}}},
      {"before_phantom_leap_day", " s=\"1\"><v>59</v>", DateTime{{1900, 2, 28}, {}}},
      {"after_phantom_leap_day", " s=\"1\"><v>61</v>", DateTime{{1900, 3, 1}, {}}},
      {"negative_is_no_date", " s=\"1\"><v>-1</v>", mpz_class(-1)},
      {"custom_duration", " s=\"3\"><v>1.0625</v>", std::string("25:30:00")},
      {"builtin_duration", " s=\"6\"><v>0.5</v>", std::string("12:00:00")},
      {"colour_is_no_date", " s=\"4\"><v>2.5</v>", 2.5},
      {"quoted_letters_are_no_date", " s=\"5\"><v>7</v>", mpz_class(7)},
      {"unknown_style", " s=\"99\"><v>7</v>", mpz_class(7)},
      // Serial date-times are rounded to the millisecond: sums of day parts land a
      // hair beside the second, and short serials keep their milliseconds.
      {"whole_second_a_hair_above", " s=\"2\"><v>45933.838935185195</v>",
       DateTime{{2025, 10, 3}, {20, 8, 4, 0}}},
      {"whole_second_a_hair_below", " s=\"2\"><v>41206.18133101851</v>",
       DateTime{{2012, 10, 24}, {4, 21, 7, 0}}},
      {"short_serial_keeps_milliseconds", " s=\"7\"><v>0.55589</v>", TimeOfDay{13, 20, 28, 896000}},
      {"duration_rounded_to_milliseconds", " s=\"3\"><v>0.0076388888888889</v>",
       std::string("00:11:00")},
      {"iso_date_time", " t=\"d\"><v>2024-05-17T13:45:30Z</v>",
       DateTime{{2024, 5, 17}, {13, 45, 30, 0}}},
      {"iso_date_time_keeps_spelled_microseconds", " t=\"d\"><v>2024-05-17T13:45:30.000123</v>",
       DateTime{{2024, 5, 17}, {13, 45, 30, 123}}},
      // Fractions of more than six digits are rounded to the microsecond, as serial
      // numbers are: the strict file format stores 16:00:00 as 15:59:59.99999979.
      {"iso_fraction_rounded_up_to_the_second", " t=\"d\"><v>2014-01-16T15:59:59.99999979</v>",
       DateTime{{2014, 1, 16}, {16, 0, 0, 0}}},
      {"iso_fraction_rounded_down", " t=\"d\"><v>2014-01-16T15:59:59.1234564</v>",
       DateTime{{2014, 1, 16}, {15, 59, 59, 123456}}},
      {"iso_fraction_rounded_up_past_midnight", " t=\"d\"><v>2023-12-31T23:59:59.9999996</v>",
       DateTime{{2024, 1, 1}, {}}},
      {"iso_time_rounded_up", " t=\"d\"><v>10:59:59.9999999</v>", TimeOfDay{11, 0, 0, 0}},
      {"iso_time_stays_within_its_day", " t=\"d\"><v>23:59:59.9999999</v>",
       TimeOfDay{23, 59, 59, 999999}},
      {"strict_duration", " t=\"d\"><v>PT0H11M0.000S</v>", std::string("00:11:00")},
      {"strict_duration_with_days", " t=\"d\"><v>P1DT2H0.5S</v>", std::string("26:00:00.500000")},
      {"strict_duration_in_months_stays_text", " t=\"d\"><v>P1M</v>", std::string("P1M")},
      {"empty_shared_string_reference", " t=\"s\"><v/>", Empty{}},
      {"inline_string_wins_over_a_stray_value", " t=\"inlineStr\"><v>1.0</v><is><t>1.</t></is>",
       std::string("1.")},
      {"stray_value_after_an_inline_string", " t=\"inlineStr\"><is><t>1.</t></is><v>1.0</v>",
       std::string("1.")},
  };
  std::string sheet =
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>v</t></is></c></row>";
  // Row 1 holds the header, so case i goes to sheet row i + 2 and comes back as rows[i]. Cases
  // that expect Empty still take up a row, which keeps the two lists in step.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string number = std::to_string(i + 2);
    sheet += "<row r=\"" + number + "\"><c r=\"A" + number + "\"" + cases[i].cell + "</c></row>";
  }
  sheet += "</sheetData>";
  TempDir dir;
  auto path = dir / "kinds.xlsx";
  // Shared string 1 is made of two runs that must be joined. Its phonetic text "yomi" must be left
  // out, and xml:space="preserve" protects the blank before "plain".
  write_zip(
      path,
      raw_parts(
          {sheet,
           "<si><t>first</t></si><si><r><t>Bold</t></r><r><t xml:space=\"preserve\"> plain</t></r>"
           "<rPh sb=\"0\" eb=\"1\"><t>yomi</t></rPh></si>",
           STYLES}));
  auto rows = load_rows(path);
  // The sizes must match before the loop below indexes rows by case number; a mismatch ends the
  // test here.
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(rows[i].values.at(0), cases[i].expected) << cell_text(rows[i].values.at(0));
  }
}

TEST(LoaderWorkbookTest, HonoursThe1904DateSystem) {
  TempDir dir;
  auto path = dir / "mac.xlsx";
  RawWorkbook book{
      "<sheetData><row r=\"1\"><c t=\"inlineStr\"><is><t>d</t></is></c></row>"
      "<row r=\"2\"><c s=\"1\"><v>1</v></c></row></sheetData>",
      "", STYLES, true};
  write_zip(path, raw_parts(book));
  // In the 1904 system serial 0 is 1 January 1904, so serial 1 is 2 January. The same cell would
  // be 1 January 1900 without the flag.
  EXPECT_EQ(load_rows(path).at(0).values.at(0), CellValue(DateTime{{1904, 1, 2}, {}}));
}

// Later versions add a workbookPr of their own namespace beside the main one; only
// the main one says which date system the workbook counts in.
TEST(LoaderWorkbookTest, The1904FlagComesFromTheMainWorkbookPropertiesOnly) {
  struct Case {
    const char* name;
    std::string properties;  // the workbook part's children before <sheets>
    DateTime expected;
  };
  const std::string extension =
      "<extLst><ext uri=\"{140A7094-0E35-4892-8432-C4D2E57EDEB5}\" "
      "xmlns:x15=\"http://schemas.microsoft.com/office/spreadsheetml/2010/11/main\">"
      "<x15:workbookPr chartTrackingRefBase=\"1\"/></ext></extLst>";
  // With the extension alone, serial 1 must stay in the 1900 system. The strict case uses a
  // prefixed element and spells the flag "true" instead of "1", so both the namespace and the
  // boolean spelling are put to the test.
  const Case cases[] = {
      {"main_then_extension", "<workbookPr date1904=\"1\"/>" + extension,
       DateTime{{1904, 1, 2}, {}}},
      {"extension_only", extension, DateTime{{1900, 1, 1}, {}}},
      {"strict_namespace",
       "<s:workbookPr xmlns:s=\"http://purl.oclc.org/ooxml/spreadsheetml/main\" "
       "date1904=\"true\"/>" +
           extension,
       DateTime{{1904, 1, 2}, {}}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts =
        raw_parts({"<sheetData><row r=\"1\"><c t=\"inlineStr\"><is><t>d</t></is></c></row>"
                   "<row r=\"2\"><c s=\"1\"><v>1</v></c></row></sheetData>",
                   "", STYLES});
    // A reference into the list, so the insertion changes the part that write_zip packs
    // afterwards. The properties go in front of the <sheets> element, which raw_parts writes into
    // the workbook part.
    std::string& workbook = parts[1].second;
    workbook.insert(workbook.find("<sheets>"), c.properties);
    auto path = dir / (std::string(c.name) + ".xlsx");
    write_zip(path, parts);
    EXPECT_EQ(load_rows(path).at(0).values.at(0), CellValue(c.expected));
  }
}

// Part names written with backslashes, as some writers do, name the same parts.
TEST(LoaderWorkbookTest, ReadsPartNamesWrittenWithBackslashes) {
  TempDir dir;
  auto path = dir / "backslashes.xlsx";
  auto parts =
      raw_parts({"<sheetData><row><c t=\"s\"><v>0</v></c></row><row><c><v>5</v></c></row>"
                 "</sheetData>",
                 "<si><t>h</t></si>", ""});
  // Only the entry names change. The relationship targets inside the XML keep their forward
  // slashes, so the loader has to treat both spellings as equal to find the parts.
  for (auto& [name, bytes] : parts) std::replace(name.begin(), name.end(), '/', '\\');
  write_zip(path, parts);
  EXPECT_EQ(inspect_file(path).headers, std::vector<std::string>{"h"});
  EXPECT_EQ(load_rows(path).at(0).values, std::vector<CellValue>{mpz_class(5)});
}

TEST(LoaderWorkbookTest, FollowsTheRecordedUsedRange) {
  struct Case {
    const char* name;
    std::string sheet;
    std::vector<std::string> headers;
    std::vector<std::vector<CellValue>> rows;
    // When set, both inspect_file and load_rows must fail with this text, and the headers and rows
    // fields of the case are not looked at.
    std::optional<std::string> error;
  };
  // The cell has no r attribute, so its column follows from its place in the row: text("a") +
  // text("b") fills A and B.
  auto text = [](const char* t) {
    return std::string("<c t=\"inlineStr\"><is><t>") + t + "</t></is></c>";
  };
  // The recorded range sets the width, counted from column A: A1:C2 with two headers leaves C
  // blank, and B1:C2 leaves A blank, so both fail. In the case with gaps, A1:B6 cuts off the 9 in
  // C5, yet no row 6 is delivered, because the rows end at the last one written. Without a range
  // the width comes from the cells. In the merged case A2 is first 1 and then 3, and 3 remains.
  const Case cases[] = {
      {"no_cells_with_range_a1", "<dimension ref=\"A1\"/><sheetData/>", {}, {}, {}},
      {"empty_row_elements_only",
       "<dimension ref=\"A1\"/><sheetData><row r=\"1\"/></sheetData>",
       {},
       {},
       {}},
      {"no_range_ends_at_last_cell",
       "<sheetData><row>" + text("a") + text("b") + "</row><row><c><v>1</v></c></row></sheetData>",
       {"a", "b"},
       {{mpz_class(1), Empty{}}},
       {}},
      {"range_wider_than_headers",
       "<dimension ref=\"A1:C2\"/><sheetData><row r=\"1\">" + text("a") + text("b") +
           "</row></sheetData>",
       {},
       {},
       "DataFileError: Blank column headers are not supported"},
      {"header_not_in_a1",
       "<dimension ref=\"B1:C2\"/><sheetData><row r=\"1\"><c r=\"B1\" "
       "t=\"inlineStr\"><is><t>a</t></is></c></row>"
       "</sheetData>",
       {},
       {},
       "DataFileError: Blank column headers are not supported"},
      {"gaps_keep_row_numbers",
       "<dimension ref=\"A1:B6\"/><sheetData><row r=\"1\">" + text("a") + text("b") +
           "</row><row r=\"2\"><c r=\"B2\"><v>2</v></c></row><row r=\"3\" ht=\"20\"/>"
           "<row r=\"5\"><c r=\"A5\"><v>5</v></c><c r=\"C5\"><v>9</v></c></row></sheetData>",
       {"a", "b"},
       {{Empty{}, mpz_class(2)}, {Empty{}, Empty{}}, {Empty{}, Empty{}}, {mpz_class(5), Empty{}}},
       {}},
      // A row written in several row elements is one row; a later cell of the same
      // column replaces an earlier one.
      {"repeated_row_elements_are_merged",
       "<sheetData><row r=\"1\">" + text("a") + "</row><row r=\"1\"><c r=\"B1\" t=\"inlineStr\">" +
           "<is><t>b</t></is></c></row><row r=\"2\"><c r=\"A2\"><v>1</v></c></row>" +
           "<row r=\"2\"><c r=\"B2\"><v>2</v></c><c r=\"A2\"><v>3</v></c></row>" +
           "<row r=\"4\"><c r=\"A4\"><v>4</v></c></row></sheetData>",
       {"a", "b"},
       {{mpz_class(3), mpz_class(2)}, {Empty{}, Empty{}}, {mpz_class(4), Empty{}}},
       {}},
      {"repeated_headers",
       "<sheetData><row>" + text("a") + text(" a") + "</row></sheetData>",
       {},
       {},
       "DataFileError: Duplicate column headers are not supported"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / (std::string(c.name) + ".xlsx");
    write_zip(path, raw_parts({c.sheet, "", ""}));
    if (c.error) {
      EXPECT_TRUE(throws_error([&] { inspect_file(path); }, *c.error));
      EXPECT_TRUE(throws_error([&] { load_rows(path); }, *c.error));
      continue;
    }
    DataFileInfo info = inspect_file(path);
    EXPECT_EQ(info.headers, c.headers);
    EXPECT_EQ(info.selected_sheet, "S1");
    auto rows = load_rows(path);
    std::vector<std::vector<CellValue>> values;
    for (const auto& row : rows) values.push_back(row.values);
    EXPECT_EQ(values, c.rows);
    if (!rows.empty()) {
      // The headers are in row 1 and gaps are filled with blank rows, so n data rows end at row n
      // + 1. The four rows of the case with gaps end at row 5.
      EXPECT_EQ(rows.back().row_number, static_cast<std::int64_t>(rows.size()) + 1);
    }
  }
}

TEST(LoaderWorkbookTest, ReadsPrefixedNamespacesAndSheetsWithoutRows) {
  TempDir dir;
  auto path = dir / "prefixed.xlsx";
  auto parts = raw_parts({"", "", ""});
  // Replaces the worksheet part with one that binds the namespace to the prefix x, so elements
  // must be recognised by namespace and local name, not by their literal spelling.
  parts[3].second =
      std::string("<x:worksheet xmlns:x=\"") + MAIN_NS +
      "\"><x:sheetData><x:row r=\"1\"><x:c t=\"inlineStr\"><x:is><x:t>h</x:t></x:is></x:c></x:row>"
      "</x:sheetData></x:worksheet>";
  write_zip(path, parts);
  EXPECT_EQ(inspect_file(path).headers, std::vector<std::string>{"h"});
  // A sheet with only a header row gives an empty list, not an error.
  EXPECT_TRUE(load_rows(path).empty());

  auto none = dir / "none.xlsx";
  // The worksheet and its relationship are still in the archive, but the sheet list is empty. The
  // expected result is no sheets, no selection and no error, so the list is taken from the
  // workbook part alone.
  parts[1].second = std::string("<workbook xmlns=\"") + MAIN_NS + "\"><sheets/></workbook>";
  write_zip(none, parts);
  DataFileInfo info = inspect_file(none);
  EXPECT_TRUE(info.headers.empty());
  EXPECT_TRUE(info.sheets.empty());
  EXPECT_FALSE(info.selected_sheet.has_value());
  EXPECT_TRUE(load_rows(none).empty());
}

TEST(LoaderWorkbookTest, DamagedAndHostileWorkbooksFailCleanly) {
  TempDir dir;
  // Builds nested entities: a is ten characters, and each of b to j repeats the one before ten
  // times, so &j; would expand to 10^10 characters. The expected error is about the document type
  // declaration itself, so nothing needs to be expanded.
  std::string laughs = "<!DOCTYPE sst [<!ENTITY a \"aaaaaaaaaa\">";
  for (int i = 1; i < 10; ++i) {
    std::string e = "<!ENTITY " + std::string(1, static_cast<char>('a' + i)) + " \"";
    for (int k = 0; k < 10; ++k) e += '&' + std::string(1, static_cast<char>('a' + i - 1)) + ";";
    laughs += e + "\">";
  }
  laughs += "]><sst><si><t>&j;</t></si></sst>";
  // 17 MiB of blanks, which compress to a small entry. The size that matters is the inflated one,
  // not that of the file on disk.
  std::string padding(17u << 20, ' ');

  struct Case {
    const char* name;
    std::function<std::vector<std::pair<std::string, std::string>>()> parts;  // empty: not a zip
    // Only the beginning is compared, so details that follow, such as a parser's own message, may
    // vary.
    std::string message_start;
    bool beyond_header = false;  // inspect_file stops before the fault
  };
  // Returns a function that builds the six parts with one fault. An index from 0 to 5 replaces
  // that part's bytes; from 6 on, the part at index minus 6 is removed. Index and bytes are
  // captured by value because the function runs later, in the loop over the cases.
  auto with = [](std::size_t index, std::string bytes) {
    return [index, bytes] {
      auto parts = raw_parts(
          {"<sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData>", "<si><t>h</t></si>", ""});
      if (index < parts.size()) {
        parts[index].second = bytes;
      } else {
        // with(7) removes part 7 - 6 = 1, the workbook, and with(9) removes part 3, the worksheet.
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(index - parts.size()));
      }
      return parts;
    };
  };
  // "<sst/>" holds no strings, so the header cell's reference to string 0 points at nothing. XFE
  // is column 16385, one past XFD, the last column a worksheet can have.
  const Case cases[] = {
      {"not_a_zip", nullptr, "not a zip archive"},
      {"no_workbook_part", with(7, ""), "it holds no workbook part"},
      {"no_worksheet_part", with(9, ""), "the sheet 'S1' has no worksheet part"},
      {"malformed_sheet", with(3, "<worksheet><sheetData><row></sheetData>"),
       "the part xl/worksheets/sheet1.xml is not well-formed XML"},
      {"entity_expansion", with(4, laughs),
       "the part xl/sharedStrings.xml declares a document type"},
      {"styles_bomb", with(5, "<styleSheet>" + padding + "</styleSheet>"),
       "the part xl/styles.xml inflates beyond a sensible size"},
      {"missing_shared_string", with(4, "<sst/>"),
       "a cell of row 1 names a shared string that does not exist"},
      {"row_out_of_order",
       with(3,
            "<worksheet><sheetData><row r=\"1\"><c><v>1</v></c></row><row r=\"3\"/><row r=\"2\"/>"
            "</sheetData></worksheet>"),
       "row 2 is out of order or out of range", true},
      {"column_out_of_range",
       with(3,
            "<worksheet><sheetData><row><c r=\"XFE1\"><v>1</v></c></row></sheetData></worksheet>"),
       "a cell of row 1 lies beyond the last column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The .xlsm extension takes these files through the workbook reader too, so the expected
    // messages are the same as for .xlsx.
    auto path = dir / (std::string(c.name) + ".xlsm");
    if (c.parts) {
      write_zip(path, c.parts());
    } else {
      // Plain CSV text under a workbook extension: the file must be refused as a workbook, not
      // read as CSV.
      dir.write(path.filename().string(), "id,name\n1,x\n");
    }
    std::string expected =
        "DataFileError: Could not read workbook " + path.string() + ": " + c.message_start;
    for (bool header_only : {true, false}) {
      if (header_only && c.beyond_header) continue;
      try {
        // Both branches are cast to void because the two calls return unrelated types, which a
        // conditional expression could not combine.
        header_only ? (void)inspect_file(path) : (void)load_rows(path);
        ADD_FAILURE() << "no error";
      } catch (const Error& error) {
        EXPECT_EQ(error_text(error).substr(0, expected.size()), expected);
      }
    }
  }
}

// A compound document: the first 512 bytes of its header, then a directory entry
// name in UTF-16LE.
std::string compound_document(std::string_view stream_name) {
  // Pads the header to 512 bytes so that the name starts at offset 512, and the whole to 1024
  // bytes. A zero byte after each character gives UTF-16LE only for ASCII names, which is enough
  // for the names used here.
  std::string bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  bytes.resize(512, '\0');
  for (char c : stream_name) bytes += {c, '\0'};
  bytes.resize(1024, '\0');
  return bytes;
}

TEST(LoaderWorkbookTest, RefusesAmbiguousAndEncryptedWorkbooks) {
  TempDir dir;
  auto book = [] {
    return raw_parts(
        {"<sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData>", "<si><t>h</t></si>", ""});
  };
  // Two entries of one name: the second is written under another name of the same
  // length, then renamed in the archive's bytes.
  auto twice = dir / "twice.xlsx";
  auto parts = book();
  parts.emplace_back("xl/worksheets/sheet9.xml", parts[3].second);
  write_zip(twice, parts);
  std::string bytes = testing::read_file(twice);
  // The name stands both in the entry's local header and in the central directory, so the loop
  // replaces it until none is left. Both names are 24 characters long, which keeps the offsets
  // recorded in the archive valid.
  for (std::size_t at; (at = bytes.find("xl/worksheets/sheet9.xml")) != std::string::npos;) {
    bytes.replace(at, 24, "xl/worksheets/sheet1.xml");
  }
  dir.write("twice.xlsx", bytes);
  auto cased = dir / "cased.xlsx";
  parts = book();
  // Differs from the existing worksheet entry only in case, and must still count as a duplicate.
  // The message quotes the later entry in its own spelling.
  parts.emplace_back("XL/Worksheets/Sheet1.xml", parts[3].second);
  write_zip(cased, parts);
  // The two files differ only in the stream name. "EncryptedPackage" must lead to the advice about
  // the password, while "Workbook" gets the general message that the file is not a zip archive.
  dir.write("locked.xlsx", compound_document("EncryptedPackage"));
  dir.write("old.xlsx", compound_document("Workbook"));

  struct Case {
    std::filesystem::path path;
    std::string message;
  };
  const Case cases[] = {
      {twice, "it holds two entries named xl/worksheets/sheet1.xml"},
      {cased, "it holds two entries named XL/Worksheets/Sheet1.xml"},
      {dir / "locked.xlsx",
       "it is encrypted (password-protected); save it without a password first"},
      {dir / "old.xlsx", "not a zip archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    std::string expected =
        "DataFileError: Could not read workbook " + c.path.string() + ": " + c.message;
    EXPECT_TRUE(throws_error([&] { inspect_file(c.path); }, expected));
    EXPECT_TRUE(throws_error([&] { load_rows(c.path); }, expected));
  }
}

// Workbooks saved by a real spreadsheet program (tests/data/loader/README.md).
TEST(LoaderWorkbookTest, ReadsWorkbooksSavedByASpreadsheetProgram) {
  std::filesystem::path data = QUELLBROOK_TEST_DATA;
  auto types = data / "loader" / "calc_types.xlsx";
  DataFileInfo info = inspect_file(types);
  EXPECT_EQ(info.sheets, (std::vector<std::string>{"Orders", "Notes"}));
  EXPECT_EQ(info.headers,
            (std::vector<std::string>{"Order ID", "Qty", "Price", "Due", "Stamp", "At", "Paid",
                                      "Total", "Check", "Label", "Took"}));
  auto rows = load_rows(types);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(numbers_of(rows), (std::vector<std::int64_t>{2, 3, 4}));
  // Error values come back as their text, and the duration of more than a day as "25:30:00", while
  // At is a real TimeOfDay. Dates without a time are DateTime values at midnight.
  EXPECT_EQ(rows[0].values,
            (std::vector<CellValue>{
                std::string("PO-1"), mpz_class(3), 4.5, DateTime{{2024, 5, 17}, {}},
                DateTime{{2024, 5, 17}, {13, 45, 30, 0}}, TimeOfDay{8, 30, 0, 0}, true, 13.5,
                std::string("#DIV/0!"), std::string("PO-1-x"), std::string("25:30:00")}));
  // The blank row between the two orders is kept, eleven Empty values wide, so the second order is
  // row 4.
  EXPECT_EQ(rows[1].values, std::vector<CellValue>(11, Empty{}));
  EXPECT_EQ(
      rows[2].values,
      (std::vector<CellValue>{std::string("PO-1"), mpz_class(-2), 0.1, DateTime{{1999, 12, 31}, {}},
                              DateTime{{2000, 2, 29}, {0, 0, 1, 0}}, TimeOfDay{23, 59, 0, 0}, false,
                              -0.2, std::string("#N/A"), std::string("Größe ｱｲｳ"), Empty{}}));
  auto notes = load_rows(types, "Notes");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].values,
            (std::vector<CellValue>{std::string("PO-1"), std::string("second sheet")}));

  auto converted = data / "loader" / "calc_from_csv.xlsx";
  EXPECT_EQ(inspect_file(converted).selected_sheet, "calc_from_csv");
  // The same records in both formats: the CSV gives text as written, so "2.50" keeps its zero and
  // the missing date is "". The workbook gives 2.5 as a double, 10 as an integer, a DateTime, and
  // Empty for the missing date.
  EXPECT_EQ(texts_of(load_rows(data / "loader" / "calc_from_csv.csv")),
            (std::vector<TextRow>{{"Ann", "10", "2024-01-31"}, {"Bob", "2.50", ""}}));
  auto values = load_rows(converted);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].values, (std::vector<CellValue>{std::string("Ann"), mpz_class(10),
                                                      DateTime{{2024, 1, 31}, {}}}));
  EXPECT_EQ(values[1].values, (std::vector<CellValue>{std::string("Bob"), 2.5, Empty{}}));
}

TEST(LoaderWorkbookTest, FolderWithWorkbookExtensionGivesTheReadError) {
  TempDir dir;
  // The extension leads to the workbook reader, but a folder cannot be read as a file. The error
  // must therefore be of the kind FileSystemError, not the DataFileError that damaged workbooks
  // give.
  std::filesystem::create_directory(dir / "folder.xlsx");
  try {
    inspect_file(dir / "folder.xlsx");
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.kind(), "FileSystemError");
  }
}

}  // namespace
}  // namespace quellbrook

#include "quellbrook/loader.h"

#include <optional>
#include <string>
#include <vector>

#include "quellbrook/errors.h"
#include "quellbrook/loader_internal.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::TempDir;
using testing::throws_error;

// A row as the tests write it: nullopt for the empty value, otherwise text.
using TextRow = std::vector<std::optional<std::string>>;

std::vector<TextRow> texts_of(const std::vector<DataRow>& rows) {
  std::vector<TextRow> out;
  for (const auto& row : rows) {
    TextRow values;
    for (const auto& value : row.values) {
      if (is_empty(value)) {
        values.emplace_back(std::nullopt);
      } else {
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

// ---------------------------------------------------------------- file type selection

TEST(LoaderFileTypeTest, RejectsMissingFilesAndForeignExtensions) {
  TempDir dir;
  dir.write("report.csv.bak", "a\n");
  dir.write(".csv", "a\n");
  dir.write("notes", "a\n");
  dir.write("Data.Txt", "a\n");
  struct Case {
    std::filesystem::path path;
    std::string expected;
  };
  const Case cases[] = {
      {dir / "absent.csv", "DataFileError: File not found: " + (dir / "absent.csv").string()},
      {dir / "report.csv.bak", "DataFileError: Unsupported file type: .bak. Use CSV, TSV, XLSX or XLSM."},
      {dir / ".csv", "DataFileError: Unsupported file type: . Use CSV, TSV, XLSX or XLSM."},
      {dir / "notes", "DataFileError: Unsupported file type: . Use CSV, TSV, XLSX or XLSM."},
      {dir / "Data.Txt", "DataFileError: Unsupported file type: .Txt. Use CSV, TSV, XLSX or XLSM."},
      {"", "DataFileError: Unsupported file type: . Use CSV, TSV, XLSX or XLSM."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_TRUE(throws_error([&] { inspect_file(c.path); }, c.expected));
    EXPECT_TRUE(throws_error([&] { load_rows(c.path); }, c.expected));
  }
}

TEST(LoaderFileTypeTest, ExtensionCaseIsIgnoredAndTsvStillDetectsItsDelimiter) {
  TempDir dir;
  auto path = dir.write("DATA.TSV", "a,b\n1,2\n");
  EXPECT_EQ(inspect_file(path).headers, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(texts_of(load_rows(path)), (std::vector<TextRow>{{"1", "2"}}));
}

TEST(LoaderFileTypeTest, FolderWithDataExtensionGivesTheReadError) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.csv");
  try {
    load_rows(dir / "folder.csv");
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.kind(), "FileSystemError");
  }
}

// ---------------------------------------------------------------- delimited text

struct DelimitedCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> headers;
  std::vector<TextRow> rows;
  std::vector<std::int64_t> numbers;  // empty: 2, 3, 4, ...
};

void PrintTo(const DelimitedCase& c, std::ostream* out) { *out << c.name; }

class DelimitedTest : public ::testing::TestWithParam<DelimitedCase> {};

TEST_P(DelimitedTest, ReadsHeadersAndRows) {
  const auto& c = GetParam();
  TempDir dir;
  auto path = dir.write("data.csv", c.bytes);
  DataFileInfo info = inspect_file(path);
  EXPECT_EQ(info.headers, c.headers);
  EXPECT_TRUE(info.sheets.empty());
  EXPECT_FALSE(info.selected_sheet.has_value());
  auto rows = load_rows(path);
  EXPECT_EQ(texts_of(rows), c.rows);
  std::vector<std::int64_t> numbers = c.numbers;
  if (numbers.empty()) {
    for (std::size_t i = 0; i < c.rows.size(); ++i) numbers.push_back(static_cast<std::int64_t>(i) + 2);
  }
  EXPECT_EQ(numbers_of(rows), numbers);
}

const std::optional<std::string> E = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Loader, DelimitedTest,
    ::testing::Values(
        DelimitedCase{"empty_file", "", {}, {}},
        DelimitedCase{"whitespace_only", " \n\t\r\n\xE3\x80\x80", {}, {}},
        DelimitedCase{"first_line_empty", "\na,b\n1,2\n", {}, {}},
        DelimitedCase{"short_trailing_comma_and_long_records",
                      "a,b,c\n1,2\n1,2,\n1,2,3,4\n",
                      {"a", "b", "c"},
                      {{"1", "2", E}, {"1", "2", ""}, {"1", "2", "3"}}},
        DelimitedCase{"empty_lines_take_no_number", "a,b\n1,2\n\n\n3,4", {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
        DelimitedCase{"blank_line_is_a_row", "a,b\n  \n", {"a", "b"}, {{"  ", E}}},
        DelimitedCase{"nothing_trimmed_in_values", "a,b\n x , y\n", {"a", "b"}, {{" x ", " y"}}},
        DelimitedCase{"headers_trimmed_of_unicode_whitespace",
                      "\xC2\xA0 Qty ,\tName\x1F\n1,2\n",
                      {"Qty", "Name"},
                      {{"1", "2"}}},
        DelimitedCase{"byte_order_mark_dropped", "\xEF\xBB\xBFid,v\n1,2\n", {"id", "v"}, {{"1", "2"}}},
        DelimitedCase{"crlf_and_lone_cr", "a,b\r\n1,2\r3,4\r\n", {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
        // A quoted value over three lines keeps its line breaks and takes one number.
        DelimitedCase{"quoted_value_keeps_line_breaks",
                      "id,note\n1,\"ab\r\ncd\nef\"\n2,x\n",
                      {"id", "note"},
                      {{"1", "ab\ncd\nef"}, {"2", "x"}}},
        DelimitedCase{"quoted_value_keeps_rare_boundaries",
                      "id,note\n1,\"ab\xE2\x80\xA8" "cd\x0C" "ef\"\n2,x\n",
                      {"id", "note"},
                      {{"1", "ab\xE2\x80\xA8" "cd\x0C" "ef"}, {"2", "x"}}},
        DelimitedCase{"form_feed_and_vertical_tab_split_lines",
                      "a,b\n1,2\x0C" "3,4\x0B" "5,6\xC2\x85" "7,8\xE2\x80\xA9" "9,0\x1D" "1,1\n",
                      {"a", "b"},
                      {{"1", "2"}, {"3", "4"}, {"5", "6"}, {"7", "8"}, {"9", "0"}, {"1", "1"}}},
        DelimitedCase{"lenient_quotes",
                      "a,b,c\nx\"y,\"p\"q,\"r\"\"s\"\n",
                      {"a", "b", "c"},
                      {{"x\"y", "pq", "r\"s"}}},
        DelimitedCase{"open_quote_holds_rest_of_file",
                      "a,b\n1,\"x\n2,y\n",
                      {"a", "b"},
                      {{"1", "x\n2,y"}}},
        DelimitedCase{"single_column_without_delimiter", "name\nAnn\nBob\n", {"name"}, {{"Ann"}, {"Bob"}}},
        DelimitedCase{"semicolon", "a;b;c\n1;2,5;3\n4;5;6\n", {"a", "b", "c"}, {{"1", "2,5", "3"}, {"4", "5", "6"}}},
        DelimitedCase{"tab", "a\tb\n1\t2 3\n4\t5\n", {"a", "b"}, {{"1", "2 3"}, {"4", "5"}}},
        DelimitedCase{"bar", "a|b\n1|2\n3|4\n", {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
        DelimitedCase{"colon_is_never_a_delimiter", "a:b\n1:2\n3:4\n", {"a:b"}, {{"1:2"}, {"3:4"}}},
        DelimitedCase{"quoted_values_choose_the_delimiter",
                      "\"a;b\",\"c\"\n\"1;2\",\"3\"\n",
                      {"a;b", "c"},
                      {{"1;2", "3"}}},
        DelimitedCase{"apostrophe_quotes_and_blanks_after_delimiter",
                      "'id', 'name'\n'1', 'A, B'\n",
                      {"id", "name"},
                      {{"1", "A, B"}}},
        DelimitedCase{"ragged_lines_fall_back_to_comma",
                      "a;b,c\nx|y\n1\t2\n",
                      {"a;b", "c"},
                      {{"x|y", E}, {"1\t2", E}}}));

TEST(LoaderDelimitedTest, DecodesCodePage932) {
  TempDir dir;
  // 品名,数量 / ｱｲｳ,1 / a<0x1C>b : 0x1C stays a line boundary.
  std::string bytes = "\x95\x69\x96\xBC,\x90\x94\x97\xCA\r\n\xB1\xB2\xB3,1\r\nx\x1C" "y,2\n";
  auto path = dir.write("sjis.csv", bytes);
  EXPECT_EQ(inspect_file(path).headers, (std::vector<std::string>{"品名", "数量"}));
  EXPECT_EQ(texts_of(load_rows(path)),
            (std::vector<TextRow>{{"ｱｲｳ", "1"}, {"x", E}, {"y", "2"}}));
}

TEST(LoaderDelimitedTest, ControlBytesSurviveCodePage932) {
  TempDir dir;
  auto path = dir.write("sjis.csv", "a,b\n\x82\xA0\x1A,\x7F\n");
  EXPECT_EQ(texts_of(load_rows(path)), (std::vector<TextRow>{{"あ\x1A", "\x7F"}}));
}

TEST(LoaderDelimitedTest, UndecodableTextFails) {
  TempDir dir;
  for (const char* name : {"latin1.csv", "latin1.tsv"}) {
    auto path = dir.write(name, "name\ncaf\xE9\n");
    std::string expected = "DataFileError: Could not decode CSV: " + path.string();
    EXPECT_TRUE(throws_error([&] { inspect_file(path); }, expected));
    EXPECT_TRUE(throws_error([&] { load_rows(path); }, expected));
  }
}

TEST(LoaderDelimitedTest, RejectsBlankAndRepeatedHeaders) {
  TempDir dir;
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"a,,c\n1,2,3\n", "DataFileError: Blank column headers are not supported"},
      {"a, \n1,2\n", "DataFileError: Blank column headers are not supported"},
      {" Qty,Qty \n1,2\n", "DataFileError: Duplicate column headers are not supported"},
      {"a,a,\n", "DataFileError: Blank column headers are not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto path = dir.write("h.csv", c.bytes);
    EXPECT_TRUE(throws_error([&] { inspect_file(path); }, c.expected));
    EXPECT_TRUE(throws_error([&] { load_rows(path); }, c.expected));
  }
  auto path = dir.write("case.csv", "Qty,qty\n1,2\n");
  EXPECT_EQ(inspect_file(path).headers, (std::vector<std::string>{"Qty", "qty"}));
}

TEST(LoaderDelimitedTest, DialectIsFoundFromTheSampleOnly) {
  TempDir dir;
  // Past the sample, semicolons on every line do not change the comma dialect.
  std::string bytes = "a,b\n";
  while (bytes.size() < loader_detail::DIALECT_SAMPLE_CHARACTERS + 100) bytes += "1,2\n";
  bytes += "x;y,z\n";
  auto path = dir.write("long.csv", bytes);
  auto rows = load_rows(path);
  EXPECT_EQ(texts_of(rows).back(), (TextRow{"x;y", "z"}));
}

TEST(LoaderDelimitedTest, TableCellsAgreeWithRows) {
  TempDir dir;
  auto path = dir.write("t.csv", "a,b,c\n1,\"x\"\"y\",\n\n4\n5,6,7,8\n");
  DataTable table = load_table(path);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table.headers(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(table.cell(0, 1).text(), "x\"y");
  EXPECT_TRUE(table.cell(0, 2).is_text());
  EXPECT_TRUE(table.cell(1, 1).is_empty());
  EXPECT_EQ(table.cell(2, 2).text(), "7");
  EXPECT_EQ(DataTable::row_number(2), 4);
  auto rows = load_rows(path);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(table.row(i).values, rows[i].values);
    EXPECT_EQ(table.row(i).row_number, rows[i].row_number);
  }
}

// ---------------------------------------------------------------- dialect detection

TEST(LoaderDialectTest, DetectsQuoteDoublingAndBlanks) {
  using loader_detail::Dialect;
  using loader_detail::detect_dialect;
  struct Case {
    const char* sample;
    Dialect expected;
  };
  const Case cases[] = {
      {"a,b\n1,2\n", {',', '"', false, false}},
      {"a;b\n\"x\"\"y\";2\n", {';', '"', true, false}},
      {"a, b\n1, 2\n", {',', '"', false, true}},
      {"a\tb\n'1'\t'2'\n", {'\t', '\'', false, false}},
      {"x\ny\n", {',', '"', true, false}},
      {"", {',', '"', true, false}},
      {"a,b;c\n1,2;3\n", {',', '"', false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    EXPECT_EQ(detect_dialect(c.sample), c.expected);
  }
}

}  // namespace
}  // namespace quellbrook

/*
 * Exercises the reading of CSV, TSV and workbook files, mostly by writing small files into a
 * temporary folder and passing them to inspect_file, load_rows or load_table. Many cases run
 * through both inspect_file and load_rows, because a file refused by one must be refused by the
 * other with the same text. Successful reads are compared through texts_of and numbers_of, which
 * separate cell contents from row numbers. Further down, DelimitedFile, detect_dialect and
 * split_records are driven directly for details that whole-file reads do not expose, such as
 * record offsets and dialect flags. The memory tests run their actions under an address-space
 * limit and compare the outcome as text.
 */
#include "quellbrook/reading/loader.h"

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
#include "quellbrook/platform/platform.h"
#include "quellbrook/reading/loader_internal.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::numbers_of;
using testing::TempDir;
using testing::TextRow;
using testing::texts_of;
using testing::throws_error;

// ---------------------------------------------------------------- file type selection

TEST(LoaderFileTypeTest, RejectsMissingFilesAndForeignExtensions) {
  TempDir dir;
  // Only the last extension counts, so .bak decides here. A name that is nothing but ".csv" has an
  // empty extension under std::filesystem rules, which is why its expected message shows a bare
  // dot, as for "notes".
  dir.write("report.csv.bak", "a\n");
  dir.write(".csv", "a\n");
  dir.write("notes", "a\n");
  dir.write("Data.Txt", "a\n");
  struct Case {
    std::filesystem::path path;
    std::string expected;
  };
  // The order of the checks is fixed by two cases. The empty path names no file, yet it expects
  // the file type error, so the extension has to be judged before existence. "absent.csv" passes
  // the extension check and is then reported as not found. The message repeats the extension as
  // spelled in the name, .Txt and not .txt.
  const Case cases[] = {
      {dir / "absent.csv", "DataFileError: File not found: " + (dir / "absent.csv").string()},
      {dir / "report.csv.bak",
       "DataFileError: Unsupported file type: .bak. Use CSV, TSV, XLSX or XLSM."},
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
  // The upper-case extension must be accepted, and the commas inside a .TSV file must win over the
  // tab its name suggests. Were the tab assumed, the only header would be "a,b".
  auto path = dir.write("DATA.TSV", "a,b\n1,2\n");
  EXPECT_EQ(inspect_file(path).headers, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(texts_of(load_rows(path)), (std::vector<TextRow>{{"1", "2"}}));
}

TEST(LoaderFileTypeTest, FolderWithDataExtensionGivesTheReadError) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.csv");
  // Only the kind is compared, not the message, so throws_error with its full text is not used
  // here. A folder is expected to give a file system error, not the "Not a regular file" refusal
  // that pipes, devices and sockets get.
  try {
    load_rows(dir / "folder.csv");
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.kind(), "FileSystemError");
  }
}

// What is not a plain file is refused at once: a named pipe without a writer would
// keep the reader waiting, and a device may never end.
TEST(LoaderFileTypeTest, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  // Both a delimited and a workbook extension are used, since each kind of reader has to make the
  // check before it opens or reads the pipe.
  for (const char* name : {"pipe.csv", "pipe.xlsx"})
    ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0);
  // The links lead to devices, so the check has to follow a link and judge its target. The error
  // still names the link's own path, as the caller gave it.
  std::filesystem::create_symlink("/dev/zero", dir / "zero.csv");
  std::filesystem::create_symlink("/dev/null", dir / "null.xlsm");
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = (dir / "socket.tsv").string();
  // sun_path is a short fixed array. The strict comparison leaves room for the terminating NUL,
  // which the copy below includes through size() + 1.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  // Binding is what creates the socket's entry in the folder. Nothing needs to listen or connect,
  // because the reader is expected to refuse the path by its file type.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (const char* name : {"pipe.csv", "pipe.xlsx", "zero.csv", "null.xlsm", "socket.tsv"}) {
    SCOPED_TRACE(name);
    std::string expected = "DataFileError: Not a regular file: " + (dir / name).string();
    EXPECT_TRUE(throws_error([&] { inspect_file(dir / name); }, expected));
    EXPECT_TRUE(throws_error([&] { load_rows(dir / name); }, expected));
  }
  close(listener);
}

// The size and time that reports record come from the file the reader had open.
TEST(LoaderFileTypeTest, ReportsWhatTheOpenFileSaidOfItself) {
  TempDir dir;
  auto csv = dir.write("data.csv", "a,b\n1,2\n");
  auto book = dir / "book.xlsx";
  testing::write_workbook(book, {testing::WorkbookSheet{"S", {{std::string("a")}}}});
  for (const auto& path : {csv, book}) {
    SCOPED_TRACE(path.filename().string());
    // Both facts are taken again from the path and must equal what the reader stored. This holds
    // only while nothing touches the files between writing and reading them.
    InputFacts expected{std::filesystem::file_size(path), std::filesystem::last_write_time(path)};
    EXPECT_EQ(inspect_file(path).input, expected);
    EXPECT_EQ(load_table(path).input(), expected);
  }
}

// ---------------------------------------------------------------- delimited text

struct DelimitedCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> headers;
  std::vector<TextRow> rows;
  // Numbers are those of the data rows. The header counts as row 1, so two rows without an
  // explicit list are expected to be 2 and 3.
  std::vector<std::int64_t> numbers;  // empty: 2, 3, 4, ...
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print a parameter. It
// keeps raw bytes and NULs out of the test output and shows the case's name instead.
void PrintTo(const DelimitedCase& c, std::ostream* out) { *out << c.name; }

class DelimitedTest : public ::testing::TestWithParam<DelimitedCase> {};

// Every case is stored as data.csv, whatever its delimiter, so the delimiter has to come from the
// contents. Headers are checked through inspect_file and rows through load_rows, so both have to
// settle on the same dialect. Delimited files have no sheets, hence the empty list and the unset
// selection.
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
  // An empty list stands for the usual numbering: the row at index 0 gets 2, index 1 gets 3. A
  // case without rows adds nothing, so it compares two empty lists.
  if (numbers.empty()) {
    for (std::size_t i = 0; i < c.rows.size(); ++i)
      numbers.push_back(static_cast<std::int64_t>(i) + 2);
  }
  EXPECT_EQ(numbers_of(rows), numbers);
}

// A cell the record never reached, as opposed to a cell present with empty text. Under the headers
// a,b,c the line "1,2" gives E in the third column, while "1,2," gives "" there.
const std::optional<std::string> E = std::nullopt;

// A quote opens a value only at its start. In x"y,"p"q,"r""s" the first value keeps its quote, the
// second closes after p and takes q as plain text, giving pq, and the doubled quote in the third
// gives r"s. With a stray quote, "size "XL" closes after "size ", so the line break ends the
// record and wide" becomes a row of its own. Characters such as form feed end a line outside
// quotes but are kept inside them, and a quoted CR LF becomes a single LF.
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
        DelimitedCase{"empty_lines_take_no_number",
                      "a,b\n1,2\n\n\n3,4",
                      {"a", "b"},
                      {{"1", "2"}, {"3", "4"}}},
        DelimitedCase{"blank_line_is_a_row", "a,b\n  \n", {"a", "b"}, {{"  ", E}}},
        DelimitedCase{"nothing_trimmed_in_values", "a,b\n x , y\n", {"a", "b"}, {{" x ", " y"}}},
        DelimitedCase{"headers_trimmed_of_unicode_whitespace",
                      "\xC2\xA0 Qty ,\tName\x1F\n1,2\n",
                      {"Qty", "Name"},
                      {{"1", "2"}}},
        DelimitedCase{
            "byte_order_mark_dropped", "\xEF\xBB\xBFid,v\n1,2\n", {"id", "v"}, {{"1", "2"}}},
        DelimitedCase{
            "crlf_and_lone_cr", "a,b\r\n1,2\r3,4\r\n", {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
        // A quoted value over three lines keeps its line breaks and takes one number.
        DelimitedCase{"quoted_value_keeps_line_breaks",
                      "id,note\n1,\"ab\r\ncd\nef\"\n2,x\n",
                      {"id", "note"},
                      {{"1", "ab\ncd\nef"}, {"2", "x"}}},
        DelimitedCase{"quoted_value_keeps_rare_boundaries",
                      "id,note\n1,\"ab\xE2\x80\xA8"
                      "cd\x0C"
                      "ef\"\n2,x\n",
                      {"id", "note"},
                      {{"1",
                        "ab\xE2\x80\xA8"
                        "cd\x0C"
                        "ef"},
                       {"2", "x"}}},
        DelimitedCase{"form_feed_and_vertical_tab_split_lines",
                      "a,b\n1,2\x0C"
                      "3,4\x0B"
                      "5,6\xC2\x85"
                      "7,8\xE2\x80\xA9"
                      "9,0\x1D"
                      "1,1\n",
                      {"a", "b"},
                      {{"1", "2"}, {"3", "4"}, {"5", "6"}, {"7", "8"}, {"9", "0"}, {"1", "1"}}},
        DelimitedCase{"lenient_quotes",
                      "a,b,c\nx\"y,\"p\"q,\"r\"\"s\"\n",
                      {"a", "b", "c"},
                      {{"x\"y", "pq", "r\"s"}}},
        DelimitedCase{
            "open_quote_holds_rest_of_file", "a,b\n1,\"x\n2,y\n", {"a", "b"}, {{"1", "x\n2,y"}}},
        DelimitedCase{
            "single_column_without_delimiter", "name\nAnn\nBob\n", {"name"}, {{"Ann"}, {"Bob"}}},
        DelimitedCase{"semicolon",
                      "a;b;c\n1;2,5;3\n4;5;6\n",
                      {"a", "b", "c"},
                      {{"1", "2,5", "3"}, {"4", "5", "6"}}},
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
        // A quote after ", " inside a JSON value opens no quoted value: its closing
        // quote is not looked for past other quotes or on later lines.
        DelimitedCase{"json_values_keep_the_bar_delimiter",
                      "id|payload|n\n1|{\"k\": \"v\", \"w\": \"z\"}|2\n"
                      "2|{\"k\": \"v\", \"w\": \"z\"}|3\n",
                      {"id", "payload", "n"},
                      {{"1", "{\"k\": \"v\", \"w\": \"z\"}", "2"},
                       {"2", "{\"k\": \"v\", \"w\": \"z\"}", "3"}}},
        DelimitedCase{"blank_after_delimiter_of_values_quoted_at_line_start",
                      "NAME; W\n\"a.ppm\"; 40\n",
                      {"NAME", "W"},
                      {{"a.ppm", "40"}}},
        DelimitedCase{"doubled_quote_right_after_the_opening_quote",
                      "id,text,n\n1,\"\"\", she said\",6\n",
                      {"id", "text", "n"},
                      {{"1", "\", she said", "6"}}},
        // The sample's only doubled quotes stand in a value that spans lines, below
        // lines that agree on the comma.
        DelimitedCase{"doubled_quotes_in_a_value_over_two_lines",
                      "id,text\nq1,a\nq2,b\nq3,c\nq4,d\nq5,e\nq6,f\nq7,g\nq8,h\n"
                      "q9,\"multi\nline\"\nq10,\"say \"\"hi\"\"\nthere\"\nq11,k\n",
                      {"id", "text"},
                      {{"q1", "a"},
                       {"q2", "b"},
                       {"q3", "c"},
                       {"q4", "d"},
                       {"q5", "e"},
                       {"q6", "f"},
                       {"q7", "g"},
                       {"q8", "h"},
                       {"q9", "multi\nline"},
                       {"q10", "say \"hi\"\nthere"},
                       {"q11", "k"}}},
        DelimitedCase{"stray_quote_in_a_value_keeps_its_delimiter",
                      "id;note\n1;\"size \"XL\" \nwide\"\n2;\"size \"S\" \nnarrow\"\n",
                      {"id", "note"},
                      {{"1", "size XL\" "}, {"wide\"", E}, {"2", "size S\" "}, {"narrow\"", E}}},
        // A NUL in a data value of UTF-8 text may be real data: it is kept.
        DelimitedCase{"nul_in_a_value_is_kept",
                      std::string("a,b\n1,x\0y\n", 10),
                      {"a", "b"},
                      {{"1", std::string("x\0y", 3)}}},
        DelimitedCase{"ragged_lines_fall_back_to_comma",
                      "a;b,c\nx|y\n1\t2\n",
                      {"a;b", "c"},
                      {{"x|y", E}, {"1\t2", E}}}),
    [](const ::testing::TestParamInfo<DelimitedCase>& info) {
      // GoogleTest requires these suffixes to be unique within the suite and made of letters,
      // digits and underscores, so a new case's name has to keep to that.
      return std::string(info.param.name);
    });

TEST(LoaderDelimitedTest, DecodesCodePage932) {
  TempDir dir;
  // 品名,数量 / ｱｲｳ,1 / a<0x1C>b : 0x1C stays a line boundary.
  std::string bytes =
      "\x95\x69\x96\xBC,\x90\x94\x97\xCA\r\n\xB1\xB2\xB3,1\r\nx\x1C"
      "y,2\n";
  // These bytes are not valid UTF-8, so the reader has to go on to code page 932. The half-width
  // katakana are single bytes there, 0xB1 to 0xB3. The 0x1C after x ends the line, so x becomes a
  // row with a missing second cell and "y,2" the next row.
  auto path = dir.write("sjis.csv", bytes);
  EXPECT_EQ(inspect_file(path).headers, (std::vector<std::string>{"品名", "数量"}));
  EXPECT_EQ(texts_of(load_rows(path)), (std::vector<TextRow>{{"ｱｲｳ", "1"}, {"x", E}, {"y", "2"}}));
}

TEST(LoaderDelimitedTest, ControlBytesSurviveCodePage932) {
  TempDir dir;
  // 0x82 cannot start a UTF-8 character, which forces the code page 932 path. On that path 0x1A
  // and 0x7F must come out as the same control characters, neither replaced nor dropped.
  auto path = dir.write("sjis.csv", "a,b\n\x82\xA0\x1A,\x7F\n");
  EXPECT_EQ(texts_of(load_rows(path)), (std::vector<TextRow>{{"あ\x1A", "\x7F"}}));
}

TEST(LoaderDelimitedTest, UndecodableTextFails) {
  TempDir dir;
  for (const char* name : {"latin1.csv", "latin1.tsv"}) {
    // 0xE9 opens a multi-byte character in both UTF-8 and code page 932, and a line feed cannot
    // continue it in either, so both decoders fail. The message says CSV for the .tsv file too.
    auto path = dir.write(name, "name\ncaf\xE9\n");
    std::string expected = "DataFileError: Could not decode CSV: " + path.string();
    EXPECT_TRUE(throws_error([&] { inspect_file(path); }, expected));
    EXPECT_TRUE(throws_error([&] { load_rows(path); }, expected));
  }
}

// "Could not decode CSV: {path}" stays the stored text; where decoding failed is the
// error's detail, shown beside it on screens.
TEST(LoaderDelimitedTest, UndecodableTextSaysWhereInItsDetail) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string detail;
  };
  // Offsets count raw bytes from the start of the file: "name\n" takes 5 and "caf" 3, so the bad
  // byte stands at 8. A byte order mark adds its 3 bytes, which puts 0xFF at 6. The UTF-16 samples
  // pass an explicit length because the literal would otherwise end at its first NUL. In them
  // "\0001" is a NUL followed by the digit 1, as an octal escape takes at most three digits.
  const Case cases[] = {
      {"latin1", "name\ncaf\xE9\n",
       "Not UTF-8 from byte offset 8 (0xE9), not code page 932 from byte offset 8 (0xE9)."},
      {"bom_counts_in_the_offset", "\xEF\xBB\xBFid\n\xFF\n",
       "Not UTF-8 from byte offset 6 (0xFF), not code page 932 from byte offset 0 (0xEF)."},
      // UTF-16 without a byte-order mark is valid UTF-8 with a NUL after each letter.
      {"utf16le_without_bom", std::string("i\0d\0,\0n\0\n\0001\0,\0x\0\n\0", 18),
       "The header row holds a NUL character at byte offset 1, as UTF-16 text read as UTF-8 "
       "does."},
      {"utf16be_without_bom", std::string("\0i\0d\0\n\0001\0\n", 12),
       "The header row holds a NUL character at byte offset 0, as UTF-16 text read as UTF-8 "
       "does."},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir.write(std::string(c.name) + ".csv", c.bytes);
    // Inspecting and loading must give the same text and the same detail, so a user sees one
    // explanation whichever comes first.
    for (bool header_only : {true, false}) {
      try {
        // The casts to void give both arms of the conditional one type and discard the results,
        // since only the exception matters.
        header_only ? (void)inspect_file(path) : (void)load_rows(path);
        ADD_FAILURE() << "no error";
      } catch (const Error& error) {
        EXPECT_EQ(error_text(error), "DataFileError: Could not decode CSV: " + path.string());
        EXPECT_EQ(error.detail(), c.detail);
      }
    }
  }
}

TEST(LoaderDelimitedTest, RejectsBlankAndRepeatedHeaders) {
  TempDir dir;
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // Headers are trimmed before they are judged: "a, " has a blank second header, and " Qty" and
  // "Qty " count as duplicates. When a row has both faults, as "a,a," does, the blank header is
  // the one reported.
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
  // The comparison of headers is case-sensitive, so Qty and qty are two columns.
  auto path = dir.write("case.csv", "Qty,qty\n1,2\n");
  EXPECT_EQ(inspect_file(path).headers, (std::vector<std::string>{"Qty", "qty"}));
}

TEST(LoaderDelimitedTest, DialectIsFoundFromTheSampleOnly) {
  TempDir dir;
  // Past the sample, semicolons on every line do not change the comma dialect.
  std::string bytes = "a,b\n";
  while (bytes.size() < loader_detail::DIALECT_SAMPLE_CHARACTERS + 100) bytes += "1,2\n";
  // The text is ASCII, so bytes and characters count the same, and at least 100 characters lie
  // between the end of the sample and this line. Read with the comma dialect of the sample it
  // gives "x;y" and "z".
  bytes += "x;y,z\n";
  auto path = dir.write("long.csv", bytes);
  auto rows = load_rows(path);
  EXPECT_EQ(texts_of(rows).back(), (TextRow{"x;y", "z"}));
}

TEST(LoaderDelimitedTest, TableCellsAgreeWithRows) {
  TempDir dir;
  auto path = dir.write("t.csv", "a,b,c\n1,\"x\"\"y\",\n\n4\n5,6,7,8\n");
  DataTable table = load_table(path);
  // The blank line gives no row, so three remain. Row 0 ends in a comma and has an empty text in
  // its last cell. Row 1 holds only "4", so its other cells are missing. Row 2 has a fourth value
  // beyond the headers, which is dropped and leaves 7 as the last cell. Index 2 is row number 4,
  // since numbering skips blank lines.
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table.headers(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(table.cell(0, 1).text(), "x\"y");
  EXPECT_TRUE(table.cell(0, 2).is_text());
  EXPECT_TRUE(table.cell(1, 1).is_empty());
  EXPECT_EQ(table.cell(2, 2).text(), "7");
  EXPECT_EQ(DataTable::row_number(2), 4);
  // load_rows and load_table are two ways to the same data, so values and row numbers must match
  // row for row.
  auto rows = load_rows(path);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(table.row(i).values, rows[i].values);
    EXPECT_EQ(table.row(i).row_number, rows[i].row_number);
  }
}

TEST(LoaderDelimitedTest, RecordsReadAgainFromWhereTheyStart) {
  TempDir dir;
  auto path = dir.write("again.csv",
                        "a,b,c\r\n1,\"x\"\"y\",3\r\n\r\n\"p\r\nq\",,\r\n4,5,6,\"7\"\"x\"z\r\n");
  loader_detail::DelimitedFile file(path);
  EXPECT_EQ(file.headers(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(file.format().encoding, "utf-8");
  loader_detail::Record record;
  loader_detail::Record again;
  std::uint64_t at = 0;
  std::vector<std::vector<std::string>> records;
  std::vector<std::vector<std::string>> read_again;
  // next hands out one record after another and sets at to where that record starts. The read_at
  // calls in the loop jump back to that place, and the forward reading must carry on undisturbed
  // after them.
  while (file.next(record, at)) {
    std::vector<std::string>& values = records.emplace_back();
    // The values are copied into strings because the same Record is filled again on the next pass.
    for (std::size_t i = 0; i < record.size(); ++i) values.emplace_back(record.value(i));
    file.read_at(at, again);
    std::vector<std::string>& whole = read_again.emplace_back();
    for (std::size_t i = 0; i < again.size(); ++i) whole.emplace_back(again.value(i));
    // read_at without a limit returns the whole record, so it may be longer than what next kept.
    // The last record has 4 values against 3, and the leading ones must be equal.
    ASSERT_GE(again.size(), record.size());
    for (std::size_t i = 0; i < record.size(); ++i) EXPECT_EQ(again.value(i), record.value(i));
    // Reading again may stop after the values wanted.
    file.read_at(at, again, 2);
    EXPECT_EQ(again.size(), std::min<std::size_t>(2, record.size()));
    EXPECT_EQ(again.value(0), record.value(0));
  }
  // Reading record by record keeps the header's width of values; the one past it
  // is read past (a changed value included) and found again only when asked for.
  EXPECT_EQ(records, (std::vector<std::vector<std::string>>{
                         {"1", "x\"y", "3"}, {"p\nq", "", ""}, {"4", "5", "6"}}));
  EXPECT_EQ(read_again.back(), (std::vector<std::string>{"4", "5", "6", "7\"xz"}));
  // The final call to next returned false, yet record still answers for the last row. Its fourth
  // value was not kept, but it is still known not to be blank.
  EXPECT_FALSE(record.blank(3));
  file.check_intact();
}

TEST(LoaderDelimitedTest, FileCutShortWhileReadFailsTheRead) {
  if (std::string(platform::os_family()) == "nt") return;  // a mapped file cannot shrink there
  TempDir dir;
  std::string text = "id,v\n";
  while (text.size() < 256 * 1024) text += "key,value\n";
  auto path = dir.write("cut.csv", text);
  loader_detail::DelimitedFile file(path);
  std::filesystem::resize_file(path, 4096);
  loader_detail::Record record;
  std::uint64_t at = 0;
  // The cut must neither crash the process nor throw here: the loop simply ends. Running out of
  // records is therefore no proof of a complete read, and check_intact has to be called afterwards
  // to turn the change into an error.
  while (file.next(record, at)) {
  }
  EXPECT_TRUE(throws_error(
      [&] { file.check_intact(); },
      "FileSystemError: Could not read " + path.string() + ": it changed while being read"));
}

// A header row that cannot be read is refused as soon as its bytes show it: at its
// first NUL, or when it reaches the limit of one header row.
TEST(LoaderDelimitedTest, RefusesHeaderRowsThatCannotBeRead) {
  using loader_detail::HEADER_ROW_LIMIT;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::int64_t> header_row;
    std::string error;   // empty: read
    std::string detail;  // for an undecodable file
  };
  const std::string too_long = "The header row is too long to read (64 MiB or more): ";
  // The quote before note is never closed, so every following line belongs to the header row. The
  // loop carries it just past the limit, where reading has to stop.
  std::string open_quote = "id,\"note\n";
  while (open_quote.size() <= HEADER_ROW_LIMIT) open_quote += "1,2\n";
  // In the first case the title line takes bytes 0 to 6, "id" takes 7 and 8, and the reported NUL
  // is at 9, so offsets count from the start of the file even when lines are skipped. A line of
  // exactly the limit is refused, while one two bytes shorter is read.
  const Case cases[] = {
      // The title line above the header holds a NUL too; it is skipped unseen.
      {"nul_in_the_header_below_a_title", std::string("ti\0tle\nid\0,v\n1,2\n", 17), 2,
       "Could not decode CSV: ",
       "The header row holds a NUL character at byte offset 9, as UTF-16 text read as UTF-8 "
       "does."},
      {"nul_after_non_ascii_text", std::string("caf\xC3\xA9\0,v\n1,2\n", 13), std::nullopt,
       "Could not decode CSV: ",
       "The header row holds a NUL character at byte offset 5, as UTF-16 text read as UTF-8 "
       "does."},
      {"header_line_at_the_limit", std::string(HEADER_ROW_LIMIT, 'x') + "\n1\n", std::nullopt,
       too_long},
      {"header_line_just_below_the_limit", std::string(HEADER_ROW_LIMIT - 2, 'x') + "\n1\n",
       std::nullopt, ""},
      // An unclosed quote in the header row would swallow the whole file.
      {"header_value_left_open", open_quote, std::nullopt, too_long},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir.write(std::string(c.name) + ".csv", c.bytes);
    ReadOptions options;
    // Header rows count from 1, so 2 picks the second line and leaves the title above it out of
    // the checks. Without a value the first line is the header.
    options.header_row = c.header_row;
    try {
      // The one case expected to succeed has a single column. For the others, reaching the next
      // check means that no error was raised, and the non-empty error text makes it fail.
      EXPECT_EQ(inspect_file(path, std::nullopt, options).headers.size(), 1u);
      EXPECT_EQ(c.error, "") << "read";
    } catch (const Error& error) {
      EXPECT_EQ(error_text(error), "DataFileError: " + c.error + path.string());
      EXPECT_EQ(error.detail(), c.detail);
    }
  }
}

// ---------------------------------------------------------------- running out of memory

// A line of `fields` one-letter fields separated by commas.
std::string wide_line(std::size_t fields) {
  std::string line;
  // Letters, commas and the line feed come to exactly twice the field count: wide_line(3) gives
  // "a,b,c\n", 6 bytes. Letters start again at a after 26 fields.
  line.reserve(2 * fields);
  for (std::size_t i = 0; i < fields; ++i) {
    line += i == 0 ? "" : ",";
    line += static_cast<char>('a' + i % 26);
  }
  return line + "\n";
}

TEST(LoaderMemoryTest, RunningOutOfMemoryIsTheReadersOwnError) {
  if (!testing::ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "address-space limits do not hold here";
  TempDir dir;
  constexpr rlim_t MiB = 1 << 20;
  // Four GiB that take no disk: the file's size alone is more than the limit allows.
  auto huge = dir / "huge.csv";
  { std::ofstream(huge) << "a,b\n"; }
  // The shift is done in 64 bits because the result, 4,294,967,296, does not fit in 32. The same
  // figure appears with separators in the expected message.
  std::filesystem::resize_file(huge, std::uint64_t{4} << 30);
  // This header line is 8,000,000 bytes long, well below the 64 MiB limit for a header row, so it
  // is not refused for its length. What runs out is the memory for its four million separate
  // fields.
  auto wide_header = dir.write("wide_header.csv", wide_line(4'000'000));
  auto narrow = dir.write("narrow.csv", "a,b\n" + wide_line(8'000'000) + "1,2\n");

  struct Case {
    const char* name;
    std::function<void()> action;
    std::string outcome_start;
  };
  const Case cases[] = {
      {"file_larger_than_memory", [&] { load_table(huge); },
       "DataFileError: Not enough memory to read " + huge.string() +
           ": a file of 4,294,967,296 bytes"},
      {"header_of_millions_of_fields", [&] { inspect_file(wide_header); },
       "DataFileError: Not enough memory to read " + wide_header.string() + ": a header row of "},
      // A row far wider than the header costs no more than the header's width.
      {"row_far_wider_than_the_header",
       [&] {
         // A wrong row count is thrown as an error, so it shows up in the outcome and cannot pass
         // for a finished read.
         if (load_table(narrow).size() != 2) throw std::runtime_error("rows lost");
       },
       "done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string outcome = testing::outcome_with_memory_headroom(c.action, 64 * MiB);
    // Only the start is compared, since the header case ends its expected text before the part
    // that describes the row's size. The full outcome is printed on failure.
    EXPECT_EQ(outcome.substr(0, c.outcome_start.size()), c.outcome_start) << outcome;
  }
}

// A file of zeros is refused at its first byte: its one line is never copied.
TEST(LoaderMemoryTest, AHeaderLineOfZerosCostsNothing) {
  if (!testing::ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "address-space limits do not hold here";
  TempDir dir;
  constexpr rlim_t MiB = 1 << 20;
  auto zeros = dir / "zeros.csv";
  { std::ofstream create(zeros); }
  // The zeros form one line of 128 MiB, twice the header limit, yet the expected error is the
  // decoding one, so the NUL has to be noticed before the length. With 192 MiB of headroom the
  // mapping leaves about 64 MiB, while a copy of the line would need another 128.
  std::filesystem::resize_file(zeros, 128 * MiB);  // takes no disk
  // Room for the file's mapping, not for a copy of its line.
  std::string outcome =
      testing::outcome_with_memory_headroom([&] { inspect_file(zeros); }, 192 * MiB);
  EXPECT_EQ(outcome, "DataFileError: Could not decode CSV: " + zeros.string());
}

// ---------------------------------------------------------------- dialect detection

TEST(LoaderDialectTest, DetectsQuoteDoublingAndBlanks) {
  using loader_detail::detect_dialect;
  using loader_detail::Dialect;
  struct Case {
    const char* sample;
    Dialect expected;
  };
  // A Dialect lists the delimiter, the quote, whether a doubled quote stands for one, and whether
  // blanks after a delimiter are skipped. A sample without a delimiter, or an empty one, gets the
  // default with doubling on. A detected dialect has doubling on only where the sample shows it,
  // so "a,b\n1,2\n" gives false. When comma and semicolon fit equally well, as in "a,b;c", the
  // comma wins.
  const Case cases[] = {
      {"a,b\n1,2\n", {',', '"', false, false}},
      {"a;b\n\"x\"\"y\";2\n", {';', '"', true, false}},
      {"a, b\n1, 2\n", {',', '"', false, true}},
      {"a\tb\n'1'\t'2'\n", {'\t', '\'', false, false}},
      {"x\ny\n", {',', '"', true, false}},
      {"", {',', '"', true, false}},
      {"a,b;c\n1,2;3\n", {',', '"', false, false}},
      {"id|payload|n\n1|{\"k\": \"v\", \"w\": \"z\"}|2\n2|{\"k\": \"v\", \"w\": \"z\"}|3\n",
       {'|', '"', false, false}},
      {"NAME; W\n\"a.ppm\"; 40\n", {';', '"', false, true}},
      {"id,text,n\n1,\"\"\", she said\",6\n", {',', '"', true, false}},
      // A quoted value may close on a later line; doubled quotes count wherever it closes.
      {"a;b\n1;\"x\ny\";2\n3;4\n", {';', '"', false, false}},
      {"id,text\n1,a\n2,b\n3,c\n4,d\n5,e\n6,f\n7,g\n8,h\n9,\"say \"\"hi\"\"\nthere\"\n",
       {',', '"', true, false}},
      {"199;1000;\"a \"\"\n;a \"\"\n10\"\n199;1000;\"a \"\"\n;a \"\"\n10\"\n",
       {';', '"', true, false}},
      // A stray quote leaves the value open at its line's end.
      {"id;note\n1;\"size \"XL\" \nwide\"\n2;\"size \"S\" \nnarrow\"\n", {';', '"', false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    EXPECT_EQ(detect_dialect(c.sample), c.expected);
  }
}

TEST(LoaderDialectTest, RecordsFollowTheDialect) {
  using loader_detail::Dialect;
  using Records = std::vector<std::vector<std::string>>;
  struct Case {
    const char* text;
    Dialect dialect;
    Records expected;
  };
  // The first two cases differ only in doubling. With it off, the second quote closes the value
  // and the rest is taken as plain text, giving a"b". With it on, the pair becomes one quote,
  // giving a"b. Blanks before a quote keep it from opening a value unless the dialect skips them.
  // An empty line comes back here as an empty record, whereas load_rows gives no row for it.
  const Case cases[] = {
      {"\"a\"\"b\",c", {',', '"', false, false}, {{"a\"b\"", "c"}}},
      {"\"a\"\"b\",c", {',', '"', true, false}, {{"a\"b", "c"}}},
      {" \"x\",  y", {',', '"', true, true}, {{"x", "y"}}},
      {" \"x\",  y", {',', '"', true, false}, {{" \"x\"", "  y"}}},
      {"'a;b''c';d", {';', '\'', true, false}, {{"a;b'c", "d"}}},
      {"a\tb c|d\n\n,", {'\t', '"', true, false}, {{"a", "b c|d"}, {}, {","}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(loader_detail::split_records(c.text, c.dialect), c.expected);
  }
}

}  // namespace
}  // namespace quellbrook

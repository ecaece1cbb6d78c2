// Errors that name their fix: the first lines of a file as they stand in it, the
// columns a file has instead of a missing one, and the remedy each error carries,
// in the window's words.

#include "quellbrook/window_model/error_hints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/window_model/read_options_texts.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::TempDir;

// One call of first_lines: the bytes put in the file, the largest number of lines wanted, the
// declared encoding if there is one, and the lines expected back.
struct FirstLinesCase {
  const char* name;
  std::string bytes;
  std::size_t count;
  std::optional<TextEncoding> encoding;
  std::vector<std::string> lines;
};

// GoogleTest finds this function by argument lookup and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const FirstLinesCase& c, std::ostream* out) { *out << c.name; }

class FirstLinesTest : public ::testing::TestWithParam<FirstLinesCase> {};

TEST_P(FirstLinesTest, ShowsTheLinesAsTheyStand) {
  TempDir dir;
  const FirstLinesCase& c = GetParam();
  auto file = dir.write("export.csv", c.bytes);
  EXPECT_EQ(first_lines(file, c.count, c.encoding), c.lines);
}

// EveryLineEnd asks for 10 lines and gets 5: CRLF, a lone CR and LF each end a line, the empty
// line stays, and d counts without a line end. In code page 932 the byte 80 stands for no
// character and becomes the text \x80, while 82 A0 together make one. LongLineCut keeps 300 of 400
// characters and gains an ellipsis.
INSTANTIATE_TEST_SUITE_P(
    Reading, FirstLinesTest,
    ::testing::Values(
        FirstLinesCase{"TitleLinesAboveTheHeaders",
                       "Orders March\nMade 06.03.2024\nID;Qty\n1;2\n",
                       3,
                       std::nullopt,
                       {"Orders March", "Made 06.03.2024", "ID;Qty"}},
        FirstLinesCase{
            "EveryLineEnd", "a\r\nb\rc\n\nd", 10, std::nullopt, {"a", "b", "c", "", "d"}},
        FirstLinesCase{"ByteOrderMarkDropped", "\xEF\xBB\xBFID,Qty\n", 5, std::nullopt, {"ID,Qty"}},
        // Without an encoding the bytes stay as they are, for the caller to escape.
        FirstLinesCase{"NotUtf8LeftAsItIs", "M\xE4rz\n", 5, std::nullopt, {"M\xE4rz"}},
        FirstLinesCase{"DeclaredEncodingDecodes",
                       "M\xE4rz \x96 S\xFC\x64\n",
                       5,
                       TextEncoding::windows_1252,
                       {"M\u00e4rz \u2013 S\u00fcd"}},
        FirstLinesCase{"InvalidInTheEncodingEscaped",
                       "a\x80z\x82\xA0\n",
                       5,
                       TextEncoding::cp932,
                       {"a\\x80z\u3042"}},
        FirstLinesCase{"LongLineCut",
                       std::string(400, 'x') + "\n",
                       5,
                       std::nullopt,
                       {std::string(300, 'x') + "\u2026"}},
        FirstLinesCase{"EmptyFile", "", 5, std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirstLinesTest, WorkbookHasNoLines) {
  TempDir dir;
  auto book = dir / "book.xlsx";
  testing::write_workbook(book, {{"Data", {{"ID"}, {"1"}}}});
  // A workbook has no text lines to show, which is an empty result and not an error; a file that
  // is not there throws.
  EXPECT_TRUE(first_lines(book, 5).empty());
  EXPECT_THROW(first_lines(dir / "gone.csv", 5), DataFileError);
}

// The dialog's preview numbers the lines, marks the header line and reads the file
// in the encoding chosen, whatever the other fields hold.
TEST(FirstLinesTest, PreviewMarksTheHeaderLine) {
  TempDir dir;
  // E4 followed by a plain letter is not valid UTF-8, and the header line ends in a tab: two
  // things the preview has to make visible.
  auto file = dir.write("europe.csv", "Auftr\xE4ge\n\nID;Qty\t\n1;2\n");
  ReadOptionsTexts texts;
  texts.header_row = "3";
  texts.delimiter = "two";  // wrong, and beside the point here
  EXPECT_EQ(first_lines_preview(file.string(), texts, 3),
            "First lines of europe.csv, as they stand in it:\n  1  Auftr\\xe4ge\n  2  \n"
            "\u25B8 3  ID;Qty\\t");
  texts.encoding = "windows-1252";
  EXPECT_EQ(first_lines_preview(file.string(), texts, 1),
            "First lines of europe.csv, as they stand in it:\n  1  Auftr\u00e4ge");
  EXPECT_EQ(first_lines_preview("", texts),
            "No file chosen: pick the file in the Files panel to see its lines.");
  // Where first_lines throws for a missing file, the preview returns the message as its text.
  EXPECT_EQ(first_lines_preview((dir / "gone.csv").string(), texts),
            "File not found: " + path_text(dir / "gone.csv"));
}

// What a missing column's error says of the file: its columns, and when a text file's
// header line holds one column, that the headers may be further down.
TEST(ErrorHintsTest, MissingColumnsListWhatTheFileHas) {
  TempDir dir;
  auto left = dir.write("left.csv", "ID,Qty\n1,2\n");
  auto titled = dir.write("titled.csv", "Orders of March\nID,Qty\n1,2\n");
  auto other = dir.write("other.csv", "Key,Amount\n1,2\n");
  // The rules need ID and Qty on both sides. The left file has them, so the error must be about
  // the right one.
  Config config{{{"ID", "ID", "ID", "text", 0.0, false}},
                {{"Qty", "Qty", "Qty", "integer", 0.0, false}}};
  // The first line of titled.csv is read as its header and gives a single column, hence the extra
  // sentence and the header line remedy. The header of other.csv has two columns, so the remedy is
  // to choose among them.
  struct Case {
    std::filesystem::path right;
    std::string detail;
    Remedy remedy;
  } cases[] = {
      {titled,
       "Columns in titled.csv: 'Orders of March'\nLine 1 of titled.csv has one column: the "
       "headers may be on a later line, or the values split by another delimiter.",
       Remedy::header_line_or_delimiter},
      {other, "Columns in other.csv: 'Key', 'Amount'", Remedy::columns},
  };
  for (const Case& c : cases) {
    try {
      compare_files(left, c.right, config);
      // Reached only when the comparison returns normally; without it a missing exception would go
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const InvalidValueError& error) {
      EXPECT_EQ(error.detail(), c.detail);
      EXPECT_EQ(error.remedy(), c.remedy);
      // The error keeps its file as path text, the form in which remedy_hint is given the two
      // sides.
      EXPECT_EQ(error.remedy_file(), path_text(c.right));
    }
  }
}

struct HintCase {
  const char* name;
  Remedy remedy;
  // Chooses the file the error blames: a.csv, passed as the left side, or b.csv, passed as the
  // right.
  bool left;
  std::string hint;
};

void PrintTo(const HintCase& c, std::ostream* out) { *out << c.name; }

class RemedyHintTest : public ::testing::TestWithParam<HintCase> {};

TEST_P(RemedyHintTest, NamesTheFieldThatPutsItRight) {
  const HintCase& c = GetParam();
  DataFileError error("failed");
  error.set_remedy(c.remedy, c.left ? "a.csv" : "b.csv");
  // The exception pointer carries the error with its own type, so its remedy can still be read.
  // The side named in the hint follows from which of the two names the error's file equals.
  EXPECT_EQ(remedy_hint(std::make_exception_ptr(error), "a.csv", "b.csv"), c.hint);
}

// The None case names a file too and still gets an empty hint: a known file without a remedy is
// not enough.
INSTANTIATE_TEST_SUITE_P(
    Window, RemedyHintTest,
    ::testing::Values(
        HintCase{"Encoding", Remedy::encoding, true,
                 "Open Read options\u2026 of the left file and choose its Encoding (windows-1252 "
                 "or latin-1 for most Western European exports); the dialog shows the file's "
                 "first lines as they are."},
        HintCase{"HeaderLine", Remedy::header_line_or_delimiter, false,
                 "Open Read options\u2026 of the right file and set its Header line or its "
                 "Delimiter; the dialog shows the file's first lines as they are."},
        HintCase{"Sheet", Remedy::sheet, false, "Pick a sheet in the Right sheet field."},
        HintCase{"Columns", Remedy::columns, true,
                 "Click Analyze columns to pair the columns of the left file again, or pick "
                 "another Left column in the rule's row."},
        HintCase{"None", Remedy::none, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorHintsTest, NoHintForAnotherFileOrError) {
  DataFileError error("failed");
  // This remedy has a hint when it concerns the left file, but c.csv is neither side, so there is
  // no field to point to.
  error.set_remedy(Remedy::encoding, "c.csv");
  EXPECT_EQ(remedy_hint(std::make_exception_ptr(error), "a.csv", "b.csv"), "");
  // An error that carries no remedy gives an empty hint and is not thrown on to the caller.
  EXPECT_EQ(remedy_hint(std::make_exception_ptr(std::runtime_error("x")), "a.csv", "b.csv"), "");
}

}  // namespace
}  // namespace quellbrook

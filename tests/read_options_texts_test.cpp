/*
 * Checks the conversion between the texts of a read-options dialog and ReadOptions in both
 * directions, the messages for refused texts, the offered choices, and the one-line wording of how
 * a file was read. The table-driven suites keep name, input and expected result in one row, and a
 * single parameterized body runs for each row. Small helpers build a value that departs from the
 * defaults in one member, so a row shows just what it tests. The closing test goes through
 * compare_files with real files in a temporary directory, to see which text format the result
 * records for each side.
 */
#include "quellbrook/window_model/read_options_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/compare/compare.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::TempDir;
using testing::throws_error;

// The pointer to member picks the text to set, so one helper serves each std::string member. The
// other members keep their defaults, and a result can then be traced to the one text given.
ReadOptionsTexts texts_with(std::string ReadOptionsTexts::*member, std::string text) {
  ReadOptionsTexts texts;
  texts.*member = std::move(text);
  return texts;
}

// ------------------------------------------------------------ texts to options

struct TextsCase {
  // Becomes part of the test's name through the lambda at the end of the table. GoogleTest accepts
  // only letters, digits and underscores there, and the names within a table must be unique.
  const char* name;
  ReadOptionsTexts texts;
  // Serves both directions: the result wanted from reading the texts, and the input for producing
  // them.
  ReadOptions expected;
  // The texts the dialog shows for `expected`, where they differ from `texts`.
  std::optional<ReadOptionsTexts> shown = std::nullopt;
};

// Options come in by value, so a shared base such as NONE stays unchanged. Member and value have
// separate deduced types, which lets a plain character or bool convert in the assignment instead
// of having to match the member's type exactly.
ReadOptions with(ReadOptions options, auto ReadOptions::*member, auto value) {
  options.*member = value;
  return options;
}

class ReadOptionsTextsTest : public ::testing::TestWithParam<TextsCase> {};

// Reading need not be reversible letter by letter. Several texts may mean the same option, while
// the way back gives one spelling: "\\t" and "Tab" both read as a tab, but a tab is shown as
// "Tab". Rows where the two differ fill in shown, and for the others value_or falls back to the
// input texts.
TEST_P(ReadOptionsTextsTest, ReadAndShownAlike) {
  const TextsCase& c = GetParam();
  EXPECT_EQ(read_options_from_texts(c.texts, "left"), c.expected);
  EXPECT_EQ(read_options_texts(c.expected), c.shown.value_or(c.texts));
}

const ReadOptions NONE;

// Switched off is a value of its own here, apart from automatic: "none" as quote becomes the NUL
// character, and "none" as thousands separator becomes an empty string. For a comment, "auto"
// reads as the default options, which are shown again as the default texts.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOptionsTextsTest,
    ::testing::Values(
        TextsCase{"AllAutomatic", {}, {}},
        TextsCase{"BlankIsAutomatic", {"", "", "", "", "", "", "", ""}, {}, ReadOptionsTexts{}},
        TextsCase{"Encoding", texts_with(&ReadOptionsTexts::encoding, "windows-1252"),
                  with(NONE, &ReadOptions::encoding, TextEncoding::windows_1252)},
        TextsCase{"TrailingEmptyColumnsDropped",
                  texts_with(&ReadOptionsTexts::trailing_empty_columns, "drop"),
                  with(NONE, &ReadOptions::drop_trailing_empty_columns, true)},
        TextsCase{"TabInWords", texts_with(&ReadOptionsTexts::delimiter, "Tab"),
                  with(NONE, &ReadOptions::delimiter, '\t')},
        TextsCase{"TabAsInRuleFiles", texts_with(&ReadOptionsTexts::delimiter, "\\t"),
                  with(NONE, &ReadOptions::delimiter, '\t'),
                  texts_with(&ReadOptionsTexts::delimiter, "Tab")},
        TextsCase{"Semicolon", texts_with(&ReadOptionsTexts::delimiter, ";"),
                  with(NONE, &ReadOptions::delimiter, ';')},
        TextsCase{"NoQuote", texts_with(&ReadOptionsTexts::quote, "none"),
                  with(NONE, &ReadOptions::quote, '\0')},
        TextsCase{"SingleQuote", texts_with(&ReadOptionsTexts::quote, "'"),
                  with(NONE, &ReadOptions::quote, '\'')},
        TextsCase{"HeaderLine", texts_with(&ReadOptionsTexts::header_row, "3"),
                  with(NONE, &ReadOptions::header_row, std::int64_t{3})},
        TextsCase{"Comment", texts_with(&ReadOptionsTexts::comment, "#"),
                  with(NONE, &ReadOptions::comment, std::string("#"))},
        TextsCase{
            "NoComment", texts_with(&ReadOptionsTexts::comment, "auto"), {}, ReadOptionsTexts{}},
        TextsCase{"DecimalComma", texts_with(&ReadOptionsTexts::decimal_separator, ","),
                  with(NONE, &ReadOptions::decimal_separator, ',')},
        TextsCase{"ThousandsSpace", texts_with(&ReadOptionsTexts::thousands_separator, "space"),
                  with(NONE, &ReadOptions::thousands_separator, std::string(" "))},
        TextsCase{"NoThousands", texts_with(&ReadOptionsTexts::thousands_separator, "none"),
                  with(NONE, &ReadOptions::thousands_separator, std::string())},
        TextsCase{"DateOrder", texts_with(&ReadOptionsTexts::date_order, "DMY"),
                  with(NONE, &ReadOptions::date_order, DateOrder::DMY)}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ refused texts

struct RefusedCase {
  const char* name;
  ReadOptionsTexts texts;
  // Carries the error type in front of the message, as in "InvalidValueError: ...".
  const char* message;
};

class RefusedTextsTest : public ::testing::TestWithParam<RefusedCase> {};

// The second argument names the side and reappears in the message as "the right file". The
// returned options are dropped because only the throw matters.
TEST_P(RefusedTextsTest, SayWhatIsAccepted) {
  EXPECT_TRUE(throws_error([&] { read_options_from_texts(GetParam().texts, "right"); },
                           GetParam().message));
}

// Header line "0" sits just below the lowest accepted value, 1. The last two rows are refused for
// a pair of members that clash, so they spell out several texts at once. Such braces fill members
// in declaration order (encoding, delimiter, quote and so on), which means that reordering
// ReadOptionsTexts would change what these rows test.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedTextsTest,
    ::testing::Values(
        RefusedCase{"UnknownEncoding", texts_with(&ReadOptionsTexts::encoding, "ebcdic"),
                    "InvalidValueError: Unsupported encoding 'ebcdic' for the right file; "
                    "expected one of ['auto', 'utf-8', 'cp932', 'windows-1252', 'latin-1', "
                    "'utf-16', 'windows-1250', 'windows-1251', 'cp850', 'mac-roman', 'gbk']"},
        RefusedCase{"TrailingEmptyColumnsWord",
                    texts_with(&ReadOptionsTexts::trailing_empty_columns, "remove"),
                    "InvalidValueError: Unsupported trailing_empty_columns 'remove' for the right "
                    "file; expected one of ['keep', 'drop']"},
        RefusedCase{"TwoCharacterDelimiter", texts_with(&ReadOptionsTexts::delimiter, "ab"),
                    "InvalidValueError: Unsupported delimiter 'ab' for the right file; expected "
                    "one ASCII character other than a line break (\"\\t\" for tab)"},
        RefusedCase{"HeaderLineZero", texts_with(&ReadOptionsTexts::header_row, "0"),
                    "InvalidValueError: Unsupported header_row '0' for the right file; expected "
                    "a whole number of 1 or more"},
        RefusedCase{"HeaderLineInWords", texts_with(&ReadOptionsTexts::header_row, "three"),
                    "InvalidValueError: Unsupported header_row 'three' for the right file; "
                    "expected a whole number of 1 or more"},
        RefusedCase{"DelimiterAsQuote",
                    {"auto", ";", ";", "auto", "none", "auto", "auto", "auto"},
                    "InvalidValueError: The delimiter and quote of the right file must differ"},
        RefusedCase{"SameSeparators",
                    {"auto", "auto", "auto", "auto", "none", ",", ",", "auto"},
                    "InvalidValueError: The decimal_separator and thousands_separator of the "
                    "right file must differ"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keeps the offered choices and the parser in step: a choice added to the list that
// read_options_from_texts does not know throws here.
TEST(ReadOptionChoicesTest, EveryChoiceIsAccepted) {
  // A member added to this list needs its own assignment in the loop below, or its choices would
  // never reach the texts being read.
  for (const char* member : {"encoding", "delimiter", "quote", "header_row", "comment",
                             "decimal_separator", "thousands_separator", "date_order"}) {
    std::vector<std::string> choices = read_option_choices(member);
    // An empty list would let the inner loop pass without checking anything, so the test stops
    // here instead.
    ASSERT_FALSE(choices.empty()) << member;
    for (const std::string& choice : choices) {
      ReadOptionsTexts texts;
      // The string_view makes this a comparison of characters; two const char pointers compared
      // with == would compare addresses.
      if (std::string_view(member) == "encoding") texts.encoding = choice;
      if (std::string_view(member) == "delimiter") texts.delimiter = choice;
      if (std::string_view(member) == "quote") texts.quote = choice;
      if (std::string_view(member) == "header_row") texts.header_row = choice;
      if (std::string_view(member) == "comment") texts.comment = choice;
      if (std::string_view(member) == "decimal_separator") texts.decimal_separator = choice;
      if (std::string_view(member) == "thousands_separator") texts.thousands_separator = choice;
      if (std::string_view(member) == "date_order") texts.date_order = choice;
      EXPECT_NO_THROW(read_options_from_texts(texts, "left")) << member << " " << choice;
    }
  }
  // An option without choices yields an empty list and no exception.
  EXPECT_TRUE(read_option_choices("sheet").empty());
}

// ------------------------------------------------------------ findings in words

struct WordsCase {
  const char* name;
  // Empty for a workbook, which has no text format to describe.
  std::optional<TextFormat> format;
  const char* words;
};

class ReadingInWordsTest : public ::testing::TestWithParam<WordsCase> {};

TEST_P(ReadingInWordsTest, SaysHowTheFileWasRead) {
  EXPECT_EQ(reading_in_words(GetParam().format), GetParam().words);
}

// TextFormat is filled in the order encoding, delimiter, quote, header line, and offset of the
// first byte that is not UTF-8. The offset, 71 in FellBack, does not show up in the words. Common
// delimiters appear by name, others such as ~ as themselves, and a NUL quote as "none".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingInWordsTest,
    ::testing::Values(WordsCase{"Plain", TextFormat{"utf-8", ',', '"', 1, std::nullopt},
                                "UTF-8, delimiter Comma, quote \", header line 1"},
                      WordsCase{"TabNoQuoteLine3", TextFormat{"utf-8", '\t', '\0', 3, std::nullopt},
                                "UTF-8, delimiter Tab, quote none, header line 3"},
                      WordsCase{"FellBack", TextFormat{"cp932", ';', '\'', 1, 71},
                                "CP932, delimiter Semicolon, quote ', header line 1"},
                      WordsCase{"Declared", TextFormat{"windows-1252", '|', '"', 2, std::nullopt},
                                "Windows-1252, delimiter Pipe, quote \", header line 2"},
                      WordsCase{"MacRoman", TextFormat{"mac-roman", ',', '"', 1, std::nullopt},
                                "Mac Roman, delimiter Comma, quote \", header line 1"},
                      WordsCase{"OtherCharacter", TextFormat{"latin-1", '~', '"', 1, std::nullopt},
                                "Latin-1, delimiter ~, quote \", header line 1"},
                      WordsCase{"Workbook", std::nullopt, "Workbook: read options do not apply"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without notices the status stands bare, with no dash after it. With several, one dash follows
// the status and semicolons separate the notices.
TEST(WithNoticesTest, FollowTheStatus) {
  EXPECT_EQ(with_notices("PASS", {}), "PASS");
  EXPECT_EQ(with_notices("PASS", {"left file read as CP932: not valid UTF-8 at byte 7",
                                  "right file read as CP932: not valid UTF-8 at byte 9"}),
            "PASS \u2014 left file read as CP932: not valid UTF-8 at byte 7; right file read as "
            "CP932: not valid UTF-8 at byte 9");
}

// ------------------------------------------------------------ the comparison's findings

TEST(ComparisonReadingTest, CarriesHowEachFileWasRead) {
  TempDir dir;
  dir.write("left.tsv", "Orders\n\nid\tqty\n1\t5\n");
  testing::write_workbook(dir / "right.xlsx", {{"Data", {{"id", "qty"}, {"1", 5.0}}}});
  Config config;
  config.keys = {{"id", "id", "id", "text", 0.0, false}};
  config.fields = {{"qty", "qty", "qty", "number", 0.0, false}};
  config.left_read_options.header_row = 3;
  ComparisonResult result = compare_files(dir / "left.tsv", dir / "right.xlsx", config);
  EXPECT_TRUE(result.passed());
  // Only the header line was set by the config. The tab, the quote and the encoding in this result
  // were settled during reading.
  EXPECT_EQ(result.left_text_format, (TextFormat{"utf-8", '\t', '"', 3, std::nullopt}));
  EXPECT_EQ(result.right_text_format, std::nullopt);

  dir.write("stray.csv", "id,qty\n1,5\nM\xE4rz,6\n");
  result = compare_files(dir / "stray.csv", dir / "stray.csv", Config{config.keys, config.fields});
  ASSERT_TRUE(result.right_text_format);
  EXPECT_EQ(result.right_text_format->encoding, "cp932");
  // The heading line takes bytes 0 to 6 and "1,5\n" takes 7 to 10, so M is at 11 and the stray
  // byte at 12.
  EXPECT_EQ(result.right_text_format->not_utf8_at, 12u);  // the offset of \xE4
}

}  // namespace
}  // namespace quellbrook

/*
 * Checks the text helpers against literal expected results: whitespace, trimming, case folding,
 * NFKC, character classes, line splitting, UTF-8 checks and conversion, and escaping for
 * terminals. Larger input sets sit in tables, where a struct holds a name, an input and the
 * expected result, and one TEST_P body runs once per entry. The name serves twice: the lambda
 * turns it into part of the test name, and PrintTo shows it in failure output. The tests share no
 * state, so they can run in any order.
 */
#include "quellbrook/base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quellbrook {
namespace {

struct CharCase {
  const char* name;
  // Not limited to real characters: the table also passes 0x110000, one past the last Unicode code
  // point.
  char32_t c;
  bool expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CharCase. Without it, parameters would be printed as raw bytes.
void PrintTo(const CharCase& c, std::ostream* os) { *os << c.name; }

class WhitespaceTest : public ::testing::TestWithParam<CharCase> {};

TEST_P(WhitespaceTest, MatchesTheWhitespaceSet) {
  EXPECT_EQ(is_whitespace(GetParam().c), GetParam().expected);
}

// GoogleTest needs the names to be unique in the suite and made of letters, digits and
// underscores. The zero-width space and the byte order mark are expected to be false although they
// are invisible too.
INSTANTIATE_TEST_SUITE_P(
    Text, WhitespaceTest,
    ::testing::Values(CharCase{"Space", U' ', true}, CharCase{"Tab", U'\t', true},
                      CharCase{"Lf", U'\n', true}, CharCase{"FileSeparator", 0x1C, true},
                      CharCase{"UnitSeparator", 0x1F, true}, CharCase{"NextLine", 0x85, true},
                      CharCase{"NoBreakSpace", 0xA0, true}, CharCase{"FigureSpace", 0x2007, true},
                      CharCase{"IdeographicSpace", 0x3000, true},
                      CharCase{"ZeroWidthSpace", 0x200B, false},
                      CharCase{"ByteOrderMark", 0xFEFF, false}, CharCase{"Letter", U'a', false},
                      CharCase{"Nul", 0x00, false}, CharCase{"BeyondUnicode", 0x110000, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextTest, TrimRemovesUnicodeWhitespaceAtBothEnds) {
  EXPECT_EQ(trim("  a b\t\n"), "a b");
  EXPECT_EQ(trim("\u00A0\u2007x\u3000\x1C"), "x");
  EXPECT_EQ(trim("\u200Bx\u200B"), "\u200Bx\u200B");
  EXPECT_EQ(trim(" \u00A0 "), "");
  EXPECT_EQ(trim(""), "");
  // An ill-formed byte is not whitespace and stays.
  EXPECT_EQ(trim(" \xC2 "), "\xC2");
  // A lone 0xA0 byte is not U+00A0, which UTF-8 writes as C2 A0. Trimming byte by byte would
  // wrongly remove it.
  EXPECT_EQ(trim(" \xA0 "), "\xA0");
  EXPECT_TRUE(is_blank("\t\u2028 "));
  EXPECT_FALSE(is_blank(" . "));
}

TEST(TextTest, CaseFoldingIsFullAndCoversWholeStrings) {
  // Folding may lengthen a string: ß becomes ss, so mapping one character to one character is not
  // enough.
  EXPECT_EQ(case_fold("Straße"), case_fold("STRASSE"));
  EXPECT_EQ(case_fold("Straße"), "strasse");
  EXPECT_EQ(case_fold("MiXeD 123"), "mixed 123");
  // Capital Σ, σ and the word-final ς must all fold to the same letter, wherever they stand in the
  // word.
  EXPECT_EQ(case_fold("ΣΊΣΥΦΟΣ"), case_fold("σίσυφος"));
  EXPECT_EQ(case_fold("ǅ"), "ǆ");
  EXPECT_EQ(case_fold("ﬁ"), "fi");
}

TEST(TextTest, NfkcFoldsCompatibilityForms) {
  EXPECT_EQ(nfkc("Ｑｔｙ"), "Qty");
  EXPECT_EQ(nfkc("ﬁle"), "file");
  EXPECT_EQ(nfkc("x²"), "x2");
  // The result is composed as well: e followed by a combining acute accent becomes the single code
  // point U+00E9.
  EXPECT_EQ(nfkc("e\u0301"), "\u00E9");
  EXPECT_EQ(nfkc("plain"), "plain");
}

TEST(TextTest, CharacterClasses) {
  EXPECT_TRUE(is_letter(U'a'));
  EXPECT_TRUE(is_letter(U'ß'));
  EXPECT_TRUE(is_letter(U'漢'));
  EXPECT_FALSE(is_letter(U'1'));
  EXPECT_FALSE(is_letter(U'_'));
  EXPECT_FALSE(is_letter(0x0301));  // combining mark

  // Numeric is wider than decimal digit: superscripts, fractions, Roman numerals and ideographs
  // count. The cast makes a failure print the code point as a number.
  for (char32_t c : {U'7', U'²', U'½', U'Ⅰ', U'一', U'٣'})
    EXPECT_TRUE(is_numeric(c)) << static_cast<unsigned>(c);
  EXPECT_FALSE(is_numeric(U'x'));

  EXPECT_EQ(decimal_digit_value(U'7'), 7);
  EXPECT_EQ(decimal_digit_value(U'٣'), 3);
  EXPECT_EQ(decimal_digit_value(U'９'), 9);
  // Numeric, yet not a decimal digit, so the result is -1 and not 2.
  EXPECT_EQ(decimal_digit_value(U'²'), -1);
  EXPECT_EQ(decimal_digit_value(U'一'), -1);
  EXPECT_EQ(decimal_digit_value(U'a'), -1);
}

struct SplitCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitLinesTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitLinesTest, SplitsAtEveryBoundary) {
  EXPECT_EQ(split_lines(GetParam().text), GetParam().lines);
}

// A boundary ends a line, so "a\n" gives one line and no empty one after it. 0x1F does not split,
// although is_whitespace accepts it. The literals are broken after \x1C, \x1E and \x1F because the
// d, e or f that follows would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Text, SplitLinesTest,
    ::testing::Values(
        SplitCase{"Empty", "", {}}, SplitCase{"NoBoundary", "abc", {"abc"}},
        SplitCase{"Lf", "a\nb", {"a", "b"}}, SplitCase{"CrLfIsOneBoundary", "a\r\nb", {"a", "b"}},
        SplitCase{"LoneCr", "a\rb", {"a", "b"}}, SplitCase{"LfCrIsTwo", "a\n\rb", {"a", "", "b"}},
        SplitCase{"TrailingBoundary", "a\n", {"a"}}, SplitCase{"TrailingCrLf", "a\r\n", {"a"}},
        SplitCase{"EmptyLines", "\n\na", {"", "", "a"}},
        SplitCase{"ControlBoundaries",
                  "a\vb\fc\x1C"
                  "d\x1E"
                  "e\x1F"
                  "f",
                  {"a", "b", "c", "d",
                   "e\x1F"
                   "f"}},
        SplitCase{"UnicodeBoundaries", "a\u0085b\u2028c\u2029d", {"a", "b", "c", "d"}},
        SplitCase{"IllFormedBytesKept", "a\xFF\nb", {"a\xFF", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, ValidatesStrictly) {
  EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid);
}

// The limits are tested from both sides: F4 8F BF BF is U+10FFFF, and F4 90 80 80 would be
// U+110000. C0 AF is a two-byte spelling of the slash, ED A0 80 would be the surrogate U+D800, and
// E2 82 is € without its last byte.
INSTANTIATE_TEST_SUITE_P(Text, Utf8Test,
                         ::testing::Values(Utf8Case{"Empty", "", true},
                                           Utf8Case{"Ascii", "abc", true},
                                           Utf8Case{"TwoThreeFour", "é€😀", true},
                                           Utf8Case{"MaxCodePoint", "\xF4\x8F\xBF\xBF", true},
                                           Utf8Case{"OverlongSlash", "\xC0\xAF", false},
                                           Utf8Case{"OverlongThreeByte", "\xE0\x80\xAF", false},
                                           Utf8Case{"Surrogate", "\xED\xA0\x80", false},
                                           Utf8Case{"BeyondMax", "\xF4\x90\x80\x80", false},
                                           Utf8Case{"LoneContinuation", "a\x80", false},
                                           Utf8Case{"Truncated", "\xE2\x82", false},
                                           Utf8Case{"Ff", "\xFF", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextTest, DecodesAndEncodesCodePoints) {
  std::string text = "aé€😀";
  EXPECT_EQ(to_utf32(text), U"aé€😀");
  EXPECT_EQ(to_utf8(U"aé€😀"), text);

  // Offset 1 is the first byte of é, which takes two bytes, so the call must move pos to 3.
  std::size_t pos = 1;
  EXPECT_EQ(next_code_point(text, pos), U'é');
  EXPECT_EQ(pos, 3u);

  // Ill-formed input and values that are no characters become U+FFFD.
  EXPECT_EQ(to_utf32("a\xFF"
                     "b"),
            U"a\uFFFDb");
  std::string out;
  append_utf8(out, 0xD800);
  append_utf8(out, 0x110000);
  EXPECT_EQ(out, "\uFFFD\uFFFD");
}

struct TerminalCase {
  const char* name;
  std::string text;
  std::string shown;
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class TerminalTextTest : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalTextTest, EscapesWhatATerminalWouldAct) {
  EXPECT_EQ(terminal_text(GetParam().text), GetParam().shown);
}

// Control characters are shown by code point, not by byte: U+009B is stored as C2 9B but appears
// as \x9b. Bytes that form no character appear one by one. A backslash already in the text is not
// doubled, so the shown text cannot be decoded back. The neighbours case pins both ends of the
// escaped ranges U+202A to U+202E and U+2066 to U+2069. TabAndNul passes its length because a
// plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Text, TerminalTextTest,
    ::testing::Values(
        TerminalCase{"PlainText", "Order ID 42", "Order ID 42"},
        TerminalCase{"NonAsciiStays", "Straße 東京 😀", "Straße 東京 😀"},
        TerminalCase{"BackslashStays", R"(C:\data\x1b.csv)", R"(C:\data\x1b.csv)"},
        TerminalCase{"ColourSequence", "\x1b[31mred\x1b[0m", R"(\x1b[31mred\x1b[0m)"},
        TerminalCase{"TitleSequence", "\x1b]0;owned\x07", R"(\x1b]0;owned\x07)"},
        TerminalCase{"ForgedStatusLine", "job\rBatch PASS\n", R"(job\rBatch PASS\n)"},
        TerminalCase{"TabAndNul", std::string("a\tb\0c", 5), R"(a\tb\x00c)"},
        TerminalCase{"Delete", "a\x7F", R"(a\x7f)"},
        TerminalCase{"C1ControlSequenceIntroducer", "\u009B2J", R"(\x9b2J)"},
        TerminalCase{"C1NextLine", "a\u0085b", R"(a\x85b)"},
        TerminalCase{"RightToLeftOverride", "invoice\u202Efdp.exe", R"(invoice\u202efdp.exe)"},
        TerminalCase{"BidiEmbeddingsAndIsolates", "\u202A\u2066\u2069", R"(\u202a\u2066\u2069)"},
        TerminalCase{"NeighboursOfBidiControlsStay", "\u2029\u202F\u2065\u206A",
                     "\u2029\u202F\u2065\u206A"},
        TerminalCase{"IllFormedBytes", "a\xFF\xC2", R"(a\xff\xc2)"}, TerminalCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quellbrook

/*
 * Checks the CSV, JSON and HTML output of a comparison result and the flat records it is listed
 * as. A test takes mixed_result or builds a small ComparisonResult with row and key, hands it to a
 * writer, reads the returned path back and compares the bytes with a stored golden text or
 * searches them for a fragment. Times of generation are masked before the JSON and HTML goldens
 * are compared. The record tests hold result_records, result_record and result_record_count to the
 * same order and number, and the guard tests fix which texts are changed for tabular output.
 */
#include "quellbrook/report/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/progress.h"
#include "quellbrook/base/text.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/report/report_detail.h"
#include "quellbrook/rules/config.h"
#include "support/report_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using quellbrook::testing::golden;
using quellbrook::testing::key;
using quellbrook::testing::mixed_result;
using quellbrook::testing::one_key_two_compare;
using quellbrook::testing::read_file;
using quellbrook::testing::row;
using quellbrook::testing::TempDir;
using quellbrook::testing::text;
using quellbrook::testing::without_timestamps;

// ---------------------------------------------------------------------------------
// Key text, formula guard, records

TEST(ReportKeyTextTest, JoinsComponentTextForms) {
  EXPECT_EQ(key_text(key({"A-1", mpz_class(7)})), "A-1 | 7");
  EXPECT_EQ(key_text(key({"solo"})), "solo");
  EXPECT_EQ(key_text(key({mpz_class("-123456789012345678901234567890")})),
            "-123456789012345678901234567890");
  // An empty component keeps its separator. A component that holds the separator is not escaped,
  // so different keys can share one text, and the text cannot serve as the key's identity.
  EXPECT_EQ(key_text(key({"", "x"})), " | x");
  EXPECT_EQ(key_text(key({"2024-03-07", "a | b"})), "2024-03-07 | a | b");
  // Decimals keep the form they were parsed from: trailing zeros and exponent stay, so 1E+3 does
  // not become 1000.
  EXPECT_EQ(key_text(key({Decimal::parse("100.000"), Decimal::parse("1E+3")})), "100.000 | 1E+3");
}

// Input and expectation are cell values, so one table can hold both texts, which may be guarded,
// and typed values, which must pass unchanged.
struct GuardCase {
  const char* name;
  CellValue value;
  CellValue expected;
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class FormulaGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(FormulaGuardTest, GuardsFormulaLikeTextOnly) {
  EXPECT_EQ(safe_tabular(GetParam().value), GetParam().expected);
  // Text cases also go through the text-only function, which must agree with the general one; for
  // other kinds get_if returns null and the check is skipped.
  if (const auto* t = std::get_if<std::string>(&GetParam().value)) {
    EXPECT_EQ(CellValue(safe_tabular_text(*t)), GetParam().expected);
  }
}

// The first character that is not whitespace decides: =, +, - or @ puts an apostrophe before the
// whole text, so a blank followed by =A1 gets it before the blank. Text that already starts with
// an apostrophe gets no second one, and a malformed byte counts as an ordinary first character.
// The text -5 is guarded, the number -5 is not.
INSTANTIATE_TEST_SUITE_P(
    Report, FormulaGuardTest,
    ::testing::Values(GuardCase{"Equals", text("=A1"), text("'=A1")},
                      GuardCase{"Plus", text("+1"), text("'+1")},
                      GuardCase{"MinusText", text("-5"), text("'-5")},
                      GuardCase{"At", text("@SUM"), text("'@SUM")},
                      GuardCase{"LeadingBlankKept", text(" =A1"), text("' =A1")},
                      GuardCase{"LeadingTabAndNbsp", text("\t\u00A0-x"), text("'\t\u00A0-x")},
                      GuardCase{"UnitSeparatorIsWhitespace", text("\x1F=x"), text("'\x1F=x")},
                      GuardCase{"ApostropheFirst", text("'=A1"), text("'=A1")},
                      GuardCase{"FormulaCharLater", text("a=b"), text("a=b")},
                      GuardCase{"EmptyText", text(""), text("")},
                      GuardCase{"OnlyWhitespace", text("  "), text("  ")},
                      GuardCase{"MalformedUtf8", text("\xFF="), text("\xFF=")},
                      GuardCase{"NegativeInteger", CellValue(mpz_class(-5)),
                                CellValue(mpz_class(-5))},
                      GuardCase{"NegativeReal", CellValue(-1.5), CellValue(-1.5)},
                      GuardCase{"Boolean", CellValue(true), CellValue(true)},
                      GuardCase{"EmptyValue", CellValue(Empty{}), CellValue(Empty{})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportRecordsTest, RowRecordsThenLeftThenRightDuplicates) {
  // Five rows give seven records, because the second row has three field differences and the
  // others take one record each; one duplicate key on either side makes nine.
  std::vector<ResultRecord> records = result_records(mixed_result());
  ASSERT_EQ(records.size(), 9u);
  EXPECT_EQ(result_record_count(mixed_result()), 9);

  std::vector<std::pair<std::string, std::string>> order;
  for (const ResultRecord& r : records) order.emplace_back(r.key, to_text(r.status));
  std::vector<std::pair<std::string, std::string>> expected = {
      {"ROW_5", "INVALID_KEY"},          {"A-1 | 7", "DIFFERENT"},    {"A-1 | 7", "DIFFERENT"},
      {"A-1 | 7", "DIFFERENT"},          {"B | 8", "MATCH"},          {" =A1 | 9", "MISSING_LEFT"},
      {"C,\"q\" | 10", "MISSING_RIGHT"}, {"B | 8", "DUPLICATE_LEFT"}, {"A | 1", "DUPLICATE_RIGHT"}};
  EXPECT_EQ(order, expected);

  // A difference row repeats its key, status, row numbers and note on every record.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(records[i].left_row, RecordRow(std::int64_t{2}));
    EXPECT_EQ(records[i].right_row, RecordRow(std::int64_t{3}));
  }
  EXPECT_EQ(records[1].field, "amount");
  EXPECT_EQ(records[1].left_value, text("-5"));
  EXPECT_EQ(records[1].right_value, CellValue(mpz_class(-5)));
  EXPECT_EQ(records[3].right_value, CellValue(Empty{}));

  // Absent row numbers stay absent; duplicates carry a row list and an empty text.
  EXPECT_EQ(records[0].right_row, RecordRow());
  EXPECT_EQ(records[0].note, "Key 'ID' is empty");
  EXPECT_EQ(records[5].left_row, RecordRow());
  EXPECT_EQ(records[7].left_row, RecordRow(std::string("2,7,9")));
  EXPECT_EQ(records[7].right_row, RecordRow(std::string()));
  EXPECT_EQ(records[8].left_row, RecordRow(std::string()));
  EXPECT_EQ(records[8].right_row, RecordRow(std::string("3,4")));
  EXPECT_EQ(records[8].field, "");
  EXPECT_EQ(records[8].note, "");
}

// Records addressed one by one are the records of the listing, field for field.
TEST(ReportRecordsTest, AddressedRecordsEqualTheListing) {
  using From = RecordSource::From;
  const ComparisonResult result = mixed_result();
  // The second value picks the row or duplicate key, the third the difference inside a row. Row 1
  // has three differences and so takes 0 to 2; a row without differences still has one record at
  // 0. The order must be that of the listing, since both are walked with the same index.
  const RecordSource sources[] = {{From::row, 0, 0},
                                  {From::row, 1, 0},
                                  {From::row, 1, 1},
                                  {From::row, 1, 2},
                                  {From::row, 2, 0},
                                  {From::row, 3, 0},
                                  {From::row, 4, 0},
                                  {From::duplicate_left, 0, 0},
                                  {From::duplicate_right, 0, 0}};
  std::vector<ResultRecord> records = result_records(result);
  ASSERT_EQ(records.size(), std::size(sources));
  for (std::size_t i = 0; i < records.size(); ++i) {
    ResultRecord record = result_record(result, sources[i]);
    EXPECT_EQ(record.key, records[i].key) << i;
    EXPECT_EQ(record.status, records[i].status) << i;
    EXPECT_EQ(record.left_row, records[i].left_row) << i;
    EXPECT_EQ(record.right_row, records[i].right_row) << i;
    EXPECT_EQ(record.field, records[i].field) << i;
    EXPECT_EQ(record.left_value, records[i].left_value) << i;
    EXPECT_EQ(record.right_value, records[i].right_value) << i;
    EXPECT_EQ(record.note, records[i].note) << i;
  }
  // Each address lies one step past a valid one: a sixth row of five, a fourth difference of
  // three, a second record of a matching row, a second left duplicate key, a second record of a
  // duplicate key. They must throw instead of reading out of range.
  const RecordSource missing[] = {{From::row, 5, 0},
                                  {From::row, 1, 3},
                                  {From::row, 2, 1},
                                  {From::duplicate_left, 1, 0},
                                  {From::duplicate_right, 0, 1}};
  for (const RecordSource& source : missing) {
    EXPECT_THROW(result_record(result, source), InvalidValueError) << source.index;
  }
}

TEST(ReportRecordsTest, EmptyResultHasNoRecords) {
  EXPECT_TRUE(result_records(ComparisonResult{}).empty());
  EXPECT_EQ(result_record_count(ComparisonResult{}), 0);
}

// ---------------------------------------------------------------------------------
// differences.csv, evidence.json, report.html

TEST(ReportCsvTest, EmptyResultHasBomAndHeadingOnly) {
  TempDir dir;
  auto path = write_csv(ComparisonResult{}, dir / "sub/differences.csv");
  EXPECT_EQ(path, dir / "sub/differences.csv");
  // The byte order mark lets spreadsheet programs recognise UTF-8, and lines end in CR LF. In a
  // C++ literal a hex escape runs on over hex digits; it stops here because K is none, so a
  // heading starting with A to F would need a split literal.
  EXPECT_EQ(read_file(path),
            "\xEF\xBB\xBFKEY,STATUS,LEFT_ROW,RIGHT_ROW,FIELD,LEFT_VALUE,RIGHT_VALUE,NOTE\r\n");
}

TEST(ReportCsvTest, MatchesGoldenBytes) {
  TempDir dir;
  EXPECT_EQ(read_file(write_csv(mixed_result(), dir / "differences.csv")),
            golden("mixed_differences.csv"));
}

TEST(ReportCsvTest, ReplacesAnExistingFile) {
  TempDir dir;
  dir.write("differences.csv", "old content that is longer than the new one ........");
  write_csv(ComparisonResult{}, dir / "differences.csv");
  EXPECT_EQ(read_file(dir / "differences.csv").substr(0, 6), "\xEF\xBB\xBFKEY");
  // One entry means that the old file is gone and no temporary file is left beside the new one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ReportJsonTest, EmptyResult) {
  TempDir dir;
  std::string json = read_file(write_json(ComparisonResult{}, dir / "evidence.json"));
  // With nothing compared the result counts as passed. The absent rule set is null, the empty
  // collections stay as {} and [], and the text ends without a line break.
  EXPECT_EQ(without_timestamps(json),
            "{\n"
            "  \"generated_utc\": \"TIMESTAMP\",\n"
            "  \"left_file\": \"\",\n"
            "  \"right_file\": \"\",\n"
            "  \"passed\": true,\n"
            "  \"counts\": {\n"
            "    \"DUPLICATE_LEFT_KEYS\": 0,\n"
            "    \"DUPLICATE_RIGHT_KEYS\": 0\n"
            "  },\n"
            "  \"config\": null,\n"
            "  \"duplicate_left\": {},\n"
            "  \"duplicate_right\": {},\n"
            "  \"rows\": []\n"
            "}");
}

TEST(ReportJsonTest, MatchesGoldenBytes) {
  TempDir dir;
  EXPECT_EQ(without_timestamps(read_file(write_json(mixed_result(), dir / "evidence.json"))),
            golden("mixed_evidence.json"));
}

// The rule set is nested as the rule file object; the file reads back as JSON.
TEST(ReportJsonTest, NestsTheRuleFileObject) {
  ComparisonResult result = mixed_result();
  result.config = one_key_two_compare();
  TempDir dir;
  std::string bytes = read_file(write_json(result, dir / "evidence.json"));
  EXPECT_EQ(bytes.back(), '}');
  JsonValue evidence = parse_json(bytes, false);
  ASSERT_NE(evidence.find("config"), nullptr);
  EXPECT_EQ(*evidence.find("config"), config_to_dict(*result.config));
  // Parsing ignores layout, so these two searches pin the indentation: config sits at two spaces
  // and its members at four.
  EXPECT_NE(bytes.find("\n  \"config\": {\n    \""), std::string::npos);
  EXPECT_NE(bytes.find("\n  },\n  \"duplicate_left\": {\n"), std::string::npos);
}

TEST(ReportJsonTest, ValuesByKind) {
  ComparisonResult result;
  // A decimal becomes a string so that 100.000 keeps its zeros, while a big integer stays a bare
  // number with all its digits. NaN and -Infinity are written bare, which strict JSON does not
  // allow, so a reader must accept them. Microseconds appear when they are not zero: 250000 gives
  // .250000, but 08:00:00 has no fraction.
  result.rows = {
      row(key({Decimal::parse("100.000"), mpz_class(7)}), RowStatus::different, 2, 2,
          {{"a", CellValue(0.1), CellValue(1e-05)},
           {"b", CellValue(std::numeric_limits<double>::quiet_NaN()),
            CellValue(-std::numeric_limits<double>::infinity())},
           {"c", CellValue(true), CellValue(DateTime{{2024, 5, 17}, {13, 45, 30, 250000}})},
           {"d", CellValue(Date{2024, 2, 29}), CellValue(TimeOfDay{8, 0, 0, 0})},
           {"e", CellValue(mpz_class("123456789012345678901234567890")),
            text("tab\tquote\"back\\slash\x01")}})};
  TempDir dir;
  std::string json = read_file(write_json(result, dir / "evidence.json"));
  for (const char* expected :
       {"\"key\": [\n        \"100.000\",\n        7\n      ],\n",
        "\"left_value\": 0.1,\n          \"right_value\": 1e-05\n",
        "\"left_value\": NaN,\n          \"right_value\": -Infinity\n",
        "\"left_value\": true,\n          \"right_value\": \"2024-05-17 13:45:30.250000\"\n",
        "\"left_value\": \"2024-02-29\",\n          \"right_value\": \"08:00:00\"\n",
        "\"left_value\": 123456789012345678901234567890,\n"
        "          \"right_value\": \"tab\\tquote\\\"back\\\\slash\\u0001\"\n"}) {
    EXPECT_NE(json.find(expected), std::string::npos) << expected;
  }
}

// Values much larger than the writers' pieces come out exactly as short ones do:
// guarded, quoted and escaped as a whole.
TEST(ReportLargeValueTest, WrittenWholeThoughInPieces) {
  // The repeated piece holds characters special to each format: comma, quote and line break for
  // CSV, angle brackets and ampersand for HTML, quote, tab and a control character for JSON.
  // Repeating it puts them deep inside the value too.
  const std::string body = [] {
    std::string text;
    while (text.size() < 300'000) text += "a,\"b\" <c> & 'd'\n\t\x01 ";
    return text;
  }();
  // The second value needs the formula guard. The third has its reordering character at the very
  // end, yet the bdi tag has to open before the first character, so the page writer must know the
  // whole value before it starts. The last needs no escaping at all.
  const std::string values[] = {body, "=" + body, body + "\u202E", std::string(200'000, 'x')};
  for (const std::string& value : values) {
    SCOPED_TRACE(value.substr(0, 12));
    ComparisonResult result;
    result.rows = {row(key({"k"}), RowStatus::different, 2, 2,
                       {{"f", CellValue(value), CellValue(std::string("short"))}})};
    TempDir dir;
    std::string csv_field;
    // The guard comes before quoting, as it judges the first character of the raw text; after
    // quoting that would be a quote mark.
    report_detail::append_csv_field(csv_field, safe_tabular_text(value));
    EXPECT_EQ(read_file(write_csv(result, dir / "differences.csv")),
              std::string(report_detail::CSV_BOM) +
                  "KEY,STATUS,LEFT_ROW,RIGHT_ROW,FIELD,LEFT_VALUE,RIGHT_VALUE,NOTE\r\n"
                  "k,DIFFERENT,2,2,f," +
                  csv_field + ",short,\r\n");
    std::string json_string;
    append_json_string(json_string, value);
    // JSON gets the raw value without the formula guard, so the text starting with = has no
    // apostrophe here.
    EXPECT_NE(read_file(write_json(result, dir / "evidence.json"))
                  .find("\"left_value\": " + json_string + ",\n"),
              std::string::npos);
    EXPECT_NE(read_file(write_html(result, dir / "report.html"))
                  .find("<td>f: " + html_value(value) + " \u2192 short</td>"),
              std::string::npos);
  }
}

// Two keys whose texts agree (a text component holding " | ") stay two records;
// the evidence object can hold the text once: at the first key's position, with
// the last key's rows.
TEST(ReportJsonTest, EqualKeyTextsOfDifferentKeys) {
  ComparisonResult result;
  result.duplicate_left = {
      {key({"a | b", "c"}), {2, 3}}, {key({"z"}), {4, 5}}, {key({"a", "b | c"}), {6, 7}}};
  std::vector<ResultRecord> records = result_records(result);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].key, "a | b | c");
  EXPECT_EQ(records[2].key, "a | b | c");

  TempDir dir;
  std::string json = read_file(write_json(result, dir / "evidence.json"));
  // Rows 6 and 7 take the place of 2 and 3, while z stays second. Simply appending each key would
  // give the same name twice.
  EXPECT_NE(json.find("  \"duplicate_left\": {\n"
                      "    \"a | b | c\": [\n      6,\n      7\n    ],\n"
                      "    \"z\": [\n      4,\n      5\n    ]\n  },\n"),
            std::string::npos)
      << json;
}

TEST(ReportHtmlTest, EmptyResultPage) {
  TempDir dir;
  std::string html = read_file(write_html(ComparisonResult{}, dir / "report.html"));
  EXPECT_EQ(without_timestamps(html), golden("empty_report.html"));
}

TEST(ReportHtmlTest, MatchesGoldenBytes) {
  TempDir dir;
  EXPECT_EQ(without_timestamps(read_file(write_html(mixed_result(), dir / "report.html"))),
            golden("mixed_report.html"));
}

TEST(ReportHtmlTest, VerdictClass) {
  TempDir dir;
  ComparisonResult passed;
  passed.rows = {row(key({"k"}), RowStatus::match, 2, 2)};
  EXPECT_NE(read_file(write_html(passed, dir / "p.html"))
                .find("<p>Overall: <span class='pass'>PASS</span></p>\n"),
            std::string::npos);
  EXPECT_NE(read_file(write_html(mixed_result(), dir / "f.html"))
                .find("<p>Overall: <span class='fail'>FAIL</span></p>\n"),
            std::string::npos);
}

// A value that could reorder the text around it is isolated in <bdi>; every other
// value keeps its bytes, so pages without such values stay exactly as they were.
TEST(ReportHtmlTest, IsolatesValuesThatCouldReorderTheirSurroundings) {
  struct Case {
    const char* name;
    const char* left;
    const char* right;
    std::string detail_cell;
  };
  // Each side is judged alone, so one may be wrapped and the other not. Right-to-left letters,
  // Arabic digits and direction controls cause wrapping; accented Latin and Chinese do not. The
  // tag goes around text that is already escaped, otherwise its own brackets would be escaped too.
  const Case cases[] = {
      {"override_in_the_left_value", "\u202E100", "250",
       "<td>QTY: <bdi>\u202E100</bdi> \u2192 250</td>"},
      {"hebrew_right_value", "100", "\u05E9\u05DC\u05D5\u05DD",
       "<td>QTY: 100 \u2192 <bdi>\u05E9\u05DC\u05D5\u05DD</bdi></td>"},
      {"arabic_digits_on_both_sides", "\u0661\u0660\u0660", "\u0662\u0665\u0660",
       "<td>QTY: <bdi>\u0661\u0660\u0660</bdi> \u2192 <bdi>\u0662\u0665\u0660</bdi></td>"},
      {"isolate_escaped_inside", "\u2067a<b", "\u200Fx",
       "<td>QTY: <bdi>\u2067a&lt;b</bdi> \u2192 <bdi>\u200Fx</bdi></td>"},
      {"latin_and_cjk_unchanged", "caf\u00E9", "\u6570\u91CF",
       "<td>QTY: caf\u00E9 \u2192 \u6570\u91CF</td>"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComparisonResult result;
    result.rows = {
        row(key({"k"}), RowStatus::different, 2, 2, {{"QTY", text(c.left), text(c.right)}})};
    std::string html = read_file(write_html(result, dir / "report.html"));
    EXPECT_NE(html.find(c.detail_cell), std::string::npos) << html;
  }

  // File paths, key and note go through the same isolation as the differences; right.csv on the
  // same line must stay bare.
  ComparisonResult named;
  named.left_file = "\u05D0/left.csv";
  named.right_file = "right.csv";
  named.rows = {row(key({"\u202Ek"}), RowStatus::invalid_key, 2, std::nullopt, {}, "\u202Enote")};
  std::string html = read_file(write_html(named, dir / "named.html"));
  for (const char* part :
       {"Left: <bdi>\u05D0/left.csv</bdi><br>Right: right.csv</p>",
        "<td><bdi>\u202Ek</bdi></td><td>INVALID_KEY</td>", "<td><bdi>\u202Enote</bdi></td>"}) {
    EXPECT_NE(html.find(part), std::string::npos) << part;
  }
}

// Paths whose names are not UTF-8 are shown with U+FFFD, so the evidence stays JSON.
TEST(ReportJsonTest, PathsThatAreNotUtf8AreWrittenAsValidText) {
  TempDir dir;
  ComparisonResult result;
  // The byte 0xFF cannot occur in UTF-8, though a POSIX file name may hold it. The writers just
  // print the paths, so the files need not exist.
  result.left_file = "export\xFF/left.csv";
  result.right_file = "right.csv";
  JsonValue evidence = parse_json(read_file(write_json(result, dir / "evidence.json")), false);
  EXPECT_EQ(evidence.find("left_file")->as_string(), "export\uFFFD/left.csv");
  EXPECT_EQ(evidence.find("right_file")->as_string(), "right.csv");
  std::string html = read_file(write_html(result, dir / "report.html"));
  // One raw byte would make the whole page invalid, so the check covers all of it and not just the
  // path.
  EXPECT_TRUE(is_valid_utf8(html));
  EXPECT_NE(html.find("Left: export\uFFFD/left.csv<br>"), std::string::npos);
}

}  // namespace
}  // namespace quellbrook

// What the reports and the command line make of relative tolerances, context
// columns, field statistics, allowances and listings without matches.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/cli/cli.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/report/report.h"
#include "quellbrook/rules/config.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace quellbrook {
namespace {

using quellbrook::testing::read_file;
using quellbrook::testing::TempDir;
using quellbrook::testing::zip_entry;

// The sheet names of a workbook, in order (asked through a sheet with headers).
std::vector<std::string> sheet_names(const fs::path& file) {
  return inspect_file(file, "Rules").sheets;
}

// Three keys on both sides (one MATCH, two DIFFERENT), one on the left only.
class ReportsFixture : public ::testing::Test {
 protected:
  // The values are chosen for their effects. With a relative tolerance of 0.001, key 2 is off by
  // 50 where 0.25 is allowed, and key 3 by 1.5 where about 0.3 is allowed. Key 4 has no partner,
  // so 3 of 4 rows differ. The text starting with = exercises the formula guard, and the comma in
  // "Crane, Inc" the CSV quoting. Customer and Client are not compared, so Acme against ACME still
  // leaves key 1 a MATCH.
  void SetUp() override {
    left = dir.write("left.csv",
                     "Id,Amount,Customer\n"
                     "1,100,Acme\n"
                     "2,200,=HYPERLINK(1)\n"
                     "3,300,\"Crane, Inc\"\n"
                     "4,400,Delta\n");
    right = dir.write("right.csv",
                      "Id,Amount,Client\n"
                      "1,100,ACME\n"
                      "2,250,Bolt\n"
                      "3,301.5,Crane\n");
    config = config_from_dict(
        parse_json(R"({"keys":[{"name":"ID","left":"Id","right":"Id"}],)"
                   R"("fields":[{"name":"Amount","left":"Amount","right":"Amount","type":"number",)"
                   R"("relative_tolerance":0.001}]})",
                   false));
  }

  // Reads the files and the config anew at each call, so a test must change them before calling
  // it.
  ComparisonResult run() { return compare_files(left, right, config); }

  // The sheet of the report set's workbook as the reader sees it.
  std::vector<DataRow> sheet(const std::string& name) {
    // Needs write_report_set to have filled "out" first, as do the two helpers below.
    return load_rows(dir / "out" / "audit_report.xlsx", name);
  }
  std::vector<std::string> sheet_headers(const std::string& name) {
    return inspect_file(dir / "out" / "audit_report.xlsx", name).headers;
  }

  // Splits at CRLF and expects the last line to end in one too, so "a\r\nb\r\n" gives two lines
  // and no empty third. Nothing is decoded: quotes stay in the lines, and the first line keeps its
  // byte order mark.
  std::vector<std::string> csv_lines(const std::string& name) {
    std::string text = read_file(dir / "out" / name);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find("\r\n", at);
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }

  // GoogleTest builds a new fixture object for each test, so no test sees another's files.
  TempDir dir;
  fs::path left;
  fs::path right;
  Config config;
};

TEST_F(ReportsFixture, ContextColumnsFollowTheFixedOnesInEveryListing) {
  // The second column exists on the left only. It still gets a heading for each side, and its
  // right-hand values stay empty.
  config.context = {{"Customer", "Customer", "Client"}, {"Left only", "Id", std::nullopt}};
  write_report_set(run(), dir / "out");

  std::vector<std::string> csv = csv_lines("differences.csv");
  // One heading line and one line for each of the four keys.
  ASSERT_EQ(csv.size(), 5u);
  EXPECT_EQ(csv[0],
            "\xEF\xBB\xBFKEY,STATUS,LEFT_ROW,RIGHT_ROW,FIELD,LEFT_VALUE,RIGHT_VALUE,NOTE,"
            "Customer (left),Customer (right),Left only (left),Left only (right)");
  // Row numbers count the heading line, so key 1 is in row 2 on both sides. A match leaves FIELD,
  // both values and NOTE empty, and the final comma ends with the absent right side of "Left
  // only".
  EXPECT_EQ(csv[1], "1,MATCH,2,2,,,,,Acme,ACME,1,");
  // Context values pass the formula guard and are quoted like any field.
  EXPECT_EQ(csv[2], "2,DIFFERENT,3,3,Amount,200,250,,'=HYPERLINK(1),Bolt,2,");
  // Quotes surround only the value that contains a comma.
  EXPECT_EQ(csv[3], "3,DIFFERENT,4,4,Amount,300,301.5,,\"Crane, Inc\",Crane,3,");
  // A key without a partner has no RIGHT_ROW, and its right-hand context is empty even for Client,
  // a column the right file does have.
  EXPECT_EQ(csv[4], "4,MISSING_RIGHT,5,,,,,,Delta,,4,");

  std::string html = read_file(dir / "out" / "report.html");
  EXPECT_NE(html.find("<th>Detail</th><th>Customer (left)</th><th>Customer (right)</th>"
                      "<th>Left only (left)</th><th>Left only (right)</th></tr>"),
            std::string::npos);
  // The page shows the formula text as it is, without the apostrophe that the CSV and the workbook
  // put in front.
  EXPECT_NE(html.find("<td>Amount: 200 \u2192 250</td><td>=HYPERLINK(1)</td><td>Bolt</td>"
                      "<td>2</td><td></td></tr>"),
            std::string::npos);

  JsonValue evidence = parse_json(read_file(dir / "out" / "evidence.json"), false);
  // Index 3 is key 4, the row that is on the left only.
  const JsonValue& missing = evidence.find("rows")->as_array()[3];
  // The context must come last in the row's object, so this checks its position as well as its
  // presence.
  EXPECT_EQ(missing.as_object().back().first, "context");
  EXPECT_EQ(*missing.find("context"), parse_json(R"({"Customer":{"left":"Delta","right":null},)"
                                                 R"("Left only":{"left":"4","right":null}})",
                                                 false));

  std::vector<std::string> headings = sheet_headers("Differences");
  // Eight fixed columns plus two context columns with two sides each, so the context starts at
  // index 8.
  ASSERT_EQ(headings.size(), 12u);
  EXPECT_EQ(headings[8], "Customer (left)");
  EXPECT_EQ(headings[11], "Left only (right)");
  std::vector<DataRow> rows = sheet("Differences");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].values[8], CellValue(std::string("'=HYPERLINK(1)")));
  // The missing side is an empty cell, not a text of length zero.
  EXPECT_EQ(rows[3].values[9], CellValue(Empty{}));
}

TEST_F(ReportsFixture, WithoutContextTheListingsKeepEightColumns) {
  write_report_set(run(), dir / "out");
  EXPECT_EQ(csv_lines("differences.csv")[0],
            "\xEF\xBB\xBFKEY,STATUS,LEFT_ROW,RIGHT_ROW,FIELD,LEFT_VALUE,RIGHT_VALUE,NOTE");
  EXPECT_EQ(sheet_headers("Differences").size(), 8u);
  // A row's context is written as an object, so the search includes the opening brace.
  EXPECT_EQ(read_file(dir / "out" / "evidence.json").find("\"context\": {"), std::string::npos);
}

struct ListingCase {
  const char* name;
  const char* right;                  // the right file; the left is the fixture's
  // An empty list means that the listings hold their headings and nothing else.
  std::vector<std::string> statuses;  // of the listed records, in order
};

// ReportsFixture is already a Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class DifferencesOnly : public ReportsFixture, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(DifferencesOnly, LeavesMatchesOutOfTheListingsOnly) {
  const ListingCase& c = GetParam();
  // Replaces the right file from SetUp, which has to happen before run() reads it.
  right = dir.write("right.csv", c.right);
  config.report_matches = false;
  ComparisonResult result = run();
  write_report_set(result, dir / "out");

  std::vector<std::string> csv = csv_lines("differences.csv");
  // The extra line is the heading, which stays even when no record is listed.
  ASSERT_EQ(csv.size(), c.statuses.size() + 1);
  std::vector<DataRow> rows = sheet("Differences");
  ASSERT_EQ(rows.size(), c.statuses.size());
  for (std::size_t i = 0; i < c.statuses.size(); ++i) {
    // The commas on both sides make this match a whole CSV field and not part of a longer text.
    EXPECT_NE(csv[i + 1].find("," + c.statuses[i] + ","), std::string::npos) << csv[i + 1];
    EXPECT_EQ(rows[i].values[1], CellValue(c.statuses[i]));
  }
  std::string html = read_file(dir / "out" / "report.html");
  EXPECT_EQ(html.find("<td>MATCH</td>"), std::string::npos);
  // The count has its own markup, so it cannot be mistaken for the table cell that must be absent
  // above.
  EXPECT_NE(html.find("MATCH: <b>"), std::string::npos) << "the counts stay complete";

  // The evidence keeps every row and every count.
  JsonValue evidence = parse_json(read_file(dir / "out" / "evidence.json"), false);
  // Compares with the rows of the result itself, so a result that lost its matches as well would
  // show up in the check on the MATCH count below.
  EXPECT_EQ(evidence.find("rows")->as_array().size(), result.rows.size());
  EXPECT_NE(evidence.find("counts")->find("MATCH"), nullptr);
}

// In the first case key 2 differs, key 4 is missing, and the matches 1 and 3 drop out of the
// listings. In the second all four keys match, so nothing is left to list.
INSTANTIATE_TEST_SUITE_P(Results, DifferencesOnly,
                         ::testing::Values(ListingCase{"SomeDifferences",
                                                       "Id,Amount\n1,100\n2,250\n3,300\n",
                                                       {"DIFFERENT", "MISSING_RIGHT"}},
                                           ListingCase{"NoDifferencesAtAll",
                                                       "Id,Amount\n1,100\n2,200\n3,300\n4,400\n",
                                                       {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportsFixture, FieldStatisticsComeAsAFileATableAndASheet) {
  config.field_statistics = true;
  std::vector<fs::path> written = write_report_set(run(), dir / "out");
  ASSERT_EQ(written.size(), 5u);
  EXPECT_EQ(written.back(), dir / "out" / "field_statistics.csv");
  // The names are worked out from a result alone, without writing, and have to agree with what
  // write_report_set produces.
  EXPECT_EQ(report_set_file_names(run()).back(), "field_statistics.csv");

  // 1.5 of 301.5 is beyond a share of 0.001; 50 of 250 too.
  std::vector<std::string> csv = csv_lines("field_statistics.csv");
  ASSERT_EQ(csv.size(), 2u);
  // The byte order mark is a literal of its own because F is a hexadecimal digit: written
  // together, the escape \xBF would run on into FIELD.
  EXPECT_EQ(csv[0],
            "\xEF\xBB\xBF"
            "FIELD,TYPE,ROWS_COMPARED,ROWS_DIFFERENT,DIFFERENT_RATE,LARGEST_ABS_DIFFERENCE,"
            "TOTAL_ABS_DIFFERENCE,LEFT_BLANK,RIGHT_BLANK");
  // Key 4 has no partner and is not counted, which leaves 3 rows compared and 2 different: 2 / 3
  // gives 0.666667. The largest difference is 50, and the total is 50 + 1.5 = 51.5.
  EXPECT_EQ(csv[1], "Amount,number,3,2,0.666667,50,51.5,0,0");

  std::string html = read_file(dir / "out" / "report.html");
  EXPECT_NE(html.find("</tbody></table>\n<h2>Fields</h2><table><thead><tr><th>FIELD</th>"),
            std::string::npos);
  EXPECT_NE(html.find("<td>Amount</td><td>number</td><td>3</td><td>2</td><td>0.666667</td>"
                      "<td>50</td><td>51.5</td><td>0</td><td>0</td>"),
            std::string::npos);

  EXPECT_EQ(sheet_names(dir / "out" / "audit_report.xlsx"),
            (std::vector<std::string>{"Summary", "Differences", "Rules", "Fields"}));
  std::vector<DataRow> fields = sheet("Fields");
  ASSERT_EQ(fields.size(), 1u);
  // Counts are stored as whole numbers, while the total of differences is stored as text.
  EXPECT_EQ(fields[0].values[2], CellValue(mpz_class(3)));
  EXPECT_EQ(fields[0].values[6], CellValue(std::string("51.5")));
}

TEST_F(ReportsFixture, FieldsSheetStandsBeforeContinuationSheets) {
  config.field_statistics = true;
  // With a limit of 3 the four records do not fit on one Differences sheet. The rest moves to
  // "Differences 2", which must come after Fields and not directly after the first part.
  write_xlsx(run(), dir / "book.xlsx", 3);
  EXPECT_EQ(
      sheet_names(dir / "book.xlsx"),
      (std::vector<std::string>{"Summary", "Differences", "Rules", "Fields", "Differences 2"}));
}

TEST_F(ReportsFixture, RulesSheetListsTheNewSettings) {
  config.field_statistics = true;
  config.allowed_differences = 3;
  config.context = {{"Customer", "Customer", std::nullopt}};
  write_report_set(run(), dir / "out");
  std::vector<std::string> headings = sheet_headers("Rules");
  ASSERT_EQ(headings.size(), 8u);
  EXPECT_EQ(headings[7], "RELATIVE_TOLERANCE");
  std::vector<DataRow> rows = sheet("Rules");
  // The row after the key's is the one for Amount, the field that carries the tolerance.
  EXPECT_EQ(rows[1].values[7], CellValue(0.001));
  // The option block, by name, after the four options every rule set has.
  auto option = [&rows](const std::string& name) {
    for (const DataRow& row : rows) {
      if (row.values[0] == CellValue(name)) return row.values;
    }
    ADD_FAILURE() << "no option " << name;
    // Eight blank cells match the sheet's width, so after the reported failure the checks below
    // can still index the result.
    return std::vector<CellValue>(8);
  };
  EXPECT_EQ(option("field_statistics")[1], CellValue(true));
  EXPECT_EQ(option("allowed_differences")[1], CellValue(mpz_class(3)));
  std::vector<CellValue> context = option("context");
  // After the option's name come the context column's own name, its left column and its right
  // column, the last being empty here.
  EXPECT_EQ(context[1], CellValue(std::string("Customer")));
  EXPECT_EQ(context[2], CellValue(std::string("Customer")));
  EXPECT_EQ(context[3], CellValue(Empty{}));
  EXPECT_EQ(rows.back().values[0], CellValue(std::string("context")));
}

TEST_F(ReportsFixture, AllowanceLineFollowsTheVerdict) {
  // Exactly as many as differ: keys 2 and 3 plus the missing key 4. The limit is therefore
  // inclusive, and a missing row counts towards it.
  config.allowed_differences = 3;
  ComparisonResult result = run();
  ASSERT_TRUE(result.passed());
  write_report_set(result, dir / "out");
  std::string html = read_file(dir / "out" / "report.html");
  // The search text spans the neighbouring markup, so it also fixes the place of the line:
  // straight after the verdict and before the meta paragraph.
  EXPECT_NE(html.find("<span class='pass'>PASS</span></p>\n<p class='allowance'>PASS within "
                      "allowance: 3 of 4 rows differ; allowed 3</p>\n<p class='meta'>"),
            std::string::npos);
  // On the Summary sheet (the first part), beside the verdict in B2.
  std::string summary = zip_entry(dir / "out" / "audit_report.xlsx", "xl/worksheets/sheet1.xml");
  EXPECT_NE(summary.find("<c r=\"C2\" t=\"inlineStr\"><is><t>PASS within allowance: 3 of 4 rows "
                         "differ; allowed 3</t></is></c>"),
            std::string::npos)
      << summary;
  JsonValue evidence = parse_json(read_file(dir / "out" / "evidence.json"), false);
  EXPECT_EQ(*evidence.find("passed"), JsonValue(true));
  // The allowance is the last member of the evidence, after those that are there without one.
  EXPECT_EQ(evidence.as_object().back().first, "allowance");
  EXPECT_EQ(*evidence.find("allowance"),
            JsonValue("PASS within allowance: 3 of 4 rows differ; allowed 3"));
}

// ---------------------------------------------------------------- command line

class ReconciliationCli : public ReportsFixture {
 protected:
  // Runs the compare command in this process with a fixed set of arguments plus the extra ones,
  // and hands back its exit status and both output texts. The rules come from these flags alone;
  // the fixture's config plays no part.
  int compare(std::vector<std::string> extra, std::string& out, std::string& err) {
    std::vector<std::string> arguments = {"compare",   "left.csv",      "right.csv", "--key", "Id",
                                          "--compare", "Amount:number", "--out",     "out"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // The file names above are relative, so the current directory must be the fixture's. The guard
    // needs a name to stay in force until the function returns.
    testing::ScopedCurrentPath here(dir.path());
    std::ostringstream out_stream;
    std::ostringstream err_stream;
    cli::CommandIo io{out_stream, err_stream};
    int status = cli::run_command(arguments, io);
    out = out_stream.str();
    err = err_stream.str();
    return status;
  }
};

TEST_F(ReconciliationCli, FlagsSetTheMembersOfTheRuleSet) {
  std::string out, err;
  // Both allowances are met exactly at their limits: 3 differing rows, and 3 / 4 = 0.75 as the
  // rate. --context is given twice to cover both forms, NAME=LEFT:RIGHT and a single column name.
  EXPECT_EQ(compare({"--relative-tolerance", "0.001", "--context", "Customer=Customer:Client",
                     "--context", "Id", "--field-statistics", "--report-matches", "false",
                     "--allowed-differences", "3", "--allowed-difference-rate", "0.75"},
                    out, err),
            cli::EXIT_PASS)
      << err;
  EXPECT_NE(out.find("\nPASS within allowance: 3 of 4 rows differ; allowed 3 and rate 0.75\n"),
            std::string::npos)
      << out;
  // Loading the saved rules shows that each flag reached the rule set and survived being written
  // out.
  Config used = load_config(dir / "out" / "used_config.json");
  EXPECT_EQ(used.fields[0].relative_tolerance, 0.001);
  // The short form "Id" stands for the name, the left column and the right column at once.
  EXPECT_EQ(used.context,
            (std::vector<ContextColumn>{{"Customer", "Customer", "Client"}, {"Id", "Id", "Id"}}));
  EXPECT_TRUE(used.field_statistics);
  EXPECT_FALSE(used.report_matches);
  EXPECT_EQ(used.allowed_differences, 3);
  EXPECT_EQ(used.allowed_difference_rate, 0.75);
  EXPECT_TRUE(fs::exists(dir / "out" / "field_statistics.csv"));
}

// Negative values come in two spellings, joined with = and as the next argument. The second is the
// harder one, since "-1" and "-.5" must be taken as values although they begin with a dash like a
// flag.
TEST_F(ReconciliationCli, RefusesBadValuesNamingTheFlag) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    // A part of the error output, which may hold more text around it.
    std::string error;
  } cases[] = {
      {"NegativeShare",
       {"--relative-tolerance=-1"},
       "argument --relative-tolerance: must be a finite number of at least 0"},
      {"ShareNotANumber",
       {"--relative-tolerance", "abc"},
       "argument --relative-tolerance: 'abc' is not a number"},
      {"ContextWithOneSide", {"--context", "C=A"}, "argument --context: expected NAME=LEFT:RIGHT"},
      {"ContextWithoutColumns",
       {"--context", "C=:"},
       "argument --context: C names no left or right column"},
      {"ReportMatchesWord",
       {"--report-matches", "no"},
       "argument --report-matches: expected true or false, not 'no'"},
      {"NegativeAllowance",
       {"--allowed-differences=-2"},
       "argument --allowed-differences: allowed_differences cannot be negative"},
      {"NegativeAllowanceAsTheNextArgument",
       {"--allowed-differences", "-1"},
       "argument --allowed-differences: allowed_differences cannot be negative"},
      {"NegativeShareAsTheNextArgument",
       {"--relative-tolerance", "-.5"},
       "argument --relative-tolerance: must be a finite number of at least 0"},
      {"RateAboveOne",
       {"--allowed-difference-rate", "2"},
       "argument --allowed-difference-rate: allowed_difference_rate must be between 0 and 1, "
       "not 2.0"},
  };
  for (const Case& c : cases) {
    // All cases share one test, so this puts the case's name into its failure messages.
    SCOPED_TRACE(c.name);
    std::string out, err;
    EXPECT_EQ(compare(c.flags, out, err), cli::EXIT_USAGE);
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    // A refused command must leave no output directory behind. The cases share one temporary
    // directory, so output from one case would make the later ones fail here too.
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

}  // namespace
}  // namespace quellbrook

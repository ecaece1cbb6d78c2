/*
 * Tests the command line at three levels: the parsing functions called directly, the built program
 * run in a temporary folder, and run_command called in this process with streams and a clock of
 * the test's own. CliProgramTest supplies small input files and a private data folder, so that
 * reports, registers and diagnostics can be checked on disk. The exit statuses run through it all:
 * 0 for a pass, 1 for differences, 2 for wrong usage, 3 for a run that could not be done. Messages
 * are compared literally, so rewording one means changing its test.
 */
#include "quellbrook/cli/cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/cli/cli_detail.h"
#include "quellbrook/rules/config.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace quellbrook::cli {
namespace {

using cli_detail::UsageError;
using testing::ProgramRun;
using testing::read_file;
using testing::run_program;
using testing::TempDir;

// The order matters: the JSON test compares the first four names by index with the "reports"
// array, and used_config.json comes last because the object names it in a member of its own.
const std::vector<std::string> REPORT_FILES = {"report.html", "differences.csv", "evidence.json",
                                               "audit_report.xlsx", "used_config.json"};

// --- --key and --compare values --------------------------------------------------

struct RuleCase {
  // A case that expects success leaves out the last initializer, which makes `error` empty; a case
  // that expects a usage error gives {} for the rule, only to reach the field after it.
  const char* name;
  const char* option;
  std::string value;
  ColumnRule rule;    // expected when `error` is empty
  std::string error;  // the start of the usage error's message
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class RuleOptionTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleOptionTest, ReadsColumnsTypeAndTolerance) {
  const RuleCase& c = GetParam();
  // Keys and compared columns share one reader; the flag tells it which syntax applies, as a KEY
  // takes no tolerance.
  const bool is_key = std::string(c.option) == "--key";
  if (c.error.empty()) {
    EXPECT_EQ(cli_detail::rule_from_option(c.option, c.value, is_key), c.rule);
    return;
  }
  // The exception is caught by hand because its message is compared, which EXPECT_THROW does not
  // do. Without ADD_FAILURE, a call that threw nothing would pass unnoticed.
  try {
    cli_detail::rule_from_option(c.option, c.value, is_key);
    ADD_FAILURE() << "no usage error";
  } catch (const UsageError& error) {
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // message is left open.
    EXPECT_EQ(error.message.rfind(c.error, 0), 0u) << error.message;
  }
}

// The value reads LEFT=RIGHT:TYPE:TOLERANCE, with the rule named after the left column. "Unit
// Price=price:number:0.01" gives the name and left column "Unit Price", the right column "price",
// the type number and the tolerance 0.01. An empty type means text, so "a::0.5" is refused for its
// tolerance. A backslash makes '=', ':' or another backslash part of a name, and nothing else may
// follow it.
INSTANTIATE_TEST_SUITE_P(
    Cli, RuleOptionTest,
    ::testing::Values(
        RuleCase{"SameColumnBothSides", "--key", "id", {"id", "id", "id"}},
        RuleCase{"RightColumn", "--key", "Order ID=order_no", {"Order ID", "Order ID", "order_no"}},
        RuleCase{"KeyType", "--key", "id:integer", {"id", "id", "id", "integer"}},
        RuleCase{"CompareTypeAndTolerance",
                 "--compare",
                 "Unit Price=price:number:0.01",
                 {"Unit Price", "Unit Price", "price", "number", 0.01}},
        RuleCase{"EmptyTypeIsText", "--compare", "a:", {"a", "a", "a", "text"}},
        RuleCase{"ToleranceOnlyOnNumbers",
                 "--compare",
                 "a::0.5",
                 {},
                 "argument --compare: a tolerance applies to number rules only"},
        RuleCase{"EscapedEquals", "--compare", R"(a\=b=c)", {"a=b", "a=b", "c"}},
        RuleCase{"EscapedColon",
                 "--compare",
                 R"(time\: start:date)",
                 {"time: start", "time: start", "time: start", "date"}},
        RuleCase{"EscapedBackslash", "--compare", R"(C\\D=E\\)", {"C\\D", "C\\D", "E\\"}},
        RuleCase{"TwoEquals", "--compare", "a=b=c", {}, "argument --compare: too many '='"},
        RuleCase{"KeyTolerance", "--key", "id:number:1", {}, "argument --key: too many ':'"},
        RuleCase{"FourParts", "--compare", "a:number:1:2", {}, "argument --compare: too many ':'"},
        RuleCase{"EmptyLeft", "--compare", "=b", {}, "argument --compare: a column name is empty"},
        RuleCase{"EmptyRight", "--key", "a=", {}, "argument --key: a column name is empty"},
        RuleCase{
            "UnknownType", "--compare", "a:Decimal", {}, "argument --compare: unsupported type"},
        RuleCase{
            "BadTolerance", "--compare", "a:number:abc", {}, "argument --compare: the tolerance"},
        RuleCase{"NegativeTolerance",
                 "--compare",
                 "a:number:-1",
                 {},
                 "argument --compare: Numeric tolerance cannot be negative"},
        RuleCase{"StrayBackslash", "--compare", R"(a\b)", {}, "argument --compare: a backslash"},
        RuleCase{"TrailingBackslash", "--key", R"(a\)", {}, "argument --key: a backslash"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- parsing ------------------------------------------------------------------------

TEST(CliParseTest, ReadsOptionsByTheLaunchersRules) {
  using cli_detail::COMPARE;
  // An option may be shortened while its prefix is unique: --ke is --key, --comp is --compare. A
  // value comes after '=' or as the next argument, repeated options gather in order, and after a
  // bare "--" even "--odd.csv" is a positional.
  cli_detail::ParsedArguments parsed =
      cli_detail::parse_arguments(COMPARE, {"l.csv", "--ke", "id", "--compare=qty", "--comp", "x",
                                            "--js", "--left-sheet=S", "--", "--odd.csv"});
  EXPECT_EQ(parsed.positionals, (std::vector<std::string>{"l.csv", "--odd.csv"}));
  EXPECT_EQ(parsed.values("--key"), std::vector<std::string>{"id"});
  EXPECT_EQ(parsed.values("--compare"), (std::vector<std::string>{"qty", "x"}));
  EXPECT_TRUE(parsed.has("--json"));
  Config config;
  // The sheet option shows only once the setters are applied to a Config. --left-sheet is also a
  // prefix of --left-sheets, yet the full name wins, whereas --left-s below is ambiguous.
  parsed.apply_config_setters(config);
  EXPECT_EQ(config.left_sheet, "S");
  EXPECT_TRUE(cli_detail::parse_arguments(cli_detail::INSPECT, {"-h"}).has("--help"));

  // A value that looks like an option is not taken as one, so "--out --json" lacks its argument. A
  // flag refuses a value, and an option that belongs only to another command, such as --sheet,
  // counts as unrecognized here.
  struct Case {
    std::vector<std::string> arguments;
    const char* error;
  } cases[] = {
      {{"--r", "x"}, "ambiguous option: --r could match --rules, --right-sheet"},
      {{"--left-s", "x"}, "ambiguous option: --left-s could match --left-sheet, --left-sheets"},
      {{"--sheet", "x"}, "unrecognized arguments: --sheet"},
      {{"--out", "a", "--out", "b"}, "argument --out: may be given only once"},
      {{"--out"}, "argument --out: expected one argument"},
      {{"--out", "--json"}, "argument --out: expected one argument"},
      {{"--json=yes"}, "argument --json: ignored explicit argument 'yes'"},
      {{"-x"}, "unrecognized arguments: -x"},
  };
  for (const Case& c : cases) {
    try {
      cli_detail::parse_arguments(COMPARE, c.arguments);
      ADD_FAILURE() << c.error;
    } catch (const UsageError& error) {
      // Compared in full, unlike the rule errors above, so the order of the candidates in an
      // ambiguity message counts as well.
      EXPECT_EQ(error.message, c.error);
    }
  }
}

// Walks the whole option table, so an option added without a help text, or with `commands` left at
// 0, fails without a test of its own.
TEST(CliParseTest, EveryOptionHasHelpAndACommand) {
  for (const auto& option : cli_detail::option_table()) {
    EXPECT_TRUE(option.name.starts_with("--")) << option.name;
    EXPECT_FALSE(option.help.empty()) << option.name;
    EXPECT_NE(option.commands, 0) << option.name;
  }
}

// --- the commands through the built program -------------------------------------

class CliProgramTest : public ::testing::Test {
 protected:
  // same.csv holds the rows of left.csv in reverse order, with headers and one note in another
  // letter case, and still has to pass. other.csv differs in one value, the qty of id 2, which is
  // 7 instead of 6.
  void SetUp() override {
    dir.write("left.csv", "id,qty,note\n1,5,a\n2,6,b\n");
    dir.write("same.csv", "id,Qty,Note\n2,6,B\n1,5,a\n");
    dir.write("other.csv", "id,qty,note\n1,5,a\n2,7,b\n");
    dir.write("rules.json", R"({"keys": [{"name": "ID", "left": "id", "right": "id"}],
        "fields": [{"name": "QTY", "left": "qty", "right": "qty", "type": "integer"}]})");
    // The program prints resolved paths, while the temporary folder may be reached through a
    // symbolic link; expected paths are therefore built from the canonical root.
    root = fs::canonical(dir.path());
  }

  // The program starts in the temporary folder, so the tests can name files relatively and read
  // the same short names in its messages.
  ProgramRun run(const std::vector<std::string>& arguments) {
    return run_program(dir.path(), arguments);
  }

  TempDir dir;
  fs::path root;
  // The data folder lies inside the temporary one, so diagnostics never mix with those of the user
  // who runs the tests and can be looked for under dir. It needs dir to be built first.
  testing::ScopedEnv data_dir{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
};

// One table covers the four things a caller can observe: status, standard output, standard error
// and the files left behind. All cases run in the same folder one after another, so the loop has
// to remove what a case wrote.
TEST_F(CliProgramTest, CompareEndsWithTheStatusOfItsOutcome) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string out;        // exact, when not empty
    std::string err_start;  // the start of standard error
    bool writes_reports;
  } cases[] = {
      {"Pass",
       {"compare", "left.csv", "same.csv", "--key", "id"},
       0,
       "PASS \u2014 DUPLICATE_LEFT_KEYS=0, DUPLICATE_RIGHT_KEYS=0, MATCH=2\nReport folder: ",
       // The rules made up from the headers are named with their types.
       "Compared by their headers: qty (integer), note (text)\n",
       true},
      {"Fail",
       {"compare", "left.csv", "other.csv", "--key=id", "--compare", "qty:integer"},
       1,
       "FAIL \u2014 DIFFERENT=1, DUPLICATE_LEFT_KEYS=0, DUPLICATE_RIGHT_KEYS=0, MATCH=1\n",
       "",
       true},
      {"RuleFile",
       {"compare", "left.csv", "other.csv", "--rules", "rules.json", "--quiet"},
       1,
       "",
       "",
       true},
      {"NoKey",
       {"compare", "left.csv", "same.csv"},
       2,
       "",
       "usage: Quellbrook compare LEFT RIGHT [options]\nQuellbrook compare: error: --key is "
       "required",
       false},
      {"RulesWithKey",
       {"compare", "left.csv", "same.csv", "--rules", "rules.json", "--key", "id"},
       2,
       "",
       "usage: Quellbrook compare",
       false},
      {"OneFile",
       {"compare", "left.csv", "--key", "id"},
       2,
       "",
       "usage: Quellbrook compare",
       false},
      {"BadType",
       {"compare", "left.csv", "same.csv", "--key", "id:money"},
       2,
       "",
       "usage: Quellbrook compare",
       false},
      {"TwiceTheSameName",
       {"compare", "left.csv", "same.csv", "--key", "id", "--compare", "ID=qty"},
       2,
       "",
       "usage: Quellbrook compare",
       false},
      {"MissingFile",
       {"compare", "nope.csv", "same.csv", "--key", "id"},
       3,
       "",
       "DataFileError: File not found: nope.csv\n",
       false},
      {"MissingColumn",
       {"compare", "left.csv", "same.csv", "--key", "id", "--compare", "price", "--out", "named"},
       3,
       "",
       "InvalidValueError: Left file missing columns: price\n",
       false},
      {"JsonThatCannotRun",
       {"compare", "nope.csv", "same.csv", "--key", "id", "--json"},
       3,
       "",
       "DataFileError: File not found: nope.csv\n",
       false},
      {"NothingToCompare",
       {"compare", "left.csv", "other.csv", "--key", "id", "--key", "qty", "--key", "note"},
       3,
       "",
       "InvalidValueError: No column other than the KEY columns",
       false},
      {"BadRuleFile",
       {"compare", "left.csv", "same.csv", "--rules", "left.csv"},
       3,
       "",
       "InvalidValueError: Malformed JSON",
       false},
      {"MissingSheet",
       {"compare", "left.csv", "book.xlsx", "--key", "id", "--right-sheet", "Nope"},
       3,
       "",
       "DataFileError: Worksheet 'Nope' not found in book.xlsx\n",
       false},
  };
  // Needed by MissingSheet alone: the workbook must exist and be readable for the run to get as
  // far as looking for the sheet.
  testing::write_workbook(dir / "book.xlsx", {{"Data", {{"id", "qty"}, {"1", 5.0}}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun result = run(c.arguments);
    EXPECT_EQ(result.status, c.status);
    // A quiet run has to print nothing even with status 1, so the silence cannot be told from the
    // status.
    const bool quiet =
        std::find(c.arguments.begin(), c.arguments.end(), "--quiet") != c.arguments.end();
    // An empty expected text is a prefix of anything and checks nothing here; the test below is
    // the one that demands empty output.
    EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << result.out;
    if (c.status >= 2 || quiet) {
      EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(result.err.rfind(c.err_start, 0), 0u) << result.err;
    // For standard error an empty expectation means that nothing may be printed, so a stray
    // warning in a normal run fails.
    if (c.err_start.empty()) {
      EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(fs::exists(dir / "quellbrook_report"), c.writes_reports);
    if (c.writes_reports) {
      for (const std::string& file : REPORT_FILES) {
        EXPECT_TRUE(fs::exists(dir / "quellbrook_report" / file)) << file;
      }
    }
    // MissingColumn asks for this folder with --out. The column is found missing once the file is
    // read, and the folder must not have been made by then.
    EXPECT_FALSE(fs::exists(dir / "named"));
    // Without this the next successful case would write to quellbrook_report_2, and the check for
    // its reports in quellbrook_report would fail.
    fs::remove_all(dir / "quellbrook_report");
    // Errors the program foresees, wrong usage included, must not be recorded as crashes.
    EXPECT_FALSE(fs::exists(dir / "data" / "diagnostics"));
  }
}

// A taken name is passed over whether it is a folder or a plain file: quellbrook_report and
// quellbrook_report_2 exist, so the first run gets number 3.
TEST_F(CliProgramTest, DefaultReportFolderIsNumberedAndReplacesNothing) {
  dir.write("quellbrook_report/mine.txt", "keep");
  dir.write("quellbrook_report_2", "a file, not a folder");
  ProgramRun first = run({"compare", "left.csv", "same.csv", "--key", "id"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("Report folder: " + (root / "quellbrook_report_3").string() + "\n"),
            std::string::npos)
      << first.out;
  EXPECT_EQ(read_file(dir / "quellbrook_report" / "mine.txt"), "keep");
  EXPECT_EQ(read_file(dir / "quellbrook_report_2"), "a file, not a folder");
  EXPECT_FALSE(fs::exists(dir / "quellbrook_report" / "report.html"));
  EXPECT_TRUE(fs::exists(dir / "quellbrook_report_3" / "used_config.json"));

  // The folder the first run made is now taken as well, so the same command moves on to 4.
  ProgramRun second = run({"compare", "left.csv", "same.csv", "--key", "id"});
  EXPECT_NE(second.out.find((root / "quellbrook_report_4").string()), std::string::npos);

  // An explicit folder is used as it is: the reports are replaced, other files stay.
  dir.write("given/notes.txt", "mine");
  dir.write("given/report.html", "old");
  ProgramRun given = run({"compare", "left.csv", "same.csv", "--key", "id", "--out", "given"});
  EXPECT_EQ(given.status, 0);
  EXPECT_EQ(read_file(dir / "given" / "notes.txt"), "mine");
  EXPECT_NE(read_file(dir / "given" / "report.html"), "old");
  // 5 would have been the next free default, so its absence shows that a run with --out makes no
  // numbered folder besides the given one.
  EXPECT_FALSE(fs::exists(dir / "quellbrook_report_5"));
}

// The name was given relatively, but the message has the absolute path; the file in the way must
// keep its content.
TEST_F(CliProgramTest, AReportFolderThatIsAFileIsSaidToBeOne) {
  dir.write("taken", "a file");
  ProgramRun result = run({"compare", "left.csv", "same.csv", "--key", "id", "--out", "taken"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err,
            "AlreadyExistsError: The report folder is a file: " + (root / "taken").string() + "\n");
  EXPECT_EQ(read_file(dir / "taken"), "a file");
}

// A run that cannot go on leaves nothing of its own behind: no lock of a register it
// never wrote, no folder it made for one.
TEST_F(CliProgramTest, AFailedRunLeavesNoLockOrFolderItMade) {
  dir.write("kept/notes.txt", "mine");
  // Three places for the register: two levels of folders that do not exist yet, a folder that
  // exists with a file of the user's in it, and the working folder itself.
  const std::vector<std::string> registers = {"made/sub/monthly.json", "kept/monthly.json",
                                              "monthly.json"};
  for (const std::string& register_file : registers) {
    SCOPED_TRACE(register_file);
    // The column "missing" is in neither file, so the run fails after its arguments were accepted
    // and before a register is written.
    ProgramRun result = run({"compare", "left.csv", "same.csv", "--key", "id", "--compare",
                             "missing", "--register", register_file, "--out", "out"});
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_FALSE(fs::exists(dir / register_file));
    EXPECT_FALSE(fs::exists(dir / (register_file + ".lock")));
  }
  // The upper folder has to go as well as made/sub, because the run would have created both; the
  // existing folder and its notes stay.
  EXPECT_FALSE(fs::exists(dir / "made"));
  EXPECT_EQ(read_file(dir / "kept" / "notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(dir / "out"));

  // A run that writes its register keeps the lock file beside it, as every later run does.
  ProgramRun kept = run({"compare", "left.csv", "same.csv", "--key", "id", "--register",
                         "made/monthly.json", "--out", "out"});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_TRUE(fs::exists(dir / "made" / "monthly.json"));
  EXPECT_TRUE(fs::exists(dir / "made" / "monthly.json.lock"));
  // The same failure as before, but now the register exists. The lock file was there before this
  // run began, so cleaning up must not take it away.
  ProgramRun failed = run({"compare", "left.csv", "same.csv", "--key", "id", "--compare", "missing",
                           "--register", "made/monthly.json", "--out", "out"});
  EXPECT_EQ(failed.status, 3);
  EXPECT_TRUE(fs::exists(dir / "made" / "monthly.json.lock"));
}

// Neither a report nor the saved rule file may replace a data file, however reached.
TEST_F(CliProgramTest, CompareNeverOverwritesAnInputFile) {
  const std::string data = "id,qty,note\n1,5,a\n2,6,b\n";
  for (const std::string output : {"differences.csv", "used_config.json"}) {
    SCOPED_TRACE(output);
    // Each output name gets a folder of its own, so the link and the files of one round cannot
    // influence the next.
    TempDir case_dir;
    case_dir.write("same.csv", "id,qty,note\n1,5,a\n2,6,b\n");
    case_dir.write("out/" + output, data);
    // The input is given as alias.csv, a link to the very file the run would write in out. The two
    // paths have nothing in common as text, so comparing names would not find the clash.
    fs::create_symlink(case_dir / "out" / output, case_dir / "alias.csv");
    ProgramRun result = run_program(
        case_dir.path(), {"compare", "alias.csv", "same.csv", "--key", "id", "--out", "out"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err.rfind("FileSystemError: Output would replace the left input file: ", 0),
              0u)
        << result.err;
    EXPECT_NE(result.err.find(output), std::string::npos) << result.err;
    EXPECT_EQ(read_file(case_dir / "out" / output), data);
    // report.html clashes with nothing, yet it must be absent too: the run is refused as a whole,
    // not stopped halfway through its reports.
    EXPECT_FALSE(fs::exists(case_dir / "out" / "report.html"));
  }
}

// Key 1 agrees, key 2 is only on the left and key 3 only on the right, which gives one MATCH, one
// MISSING_RIGHT and one MISSING_LEFT.
TEST_F(CliProgramTest, JsonOutputIsOneObjectForScripts) {
  dir.write("short.csv", "id,qty,note\n1,5,a\n3,1,c\n");
  ProgramRun result =
      run({"compare", "left.csv", "short.csv", "--key", "id", "--json", "--out", "out"});
  EXPECT_EQ(result.status, 1);
  // Without --json a run with --key alone names the compared headers on standard error; here even
  // that line is left out.
  EXPECT_EQ(result.err, "");
  JsonValue object = parse_json(result.out, false);
  EXPECT_EQ(*object.find("verdict"), JsonValue("FAIL"));
  EXPECT_EQ(*object.find("passed"), JsonValue(false));
  EXPECT_EQ(*object.find("left_file"), JsonValue("left.csv"));
  // The counts in the comparison's own order, as evidence.json has them.
  EXPECT_EQ(to_canonical_json(*object.find("counts")),
            to_canonical_json(JsonValue::object({{"MATCH", 1},
                                                 {"MISSING_RIGHT", 1},
                                                 {"MISSING_LEFT", 1},
                                                 {"DUPLICATE_LEFT_KEYS", 0},
                                                 {"DUPLICATE_RIGHT_KEYS", 0}})));
  // The names are compared once more as a vector, whose equality depends on the order of its
  // elements.
  std::vector<std::string> names;
  for (const auto& [name, count] : object.find("counts")->as_object()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"MATCH", "MISSING_RIGHT", "MISSING_LEFT",
                                             "DUPLICATE_LEFT_KEYS", "DUPLICATE_RIGHT_KEYS"}));
  EXPECT_EQ(*object.find("output_folder"), JsonValue((root / "out").string()));
  const JsonArray& reports = object.find("reports")->as_array();
  // An ASSERT, since the loop indexes REPORT_FILES by the size of this array and a longer one
  // would run past its end.
  ASSERT_EQ(reports.size(), 4u);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i], JsonValue((root / "out" / REPORT_FILES[i]).string()));
  }
  EXPECT_EQ(*object.find("used_config"), JsonValue((root / "out" / "used_config.json").string()));
  // With --key alone, the other columns of the same header are compared, with the
  // types the column analysis guesses from their headers.
  Config expected{{{"id", "id", "id"}},
                  {{"qty", "qty", "qty", "integer"}, {"note", "note", "note"}}};
  EXPECT_EQ(*object.find("rules"), config_to_dict(expected));
  // The saved file has to load as the same rules the object shows, so the run can be repeated from
  // it.
  EXPECT_EQ(load_config(dir / "out" / "used_config.json"), expected);

  // --quiet silences the text summary, not the JSON object.
  ProgramRun quiet = run({"compare", "left.csv", "same.csv", "--key", "id", "--quiet", "--json"});
  EXPECT_EQ(*parse_json(quiet.out, false).find("verdict"), JsonValue("PASS"));
}

// The rule file points to the sheet "Other", whose only header is x, so the first run fails on its
// columns. With --left-sheet Data the same rules pass, which shows that the option is applied
// after the rule file is loaded.
TEST_F(CliProgramTest, SheetOptionsOverrideTheRuleFile) {
  testing::write_workbook(dir / "book.xlsx",
                          {{"Other", {{"x"}}}, {"Data", {{"id", "qty"}, {"1", 5.0}, {"2", 6.0}}}});
  dir.write("sheet_rules.json", R"({"left": {"sheet": "Other"},
      "keys": [{"name": "ID", "left": "id", "right": "id"}],
      "fields": [{"name": "QTY", "left": "qty", "right": "qty", "type": "integer"}]})");
  ProgramRun by_file = run({"compare", "book.xlsx", "left.csv", "--rules", "sheet_rules.json"});
  EXPECT_EQ(by_file.status, 3);
  // The columns the file has instead are listed.
  EXPECT_EQ(by_file.err,
            "InvalidValueError: Left file missing columns: id, qty\nColumns in book.xlsx: 'x'\n");
  ProgramRun overridden = run({"compare", "book.xlsx", "left.csv", "--rules", "sheet_rules.json",
                               "--left-sheet", "Data", "--json"});
  EXPECT_EQ(overridden.status, 0) << overridden.err;
  JsonValue rules = *parse_json(overridden.out, false).find("rules");
  // The rules in the output carry the sheet that was read, not the one the file named.
  EXPECT_EQ(*rules.find("left")->find("sheet"), JsonValue("Data"));
}

// The error text stays as stored elsewhere; where decoding failed follows on its own
// line, then the option that reads the file.
TEST_F(CliProgramTest, UndecodableFileSaysWhereDecodingFailed) {
  // The header line takes seven bytes with its line feed and "caf" three more, so the byte 0xE9
  // stands at offset 10. Code page 932 fails there too: 0xE9 begins a two-byte character, and a
  // comma cannot be its second byte.
  dir.write("latin1.csv", "id,qty\ncaf\xE9,5\n");
  ProgramRun result = run({"compare", "latin1.csv", "same.csv", "--key", "id"});
  EXPECT_EQ(result.status, EXIT_NOT_RUN);
  EXPECT_EQ(result.err,
            "DataFileError: Could not decode CSV: latin1.csv\nNot UTF-8 from byte offset 10 "
            "(0xE9), not code page 932 from byte offset 10 (0xE9).\nGive the left file's "
            "encoding with --left-encoding NAME (windows-1252 or latin-1 for most Western "
            "European exports); the inspect command with --lines 5 shows the first lines as "
            "they are.\n");
}

// Takes the path a user would: the suggestion is saved as it was printed and handed to compare.
// Only the rules go to standard output; remarks on pairs left out go to standard error, so they
// cannot spoil a redirected file.
TEST_F(CliProgramTest, SuggestedRulesFeedCompare) {
  dir.write("orders_left.csv", "Order ID,Qty,Unit Price,Region\nA-1,5,1.50,N\nA-2,2,3.00,S\n");
  dir.write("orders_right.csv", "order id,Quantity,Unit Price,Rep\nA-2,2,3.0,Kim\nA-1,5,1.5,Lee\n");
  ProgramRun suggested = run({"suggest-rules", "orders_left.csv", "orders_right.csv"});
  EXPECT_EQ(suggested.status, 0);
  Config expected{{{"Order ID", "Order ID", "order id"}},
                  {{"Unit Price", "Unit Price", "Unit Price", "number"}}};
  // Exactly the bytes of a saved rule file.
  save_config(expected, dir / "saved.json");
  EXPECT_EQ(suggested.out, read_file(dir / "saved.json"));
  // Qty and Quantity are paired only as aliases, so the pair is reported for the user to decide
  // and kept out of the rules.
  EXPECT_NE(suggested.err.find("not in the rules: Qty -> Quantity (ALIAS 92%)"), std::string::npos)
      << suggested.err;
  EXPECT_NE(suggested.err.find("not in the rules: Region (UNMATCHED_LEFT)"), std::string::npos);

  dir.write("suggested.json", suggested.out);
  ProgramRun compared =
      run({"compare", "orders_left.csv", "orders_right.csv", "--rules", "suggested.json"});
  // The run passes although the rows are in another order and 1.50 stands against 1.5: rows are
  // paired by key, and the price is compared as a number. Region and Rep have no rule, so they
  // play no part.
  EXPECT_EQ(compared.status, 0) << compared.err;

  // Without a key candidate the file is printed all the same, and it cannot be used
  // until a KEY rule is added.
  dir.write("a.csv", "Name,Qty\nx,1\n");
  dir.write("b.csv", "Name,Qty\nx,1\n");
  ProgramRun keyless = run({"suggest-rules", "a.csv", "b.csv"});
  EXPECT_EQ(keyless.status, 0);
  EXPECT_NE(keyless.err.find("No KEY candidate was found"), std::string::npos) << keyless.err;
  dir.write("keyless.json", keyless.out);
  // Printing rules without a key succeeds; the refusal comes from load_config, and compare
  // therefore ends with status 3 on the same file.
  EXPECT_TRUE(testing::throws_error([&] { load_config(dir / "keyless.json"); },
                                    "InvalidValueError: At least one key rule is required"));
  EXPECT_EQ(run({"compare", "a.csv", "b.csv", "--rules", "keyless.json"}).status, 3);

  EXPECT_EQ(run({"suggest-rules", "a.csv"}).status, 2);
  EXPECT_EQ(run({"suggest-rules", "a.csv", "nope.csv"}).status, 3);
}

// The first lines as they stand are printed before the file is read as a table, so
// that a file the reader refuses still shows where its headers are; the error then
// names the option that reads it.
TEST_F(CliProgramTest, InspectShowsTheFirstLinesAsTheyStand) {
  // The d of "Süd" is written as \x64 because a hexadecimal escape takes in every hex digit that
  // follows: \xFCd would be read as one number too large for a byte.
  dir.write("europe.csv", "M\xE4rz \x96 S\xFC\x64\nID;Qty\n1;2\n");
  ProgramRun raw = run({"inspect", "europe.csv", "--lines", "2"});
  EXPECT_EQ(raw.status, EXIT_NOT_RUN);
  // Bytes that are not UTF-8 appear as \x escapes. The lines are on standard output although the
  // run then fails, with status EXIT_NOT_RUN, on reading the table.
  EXPECT_EQ(raw.out,
            "First lines of europe.csv, as they stand in it:\n  1  M\\xe4rz \\x96 S\\xfcd\n  2  "
            "ID;Qty\n");
  EXPECT_TRUE(
      raw.err.ends_with("Give the file's encoding with --encoding NAME (windows-1252 or "
                        "latin-1 for most Western European exports); the inspect command "
                        "with --lines 5 shows the first lines as they are.\n"))
      << raw.err;

  // With the encoding given, the same bytes become letters: 0xE4 is ä, 0x96 an en dash and 0xFC ü
  // in windows-1252. --header-row 2 moves past the title line, which --lines still shows because
  // it counts from the start of the file.
  ProgramRun read = run(
      {"inspect", "europe.csv", "--lines", "1", "--encoding", "windows-1252", "--header-row", "2"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out.rfind("First lines of europe.csv, as they stand in it:\n  1  M\u00e4rz \u2013 "
                           "S\u00fcd\n"
                           "File: europe.csv\n",
                           0),
            0u)
      << read.out;

  // A title line read as the header row: the options that move past it.
  dir.write("titled.csv", "Orders of March\nid,qty\n1,5\n");
  // "Orders of March" becomes the only header, so both id and qty are missing. That single column
  // is what brings up the hint about a later header line or another delimiter.
  ProgramRun titled = run({"compare", "left.csv", "titled.csv", "--key", "id", "--compare", "qty"});
  EXPECT_EQ(titled.status, EXIT_NOT_RUN);
  EXPECT_EQ(
      titled.err,
      "InvalidValueError: Right file missing columns: id, qty\nColumns in titled.csv: 'Orders "
      "of March'\nLine 1 of titled.csv has one column: the headers may be on a later line, "
      "or the values split by another delimiter.\nGive the right file's header line with "
      "--right-header-row N or its delimiter with --right-delimiter CHAR; the inspect command "
      "with --lines 5 shows the first lines as they are.\n");

  // The count starts at 1, and the raw lines have no place beside a JSON object; both are refused
  // as wrong usage, not as a failure of the file.
  EXPECT_EQ(run({"inspect", "europe.csv", "--lines", "0"}).status, EXIT_USAGE);
  EXPECT_EQ(run({"inspect", "europe.csv", "--lines", "2", "--json"}).status, EXIT_USAGE);
}

// suggest-rules proposes what the window's analysis proposes (one KEY, the first key
// candidate), and compare --key alone compares by the types the analysis guesses, so
// that 4.50 in a text file and 4.5 in a workbook agree.
TEST_F(CliProgramTest, OneProposalWithTheWindow) {
  // Order ID and SKU both hold unique values here, so the data alone would allow either as the
  // key. The first becomes the KEY, and SKU becomes a COMPARE rule of type text.
  dir.write("erp.csv", "Order ID,SKU,Unit Price\nA-1,S-1,4.50\nA-2,S-2,129.00\n");
  testing::write_workbook(
      dir / "stock.xlsx",
      {{"Shipments",
        {{"Order ID", "SKU", "Unit Price"}, {"A-1", "S-1", 4.5}, {"A-2", "S-2", 129.0}}}});
  ProgramRun suggested = run({"suggest-rules", "erp.csv", "stock.xlsx"});
  ASSERT_EQ(suggested.status, 0) << suggested.err;
  dir.write("suggested.json", suggested.out);
  Config rules = load_config(dir / "suggested.json");
  // An ASSERT, because the next line reads keys[0]; the check on the number of fields guards the
  // reads of fields[0] and fields[1] in the same way.
  ASSERT_EQ(rules.keys.size(), 1u);
  EXPECT_EQ(rules.keys[0].name, "Order ID");
  ASSERT_EQ(rules.fields.size(), 2u);
  EXPECT_EQ(rules.fields[0].name, "SKU");
  EXPECT_EQ(rules.fields[1].type, "number");
  EXPECT_NE(suggested.err.find("1 KEY and 2 COMPARE rules, as the column analysis proposes them "
                               "(KEY: Order ID)."),
            std::string::npos)
      << suggested.err;

  ProgramRun compared = run({"compare", "erp.csv", "stock.xlsx", "--key", "Order ID"});
  // 4.50 in the text file equals 4.5 in the workbook only if the column is compared as a number;
  // as text the two would differ.
  EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
  EXPECT_EQ(compared.err, "Compared by their headers: SKU (text), Unit Price (number)\n");
}

TEST_F(CliProgramTest, InspectShowsWhatTheReaderFinds) {
  // The file starts with a UTF-8 byte order mark, which must not become part of the first header.
  // The apostrophe has to be recognized as the quote, since the value a;b contains the delimiter.
  dir.write("semi.csv", "\xEF\xBB\xBFid;name\n1;'a;b'\n2;c\n");
  ProgramRun text = run({"inspect", "semi.csv"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out,
            "File: semi.csv\nType: delimited text\nEncoding: utf-8\nDelimiter: semicolon (;)\n"
            "Quote: apostrophe (')\nHeader line: 1\nData rows: 2\nHeaders (2):\n  id\n  name\n");

  // The bytes before the tab are the Japanese word for "code" in code page 932. They are not valid
  // UTF-8, so the detection has to settle on the other encoding.
  dir.write("sjis.tsv", "\x83\x52\x81\x5B\x83\x68\tx\n1\t2\n");  // コード
  JsonValue sjis = parse_json(run({"inspect", "sjis.tsv", "--json"}).out, false);
  EXPECT_EQ(to_canonical_json(*sjis.find("format")),
            R"({"delimiter":"\t","encoding":"cp932","header_line":1,"quote":"\""})");
  EXPECT_EQ(*sjis.find("headers"), JsonValue(JsonArray{"\u30B3\u30FC\u30C9", "x"}));

  testing::write_workbook(
      dir / "book.xlsx", {{"First", {{"A"}}}, {"Second", {{"ID", "Qty"}, {"1", 2.0}, {"2", 3.0}}}});
  JsonValue book =
      parse_json(run({"inspect", "book.xlsx", "--sheet", "Second", "--json"}).out, false);
  EXPECT_EQ(*book.find("type"), JsonValue("workbook"));
  EXPECT_EQ(*book.find("sheets"), JsonValue(JsonArray{"First", "Second"}));
  EXPECT_EQ(*book.find("sheet"), JsonValue("Second"));
  // A workbook has neither encoding nor delimiter, so the member is present but null.
  EXPECT_EQ(*book.find("format"), JsonValue());
  EXPECT_EQ(*book.find("headers"), JsonValue(JsonArray{"ID", "Qty"}));
  // The header row is not counted: of the sheet's three rows, two are data.
  EXPECT_EQ(*book.find("rows"), JsonValue(2));

  ProgramRun missing = run({"inspect", "book.xlsx", "--sheet", "Third"});
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.err,
            "DataFileError: Worksheet 'Third' not found in book.xlsx\nSheets in book.xlsx: "
            "'First', 'Second'\nGive the file's sheet with --sheet NAME.\n");
  EXPECT_EQ(run({"inspect"}).status, 2);
  // inspect has no --quiet, so it is refused although compare accepts it.
  EXPECT_EQ(run({"inspect", "semi.csv", "--quiet"}).status, 2);
}

// A file the detection misreads is inspected as compare would read it with the
// same options; a bad value is a usage error naming the option.
TEST_F(CliProgramTest, InspectTakesTheReadOptions) {
  dir.write("export.csv", "Export of 2026-12-01\n# generated\nid|name\n1|a\n# note\n2|b\n");
  JsonValue read = parse_json(run({"inspect", "export.csv", "--header-row", "3", "--delimiter", "|",
                                   "--comment", "#", "--quote", "", "--json"})
                                  .out,
                              false);
  // An empty --quote means that no character quotes; it is reported as an empty string, not
  // replaced by a default.
  EXPECT_EQ(to_canonical_json(*read.find("format")),
            R"({"delimiter":"|","encoding":"utf-8","header_line":3,"quote":""})");
  EXPECT_EQ(*read.find("headers"), JsonValue(JsonArray{"id", "name"}));
  EXPECT_EQ(*read.find("rows"), JsonValue(2));

  dir.write("latin.csv", "caf\xE9,x\n1,2\n");
  EXPECT_EQ(
      *parse_json(run({"inspect", "latin.csv", "--encoding", "windows-1252", "--json"}).out, false)
           .find("headers"),
      JsonValue(JsonArray{"caf\u00E9", "x"}));

  // Header lines are numbered from 1, so 0 is refused while the arguments are read, with status 2
  // and the option's name in the message.
  ProgramRun bad = run({"inspect", "latin.csv", "--header-row", "0"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(
      bad.err.find("argument --header-row: Unsupported header_row '0' for the inspected file"),
      std::string::npos)
      << bad.err;
  // Each value is valid by itself; only the pair is refused, since one character cannot both
  // separate values and enclose them.
  ProgramRun same = run({"inspect", "latin.csv", "--delimiter", ";", "--quote", ";"});
  EXPECT_EQ(same.status, 2);
  EXPECT_NE(same.err.find("The delimiter and quote of the inspected file must differ"),
            std::string::npos)
      << same.err;
  // The side-less names belong to inspect alone.
  EXPECT_EQ(run({"compare", "latin.csv", "latin.csv", "--key", "x", "--delimiter", ";"}).status, 2);
}

TEST_F(CliProgramTest, DataCannotReachTheTerminalUnescaped) {
  // A header with a right-to-left override and a file name that tries to clear the
  // screen and forge a status line.
  dir.write("evil\x1b[2J\rPASS.csv", "id,\xE2\x80\xAEqty\n1,2\n");
  ProgramRun inspected = run({"inspect", "evil\x1b[2J\rPASS.csv"});
  EXPECT_EQ(inspected.status, 0);
  // ESC and the carriage return are shown as text, so the terminal neither clears its screen nor
  // returns to the start of the line to print "PASS" over it.
  EXPECT_NE(inspected.out.find("File: evil\\x1b[2J\\rPASS.csv\n"), std::string::npos)
      << inspected.out;
  EXPECT_NE(inspected.out.find("  \\u202eqty\n"), std::string::npos) << inspected.out;

  // The same names in an error, and in JSON where the escapes read back unchanged.
  ProgramRun failed = run({"compare", "evil\x1b[2J\rPASS.csv", "left.csv", "--key", "id\x07"});
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.err,
            "InvalidValueError: Left file missing columns: id\\x07\nColumns in "
            "evil\\x1b[2J\\rPASS.csv: 'id', '\\u202eqty'\n");
  ProgramRun json = run({"inspect", "evil\x1b[2J\rPASS.csv", "--json"});
  // Looks for the raw bytes in the output as it was written; the parsed object below gives back
  // the original characters, so the escaping loses nothing.
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(json.out.find("\xE2\x80\xAE"), std::string::npos);
  JsonValue object = parse_json(json.out, false);
  EXPECT_EQ(*object.find("file"), JsonValue("evil\x1b[2J\rPASS.csv"));
  EXPECT_EQ(*object.find("headers"), JsonValue(JsonArray{"id", "\xE2\x80\xAEqty"}));
}

// The overall help has to list the commands and the batch option; the help of a command starts
// with its usage line and contains at least one example for it.
TEST_F(CliProgramTest, HelpForEveryCommand) {
  ProgramRun overall = run({"--help"});
  EXPECT_EQ(overall.status, 0);
  for (const char* line : {"  compare LEFT RIGHT", "  inspect FILE", "  suggest-rules LEFT RIGHT",
                           "  --batch MANIFEST"}) {
    EXPECT_NE(overall.out.find(line), std::string::npos) << line;
  }
  for (const char* command : {"compare", "inspect", "suggest-rules"}) {
    ProgramRun help = run({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_EQ(help.out.rfind(std::string("usage: Quellbrook ") + command, 0), 0u) << help.out;
    EXPECT_NE(help.out.find("\nexamples:\n  Quellbrook " + std::string(command)), std::string::npos)
        << help.out;
  }
}

// --- in-process: the progress line and the crash path ----------------------------

// A clock that moves on by a fixed step each time it is read.
struct SteppingClock {
  std::chrono::milliseconds step;
  std::chrono::steady_clock::time_point now{};
  // The step is added before the time is returned, so a step of 600 ms reads 600, 1200, 1800 and
  // so on. With a step of 0 the time stands still, and a run takes no time at all.
  std::chrono::steady_clock::time_point operator()() { return now += step; }
};

// Runs the command in this process, because the built program offers no way to pretend that there
// is a terminal or to set the clock. A line is expected only with a terminal, enough time passed,
// and neither --json nor --quiet.
TEST_F(CliProgramTest, ProgressLineOnlyOnATerminalAfterASecond) {
  struct Case {
    const char* name;
    bool terminal;
    int step_ms;
    std::vector<std::string> extra;
    bool drawn;
  } cases[] = {
      {"SlowRunOnTerminal", true, 600, {}, true}, {"QuickRunOnTerminal", true, 0, {}, false},
      {"NotATerminal", false, 600, {}, false},    {"Json", true, 600, {"--json"}, false},
      {"Quiet", true, 600, {"--quiet"}, false},
  };
  // run_command resolves relative names against the current folder of the test process, so that is
  // changed for the length of the test.
  testing::ScopedCurrentPath here(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    std::ostringstream err;
    CommandIo io{out, err, c.terminal, SteppingClock{std::chrono::milliseconds(c.step_ms)}};
    // Named rules: standard error holds nothing but the progress line.
    std::vector<std::string> arguments = {"compare",   "left.csv", "other.csv", "--key", "id",
                                          "--compare", "qty",      "--compare", "note"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    // other.csv differs in the qty of id 2, hence EXIT_FAIL. The cases need no cleaning up: no
    // report folder is given, so each run takes the next free numbered one.
    EXPECT_EQ(run_command(arguments, io), EXIT_FAIL);
    if (!c.drawn) {
      EXPECT_EQ(err.str(), "");
      continue;
    }
    // The first reading is at 0.6 s, so the line starts with the second phase; it is
    // redrawn in place and erased before the summary.
    std::string line = err.str();
    // A carriage return followed by ESC[K goes back to the start of the line and erases it, so
    // each phase replaces the one before. "reading left" does not appear, because less than a
    // second had passed.
    EXPECT_EQ(line.rfind("\r\x1b[Kreading right 0%\r\x1b[Kcomparing ", 0), 0u) << line;
    const std::string end = "\r\x1b[Kwriting reports 0%\r\x1b[K";
    // Stops before the subtraction below can go under zero: both sizes are unsigned, and substr
    // would throw on the huge position that results.
    ASSERT_GE(line.size(), end.size());
    EXPECT_EQ(line.substr(line.size() - end.size()), end) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(out.str().rfind("FAIL \u2014 ", 0), 0u);
  }
}

// A stream whose every write fails, turned into an exception.
class FailingBuffer : public std::streambuf {
 protected:
  // No buffer is set, so each character written ends up here. The end-of-file value reports
  // failure, and the stream answers it by setting badbit.
  int overflow(int) override { return traits_type::eof(); }
};

TEST_F(CliProgramTest, UnexpectedFailureWritesACrashReport) {
  testing::ScopedCurrentPath here(dir.path());
  FailingBuffer failing;
  std::ostream out(&failing);
  // A stream normally just remembers that it failed. With this mask it throws when badbit is set,
  // which gives run_command an exception that is not one of the program's own.
  out.exceptions(std::ios::badbit);
  std::ostringstream err;
  CommandIo io{out, err};
  // The comparison itself would pass; what fails is writing its summary to the stream, so the
  // status must be EXIT_UNEXPECTED and not that of the verdict.
  EXPECT_EQ(
      run_command({"compare", "left.csv", "same.csv", "--key", "id", "--compare", "qty=Qty"}, io),
      EXIT_UNEXPECTED);
  std::vector<fs::path> reports;
  // The fixture has pointed the data folder into dir, so the reports found here are those of this
  // test alone.
  for (const auto& entry : fs::directory_iterator(dir / "data" / "diagnostics")) {
    reports.push_back(entry.path());
  }
  ASSERT_EQ(reports.size(), 1u);
  JsonValue report = parse_json(read_file(reports[0]), false);
  EXPECT_EQ(*report.find("context")->find("phase"), JsonValue("cli_compare"));
  // The message goes to standard error, which still works, and gives the full path of the report
  // for the user to pass on.
  EXPECT_EQ(err.str(), "Quellbrook: unexpected failure\nDiagnostic report: " +
                           fs::canonical(reports[0]).string() + "\n");

  // The program's own errors are no crash: status 3 and no report.
  std::ostringstream quiet_out;
  CommandIo quiet{quiet_out, err};
  EXPECT_EQ(run_command({"inspect", "nope.csv"}, quiet), EXIT_NOT_RUN);
  // Still one file, the report of the crash before: a file that is not found adds none.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(dir / "data" / "diagnostics"), fs::directory_iterator()),
      1);
}

// A differing value costs the run a few times its size: it ends with its verdict, or,
// when even that does not fit, at once with the program's own words, never as a crash.
TEST_F(CliProgramTest, ALargeDifferingValueFitsInAFewTimesItsSize) {
  if (!testing::ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "address-space limits do not hold here";
  // 16 MiB, or 16,777,216 bytes. The limits below are multiples of it, from 32 MiB at 2 times to
  // 256 MiB at 16 times.
  constexpr std::uint64_t VALUE = std::uint64_t{16} << 20;
  dir.write("big_left.csv", "id,note\n1," + std::string(VALUE, 'a') + "\n");
  // The value ends in a comma and has to be quoted for it, so the reader must also cope with a
  // quoted field of this size.
  dir.write("big_right.csv", "id,note\n1,\"" + std::string(VALUE, 'b') + ",\"\n");
  testing::ScopedCurrentPath here(dir.path());
  for (const std::uint64_t times : {2, 4, 6, 8, 12, 16}) {
    SCOPED_TRACE(times);
    // A folder for each limit; with a shared one, the reports of one round could be taken for
    // those of another.
    const std::string out_folder = "out_" + std::to_string(times);
    const std::string outcome = testing::outcome_with_memory_headroom(
        [&] {
          std::ostringstream out, err;
          CommandIo io{out, err};
          const int status = run_command({"compare", "big_left.csv", "big_right.csv", "--key", "id",
                                          "--compare", "note", "--out", out_folder},
                                         io);
          // Throwing is how the result leaves the limited call: the status and the error text
          // travel in the exception's message, and the outcome comes back as "foreign: " followed
          // by it. "foreign: 1 " thus means status 1 with nothing on standard error.
          throw std::runtime_error(std::to_string(status) + " " + err.str());
        },
        times * VALUE);
    // From 12 times the value, 192 MiB, the run has to finish and write its workbook; running out
    // of memory is no longer accepted.
    if (times >= 12) {
      EXPECT_EQ(outcome, "foreign: 1 ");
      EXPECT_TRUE(fs::exists(dir / out_folder / "audit_report.xlsx"));
      continue;
    }
    // Below that either ending will do, since where exactly the memory runs out depends on the
    // system. The run may find its difference, or it must end with status 3, its own message and
    // no output folder.
    if (outcome == "foreign: 1 ") continue;
    EXPECT_EQ(outcome.rfind("foreign: 3 ", 0), 0u) << outcome;
    EXPECT_NE(outcome.find("Error: Not enough memory to "), std::string::npos) << outcome;
    EXPECT_FALSE(fs::exists(dir / out_folder));
  }
  // Checked after all the limits: running out of memory must not have been recorded as a crash in
  // any of the rounds.
  EXPECT_FALSE(fs::exists(dir / "data" / "diagnostics"));
}

}  // namespace
}  // namespace quellbrook::cli

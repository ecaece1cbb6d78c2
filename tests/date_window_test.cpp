// Date windows: how a date rule's "date_tolerance" and its direction decide, how
// rule files, the command line and the rule grid carry them.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/cli/cli.h"
#include "quellbrook/cli/cli_detail.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/report/report.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/rules/rule_grid.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using quellbrook::testing::read_file;
using quellbrook::testing::TempDir;
using quellbrook::testing::throws_error;

// Checks date windows from the single decision up to the written reports. Most tests are tables of
// cases: values_equal is asked directly with a rule from date_rule, rule files go through
// config_from_dict by way of read, and commands run inside the test process through
// cli::run_command. The option tests then load the used_config.json that a run leaves behind, so
// they see the rule the comparison really used. The grid tests pass a window from editor texts to
// a row, to a Config and back.
DateTime at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return DateTime{Date{year, month, day}, TimeOfDay{hour, minute, second, 0}};
}

// Without days the rule has no window and dates must be equal. The name and both headers are a
// mere "D", since values_equal is handed the values directly; paid_within replaces them where real
// files are read.
ColumnRule date_rule(std::optional<double> days,
                     DateWindowDirection direction = DateWindowDirection::both) {
  ColumnRule rule{"D", "D", "D", "date"};
  rule.date_tolerance = days;
  rule.date_tolerance_direction = direction;
  return rule;
}

// ---------------------------------------------------------------- the comparison

struct WindowCase {
  const char* name;
  // A text, a date, a date-time or Empty: the kind matters, because two date-times are compared to
  // the second and other pairs by whole days.
  CellValue left;
  CellValue right;
  // The window in days, which may have a fraction; no value means no window, which differs from 0
  // for date-times as well as in what is written to a file.
  std::optional<double> days;
  // Seen from the right side: right_later allows the right date to be the same or later, not
  // earlier.
  DateWindowDirection direction;
  bool equal;
};

// GoogleTest finds this by the type's namespace and prints the case name instead of the raw bytes
// of the struct, so it must stay in the same namespace as WindowCase.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class DateWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(DateWindowTest, DecidesByDaysApartAndDirection) {
  const WindowCase& c = GetParam();
  // left and right are passed in the order of the case, which matters as soon as the direction is
  // not both.
  EXPECT_EQ(values_equal(c.left, c.right, date_rule(c.days, c.direction), true), c.equal);
}

// Short names for the tables below; OptionCase also uses BOTH as its default, so they have to stay
// above both.
constexpr auto BOTH = DateWindowDirection::both;
constexpr auto LATER = DateWindowDirection::right_later;
constexpr auto EARLIER = DateWindowDirection::right_earlier;

// The limit itself still agrees. Dates are whole days apart, so a window of 0.9 allows none and
// 1.5 allows one. From 28 February to 1 March is two days in 2024 and 2000 but one in 2023 and
// 1900, which has no leap day. Two date-times count seconds: 23:00 to 22:59:59 next day is 86399
// of 86400 allowed, and 23:00:01 is one too many. A date-time against a date counts calendar days,
// so 23:59 on the 4th is one day before the 5th. Two blanks agree; a blank and a date do not.
INSTANTIATE_TEST_SUITE_P(
    Dates, DateWindowTest,
    ::testing::Values(
        WindowCase{"NoWindowTwoDaysDiffer", "2024-03-04", "2024-03-06", std::nullopt, BOTH, false},
        WindowCase{"NoWindowSameDay", "2024-03-04", "04/03/2024", std::nullopt, BOTH, true},
        WindowCase{"AtTheLimitAgrees", "2024-03-04", "2024-03-06", 2.0, BOTH, true},
        WindowCase{"OneDayPastTheLimit", "2024-03-04", "2024-03-07", 2.0, BOTH, false},
        WindowCase{"EarlierWithinBoth", "2024-03-06", "2024-03-04", 2.0, BOTH, true},
        WindowCase{"ZeroIsTheSameDay", "2024-03-04", "2024-03-05", 0.0, BOTH, false},
        WindowCase{"FractionOfADayAllowsNoDay", "2024-03-04", "2024-03-05", 0.9, BOTH, false},
        WindowCase{"FractionAboveADay", "2024-03-04", "2024-03-05", 1.5, BOTH, true},
        WindowCase{"LaterOnly", "2024-03-04", "2024-03-05", 1.0, LATER, true},
        WindowCase{"LaterOnlyRefusesEarlier", "2024-03-05", "2024-03-04", 1.0, LATER, false},
        WindowCase{"LaterOnlySameDay", "2024-03-05", "2024-03-05", 1.0, LATER, true},
        WindowCase{"EarlierOnly", "2024-03-05", "2024-03-04", 1.0, EARLIER, true},
        WindowCase{"EarlierOnlyRefusesLater", "2024-03-04", "2024-03-05", 1.0, EARLIER, false},
        WindowCase{"LeapDayCounts", "2024-02-28", "2024-03-01", 1.0, BOTH, false},
        WindowCase{"LeapDayWithinTwo", "2024-02-28", "2024-03-01", 2.0, BOTH, true},
        WindowCase{"NoLeapDayIn2023", "2023-02-28", "2023-03-01", 1.0, BOTH, true},
        WindowCase{"NoLeapDayIn1900", "1900-02-28", "1900-03-01", 1.0, BOTH, true},
        WindowCase{"LeapDayIn2000", "2000-02-28", "2000-03-01", 1.0, BOTH, false},
        WindowCase{"AcrossTheYear", "2023-12-31", "2024-01-01", 1.0, LATER, true},
        WindowCase{"CenturiesApart", "1901-01-01", "2099-12-31", 1.0e9, BOTH, true},
        WindowCase{"BlankAgainstBlank", "", CellValue(Empty{}), 1.0, BOTH, true},
        WindowCase{"BlankAgainstADate", "", "2024-03-04", 1.0, BOTH, false},
        WindowCase{"DateTimesToTheSecond", at(2024, 3, 4, 23, 0), at(2024, 3, 5, 22, 59, 59), 1.0,
                   BOTH, true},
        WindowCase{"DateTimesOneSecondOver", at(2024, 3, 4, 23, 0), at(2024, 3, 5, 23, 0, 1), 1.0,
                   BOTH, false},
        WindowCase{"DateTimesHalfADay", at(2024, 3, 4, 8, 0), at(2024, 3, 4, 20, 0), 0.5, BOTH,
                   true},
        WindowCase{"DateTimesPastHalfADay", at(2024, 3, 4, 8, 0), at(2024, 3, 4, 20, 0, 1), 0.5,
                   BOTH, false},
        WindowCase{"DateTimesZeroWindowIsTheSameInstant", at(2024, 3, 4, 8, 0),
                   at(2024, 3, 4, 8, 0, 1), 0.0, BOTH, false},
        WindowCase{"DateTimesLaterOnlyRefusesEarlier", at(2024, 3, 4, 8, 0), at(2024, 3, 4, 7, 59),
                   1.0, LATER, false},
        WindowCase{"DateTimeAgainstADateCountsDays", at(2024, 3, 4, 23, 59), "2024-03-05", 1.0,
                   LATER, true},
        WindowCase{"DateTimeAgainstADateDayLimit", at(2024, 3, 4, 0, 1), "2024-03-06", 1.0, BOTH,
                   false},
        WindowCase{"DateCellAgainstText", CellValue(Date{2024, 2, 29}), "2024-03-02", 2.0, BOTH,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// A rule set keyed by "id" that compares "paid" within a window.
Config paid_within(double days, DateWindowDirection direction) {
  Config config;
  config.keys = {ColumnRule{"ID", "id", "id"}};
  // date_rule names everything "D", so the name and both headers are set afterwards to fit the
  // files.
  config.fields = {date_rule(days, direction)};
  config.fields[0].name = "PAID";
  config.fields[0].left = config.fields[0].right = "paid";
  return config;
}

TEST(DateWindowFiles, PairsWithinTheWindowMatch) {
  TempDir dir;
  // "soon" on the left cannot be read as a date. The row must come out as different; it must not
  // stop the comparison or count as within the window.
  dir.write("left.csv", "id,paid\nA,2024-03-04\nB,2024-03-04\nC,2024-03-04\nD,soon\n");
  dir.write("right.csv", "id,paid\nA,2024-03-05\nB,2024-03-03\nC,2024-03-09\nD,2024-03-04\n");
  // With two days and right_later, row A (one day later) matches, B (one day earlier) fails by
  // direction and C (five days later) by distance.
  Config config = paid_within(2.0, LATER);
  ComparisonResult result = compare_files(dir / "left.csv", dir / "right.csv", config);
  // Four rows are indexed below, in the order of the files.
  ASSERT_EQ(result.rows.size(), 4u);
  EXPECT_EQ(result.rows[0].status, RowStatus::match);
  EXPECT_EQ(result.rows[1].status, RowStatus::different);  // a day before
  EXPECT_EQ(result.rows[2].status, RowStatus::different);  // five days after
  EXPECT_EQ(result.rows[3].status, RowStatus::different);  // no date on the left
  ASSERT_EQ(result.rows[2].differences.size(), 1u);
  // The difference keeps the text from the file, not a parsed date, so a report shows what the
  // file said.
  EXPECT_EQ(result.rows[2].differences[0].right_value, CellValue("2024-03-09"));
}

// ---------------------------------------------------------------- rule files

Config read(const std::string& field, const std::string& key = "") {
  // Both arguments are spliced in behind an existing member, so a text that is not empty must
  // start with a comma. Left empty, they add nothing and the object stays valid, with a text rule
  // for want of a "type".
  return config_from_dict(parse_json(R"({"keys":[{"name":"ID","left":"Id","right":"Id")" + key +
                                         R"(}],"fields":[{"name":"Paid","left":"P","right":"P")" +
                                         field + "}]}",
                                     false));
}

TEST(DateWindowConfig, ReadsAndWritesAfterTheOtherRuleMembers) {
  // The window is given as the text "1.5" and must be read as a number, just as the plain 3 of the
  // tolerance is.
  Config config = read(R"(,"type":"date","tolerance":3,"date_tolerance":"1.5",)"
                       R"("date_tolerance_direction":"right_later")");
  EXPECT_EQ(config.fields[0].date_tolerance, 1.5);
  EXPECT_EQ(config.fields[0].date_tolerance_direction, LATER);
  // The tolerance a stored file gives a date rule is kept, and still does nothing.
  EXPECT_EQ(config.fields[0].tolerance, 3.0);
  const std::string text = to_pretty_json(config_to_dict(config));
  // The raw string runs over line breaks, so the match also fixes the order of the three members,
  // their indentation and that nothing stands between them.
  EXPECT_NE(text.find(R"("tolerance": 3.0,
      "date_tolerance": 1.5,
      "date_tolerance_direction": "right_later")"),
            std::string::npos)
      << text;
  // The whole Config has to survive the way through a file, not just the members checked above.
  EXPECT_EQ(config_from_dict(config_to_dict(config)), config);
}

TEST(DateWindowConfig, BothWaysAndNoWindowWriteNothing) {
  // "both" is the default direction, so a file that spells it out gives the same rule as one that
  // leaves it out, and writing drops it.
  Config both = read(R"(,"type":"date","date_tolerance":2,"date_tolerance_direction":"both")");
  const std::string text = to_pretty_json(config_to_dict(both));
  // The line break right after 2.0, with no comma, shows that the window is the last member of its
  // rule.
  EXPECT_NE(text.find("\"date_tolerance\": 2.0\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("date_tolerance_direction"), std::string::npos);
  Config none = read(R"(,"type":"date","date_tolerance":null)");
  // A null window must equal no window at all; otherwise two files with the same meaning would
  // give different rule sets.
  EXPECT_EQ(none, read(R"(,"type":"date")"));
  EXPECT_EQ(to_pretty_json(config_to_dict(none)).find("date_tolerance"), std::string::npos);
}

// One rule file that must be refused, as the two texts that read splices in.
struct RejectCase {
  const char* name;
  // Goes into the COMPARE rule, with its leading comma.
  std::string field;
  // Goes into the KEY rule the same way; empty for the cases that leave the key alone.
  std::string key;
  // The error type and the full message, which has to name the member at fault.
  std::string error;
};

// Prints the case name in place of the struct's bytes, as for WindowCase.
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class DateWindowConfigRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(DateWindowConfigRejects, NamesTheMember) {
  const RejectCase& c = GetParam();
  // read both parses and checks, so a value JSON itself could not express, such as Infinity, has
  // to get past the parser to be refused with the member's name.
  EXPECT_TRUE(throws_error([&] { read(c.field, c.key); }, c.error));
}

// OnATextRule has no "type" and is therefore a text rule. OnAKey keeps its COMPARE rule valid, so
// the refusal must come from the key. DirectionAlone is refused even for "both", which would
// change nothing: a direction needs a window beside it. The limits differ in kind too, as "soon"
// fails as a number before its range can be looked at.
INSTANTIATE_TEST_SUITE_P(
    Documents, DateWindowConfigRejects,
    ::testing::Values(
        RejectCase{"Negative", R"(,"type":"date","date_tolerance":-1)", "",
                   "InvalidValueError: date_tolerance cannot be negative"},
        RejectCase{"Infinite", R"(,"type":"date","date_tolerance":Infinity)", "",
                   "InvalidValueError: date_tolerance must be a finite number"},
        RejectCase{"NotANumber", R"(,"type":"date","date_tolerance":"soon")", "",
                   "InvalidValueError: Invalid real number: 'soon'"},
        RejectCase{"OnATextRule", R"(,"date_tolerance":1)", "",
                   "InvalidValueError: date_tolerance applies to date rules only, not to the "
                   "text rule 'Paid'"},
        RejectCase{"OnAKey", R"(,"type":"date")", R"(,"type":"date","date_tolerance":1)",
                   "InvalidValueError: Key rules cannot use a date_tolerance"},
        RejectCase{"DirectionAlone", R"(,"type":"date","date_tolerance_direction":"both")", "",
                   "InvalidValueError: date_tolerance_direction needs a date_tolerance"},
        RejectCase{"UnknownDirection",
                   R"(,"type":"date","date_tolerance":1,"date_tolerance_direction":"later")", "",
                   "InvalidValueError: Unsupported date_tolerance_direction 'later'; expected one "
                   "of ['both', 'right_later', 'right_earlier']"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- command line

struct OptionCase {
  // Unique and made of letters and digits, as it becomes part of the test's name.
  const char* name;
  std::vector<std::string> arguments;  // after "compare left.csv right.csv"
  std::string error;                   // the usage error's message; empty: none
  // Compared as an optional, so a rule that ended up without a window would not pass for one of 0
  // days.
  std::optional<double> days;          // of the rule "paid" when it ran
  // Most cases give no direction, and BOTH is what the rule must then have.
  DateWindowDirection direction = BOTH;
};

// Without it a failing case would be printed as raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class DateWindowOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(DateWindowOptionTest, SetsTheWindowOrNamesTheRightOption) {
  const OptionCase& c = GetParam();
  TempDir dir;
  // The two files differ by one day in paid and agree in id and qty, so a case can use any of the
  // columns.
  dir.write("left.csv", "id,paid,qty\nA,2024-03-04,1\n");
  dir.write("right.csv", "id,paid,qty\nA,2024-03-05,1\n");
  std::vector<std::string> arguments = {"compare", (dir / "left.csv").string(),
                                        (dir / "right.csv").string(), "--out",
                                        (dir / "out").string()};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  std::ostringstream out, err;
  cli::CommandIo io{out, err};
  // Runs the command in this process with its output caught in the two streams, so the messages
  // can be read straight after.
  int status = cli::run_command(arguments, io);
  // A usage error ends the command before a rule set is written, so these cases stop here and do
  // not look for used_config.json.
  if (!c.error.empty()) {
    EXPECT_EQ(status, cli::EXIT_USAGE);
    // The message is bounded by "error: " in front and a line break behind, so extra words at its
    // end would fail the test as well.
    EXPECT_NE(err.str().find("error: " + c.error + "\n"), std::string::npos) << err.str();
    return;
  }
  // Passing or failing are both accepted, since the case is about the rule that was used and not
  // about whether the files agree under it.
  ASSERT_NE(status, cli::EXIT_USAGE) << err.str();
  Config used = load_config(dir / "out" / "used_config.json");
  const ColumnRule* paid = nullptr;
  // Finds the rule by name, as its position depends on the arguments. The pointer goes into
  // used.fields, which stays unchanged until the end of the test.
  for (const ColumnRule& rule : used.fields) {
    if (rule.name == "paid") paid = &rule;
  }
  // The next lines dereference the pointer, so a missing rule has to stop the test.
  ASSERT_NE(paid, nullptr);
  EXPECT_EQ(paid->date_tolerance, c.days);
  EXPECT_EQ(paid->date_tolerance_direction, c.direction);
}

// The first three cases must point to the option that would work, with the user's own number in
// it: paid:date:2 leads to 'paid=2'. An integer rule refuses even a tolerance of 0. A bare number
// goes to every date rule, and NAME=VALUE to one rule. NamedRuleAndDirection gives the direction
// before the window, so the two may come in either order. Without --compare the rules made from
// shared headers are text, which leaves no date rule to take a window. NegativeDays joins its
// value with an equals sign because it begins with a dash.
INSTANTIATE_TEST_SUITE_P(
    Compare, DateWindowOptionTest,
    ::testing::Values(
        OptionCase{"ToleranceOnADateRule",
                   {"--key", "id", "--compare", "paid:date:2"},
                   "argument --compare: a tolerance applies to number rules only; for a window of "
                   "days on the date rule 'paid' use --date-tolerance 'paid=2'"},
        OptionCase{"ToleranceOnATextRule",
                   {"--key", "id", "--compare", "qty::0.5"},
                   "argument --compare: a tolerance applies to number rules only, not to the text "
                   "rule 'qty'; compare it as a number to give one ('qty:number:0.5')"},
        OptionCase{"ZeroToleranceOnAnIntegerRule",
                   {"--key", "id", "--compare", "qty:integer:0"},
                   "argument --compare: a tolerance applies to number rules only, not to the "
                   "integer rule 'qty'; compare it as a number to give one ('qty:number:0')"},
        OptionCase{"EveryDateRule",
                   {"--key", "id", "--compare", "paid:date", "--date-tolerance", "2"},
                   "",
                   2.0},
        OptionCase{"NamedRuleAndDirection",
                   {"--key", "id", "--compare", "paid:date", "--date-tolerance-direction",
                    "paid=right_later", "--date-tolerance", "paid=1.5"},
                   "",
                   1.5,
                   LATER},
        OptionCase{"NoDateRule",
                   {"--key", "id", "--compare", "qty", "--date-tolerance", "2"},
                   "argument --date-tolerance: there is no date COMPARE rule"},
        OptionCase{"SameHeaderRulesAreText",
                   {"--key", "id", "--date-tolerance", "2"},
                   "argument --date-tolerance: there is no date COMPARE rule"},
        OptionCase{"NotADateRule",
                   {"--key", "id", "--compare", "paid:date", "--compare", "qty", "--date-tolerance",
                    "qty=1"},
                   "argument --date-tolerance: 'qty' is a text rule; a date window applies to "
                   "date rules only"},
        OptionCase{"AKeyRule",
                   {"--key", "paid:date", "--compare", "qty", "--date-tolerance", "paid=1"},
                   "argument --date-tolerance: 'paid' is a KEY rule, and KEY rules take no date "
                   "window"},
        OptionCase{"UnknownRule",
                   {"--key", "id", "--compare", "paid:date", "--date-tolerance", "due=1"},
                   "argument --date-tolerance: there is no COMPARE rule named 'due'"},
        OptionCase{"NegativeDays",
                   {"--key", "id", "--compare", "paid:date", "--date-tolerance=-1"},
                   "argument --date-tolerance: must be a finite number of days of at least 0"},
        OptionCase{"NoNumber",
                   {"--key", "id", "--compare", "paid:date", "--date-tolerance", "soon"},
                   "argument --date-tolerance: 'soon' is not a number of days"},
        OptionCase{
            "DirectionWithoutWindow",
            {"--key", "id", "--compare", "paid:date", "--date-tolerance-direction", "right_later"},
            "argument --date-tolerance-direction: the rule 'paid' has no date window; give "
            "one with --date-tolerance"},
        OptionCase{"UnknownDirection",
                   {"--key", "id", "--compare", "paid:date", "--date-tolerance", "1",
                    "--date-tolerance-direction", "later"},
                   "argument --date-tolerance-direction: expected both, right_later or "
                   "right_earlier, not 'later'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DateWindowOptions, OverrideTheRuleFile) {
  TempDir dir;
  dir.write("left.csv", "id,paid\nA,2024-03-04\n");
  dir.write("right.csv", "id,paid\nA,2024-03-06\n");
  // The file allows one day while the dates are two days apart, so the verdict depends on which
  // window wins.
  dir.write("rules.json", R"({"keys":[{"name":"ID","left":"id","right":"id"}],
      "fields":[{"name":"PAID","left":"paid","right":"paid","type":"date","date_tolerance":1}]})");
  // Returns just the exit status. Every run writes to the same out folder, so what is found there
  // belongs to the last one.
  auto run = [&](std::vector<std::string> more) {
    std::vector<std::string> arguments = {"compare",
                                          (dir / "left.csv").string(),
                                          (dir / "right.csv").string(),
                                          "--rules",
                                          (dir / "rules.json").string(),
                                          "--out",
                                          (dir / "out").string(),
                                          "--quiet"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    std::ostringstream out, err;
    cli::CommandIo io{out, err};
    return cli::run_command(arguments, io);
  };
  // Without the option the window of the file holds: two days against one allowed.
  EXPECT_EQ(run({}), cli::EXIT_FAIL);
  // The option names the rule PAID, not the column paid, and replaces the file's one day with two.
  EXPECT_EQ(run({"--date-tolerance", "PAID=2"}), cli::EXIT_PASS);
  // This has to follow the second run, as it reads that run's saved rules. They must show the
  // window from the command line and not the one from the rule file.
  EXPECT_NE(read_file(dir / "out" / "used_config.json").find("\"date_tolerance\": 2.0"),
            std::string::npos);
}

// ---------------------------------------------------------------- the rule grid

TEST(DateWindowGrid, EditorRowsKeepTheWindowAndItsDirection) {
  EditorTexts editor{"COMPARE", "Paid", "P", "P", "date", "0"};
  // The blanks around the number are part of the test: the row must hold the trimmed number in its
  // written form, "2.0".
  editor.date_tolerance = " 2 ";
  editor.date_tolerance_direction = "right_earlier";
  RuleRow row = row_from_editor(editor);
  EXPECT_EQ(row.date_tolerance, "2.0");
  EXPECT_EQ(row.date_tolerance_direction, "right_earlier");
  // The label shows the direction in words, with the underscore gone.
  EXPECT_EQ(date_window_label(row), "2.0 (right earlier)");
  EXPECT_EQ(editor_from_row(row).date_tolerance_direction, "right_earlier");

  // "both" becomes an empty text in the row, and the label then shows the days alone, so a row
  // without a direction looks the same however it was made.
  editor.date_tolerance_direction = "both";
  row = row_from_editor(editor);
  EXPECT_EQ(row.date_tolerance_direction, "");
  EXPECT_EQ(date_window_label(row), "2.0");

  // A KEY row drops the window, as it drops a tolerance.
  EXPECT_EQ(with_role(row, "KEY").date_tolerance, "");

  // The same row goes on into a Config beside a KEY row, so the text "2.0" has to become the
  // number 2.0. with_role gave back a changed row and left this one as COMPARE.
  Config config = build_config({RuleRow{"KEY", "ID", "Id", "Id", "text", "0", ""}, row}, "", "");
  EXPECT_EQ(config.fields[0].date_tolerance, 2.0);
  // The KEY row comes first, so the date rule is at index 1.
  EXPECT_EQ(rows_from_config(config, SAVED_MARKER)[1].date_tolerance, "2.0");
  // The two functions go opposite ways: from the stored name right_later to the short word shown,
  // and from the word earlier back to right_earlier.
  EXPECT_EQ(date_direction_label("right_later"), "later");
  EXPECT_EQ(date_direction_name("earlier"), "right_earlier");
}

TEST(DateWindowGrid, RefusesAWindowWhereItCouldDoNothing) {
  // One editor is changed step by step, and at each step a single thing is wrong, so the order of
  // the changes decides which message is due.
  EditorTexts editor{"COMPARE", "Qty", "Q", "Q", "integer", "0"};
  editor.date_tolerance = "1";
  EXPECT_TRUE(throws_error([&] { row_from_editor(editor); },
                           "InvalidValueError: date_tolerance applies to date rules only"));
  // The type now fits a window, which leaves the KEY role as the reason for the refusal.
  editor.type = "date";
  editor.role = "KEY";
  EXPECT_TRUE(throws_error([&] { row_from_editor(editor); },
                           "InvalidValueError: Key rules cannot use a date_tolerance"));
  // Back to COMPARE, so that the negative number is the one fault left.
  editor.role = "COMPARE";
  editor.date_tolerance = "-1";
  EXPECT_TRUE(throws_error([&] { row_from_editor(editor); },
                           "InvalidValueError: date_tolerance cannot be negative"));
  // An empty text means no window, and the direction then has nothing to apply to, the same rule
  // as in a rule file.
  editor.date_tolerance = "";
  editor.date_tolerance_direction = "right_later";
  EXPECT_TRUE(throws_error([&] { row_from_editor(editor); },
                           "InvalidValueError: date_tolerance_direction needs a date_tolerance"));
}

// ---------------------------------------------------------------- reports

TEST(DateWindowReports, WorkbookRulesSheetShowsTheWindow) {
  TempDir dir;
  dir.write("left.csv", "id,paid\nA,2024-03-04\n");
  dir.write("right.csv", "id,paid\nA,2024-03-05\n");
  Config config = paid_within(1.0, LATER);
  ComparisonResult result = compare_files(dir / "left.csv", dir / "right.csv", config);
  // One day later with a window of one day to the later side is just inside the limit, so the
  // comparison passes although the texts differ.
  EXPECT_TRUE(result.passed());
  write_report_set(result, dir / "out");
  // An .xlsx file is a zip archive, so the rules sheet is taken out of it as XML and searched as
  // plain text.
  const std::string sheet =
      testing::zip_entry(dir / "out" / "audit_report.xlsx", "xl/worksheets/sheet3.xml");
  // Two column headings and the stored name of the direction must be there, so a reader of the
  // workbook can see why two different dates were accepted.
  for (const char* text : {"DATE_TOLERANCE", "DATE_TOLERANCE_DIRECTION", "right_later"}) {
    EXPECT_NE(sheet.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quellbrook

/*
 * Checks how the window's settings are written to JSON, read back and updated. Most tests build a
 * WindowSettings value, send it through the file or its text, and compare the whole value, so a
 * member lost on the way shows up. Two parameterized suites cover the harder parts: damaged input,
 * which has to fall back to defaults member by member, and the part of a rule set that grid rows
 * cannot hold, which has to rebuild the same rule set when joined with the rows. The remaining
 * tests cover the recent list, the dialog folders and paths that are not plain files.
 */
#include "quellbrook/window_model/window_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Fills paths, folders, recent comparisons, size and rules with values that differ from the
// defaults, since a default would come back even if it were never written. The register, the base
// rule sets and the folded panel stay unset; other tests add them.
WindowSettings full_settings() {
  WindowSettings settings;
  // The order is left, right, left sheet, right sheet, output folder, then the register, which is
  // omitted here. The accented letter and the empty sheet name have to survive the file too.
  settings.files = {"/data/left.csv", "/data/right \u00e9.xlsx", "", "Sheet 1", "/out"};
  settings.folders = {{"left", "/data"}, {"batch", "/jobs"}};
  settings.recent = {{{"/a/l.csv", "/a/r.csv", "", "", "/a/out"},
                      {{"KEY", "id", "ID", "ID", "text", "0", "SAVED"}}},
                     {{"/b/l.csv", "/b/r.csv", "", "", ""}, {}}};
  settings.width = 1300;
  settings.height = 800;
  // A row lists role, name, left column, right column, type, tolerance and method. Tolerances are
  // text, so "0.5" comes back exactly as typed.
  settings.rules = {{"KEY", "id", "ID", "ID", "text", "0", "EXACT / KEY CANDIDATE 100%"},
                    {"COMPARE", "qty", "Qty", "Menge", "number", "0.5", "MANUAL"},
                    {"IGNORE", "Note", "Note", "", "text", "0", "UNMATCHED_LEFT"}};
  return settings;
}

TEST(WindowSettingsTest, RoundTripThroughTheFile) {
  TempDir dir;
  // Has to be set before window_settings_path() is called, because the path is derived from it.
  ScopedEnv data("QUELLBROOK_DATA_DIR", (dir / "data").string());
  std::filesystem::path file = window_settings_path();
  // The expected path resolves the temporary folder first, as that folder may itself be reached
  // through a symbolic link.
  EXPECT_EQ(file, std::filesystem::canonical(dir.path()) / "data" / "window_settings.json");
  EXPECT_EQ(read_window_settings(file), WindowSettings{});  // no file yet

  WindowSettings settings = full_settings();
  EXPECT_EQ(write_window_settings(settings, file), file);
  EXPECT_EQ(read_window_settings(file), settings);
  std::string text = testing::read_file(file);
  // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
  // test. It fixes the member order and the two-space indent as well.
  EXPECT_EQ(text.rfind("{\n  \"schema_version\": 1,\n  \"files\": {\n    \"left\": ", 0), 0u);
  EXPECT_NE(text.find("\"window\": {\n    \"width\": 1300,\n    \"height\": 800\n  }"),
            std::string::npos);
  // No temporary file stays beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(file.parent_path())) {
    ++entries;
  }
  // The settings file is the single entry allowed; a leftover from the save would make it two.
  EXPECT_EQ(entries, 1u);
}

// Writes the settings to a file, expects them back from it, and returns its text.
std::string written_and_read(const WindowSettings& settings) {
  // The folder lasts until the return value has been read, so callers get the text and never a
  // path that is gone.
  TempDir dir;
  std::filesystem::path file = dir.path() / "window_settings.json";
  write_window_settings(settings, file);
  EXPECT_EQ(read_window_settings(file), settings);
  return testing::read_file(file);
}

// A folded Files panel is remembered after the size; unfolded, nothing is written.
TEST(WindowSettingsTest, FoldedFilesPanelOnlyWhenFolded) {
  WindowSettings settings;
  settings.width = 1366;
  settings.height = 728;
  // The member's name must be absent altogether; a written false would fail here.
  EXPECT_EQ(written_and_read(settings).find("files_folded"), std::string::npos);
  settings.files_folded = true;
  EXPECT_NE(written_and_read(settings).find("\"window\": {\n    \"width\": 1366,\n    \"height\": "
                                            "728,\n    \"files_folded\": true\n  }"),
            std::string::npos);
}

// Only a row with a relative tolerance carries the member, so other rows are written
// as before.
TEST(WindowSettingsTest, RelativeToleranceOnlyWhereSet) {
  WindowSettings settings;
  settings.rules = {{"KEY", "id", "ID", "ID", "text", "0", "SAVED"},
                    {"COMPARE", "amt", "Amt", "Amt", "number", "0", "SAVED", "0.0012345678"}};
  std::string text = written_and_read(settings);
  // The newline directly after the value, with no comma, shows that this is the row's last member.
  EXPECT_NE(text.find("\"method\": \"SAVED\",\n      \"relative_tolerance\": \"0.0012345678\"\n"),
            std::string::npos);
  // The first and the last occurrence being the same means the member appears once, so the KEY row
  // does not carry it.
  EXPECT_EQ(text.find("relative_tolerance"), text.rfind("relative_tolerance"));
}

TEST(WindowSettingsTest, DateWindowOnlyWhereSet) {
  WindowSettings settings;
  // The two date members are set by name, after the seven leading values, so the row does not
  // depend on where they stand in RuleRow.
  RuleRow paid{"COMPARE", "paid", "Paid", "Paid", "date", "0", "SAVED"};
  paid.date_tolerance = "2.0";
  paid.date_tolerance_direction = "right_later";
  settings.rules = {{"KEY", "id", "ID", "ID", "text", "0", "SAVED"}, paid};
  std::string text = written_and_read(settings);
  EXPECT_NE(text.find("\"method\": \"SAVED\",\n      \"date_tolerance\": \"2.0\",\n      "
                      "\"date_tolerance_direction\": \"right_later\"\n"),
            std::string::npos)
      << text;
  // The closing quote in the search text keeps date_tolerance_direction from matching; without it
  // the two positions would differ even for a single row.
  EXPECT_EQ(text.find("date_tolerance\""), text.rfind("date_tolerance\""));
}

// One damaged or unusual settings text and the settings that have to come out of it.
struct DamageCase {
  const char* name;
  std::string bytes;
  WindowSettings expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// members, so it has to stay in the namespace of DamageCase.
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class WindowSettingsDamageTest : public ::testing::TestWithParam<DamageCase> {};

// The whole value is compared, so a case also fails when damage in one member disturbs another. An
// exception from the reader fails it as well.
TEST_P(WindowSettingsDamageTest, KeepsWhatIsSoundAndDefaultsTheRest) {
  EXPECT_EQ(window_settings_from_json(GetParam().bytes), GetParam().expected);
}

WindowSettings with_files(FileTexts files) {
  WindowSettings settings;
  settings.files = std::move(files);
  return settings;
}

WindowSettings with_rules(std::vector<RuleRow> rows) {
  WindowSettings settings;
  settings.rules = std::move(rows);
  return settings;
}

// Goes through with_recent() on default settings, leaving the rules and the base of the entry
// empty.
WindowSettings with_recent_files(FileTexts files) {
  return with_recent(WindowSettings{}, RecentComparison{std::move(files), {}, {}});
}

// A rule set the grid rows cannot carry alone: a case rule and read options.
Config remembered_example() {
  // Has to stay equal to the base in the SoundBaseKept JSON below, where it is the expected value.
  // The last true is the case rule, and the semicolon is the left file's delimiter.
  Config config;
  config.keys = {{"id", "ID", "ID"}};
  config.fields = {{"name", "Name", "Name", "text", 0.0, true}};
  config.left_read_options.delimiter = ';';
  return config;
}

// Damage to the document as a whole, such as cut-off JSON, another schema number or invalid UTF-8,
// gives plain defaults. Damage to one member costs that member alone: "left": 5 reads as empty
// while "right": "r" stays. Width and height stand or fall together, so a width of 0 also discards
// the height of 700. Roles are case-sensitive, so a "key" row is dropped. A row with a known role
// stays, with type "text", tolerance "0" and an empty method where these are missing or misshapen.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowSettingsDamageTest,
    ::testing::Values(
        DamageCase{"Empty", "", {}},
        DamageCase{"Malformed", "{\"schema_version\": 1, \"files\": {", {}},
        DamageCase{"NotAnObject", "[1, 2]", {}},
        DamageCase{"NoSchema", R"({"files": {"left": "a"}})", {}},
        DamageCase{"OtherSchema", R"({"schema_version": 2, "files": {"left": "a"}})", {}},
        DamageCase{"BadUtf8", "{\"schema_version\": 1, \"files\": {\"left\": \"\xff\"}}", {}},
        DamageCase{"ByteOrderMarkIsFine",
                   "\xEF\xBB\xBF{\"schema_version\": 1, \"files\": {\"left\": \"a\"}}",
                   with_files({"a", "", "", "", ""})},
        DamageCase{"WrongMemberShapes",
                   R"({"schema_version": 1, "files": {"left": 5, "right": "r", "out": null},
                       "folders": [1], "recent": {}, "window": "big", "rules": {}})",
                   with_files({"", "r", "", "", ""})},
        DamageCase{"SizesOutOfRange",
                   R"({"schema_version": 1, "window": {"width": 0, "height": 700}})",
                   {}},
        DamageCase{"HugeSize",
                   R"({"schema_version": 1, "window": {"width": 99999999999, "height": 7}})",
                   {}},
        DamageCase{"RowsOfUnknownRoleDropped",
                   R"({"schema_version": 1, "rules": [
                        {"role": "KEY", "name": "id", "left": "ID", "right": "ID"},
                        {"role": "key", "name": "x"}, 7, {"name": "no role"},
                        {"role": "COMPARE", "name": "q", "left": "Q", "right": "Q",
                         "type": "number", "tolerance": "0.5", "method": 3}]})",
                   with_rules({{"KEY", "id", "ID", "ID", "text", "0", ""},
                               {"COMPARE", "q", "Q", "Q", "number", "0.5", ""}})},
        // A rule set the rule file reader refuses is dropped; its comparison stays.
        DamageCase{"BaseWithoutRules",
                   R"({"schema_version": 1, "files": {"left": "a"}, "base": {"keys": []}})",
                   with_files({"a", "", "", "", ""})},
        DamageCase{"BaseWithUnknownEncoding",
                   R"({"schema_version": 1, "files": {"left": "a"}, "base": {
                        "left": {"encoding": "ebcdic"},
                        "keys": [{"name": "id", "left": "ID", "right": "ID"}],
                        "fields": [{"name": "n", "left": "N", "right": "N"}]}})",
                   with_files({"a", "", "", "", ""})},
        DamageCase{"BaseAndRegisterOfAnotherShapeInRecent",
                   R"({"schema_version": 1, "recent": [{"files": {"left": "l", "right": "r",
                        "register": ["x"]}, "rules": [], "base": "rules.json"}]})",
                   with_recent_files({"l", "r", "", "", ""})},
        DamageCase{"SoundBaseKept",
                   R"({"schema_version": 1, "files": {"left": "a", "register": "reg.json"},
                       "base": {"left": {"delimiter": ";"},
                        "keys": [{"name": "id", "left": "ID", "right": "ID", "type": "text"}],
                        "fields": [{"name": "name", "left": "Name", "right": "Name",
                                    "type": "text", "case_sensitive": true}]}})",
                   [] {
                     // The sixth value is the register, which older initializers with five values
                     // leave empty.
                     WindowSettings settings = with_files({"a", "", "", "", "", "reg.json"});
                     settings.base = remembered_example();
                     return settings;
                   }()}),
    [](const auto& info) { return std::string(info.param.name); });

// Read options, case rules, options, context and a register come back from the file,
// the last run's and a recent comparison's alike.
TEST(WindowSettingsTest, RuleSetAndRegisterRoundTrip) {
  Config base = remembered_example();
  // A tolerance this small shows that the number is written with enough digits to read back equal.
  base.fields.push_back({"amount", "Amt", "Betrag", "number", 0.0000012345678});
  base.trim_strings = false;
  base.left_read_options.encoding = TextEncoding::windows_1252;
  base.left_read_options.header_row = 3;
  base.right_read_options.decimal_separator = ',';
  base.right_read_options.thousands_separator = ".";
  base.right_read_options.date_order = DateOrder::DMY;
  base.context = {{"Customer", "Customer", std::nullopt}};
  base.field_statistics = true;
  base.allowed_differences = 5;
  base.pass_when_explained = true;
  WindowSettings settings = full_settings();
  settings.files.register_file = "/data/monthly.register.json";
  settings.base = base;
  settings.recent[1].files.register_file = "reg.json";
  // This entry has no grid rows, which is why the text checked below shows an empty rules list
  // directly before its base.
  settings.recent[1].base = base;

  std::string text = written_and_read(settings);
  EXPECT_NE(text.find("\"out\": \"/out\",\n    \"register\": \"/data/monthly.register.json\"\n"),
            std::string::npos);
  // The rule set is the rule file's own form, after the grid it belongs to.
  EXPECT_NE(text.find("\"rules\": [],\n      \"base\": {\n        \"schema_version\": 1,"),
            std::string::npos);
  EXPECT_NE(text.find("\"encoding\": \"windows-1252\""), std::string::npos);
  // The last run's rule set comes last.
  std::size_t top = text.find("\n  \"base\": {\n    \"schema_version\": 1,");
  // The searches below start from this position, so a missing base has to stop the test first.
  ASSERT_NE(top, std::string::npos);
  EXPECT_GT(top, text.find("\n  \"rules\": ["));
  // Top-level members start after exactly two spaces and nested ones after more, so finding no
  // further match means that no top-level member follows the base.
  EXPECT_EQ(text.find("\n  \"", top + 1), std::string::npos);
}

// A file written before registers and rule sets were kept reads with neither and is
// written again byte for byte.
TEST(WindowSettingsTest, OlderFilesReadAndWriteAsBefore) {
  // The text has no register, base or folded panel, and its window object is empty because no size
  // was set.
  const std::string older = R"({
  "schema_version": 1,
  "files": {
    "left": "/b/l.xlsx",
    "right": "/b/r.csv",
    "left_sheet": "Data",
    "right_sheet": "",
    "out": ""
  },
  "folders": {
    "left": "/a"
  },
  "recent": [
    {
      "files": {
        "left": "/a/l.csv",
        "right": "/a/r.csv",
        "left_sheet": "",
        "right_sheet": "",
        "out": "/a/out"
      },
      "rules": [
        {
          "role": "KEY",
          "name": "id",
          "left": "ID",
          "right": "ID",
          "type": "text",
          "tolerance": "0",
          "method": "SAVED"
        }
      ]
    }
  ],
  "window": {},
  "rules": []
}
)";
  WindowSettings settings = window_settings_from_json(older);
  ASSERT_EQ(settings.recent.size(), 1u);
  EXPECT_EQ(settings.recent[0].base, Config{});
  EXPECT_EQ(settings.recent[0].files.register_file, "");
  EXPECT_EQ(settings.files.left_sheet, "Data");
  // Byte equality means that any member added to the format has to be left out while it holds its
  // default; otherwise this fails.
  EXPECT_EQ(window_settings_json(settings), older);
}

// A grid, the rule set it came from, and whether something has to be remembered besides the rows.
struct RememberCase {
  const char* name;
  Config grid;  // the rule set the rows show
  Config base;  // the rule set the rows were loaded from
  bool kept;    // whether anything beyond the rows is remembered
};

void PrintTo(const RememberCase& c, std::ostream* out) { *out << c.name; }

// The cases below change fields by index: 0 is amount with its tolerance of 0.5, 1 is name.
// Reordering them would change what those cases test.
Config plain_rules() {
  Config config;
  config.keys = {{"id", "ID", "ID"}};
  config.fields = {{"amount", "Amount", "Betrag", "number", 0.5}, {"name", "Name", "Name"}};
  return config;
}

// Works on a fresh copy each time, so one case's change does not reach another.
Config changed(const std::function<void(Config&)>& change) {
  Config config = plain_rules();
  change(config);
  return config;
}

class RememberedRuleSetTest : public ::testing::TestWithParam<RememberCase> {};

// What is remembered builds, with the rows, the rule set the run used; it survives
// the settings file; and nothing is remembered when the rows hold it all.
TEST_P(RememberedRuleSetTest, RowsAndRememberedRuleSetBuildTheRunsRuleSet) {
  // The rows come from the grid and are joined twice with a rule set, once with the full base and
  // once with the remembered part. Both joins have to give the same result, which proves that
  // nothing the run used was lost.
  const RememberCase& c = GetParam();
  std::vector<RuleRow> rows = rows_from_config(c.grid, SAVED_MARKER);
  Config remembered = remembered_rule_set(rows, c.base);
  // An empty Config stands for nothing remembered, so comparing with it tells whether anything was
  // kept.
  EXPECT_EQ(remembered != Config{}, c.kept);
  // The sheet names are passed in as the Files panel would supply them. In SheetsAndRegister the
  // base names "Data" as its right sheet while the remembered set is empty, so the argument has to
  // win over the base.
  Config expected = build_config(rows, "Sheet 1", "", c.base);
  // The register belongs to the file settings and is not part of what is remembered, so it is
  // taken out before comparing.
  expected.register_file.reset();
  EXPECT_EQ(build_config(rows, "Sheet 1", "", remembered), expected);

  WindowSettings settings;
  // The same rows and remembered set are stored in a recent entry and at the top level, so both
  // places are checked in one pass.
  settings.recent = {{{"l.csv", "r.csv", "", "", "out"}, rows, remembered}};
  settings.rules = rows;
  settings.base = remembered;
  EXPECT_EQ(window_settings_from_json(window_settings_json(settings)), settings);
}

// The last value of a case tells whether something is kept. In CaseRule the grid shows the plain
// rules while the base has case_sensitive on name, so the base alone knows of it and it has to be
// remembered. FinerToleranceThanTheGridShows has the same tolerance on both sides, yet the row's
// text cannot carry all of its digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, RememberedRuleSetTest,
    ::testing::Values(
        RememberCase{"PlainRules", plain_rules(), plain_rules(), false},
        RememberCase{"NoBase", plain_rules(), {}, false},
        // The Files panel holds sheets and the register.
        RememberCase{"SheetsAndRegister", plain_rules(), changed([](Config& c) {
                       c.left_sheet = "Sheet 1";
                       c.right_sheet = "Data";
                       c.register_file = "monthly.register.json";
                     }),
                     false},
        RememberCase{"CaseRule", plain_rules(),
                     changed([](Config& c) { c.fields[1].case_sensitive = true; }), true},
        // A case rule of a column pair no longer in the grid is not used, so not kept.
        RememberCase{"CaseRuleOfARemovedRow", plain_rules(), changed([](Config& c) {
                       // The pair Note and Note has no row in the grid, so building from the rows
                       // never uses this rule.
                       c.fields.push_back({"note", "Note", "Note", "text", 0.0, true});
                     }),
                     false},
        RememberCase{"FinerToleranceThanTheGridShows",
                     changed([](Config& c) { c.fields[0].tolerance = 0.0000012345678; }),
                     changed([](Config& c) { c.fields[0].tolerance = 0.0000012345678; }), true},
        RememberCase{"ReadOptions", plain_rules(), changed([](Config& c) {
                       c.left_read_options.encoding = TextEncoding::utf_16;
                       c.left_read_options.comment = "#";
                       c.right_read_options.quote = '\0';
                       c.right_read_options.date_order = DateOrder::MDY;
                     }),
                     true},
        RememberCase{"TrimAndBlankRows", plain_rules(), changed([](Config& c) {
                       c.trim_strings = false;
                       c.ignore_blank_rows = false;
                     }),
                     true},
        RememberCase{"ReconciliationOptions", plain_rules(), changed([](Config& c) {
                       c.context = {{"Customer", "Cust", "Kunde"}};
                       c.report_matches = false;
                       c.allowed_difference_rate = 0.25;
                     }),
                     true},
        RememberCase{"ReviewOptions", plain_rules(), changed([](Config& c) {
                       c.fingerprints = true;
                       c.pass_when_explained = true;
                     }),
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowSettingsTest, DamagedFileReadsAsDefaults) {
  TempDir dir;
  // The JSON is cut off inside the rules list; even the valid schema number before it does not
  // save anything.
  EXPECT_EQ(read_window_settings(dir.write("s.json", "{\"schema_version\": 1, \"rules\": [")),
            WindowSettings{});
  // Reading a folder has to give defaults as well, not an exception.
  EXPECT_EQ(read_window_settings(dir.path()), WindowSettings{});  // a folder
}

// A pipe with no writer would block the window's start for ever, and a device such as
// /dev/zero would fill its memory; both read as defaults at once.
TEST(WindowSettingsTest, WhatIsNoPlainFileReadsAsDefaultsAtOnce) {
  if (!testing::ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "no address-space limit here";
  TempDir dir;
  const std::filesystem::path fifo = dir / "window_settings.json";
  // Opening a pipe for reading normally waits for a writer, and none is ever started here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/zero")}) {
    // The limit of 1 << 30 bytes, 1 GiB, turns endless reading from /dev/zero into a failed
    // allocation instead of using up the machine's memory.
    EXPECT_EQ(testing::outcome_with_memory_headroom(
                  [&] {
                    // If the read blocks, SIGALRM ends the process after ten seconds, so the test
                    // fails instead of hanging.
                    alarm(10);
                    // The comparison is reported by throwing, since any outcome other than "done"
                    // fails the expectation.
                    if (read_window_settings(path) != WindowSettings{})
                      throw InvalidValueError("not defaults");
                  },
                  std::uint64_t{1} << 30),
              "done")
        << path;
  }
}

TEST(WindowSettingsTest, RecentComparisonsNewestFirstWithoutRepeats) {
  WindowSettings settings;
  // Each number gives its own file names and rule, so entries can be told apart: 5 gives l5.csv,
  // r5.csv and a key named 5.
  auto comparison = [](int n) {
    std::string s = std::to_string(n);
    return RecentComparison{{"l" + s + ".csv", "r" + s + ".csv", "", "", "out"},
                            {{"KEY", s, s, s, "text", "0", ""}}};
  };
  // Twelve comparisons, 0 to 11, go in. With 11 in front and 2 at the back, ten remain, and the
  // two oldest have fallen off.
  for (int n = 0; n < 12; ++n) settings = with_recent(settings, comparison(n));
  ASSERT_EQ(settings.recent.size(), RECENT_COMPARISON_LIMIT);
  EXPECT_EQ(settings.recent.front(), comparison(11));
  EXPECT_EQ(settings.recent.back(), comparison(2));

  // The same files again move to the front with the newer rules.
  RecentComparison again = comparison(5);
  // Without rules the entry differs from the stored one, so finding it in front proves that the
  // newer version replaced the old.
  again.rules.clear();
  settings = with_recent(settings, again);
  EXPECT_EQ(settings.recent.size(), RECENT_COMPARISON_LIMIT);
  EXPECT_EQ(settings.recent.front(), again);
  EXPECT_EQ(std::count_if(settings.recent.begin(), settings.recent.end(),
                          [&](const RecentComparison& c) { return c.files == again.files; }),
            1);
  // A register added to the same files is the same comparison, not a second entry.
  RecentComparison with_register = again;
  with_register.files.register_file = "monthly.register.json";
  with_register.base.keys = {{"id", "ID", "ID"}};
  settings = with_recent(settings, with_register);
  EXPECT_EQ(settings.recent.size(), RECENT_COMPARISON_LIMIT);
  EXPECT_EQ(settings.recent.front(), with_register);
  // Comparison 11 now stands second. Had the register made this a new comparison, the earlier
  // entry for the same files would be here.
  EXPECT_NE(settings.recent.at(1).files.left, again.files.left);

  // Entries beyond the limit in a file are not read.
  for (int n = 20; n < 25; ++n) settings.recent.push_back(comparison(n));
  EXPECT_EQ(window_settings_from_json(window_settings_json(settings)).recent.size(),
            RECENT_COMPARISON_LIMIT);
}

TEST(WindowSettingsTest, FoldersPerDialogAndLabels) {
  // Each call returns new settings, so the result has to be assigned. Setting "left" again
  // replaces "/a" with "/c" and adds no entry, which leaves two folders; a dialog without one
  // gives an empty text.
  WindowSettings settings = with_folder({}, "left", "/a");
  settings = with_folder(settings, "right", "/b");
  settings = with_folder(settings, "left", "/c");
  EXPECT_EQ(last_folder(settings, "left"), "/c");
  EXPECT_EQ(last_folder(settings, "right"), "/b");
  EXPECT_EQ(last_folder(settings, "batch"), "");
  EXPECT_EQ(settings.folders.size(), 2u);

  struct Case {
    FileTexts files;
    const char* label;
  } cases[] = {
      {{"/d/left.csv", "/e/right.xlsx", "", "", "/o/out"}, "left.csv \u2194 right.xlsx \u2192 out"},
      {{"left.csv", "r.csv", "", "", "/o/out/"}, "left.csv \u2194 r.csv \u2192 out"},
      {{"left.csv", "r.csv", "", "", ""}, "left.csv \u2194 r.csv"},
  };
  // Labels show the last part of each path. A trailing slash, as in "/o/out/", still gives "out",
  // and an empty output folder drops the second arrow too.
  for (const Case& c : cases) EXPECT_EQ(recent_label({c.files, {}}), c.label) << c.label;
}

}  // namespace
}  // namespace quellbrook

#include "quellbrook/window_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quellbrook/errors.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

WindowSettings full_settings() {
  WindowSettings settings;
  settings.files = {"/data/left.csv", "/data/right \u00e9.xlsx", "", "Sheet 1", "/out"};
  settings.folders = {{"left", "/data"}, {"batch", "/jobs"}};
  settings.recent = {{{"/a/l.csv", "/a/r.csv", "", "", "/a/out"},
                      {{"KEY", "id", "ID", "ID", "text", "0", "SAVED"}}},
                     {{"/b/l.csv", "/b/r.csv", "", "", ""}, {}}};
  settings.width = 1300;
  settings.height = 800;
  settings.rules = {{"KEY", "id", "ID", "ID", "text", "0", "EXACT / KEY CANDIDATE 100%"},
                    {"COMPARE", "qty", "Qty", "Menge", "number", "0.5", "MANUAL"},
                    {"IGNORE", "Note", "Note", "", "text", "0", "UNMATCHED_LEFT"}};
  return settings;
}

TEST(WindowSettingsTest, RoundTripThroughTheFile) {
  TempDir dir;
  ScopedEnv data("QUELLBROOK_DATA_DIR", (dir / "data").string());
  std::filesystem::path file = window_settings_path();
  EXPECT_EQ(file, std::filesystem::canonical(dir.path()) / "data" / "window_settings.json");
  EXPECT_EQ(read_window_settings(file), WindowSettings{});  // no file yet

  WindowSettings settings = full_settings();
  EXPECT_EQ(write_window_settings(settings, file), file);
  EXPECT_EQ(read_window_settings(file), settings);
  std::string text = testing::read_file(file);
  EXPECT_EQ(text.rfind("{\n  \"schema_version\": 1,\n  \"files\": {\n    \"left\": ", 0), 0u);
  EXPECT_NE(text.find("\"window\": {\n    \"width\": 1300,\n    \"height\": 800\n  }"),
            std::string::npos);
  // No temporary file stays beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(file.parent_path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// Only a row with a relative tolerance carries the member, so other rows are written
// as before.
TEST(WindowSettingsTest, RelativeToleranceOnlyWhereSet) {
  TempDir dir;
  WindowSettings settings;
  settings.rules = {{"KEY", "id", "ID", "ID", "text", "0", "SAVED"},
                    {"COMPARE", "amt", "Amt", "Amt", "number", "0", "SAVED", "0.0012345678"}};
  std::filesystem::path file = dir.path() / "window_settings.json";
  write_window_settings(settings, file);
  EXPECT_EQ(read_window_settings(file), settings);
  std::string text = testing::read_file(file);
  EXPECT_NE(text.find("\"method\": \"SAVED\",\n      \"relative_tolerance\": \"0.0012345678\"\n"),
            std::string::npos);
  EXPECT_EQ(text.find("relative_tolerance"), text.rfind("relative_tolerance"));
}

struct DamageCase {
  const char* name;
  std::string bytes;
  WindowSettings expected;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class WindowSettingsDamageTest : public ::testing::TestWithParam<DamageCase> {};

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
                               {"COMPARE", "q", "Q", "Q", "number", "0.5", ""}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowSettingsTest, DamagedFileReadsAsDefaults) {
  TempDir dir;
  EXPECT_EQ(read_window_settings(dir.write("s.json", "{\"schema_version\": 1, \"rules\": [")),
            WindowSettings{});
  EXPECT_EQ(read_window_settings(dir.path()), WindowSettings{});  // a folder
}

TEST(WindowSettingsTest, RecentComparisonsNewestFirstWithoutRepeats) {
  WindowSettings settings;
  auto comparison = [](int n) {
    std::string s = std::to_string(n);
    return RecentComparison{{"l" + s + ".csv", "r" + s + ".csv", "", "", "out"},
                            {{"KEY", s, s, s, "text", "0", ""}}};
  };
  for (int n = 0; n < 12; ++n) settings = with_recent(settings, comparison(n));
  ASSERT_EQ(settings.recent.size(), RECENT_COMPARISON_LIMIT);
  EXPECT_EQ(settings.recent.front(), comparison(11));
  EXPECT_EQ(settings.recent.back(), comparison(2));

  // The same files again move to the front with the newer rules.
  RecentComparison again = comparison(5);
  again.rules.clear();
  settings = with_recent(settings, again);
  EXPECT_EQ(settings.recent.size(), RECENT_COMPARISON_LIMIT);
  EXPECT_EQ(settings.recent.front(), again);
  EXPECT_EQ(std::count_if(settings.recent.begin(), settings.recent.end(),
                          [&](const RecentComparison& c) { return c.files == again.files; }),
            1);

  // Entries beyond the limit in a file are not read.
  for (int n = 20; n < 25; ++n) settings.recent.push_back(comparison(n));
  EXPECT_EQ(window_settings_from_json(window_settings_json(settings)).recent.size(),
            RECENT_COMPARISON_LIMIT);
}

TEST(WindowSettingsTest, FoldersPerDialogAndLabels) {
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
  for (const Case& c : cases) EXPECT_EQ(recent_label({c.files, {}}), c.label) << c.label;
}

}  // namespace
}  // namespace quellbrook

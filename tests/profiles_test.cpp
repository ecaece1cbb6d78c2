/*
 * Exercises the profile store, which keeps named rule sets as JSON files in one folder. A name is
 * reduced to a file stem, saving writes the rules followed by a "profile" member, and loading,
 * listing and deleting work on those files. Expected file texts are built with config_to_dict and
 * to_pretty_json, so the comparisons cover member order and layout as well as values. Hand-written
 * files supply the damaged, outdated or incomplete input that saving would not produce.
 */
#include "quellbrook/rules/profiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/rules/config.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::throws_error;

// The type name before the colon is part of what throws_error compares, so this fixes both the
// kind of error and its text.
const char* const kNameError =
    "InvalidValueError: Profile name must contain at least one letter or number";

// At least one key is needed, because loading a rule set without key rules is an error.
Config sample_config() {
  Config config;
  config.keys.push_back({"order", "Order ID", "Order No", "text"});
  config.fields.push_back({"amount", "Amount", "Total", "number", 0.01});
  config.left_sheet = "Orders";
  return config;
}

// The text of a rule file holding the sample rules, with `profile` as its "profile"
// member unless that is null.
std::string rule_file(const JsonValue& profile = JsonValue()) {
  JsonValue document = config_to_dict(sample_config());
  // A null argument means no "profile" member at all, so this helper cannot produce an explicit
  // null. Other false-like values, such as JsonValue(0), are written.
  if (!profile.is_null()) document.set("profile", profile);
  return to_pretty_json(document);
}

// Goes through u8string to get UTF-8 on every platform, since the native path encoding may differ.
// The bytes are copied because char8_t text does not convert to std::string directly.
std::string file_name(const fs::path& path) {
  std::u8string text = path.filename().u8string();
  return std::string(text.begin(), text.end());
}

// Keeps the order of the listing, so a comparison with the result also checks the sorting.
std::vector<std::string> names_of(const std::vector<ProfileInfo>& profiles) {
  std::vector<std::string> names;
  for (const auto& profile : profiles) names.push_back(profile.name);
  return names;
}

TEST(ProfilesTest, SafeStemBuildsTheFileName) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // Runs of blanks and dots become one underscore, while other punctuation is dropped: "a . b"
  // gives "a_b", but "a!b" gives "ab". Underscores and dashes at the ends are trimmed, then the
  // stem is cut to 64 characters. With 63 times "y" and " z" the stem has 65 characters, and the
  // cut removes the "z" but keeps the underscore.
  const Case cases[] = {
      {"  My Rules 1.2 ", "My_Rules_1_2.json"},
      {"\uFF31\uFF13 Report", "Q3_Report.json"},  // full-width letters and digits
      {"a . b", "a_b.json"},
      {"a!b", "ab.json"},
      {"a! b", "a_b.json"},
      {"a_ b", "a__b.json"},  // an underscore of the name is no inserted separator
      {"--x__", "x.json"},
      {"Portable acceptance", "Portable_acceptance.json"},
      {"My.Rules", "My_Rules.json"},
      {"My_Rules", "My_Rules.json"},
      {"a\tb\u3000c\u001Fd", "a_b_c_d.json"},  // tab, ideographic space, unit separator
      {"Stra\u00DFe", "Stra\u00DFe.json"},     // letter case and script are kept
      {"\u65E5\u672C \u30EB\u30FC\u30EB", "\u65E5\u672C_\u30EB\u30FC\u30EB.json"},
      {"Lot \u216B \u00B2", "Lot_XII_2.json"},  // NFKC spells out numerals
      {std::string(100, 'x'), std::string(64, 'x') + ".json"},
      // The cut comes after trimming the ends, so the stem may end in "_".
      {std::string(63, 'y') + " z", std::string(63, 'y') + "_.json"},
      {"../../etc/passwd", "etcpasswd.json"},
  };
  for (const auto& c : cases) {
    fs::path path = profile_path("store", c.name);
    EXPECT_EQ(file_name(path), c.expected) << c.name;
    // The file stays directly inside the store even for "../../etc/passwd", whose slashes vanish
    // and whose leading separators are trimmed.
    EXPECT_EQ(path.parent_path(), fs::path("store")) << c.name;
  }
}

TEST(ProfilesTest, NamesWithoutLetterOrNumberAreRejectedEverywhere) {
  TempDir dir;
  // Characters that may appear inside a stem are not enough by themselves: "-_-" is trimmed to
  // nothing. The last entry begins with a no-break space, which counts as a blank too.
  for (const char* name : {"...", "!!!", "-_-", "", "   ", "\u00A0._"}) {
    EXPECT_TRUE(throws_error([&] { profile_path(dir.path(), name); }, kNameError)) << name;
  }
  // Neither "new" nor "store" exists yet, so the save has to create the parent as well.
  fs::path root = dir / "new" / "store";
  // The store folder is created before the name is looked at.
  EXPECT_TRUE(throws_error([&] { save_profile(root, "!!!", sample_config()); }, kNameError));
  // The folder remains although the save failed.
  EXPECT_TRUE(fs::is_directory(root));
  // Loading and deleting reject the name itself, so the caller sees the name error and not
  // "Profile not found".
  EXPECT_TRUE(throws_error([&] { load_profile(root, "!!!"); }, kNameError));
  EXPECT_TRUE(throws_error([&] { delete_profile(root, "!!!"); }, kNameError));
}

TEST(ProfilesTest, SaveWritesRuleMembersThenProfileMember) {
  TempDir dir;
  fs::path root = dir / "profiles";
  // Blanks around the name and the description are removed before either is recorded.
  ProfileInfo info = save_profile(root, " Portable acceptance ", sample_config(), "  checks  ");

  EXPECT_EQ(info.path, root / "Portable_acceptance.json");
  EXPECT_EQ(info.name, "Portable acceptance");
  EXPECT_EQ(info.description, "checks");
  EXPECT_FALSE(info.created_utc.empty());
  EXPECT_FALSE(info.updated_utc.empty());
  // The first 19 characters hold date and time down to the second, as in "2020-01-02T03:04:05". In
  // that form text order is time order, and whatever follows the seconds does not disturb the
  // comparison.
  EXPECT_LE(info.created_utc.substr(0, 19), info.updated_utc.substr(0, 19));

  // The time stamps cannot be known beforehand, so they are taken from the returned info.
  // Everything else is rebuilt independently and must match the file byte for byte.
  JsonValue expected = config_to_dict(sample_config());
  expected.set("profile", JsonValue::object({{"schema_version", 1},
                                             {"name", "Portable acceptance"},
                                             {"description", "checks"},
                                             {"created_utc", info.created_utc},
                                             {"updated_utc", info.updated_utc}}));
  EXPECT_EQ(read_file(info.path), to_pretty_json(expected));

  // A profile file is a rule file too, and loads back as it was saved.
  EXPECT_EQ(load_config(info.path), sample_config());
  auto [config, loaded] = load_profile(root, "Portable acceptance");
  EXPECT_EQ(config, sample_config());
  EXPECT_EQ(loaded.name, info.name);
  EXPECT_EQ(loaded.description, info.description);
  EXPECT_EQ(loaded.path, info.path);
  EXPECT_EQ(loaded.created_utc, info.created_utc);
  EXPECT_EQ(loaded.updated_utc, info.updated_utc);
}

TEST(ProfilesTest, FilePathsFollowTheProfileMemberOnlyWhenSaved) {
  TempDir dir;
  // The non-ASCII letter checks that a path survives the trip through JSON, and the empty right
  // side that one path alone is enough.
  ProfilePaths paths{"/data/left \u00e9.csv", ""};
  ProfileInfo info = save_profile(dir.path(), "With files", sample_config(), "", false, paths);
  EXPECT_EQ(info.paths, paths);
  JsonValue expected = config_to_dict(sample_config());
  expected.set("profile", JsonValue::object({{"schema_version", 1},
                                             {"name", "With files"},
                                             {"description", ""},
                                             {"created_utc", info.created_utc},
                                             {"updated_utc", info.updated_utc}}));
  // The paths are top-level members placed after "profile", not inside it. Both are written even
  // when one is empty, and load_config still reads the file as plain rules.
  expected.set("left_path", paths.left);
  expected.set("right_path", "");
  EXPECT_EQ(read_file(info.path), to_pretty_json(expected));
  EXPECT_EQ(load_profile_file(info.path).second.paths, paths);
  EXPECT_EQ(load_config(info.path), sample_config());

  // Without paths the file holds none, and overwriting drops the earlier ones.
  info = save_profile(dir.path(), "With files", sample_config(), "", true);
  EXPECT_EQ(info.paths, std::nullopt);
  EXPECT_EQ(read_file(info.path).find("left_path"), std::string::npos);
  EXPECT_EQ(load_profile(dir.path(), "With files").second.paths, std::nullopt);

  // Only text counts as a path. A member of another type reads as empty beside a usable one, so
  // "l.csv" with an array gives {"l.csv", ""}. When neither member is usable, as with 5 and null,
  // the result is no paths at all.
  struct Case {
    const char* members;
    std::optional<ProfilePaths> paths;
  } cases[] = {
      {R"("right_path": "r.csv")", ProfilePaths{"", "r.csv"}},
      {R"("left_path": 5, "right_path": null)", std::nullopt},
      {R"("left_path": "l.csv", "right_path": ["r"])", ProfilePaths{"l.csv", ""}},
  };
  for (const Case& c : cases) {
    std::string text = rule_file();
    // The last closing brace ends the document, so the extra members land at the top level. The
    // comma is valid because the sample rules already supply members before it.
    text.insert(text.rfind('}'), std::string(",") + c.members);
    fs::path file = dir.write("hand.json", text);
    EXPECT_EQ(load_profile_file(file).second.paths, c.paths) << c.members;
  }
}

TEST(ProfilesTest, SavingOverAnExistingProfileNeedsOverwrite) {
  TempDir dir;
  save_profile(dir.path(), "My Rules", sample_config());
  std::string before = read_file(dir / "My_Rules.json");

  // Names that share a stem share a file; the message names the name as passed.
  for (const char* name : {"My Rules", "My.Rules", "  My_Rules"}) {
    Config other = sample_config();
    other.trim_strings = false;
    EXPECT_TRUE(throws_error([&] { save_profile(dir.path(), name, other); },
                             std::string("AlreadyExistsError: Profile already exists: ") + name));
  }
  // The refused saves must not have touched the file, not even to rewrite it with a new update
  // time.
  EXPECT_EQ(read_file(dir / "My_Rules.json"), before);
  // Two long names that agree in their first 64 stem characters share a file too.
  save_profile(dir.path(), std::string(100, 'q') + "a", sample_config());
  // Both stems are 101 characters long and are cut to 64 times "q", which loses the differing last
  // letter.
  EXPECT_THROW(save_profile(dir.path(), std::string(100, 'q') + "b", sample_config()),
               AlreadyExistsError);
}

TEST(ProfilesTest, OverwriteKeepsTheRecordedCreationTime) {
  TempDir dir;
  // The old stamps lie far in the past, so a fresh one cannot equal them by chance. The recorded
  // name differs from the file name to show that saving replaces it.
  dir.write("Q1.json",
            rule_file(JsonValue::object({{"name", "Old"},
                                         {"created_utc", "2020-01-02T03:04:05+00:00"},
                                         {"updated_utc", "2020-01-02T03:04:05+00:00"}})));
  Config changed = sample_config();
  changed.ignore_blank_rows = false;
  // The name " Q1 " leads to the existing Q1.json. Only the creation time is carried over from
  // that file; name, rules and update time are new.
  ProfileInfo info = save_profile(dir.path(), " Q1 ", changed, "", true);

  EXPECT_EQ(info.path, dir / "Q1.json");
  EXPECT_EQ(info.name, "Q1");
  EXPECT_EQ(info.created_utc, "2020-01-02T03:04:05+00:00");
  EXPECT_NE(info.updated_utc, info.created_utc);
  auto [config, loaded] = load_profile_file(info.path);
  EXPECT_EQ(config, changed);
  EXPECT_EQ(loaded.name, "Q1");
  EXPECT_EQ(loaded.created_utc, "2020-01-02T03:04:05+00:00");
  EXPECT_EQ(loaded.updated_utc, info.updated_utc);
}

TEST(ProfilesTest, OverwriteOfAnUnreadableProfileStartsAFreshCreationTime) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // In each row the creation time is absent, empty or not where it is looked for, and overwriting
  // must still succeed. The byte order mark row holds a proper creation time, yet the mark alone
  // makes the file unreadable as a profile.
  const Case cases[] = {
      {"MalformedJson", "{not json"},
      {"ByteOrderMark", "\xEF\xBB\xBF" + rule_file(JsonValue::object(
                                             {{"created_utc", "2020-01-01T00:00:00+00:00"}}))},
      {"TopLevelArray", "[{\"profile\": {\"created_utc\": \"2020-01-01T00:00:00+00:00\"}}]"},
      {"MetadataNotObject", "{\"profile\": [\"2020-01-01T00:00:00+00:00\"]}"},
      {"NoCreationTime", rule_file(JsonValue::object({{"created_utc", ""}}))},
      {"PlainRuleFile", rule_file()},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("p.json", c.bytes);
    ProfileInfo info = save_profile(dir.path(), "p", sample_config(), "", true);
    // Only the year is compared, as the two stamps may differ in their later digits.
    EXPECT_EQ(info.created_utc.substr(0, 4), info.updated_utc.substr(0, 4)) << c.name;
    // The rows that contain a date use 2020, so that year here would mean the old value had been
    // carried over.
    EXPECT_NE(info.created_utc.substr(0, 4), "2020") << c.name;
    EXPECT_EQ(load_profile(dir.path(), "p").second.created_utc, info.created_utc) << c.name;
  }
}

TEST(ProfilesTest, PlainRuleFileLoadsAsProfileNamedAfterItsFile) {
  TempDir dir;
  // Only the last extension is removed for the name. The file is loaded by path because
  // load_profile would turn the dot of "weekly.check" into an underscore and look for another
  // file.
  fs::path path = dir.write("weekly.check.json", rule_file());
  auto [config, info] = load_profile_file(path);
  EXPECT_EQ(config, sample_config());
  EXPECT_EQ(info.name, "weekly.check");
  EXPECT_EQ(info.description, "");
  EXPECT_EQ(info.path, path);
  EXPECT_EQ(info.created_utc, "");
  EXPECT_EQ(info.updated_utc, "");

  // Empty or false metadata values fall back the same way.
  dir.write("blank.json", rule_file(JsonValue::object({{"name", ""}, {"description", nullptr}})));
  EXPECT_EQ(load_profile(dir.path(), "blank").second.name, "blank");
  // A false-like value in place of the whole metadata object counts as no metadata. A non-empty
  // text there is a type error instead, as LoadErrors checks.
  dir.write("zero.json", rule_file(JsonValue(0)));
  EXPECT_EQ(load_profile(dir.path(), "zero").second.name, "zero");
}

TEST(ProfilesTest, LoadErrors) {
  TempDir dir;
  dir.write("v2.json", rule_file(JsonValue::object({{"schema_version", 2}, {"name", "x"}})));
  dir.write("bom.json", "\xEF\xBB\xBF" + rule_file());
  dir.write("text.json", rule_file(JsonValue("x")));
  dir.write("nokeys.json", "{\"fields\": []}");
  // The message names the file, whereas the not-found message below repeats the name exactly as
  // passed. That is why two spaces follow its colon: one from the message, one from " Missing ".
  EXPECT_TRUE(throws_error([&] { load_profile(dir.path(), "v2"); },
                           "InvalidValueError: Unsupported profile schema in v2.json"));
  EXPECT_TRUE(throws_error([&] { load_profile(dir.path(), " Missing "); },
                           "NotFoundError: Profile not found:  Missing "));
  EXPECT_THROW(load_profile_file(dir / "missing.json"), NotFoundError);
  // The byte order mark is an error here, although the rest of the file is a valid rule file.
  EXPECT_THROW(load_profile(dir.path(), "bom"), InvalidValueError);
  EXPECT_THROW(load_profile(dir.path(), "text"), WrongTypeError);
  // The rules' own errors travel unchanged.
  EXPECT_TRUE(throws_error([&] { load_profile(dir.path(), "nokeys"); },
                           "InvalidValueError: At least one key rule is required"));

  // The metadata's schema version converts like the rule file's.
  struct Case {
    const char* name;
    JsonValue version;
    bool loads;
  };
  // The value is converted to an integer and then has to equal 1. The text " 1 ", the real 1.9,
  // which is cut to 1, and true all pass, while 0 converts but is refused as unsupported.
  const Case versions[] = {{"Text", JsonValue(" 1 "), true},
                           {"Real", JsonValue(1.9), true},
                           {"True", JsonValue(true), true},
                           {"Zero", JsonValue(0), false}};
  for (const auto& c : versions) {
    fs::path path =
        dir.write("v.json", rule_file(JsonValue::object({{"schema_version", c.version}})));
    if (c.loads) {
      EXPECT_NO_THROW(load_profile_file(path)) << c.name;
    } else {
      EXPECT_TRUE(throws_error([&] { load_profile_file(path); },
                               "InvalidValueError: Unsupported profile schema in v.json"))
          << c.name;
    }
  }
  dir.write("v.json", rule_file(JsonValue::object({{"schema_version", "one"}})));
  // Text that is no number is a bad value, while an explicit null is a wrong type. Null is
  // therefore not the same as leaving the version out, which loads.
  EXPECT_THROW(load_profile_file(dir / "v.json"), InvalidValueError);
  dir.write("v.json", rule_file(JsonValue::object({{"schema_version", nullptr}})));
  EXPECT_THROW(load_profile_file(dir / "v.json"), WrongTypeError);
}

TEST(ProfilesTest, ListingSortsByFoldedFileNameAndSkipsBadFiles) {
  TempDir dir;
  // Saved out of order and in mixed case on purpose. Sorting by plain bytes would put "D" before
  // "b".
  for (const char* name : {"b", "A", "c", "D"}) save_profile(dir.path(), name, sample_config());
  dir.write("plain.json", rule_file());
  // From here on nothing may show up in the listing: files without usable rules or metadata, an
  // unsupported schema, another extension, a file in a subfolder, and a folder whose name ends in
  // ".json". One bad file must not stop the others from being listed.
  dir.write("notes.json", "{\"text\": \"not a rule set\"}");
  dir.write("broken.json", "{");
  dir.write("v2.json", rule_file(JsonValue::object({{"schema_version", 2}})));
  dir.write("meta.json", rule_file(JsonValue("x")));
  dir.write("array.json", "[]");
  dir.write("readme.txt", rule_file());
  dir.write("sub/inner.json", rule_file());
  fs::create_directory(dir / "folder.json");
#ifndef _WIN32
  dir.write("upper.JSON", rule_file());  // letter case counts here
#endif
  EXPECT_EQ(names_of(list_profiles(dir.path())),
            (std::vector<std::string>{"A", "b", "c", "D", "plain"}));
}

TEST(ProfilesTest, ListingAMissingFolderCreatesNothing) {
  TempDir dir;
  // Unlike saving, listing only reads: a missing folder gives an empty result, with no error and
  // no new folder.
  EXPECT_TRUE(list_profiles(dir / "absent").empty());
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST(ProfilesTest, DefaultFolderIsTheProfilesFolder) {
  TempDir dir;
  // The folder "mine" does not exist yet; asking for the default folder creates it.
  testing::ScopedEnv profile_dir("QUELLBROOK_PROFILE_DIR", (dir / "mine").string());
  fs::path root = default_profile_dir();
  EXPECT_TRUE(fs::is_directory(dir / "mine"));
  // Compares the folders on disk and not their spelling, so a differently written path to the same
  // place passes. Both must exist, which the line above has established.
  EXPECT_TRUE(fs::equivalent(root, dir / "mine"));
  save_profile(root, "Daily", sample_config());
  EXPECT_EQ(names_of(list_profiles(dir / "mine")), std::vector<std::string>{"Daily"});
}

TEST(ProfilesTest, DeleteRemovesTheFile) {
  TempDir dir;
  ProfileInfo info = save_profile(dir.path(), "Old Rules", sample_config());
  // "Old.Rules" and "Old Rules" share the stem "Old_Rules", so either name deletes the file. The
  // removed path is returned.
  EXPECT_EQ(delete_profile(dir.path(), "Old.Rules"), info.path);
  EXPECT_FALSE(fs::exists(info.path));
  // Deleting again is an error and not a silent success, and the message carries the name used in
  // this call.
  EXPECT_TRUE(throws_error([&] { delete_profile(dir.path(), "Old Rules"); },
                           "NotFoundError: Profile not found: Old Rules"));
}

}  // namespace
}  // namespace quellbrook

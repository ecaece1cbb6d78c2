#pragma once
// What the window remembers between runs for one user data folder: the files of the
// Files panel, the last folder of each file dialog, the recent comparisons, the
// window's size and the rule grid of the last run with what the grid does not show of
// its rule set. Kept as a small JSON file in the
// user data folder, replaced atomically; a damaged file or member is ignored, so a
// window always starts.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quellbrook/model/model.h"
#include "quellbrook/rules/rule_grid.h"

namespace quellbrook {

inline constexpr const char* WINDOW_SETTINGS_FILE = "window_settings.json";
inline constexpr int WINDOW_SETTINGS_SCHEMA_VERSION = 1;
// The recent comparisons kept, newest first.
inline constexpr std::size_t RECENT_COMPARISON_LIMIT = 10;

// The texts of the Files panel, as typed.
struct FileTexts {
  std::string left;
  std::string right;
  std::string left_sheet;
  std::string right_sheet;
  std::string out;
  // The Register row; last, so that five texts are files without a register.
  std::string register_file;
  // Each side's further files or folders ("Sources…"), read after its file as one
  // table; empty for a side of one file.
  std::vector<std::string> left_files;
  std::vector<std::string> right_files;
  friend bool operator==(const FileTexts&, const FileTexts&) = default;
};

// One comparison that ran: its files, its rule grid and what the grid does not show
// of its rule set (as remembered_rule_set makes it; Config{} when the rows hold it all).
struct RecentComparison {
  FileTexts files;
  std::vector<RuleRow> rules;
  Config base;
  friend bool operator==(const RecentComparison&, const RecentComparison&) = default;
};

struct WindowSettings {
  FileTexts files;
  // The folder each file dialog last chose in, by the dialog's name.
  std::vector<std::pair<std::string, std::string>> folders;
  std::vector<RecentComparison> recent;  // newest first
  int width = 0;                         // 0: not remembered
  int height = 0;
  // The Files panel folded away, to give the rules and results the room.
  bool files_folded = false;
  std::vector<RuleRow> rules;  // the grid of the last run
  Config base;                 // what that grid does not show, as in RecentComparison
  friend bool operator==(const WindowSettings&, const WindowSettings&) = default;
};

// What a run's rule set holds beyond its grid rows: the rule set `rows` build over
// `base` (the rule set they were loaded from), without sheets or register (the Files
// panel holds those), or Config{} when the rows alone build that same rule set. Its
// rules carry what rows cannot (case rules, tolerances finer than the grid shows), so
// build_config(rows, sheets, remembered_rule_set(rows, base)) builds the rule set
// that build_config(rows, sheets, base) builds, the register aside. Throws the errors
// of build_config.
Config remembered_rule_set(const std::vector<RuleRow>& rows, const Config& base);

// The settings file: WINDOW_SETTINGS_FILE in the user data folder (created). Throws
// the FileSystemError of user_data_dir.
std::filesystem::path window_settings_path();

// The settings as pretty JSON: "schema_version", "files", "folders", "recent",
// "window", "rules" and "base", in that order; rule rows as objects of their seven
// texts. A "base" (at the top and in a recent comparison, after its "rules") is the
// rule file form of the Config (config_to_dict), written only when it is not
// Config{}; a files object's "register" only when it is not empty, after "out"; the
// window's "files_folded" only when true, after its size. So settings that use none
// of them are written as they were before these members existed.
std::string window_settings_json(const WindowSettings& settings);

// Reads what window_settings_json writes. Every member that is missing or of another
// shape keeps its default, a rule row whose role is none of ROLES is dropped, a
// "base" that is no valid rule set (config_from_dict refuses it) is Config{}, and
// bytes that are no JSON object (or of another schema version) give the defaults.
// Throws nothing.
WindowSettings window_settings_from_json(std::string_view bytes);

// Reads the file; a missing, unreadable or damaged file gives the defaults. Throws
// nothing.
WindowSettings read_window_settings(const std::filesystem::path& file);

// Replaces the file atomically (parents created) and returns its path. Throws
// FileSystemError.
std::filesystem::path write_window_settings(const WindowSettings& settings,
                                            const std::filesystem::path& file);

// The settings with `comparison` first among the recent ones: an entry with the same
// files, sheets and output folder (whatever its register) is replaced by it, and the
// list is cut to RECENT_COMPARISON_LIMIT.
WindowSettings with_recent(WindowSettings settings, const RecentComparison& comparison);

// The folder a dialog last chose in, or "".
std::string last_folder(const WindowSettings& settings, std::string_view dialog);
// The settings with `folder` as the dialog's last folder.
WindowSettings with_folder(WindowSettings settings, std::string_view dialog, std::string folder);

// A recent comparison as a menu shows it: the two file names and the output folder's
// name, "left.csv ↔ right.csv → out".
std::string recent_label(const RecentComparison& comparison);

}  // namespace quellbrook

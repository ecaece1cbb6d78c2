/*
 * Keeps the window's settings as a JSON document: the current files and rules, recent comparisons,
 * dialog folders and window size. Each part has a writer and a matching reader that must agree on
 * member names and defaults. The writers leave out optional members at their defaults, and the
 * readers replace missing or damaged parts with defaults, so one bad member does not cost the
 * rest. The remaining functions work on settings in memory, returning a changed copy or a text
 * made from them.
 */
#include "quellbrook/window_model/window_settings.h"

#include <algorithm>
#include <array>

#include "quellbrook/app/paths.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/rules/config.h"

namespace quellbrook {
namespace {

// The members of a rule row, in the grid's column order.
constexpr std::array<const char*, 7> ROW_MEMBERS = {"role", "name",      "left",  "right",
                                                    "type", "tolerance", "method"};
// Paired by index with the pointers from file_texts, so both lists must keep the same order; a
// swap would store one field under another's name.
constexpr std::array<const char*, 5> FILE_MEMBERS = {"left", "right", "left_sheet", "right_sheet",
                                                     "out"};
// Sizes beyond any screen are taken for damage.
constexpr int LARGEST_SIDE = 100000;

// The pointers lead into `files`, so writing through them fills it, and they hold only while it
// lives.
std::array<std::string*, 5> file_texts(FileTexts& files) {
  return {&files.left, &files.right, &files.left_sheet, &files.right_sheet, &files.out};
}

// In the order of ROW_MEMBERS, which rules_json pairs with these by index.
std::array<const std::string*, 7> row_texts(const RuleRow& row) {
  return {&row.role, &row.name, &row.left, &row.right, &row.type, &row.tolerance, &row.method};
}

JsonValue files_json(const FileTexts& files) {
  JsonValue object = JsonValue::object();
  // file_texts hands out pointers that can write, so a const argument has to be copied first.
  FileTexts copy = files;
  std::array<std::string*, 5> texts = file_texts(copy);
  for (std::size_t i = 0; i < texts.size(); ++i) object.set(FILE_MEMBERS[i], *texts[i]);
  // Written only when set, so settings without a register stay as they were.
  if (!files.register_file.empty()) object.set("register", files.register_file);
  for (const auto& [name, list] :
       {std::pair{"left_files", &files.left_files}, std::pair{"right_files", &files.right_files}}) {
    if (!list->empty()) object.set(name, JsonValue(JsonArray(list->begin(), list->end())));
  }
  return object;
}

// Adds "base" to `object` unless the rule set is the default one.
void set_base(JsonValue& object, const Config& base) {
  // Leaving out the default loses nothing, since base_from gives Config{} for a missing member.
  if (base != Config{}) object.set("base", config_to_dict(base));
}

JsonValue rules_json(const std::vector<RuleRow>& rows) {
  JsonValue array = JsonValue::array();
  for (const RuleRow& row : rows) {
    JsonValue object = JsonValue::object();
    std::array<const std::string*, 7> texts = row_texts(row);
    for (std::size_t i = 0; i < texts.size(); ++i) object.set(ROW_MEMBERS[i], *texts[i]);
    // Written only when set, so settings without one stay as they were.
    if (!row.relative_tolerance.empty()) {
      object.set("relative_tolerance", row.relative_tolerance);
    }
    if (!row.date_tolerance.empty()) object.set("date_tolerance", row.date_tolerance);
    if (!row.date_tolerance_direction.empty()) {
      object.set("date_tolerance_direction", row.date_tolerance_direction);
    }
    array.push_back(std::move(object));
  }
  return array;
}

// A member's text when it is a string, else `fallback`.
std::string text_member(const JsonValue& object, const char* name, std::string fallback = {}) {
  // The fallback serves for a missing member and for one of another type; an empty string is a
  // valid text and is kept as it is.
  const JsonValue* value = object.is_object() ? object.find(name) : nullptr;
  return value != nullptr && value->is_string() ? value->as_string() : fallback;
}

FileTexts files_from(const JsonValue* value) {
  FileTexts files;
  if (value == nullptr || !value->is_object()) return files;
  std::array<std::string*, 5> texts = file_texts(files);
  for (std::size_t i = 0; i < texts.size(); ++i) *texts[i] = text_member(*value, FILE_MEMBERS[i]);
  files.register_file = text_member(*value, "register");
  for (const auto& [name, list] :
       {std::pair{"left_files", &files.left_files}, std::pair{"right_files", &files.right_files}}) {
    const JsonValue* given = value->find(name);
    if (given == nullptr || !given->is_array()) continue;
    for (const JsonValue& file : given->as_array()) {
      // An entry that is not a string is dropped, and the others keep their order, which is the
      // order the files are read in.
      if (file.is_string()) list->push_back(file.as_string());
    }
  }
  return files;
}

Config base_from(const JsonValue* value) {
  if (value == nullptr) return Config{};
  try {
    return config_from_dict(*value);
  } catch (const Error&) {
    // A damaged rule set costs what the grid does not show, not the comparison.
    return Config{};
  }
}

std::vector<RuleRow> rules_from(const JsonValue* value) {
  std::vector<RuleRow> rows;
  if (value == nullptr || !value->is_array()) return rows;
  for (const JsonValue& item : value->as_array()) {
    if (!item.is_object()) continue;
    // The values fill RuleRow's fields by position, so their order here must follow its
    // declaration. A missing type reads as "text" and a missing tolerance as "0".
    RuleRow row{text_member(item, "role"),           text_member(item, "name"),
                text_member(item, "left"),           text_member(item, "right"),
                text_member(item, "type", "text"),   text_member(item, "tolerance", "0"),
                text_member(item, "method"),         text_member(item, "relative_tolerance"),
                text_member(item, "date_tolerance"), text_member(item, "date_tolerance_direction")};
    // A row of another role would count as a COMPARE rule when the grid is built.
    if (std::find(ROLES.begin(), ROLES.end(), row.role) == ROLES.end()) continue;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Gives 0 for a side that is missing, not an integer or outside 1 to LARGEST_SIDE: 800 stays 800,
// while -5 and 100001 give 0.
int side_from(const JsonValue& window, const char* name) {
  const JsonValue* value = window.find(name);
  if (value == nullptr || !value->is_integer()) return 0;
  const mpz_class& number = value->as_integer();
  // The range is tested on the big integer before narrowing, so a huge number in the file cannot
  // wrap into a plausible size.
  if (number < 1 || number > LARGEST_SIDE) return 0;
  return static_cast<int>(number.get_si());
}

}  // namespace

std::filesystem::path window_settings_path() { return user_data_dir() / WINDOW_SETTINGS_FILE; }

// Builds the rule set twice, over `base` and over the default one. When both come out equal,
// `base` adds nothing to the rows and the default is returned, which set_base then leaves out of
// the file.
Config remembered_rule_set(const std::vector<RuleRow>& rows, const Config& base) {
  Config built = build_config(rows, "", "", base);
  // Dropped before the comparison, so a register alone does not make the rule set count as
  // different; files_json stores the register with the files.
  built.register_file.reset();
  if (built == build_config(rows, "", "", Config{})) return Config{};
  return built;
}

std::string window_settings_json(const WindowSettings& settings) {
  JsonValue folders = JsonValue::object();
  for (const auto& [dialog, folder] : settings.folders) folders.set(dialog, folder);
  JsonValue recent = JsonValue::array();
  for (const RecentComparison& comparison : settings.recent) {
    JsonValue entry = JsonValue::object(
        {{"files", files_json(comparison.files)}, {"rules", rules_json(comparison.rules)}});
    set_base(entry, comparison.base);
    recent.push_back(std::move(entry));
  }
  JsonValue window = JsonValue::object();
  // Both sides or neither are written, as the reader discards a size with one side missing.
  if (settings.width > 0 && settings.height > 0) {
    window.set("width", settings.width);
    window.set("height", settings.height);
  }
  if (settings.files_folded) window.set("files_folded", true);
  JsonValue document = JsonValue::object({{"schema_version", WINDOW_SETTINGS_SCHEMA_VERSION},
                                          {"files", files_json(settings.files)},
                                          {"folders", std::move(folders)},
                                          {"recent", std::move(recent)},
                                          {"window", std::move(window)},
                                          {"rules", rules_json(settings.rules)}});
  set_base(document, settings.base);
  return to_pretty_json(document);
}

// Text that does not parse, a document that is not an object and another schema version all give
// default settings. Past those checks each part is read on its own.
WindowSettings window_settings_from_json(std::string_view bytes) {
  WindowSettings settings;
  JsonValue document;
  try {
    document = parse_json(bytes, /*skip_bom=*/true);
  } catch (const Error&) {
    return settings;
  }
  if (!document.is_object()) return settings;
  const JsonValue* schema = document.find("schema_version");
  if (schema == nullptr || !schema->is_integer() ||
      schema->as_integer() != WINDOW_SETTINGS_SCHEMA_VERSION) {
    return settings;
  }
  settings.files = files_from(document.find("files"));
  if (const JsonValue* folders = document.find("folders"); folders && folders->is_object()) {
    for (const auto& [dialog, folder] : folders->as_object()) {
      if (folder.is_string()) settings.folders.emplace_back(dialog, folder.as_string());
    }
  }
  if (const JsonValue* recent = document.find("recent"); recent && recent->is_array()) {
    for (const JsonValue& entry : recent->as_array()) {
      // The limit counts entries kept, so damaged ones take no place. with_recent puts the newest
      // first, so the entries beyond the limit are the oldest.
      if (!entry.is_object() || settings.recent.size() == RECENT_COMPARISON_LIMIT) continue;
      RecentComparison comparison{files_from(entry.find("files")), rules_from(entry.find("rules")),
                                  base_from(entry.find("base"))};
      // An entry naming just one of the two files is still kept.
      if (comparison.files.left.empty() && comparison.files.right.empty()) continue;
      settings.recent.push_back(std::move(comparison));
    }
  }
  if (const JsonValue* window = document.find("window"); window && window->is_object()) {
    settings.width = side_from(*window, "width");
    settings.height = side_from(*window, "height");
    // One unusable side drops both: 800 by 0 becomes 0 by 0, meaning no remembered size.
    if (settings.width == 0 || settings.height == 0) settings.width = settings.height = 0;
    const JsonValue* folded = window->find("files_folded");
    settings.files_folded = folded != nullptr && folded->is_bool() && folded->as_bool();
  }
  settings.rules = rules_from(document.find("rules"));
  settings.base = base_from(document.find("base"));
  return settings;
}

// An Error while reading gives default settings instead of reaching the caller;
// write_window_settings, in contrast, lets its errors through.
WindowSettings read_window_settings(const std::filesystem::path& file) {
  try {
    return window_settings_from_json(read_regular_file(file));
  } catch (const Error&) {
    return WindowSettings{};
  }
}

std::filesystem::path write_window_settings(const WindowSettings& settings,
                                            const std::filesystem::path& file) {
  return write_text_file(file, window_settings_json(settings));
}

WindowSettings with_recent(WindowSettings settings, const RecentComparison& comparison) {
  // A register added or changed is the same comparison run again, not a second entry
  // of the same name in the menu.
  auto same_files = [&](const RecentComparison& old) {
    // The old entry takes the new register before comparing, so every other file text, the output
    // and sheets included, must match. The rules are not compared: running the same files with
    // other rules replaces the older entry.
    FileTexts files = old.files;
    files.register_file = comparison.files.register_file;
    return files == comparison.files;
  };
  // Erasing before inserting moves a repeated comparison to the front instead of listing it twice.
  std::erase_if(settings.recent, same_files);
  settings.recent.insert(settings.recent.begin(), comparison);
  // The newest stands first, so cutting the end drops the oldest.
  if (settings.recent.size() > RECENT_COMPARISON_LIMIT) {
    settings.recent.resize(RECENT_COMPARISON_LIMIT);
  }
  return settings;
}

std::string last_folder(const WindowSettings& settings, std::string_view dialog) {
  for (const auto& [name, folder] : settings.folders) {
    if (name == dialog) return folder;
  }
  return {};
}

// Replaces the folder of the first entry with this name, the same one last_folder finds, and adds
// an entry only when there is none.
WindowSettings with_folder(WindowSettings settings, std::string_view dialog, std::string folder) {
  for (auto& [name, old] : settings.folders) {
    if (name == dialog) {
      old = std::move(folder);
      return settings;
    }
  }
  settings.folders.emplace_back(std::string(dialog), std::move(folder));
  return settings;
}

std::string recent_label(const RecentComparison& comparison) {
  auto name = [](const std::string& text) {
    std::string file = path_text(path_from_text(text).filename());
    // A text without a file name, such as "/data/", is shown whole so that the label has no gap.
    return file.empty() ? text : file;
  };
  std::string label = name(comparison.files.left) + " \u2194 " + name(comparison.files.right);
  if (!comparison.files.out.empty()) {
    std::filesystem::path out = path_from_text(comparison.files.out);
    // A folder given with a final separator has an empty file name.
    std::string folder =
        path_text(out.has_filename() ? out.filename() : out.parent_path().filename());
    label += " \u2192 " + (folder.empty() ? comparison.files.out : folder);
  }
  return label;
}

}  // namespace quellbrook

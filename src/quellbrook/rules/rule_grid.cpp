/*
 * Turns the text cells of an editable rule table into a checked Config and back, and folds a fresh
 * column analysis into the rows the user already has. Typed texts become RuleRow values in
 * row_from_editor, stored rules become the same kind of row in rows_from_config, and build_config
 * checks the rows again and makes the Config. An analysis reads the headers of both sides, pairs
 * them into MappingRows, and merge_analysis joins these with the earlier rows. Nothing is
 * remembered between calls: state comes in as arguments and goes out as results. Bad input is
 * reported by throwing, which run_blocker turns into a message.
 */
#include "quellbrook/rules/rule_grid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include "quellbrook/app/paths.h"
#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/text.h"
#include "quellbrook/reading/database.h"
#include "quellbrook/reading/loader.h"

namespace quellbrook {
namespace {

constexpr const char* KEY_ROLE = "KEY";
constexpr const char* COMPARE_ROLE = "COMPARE";
constexpr const char* IGNORE_ROLE = "IGNORE";
// Only text for the method cell: the KEY proposals below go by the key_candidates flags, not by
// this suffix.
constexpr const char* KEY_CANDIDATE_MARK = " / KEY CANDIDATE";
constexpr const char* KEY_RELATIVE_MESSAGE = "Key rules cannot use a relative_tolerance";

bool is_role(std::string_view text) {
  return std::find(ROLES.begin(), ROLES.end(), text) != ROLES.end();
}

// Empty days means no window, and then the direction is both. Zero days is a window that is set.
struct DateWindow {
  std::optional<double> days;
  DateWindowDirection direction = DateWindowDirection::both;
};

// A row's date window as a rule file's is checked: none on KEY rows or rules of
// other types, and a direction only with a window. A blank direction is both ways.
DateWindow checked_date_window(std::string_view days_text, std::string_view direction_text,
                               bool is_key, std::string_view type) {
  DateWindow window;
  window.days = date_tolerance_from_text(days_text);
  std::string direction = trim(direction_text);
  if (!direction.empty()) {
    std::optional<DateWindowDirection> parsed = parse_date_window_direction(direction);
    if (!parsed) {
      throw InvalidValueError("Unsupported date_tolerance_direction " + quoted_text(direction) +
                              "; expected one of ['both', 'right_later', 'right_earlier']");
    }
    window.direction = *parsed;
  }
  // This return comes before the KEY and type checks, so rows of any role or type pass with blank
  // date cells. An explicit "both" without days is the same as no direction and passes too, while
  // "right_later" without days throws.
  if (!window.days) {
    if (window.direction != DateWindowDirection::both) {
      throw InvalidValueError("date_tolerance_direction needs a date_tolerance");
    }
    return window;
  }
  // The test is whether a window is set, not its size: "0" typed on a KEY row is refused here,
  // although a relative tolerance of "0" is let through.
  if (is_key) throw InvalidValueError("Key rules cannot use a date_tolerance");
  if (rule_type(type) != RuleType::date) {
    throw InvalidValueError("date_tolerance applies to date rules only");
  }
  return window;
}

std::optional<std::string> optional_sheet(std::string_view text) {
  std::string trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

// Six significant digits, so 0.5 gives "0.5" and 1.2345678e-06 gives "1.23457e-06". The text can
// therefore lose digits, which build_config makes up for from the base rule. NaN is handled first
// to give one text, whatever its sign.
std::string general_number(double value) {
  // to_chars is locale-independent, unlike printf, whose decimal point follows the
  // locale the window toolkit switches to.
  if (std::isnan(value)) return "nan";
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return std::string(buffer, end);
}

// Scores are fractions of one: 0.125 is 12.5 percent and gives "12%", 0.875 is 87.5 percent and
// gives "88%", both halves going to the even neighbour.
std::string whole_percentage(double score) {
  // nearbyint rounds in the current mode, which is to nearest with halves to even.
  double percent = std::nearbyint(score * 100.0);
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, percent, std::chars_format::fixed, 0);
  return std::string(buffer, end) + "%";
}

// Empty text is zero. Unlike the two readers that follow, this one does not trim and leaves the
// sign to the caller; row_from_editor checks it.
double tolerance_from_text(std::string_view text) {
  if (text.empty()) return 0.0;
  return json_real_number(JsonValue(text));
}

double relative_tolerance_from_text(std::string_view text) {
  std::string trimmed = trim(text);
  if (trimmed.empty()) return 0.0;
  double relative = json_real_number(JsonValue(trimmed));
  // Must stay apart from the sign check: NaN < 0 is false, so a NaN would pass that one.
  if (!std::isfinite(relative)) {
    throw InvalidValueError("relative_tolerance must be a finite number");
  }
  if (relative < 0) throw InvalidValueError("relative_tolerance cannot be negative");
  return relative;
}

// Zero becomes empty text, which relative_tolerance_from_text reads back as zero.
std::string relative_tolerance_text(double relative) {
  // -0 counts as not set too, as the rule file writer sees it.
  return relative == 0 ? std::string() : real_text(relative);
}

// Blank text gives no value, while "0" gives a window of zero days; callers must keep the two
// apart.
std::optional<double> date_tolerance_from_text(std::string_view text) {
  std::string trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  double days = json_real_number(JsonValue(trimmed));
  if (!std::isfinite(days)) throw InvalidValueError("date_tolerance must be a finite number");
  if (days < 0) throw InvalidValueError("date_tolerance cannot be negative");
  return days;
}

std::string date_tolerance_text(const std::optional<double>& days) {
  return days ? real_text(*days) : std::string();
}

// An empty or unknown name shows the label of the first choice.
std::string date_direction_label(std::string_view name) {
  for (const DateDirectionChoice& choice : DATE_WINDOW_DIRECTIONS) {
    if (name == choice.name) return choice.label;
  }
  return DATE_WINDOW_DIRECTIONS[0].label;
}

// A label that is not in the list comes back unchanged rather than as a default, so that
// checked_date_window can refuse it and quote it in the message.
std::string date_direction_name(std::string_view label) {
  for (const DateDirectionChoice& choice : DATE_WINDOW_DIRECTIONS) {
    if (label == choice.label) return choice.name;
  }
  return std::string(label);
}

// A tolerance of "3" with "right_later" reads "3 (right later)"; with "both" or no direction it is
// just "3".
std::string date_window_label(const RuleRow& row) {
  if (row.date_tolerance.empty()) return {};
  std::string label = row.date_tolerance;
  if (!row.date_tolerance_direction.empty() && row.date_tolerance_direction != "both") {
    std::string words = row.date_tolerance_direction;
    std::replace(words.begin(), words.end(), '_', ' ');
    label += " (" + words + ")";
  }
  return label;
}

// Makes a row from typed texts, checking one row alone; duplicates between rows are left to
// build_config. IGNORE rows may lack columns, but their numbers and dates are still checked.
RuleRow row_from_editor(const EditorTexts& editor) {
  if (!is_role(editor.role)) throw InvalidValueError("Invalid role");
  std::string name = trim(editor.name);
  // A blank name falls back to the left column, then to the right one.
  if (name.empty()) name = trim(editor.left);
  if (name.empty()) name = trim(editor.right);
  std::string left = trim(editor.left);
  std::string right = trim(editor.right);
  double tolerance = tolerance_from_text(editor.tolerance);
  // The sign is checked before a KEY row's tolerance is forced to zero, so a
  // negative tolerance is refused whatever the role.
  if (tolerance < 0) throw InvalidValueError("Tolerance cannot be negative");
  if (editor.role != IGNORE_ROLE && (left.empty() || right.empty() || name.empty())) {
    throw InvalidValueError(
        "Active KEY/COMPARE rules require logical name, left column and right column");
  }
  double relative = relative_tolerance_from_text(editor.relative_tolerance);
  if (relative != 0) {
    // Unlike the tolerance, a relative tolerance typed on a KEY row is refused rather
    // than dropped: it is never the default, so the user meant it for some rule.
    if (editor.role == KEY_ROLE) throw InvalidValueError(KEY_RELATIVE_MESSAGE);
    // Reached only for a value other than zero, so a typed "0" is accepted on rows of any type.
    if (rule_type(editor.type) != RuleType::number) {
      throw InvalidValueError("relative_tolerance applies to number rules only");
    }
  }
  if (editor.role == KEY_ROLE) tolerance = 0.0;
  DateWindow window = checked_date_window(editor.date_tolerance, editor.date_tolerance_direction,
                                          editor.role == KEY_ROLE, editor.type);
  // The tolerance is written anew, so blank becomes "0" and "0.50" becomes "0.5". MANUAL_MARKER
  // makes merge_analysis treat the row as the user's, even when its role is IGNORE.
  RuleRow row{
      editor.role, std::move(name),           std::move(left), std::move(right),
      editor.type, general_number(tolerance), MANUAL_MARKER,   relative_tolerance_text(relative)};
  row.date_tolerance = date_tolerance_text(window.days);
  // Both ways is stored as an empty cell, as rows_from_config does, so equal rules have equal
  // texts whichever way they came.
  if (window.direction != DateWindowDirection::both) {
    row.date_tolerance_direction = std::string(to_text(window.direction));
  }
  return row;
}

// The method cell is left out, so merge_analysis can compare two rows by these texts without the
// marker counting as a difference. An empty direction leaves the default of EditorTexts in place.
EditorTexts editor_from_row(const RuleRow& row) {
  EditorTexts texts{
      row.role, row.name, row.left, row.right, row.type, row.tolerance, row.relative_tolerance};
  texts.date_tolerance = row.date_tolerance;
  if (!row.date_tolerance_direction.empty()) {
    texts.date_tolerance_direction = row.date_tolerance_direction;
  }
  return texts;
}

// Returns a changed copy; the row passed in stays as it was, and so does the method cell in the
// copy. Only the columns are checked here, not the name.
RuleRow with_role(const RuleRow& row, std::string_view role) {
  if (role != IGNORE_ROLE && (row.left.empty() || row.right.empty())) {
    throw InvalidValueError("Unmatched rows need both left and right columns before activation");
  }
  RuleRow changed = row;
  changed.role = std::string(role);
  // build_config refuses a relative tolerance or a date window on a KEY row, so they are cleared
  // here. A later change back to COMPARE does not bring them back.
  if (role == KEY_ROLE) {
    changed.tolerance = "0";
    changed.relative_tolerance.clear();
    changed.date_tolerance.clear();
    changed.date_tolerance_direction.clear();
  }
  return changed;
}

// KEY rows come first, then COMPARE rows, each group in the order of the config. Every row carries
// the same marker in its method cell.
std::vector<RuleRow> rows_from_config(const Config& config, std::string_view marker) {
  std::vector<RuleRow> rows;
  rows.reserve(config.keys.size() + config.fields.size());
  auto add = [&](const ColumnRule& rule, const char* role) {
    rows.push_back(RuleRow{role, rule.name, rule.left, rule.right, rule.type,
                           general_number(rule.tolerance), std::string(marker),
                           relative_tolerance_text(rule.relative_tolerance)});
    rows.back().date_tolerance = date_tolerance_text(rule.date_tolerance);
    if (rule.date_tolerance_direction != DateWindowDirection::both) {
      rows.back().date_tolerance_direction = std::string(to_text(rule.date_tolerance_direction));
    }
  };
  for (const ColumnRule& rule : config.keys) add(rule, KEY_ROLE);
  for (const ColumnRule& rule : config.fields) add(rule, COMPARE_ROLE);
  return rows;
}

// The reverse of optional_sheet: no sheet shows as empty text, which is read back as no sheet.
std::string sheet_text(const std::optional<std::string>& sheet) { return sheet.value_or(""); }

// Checks the whole grid and throws at the first problem in row order. The result starts as a copy
// of the base, so settings the grid does not show are carried over; only the rules and the two
// sheets are replaced.
Config build_config(const std::vector<RuleRow>& rows, std::string_view left_sheet,
                    std::string_view right_sheet, const Config& base) {
  Config config = base;
  config.keys.clear();
  config.fields.clear();
  // A grid row is the base's rule of the same column pair (the first such rule), as
  // the user left it. Found by a map: a grid of many rows over a base of as many
  // rules would otherwise cost their product.
  std::map<std::pair<std::string_view, std::string_view>, const ColumnRule*> base_rules;
  // Keys go in before fields and try_emplace keeps the first entry, so a pair found in both lists
  // takes the key rule. The map holds views and pointers into the base, not into the config being
  // built, whose lists have just been cleared.
  for (const std::vector<ColumnRule>* rules : {&base.keys, &base.fields}) {
    for (const ColumnRule& rule : *rules) base_rules.try_emplace({rule.left, rule.right}, &rule);
  }
  // Hands out a copy, so the caller may change it freely. A pair the base does not know starts
  // from a default rule.
  auto base_rule = [&base_rules](const RuleRow& row) {
    auto found = base_rules.find({row.left, row.right});
    return found == base_rules.end() ? ColumnRule{} : *found->second;
  };
  // KEY and COMPARE rows share one set of names and one set of column pairs.
  std::unordered_set<std::string> folded_names;
  std::set<std::pair<std::string, std::string>> column_pairs;
  for (const RuleRow& row : rows) {
    // Skipped before any check: IGNORE rows may be incomplete, repeat a name or hold texts that
    // would not parse.
    if (row.role == IGNORE_ROLE) continue;
    if (row.name.empty() || row.left.empty() || row.right.empty()) {
      std::string label = !row.name.empty()    ? row.name
                          : !row.left.empty()  ? row.left
                          : !row.right.empty() ? row.right
                                               : "(unnamed)";
      throw InvalidValueError("Incomplete active rule: " + label);
    }
    // Names are compared case-folded, so "Amount" and "amount" clash. Column pairs are compared
    // exactly, and as pairs: one left column may be used with two different right columns.
    if (!folded_names.insert(case_fold(row.name)).second) {
      throw InvalidValueError("Duplicate logical rule name: " + row.name);
    }
    if (!column_pairs.emplace(row.left, row.right).second) {
      throw InvalidValueError("Duplicate active column mapping: " + row.left + " -> " + row.right);
    }
    double tolerance = tolerance_from_text(row.tolerance);
    double relative = relative_tolerance_from_text(row.relative_tolerance);
    bool is_key = row.role == KEY_ROLE;
    if (is_key && relative != 0) throw InvalidValueError(KEY_RELATIVE_MESSAGE);
    DateWindow window =
        checked_date_window(row.date_tolerance, row.date_tolerance_direction, is_key, row.type);
    // Starting from the base rule keeps its members that have no cell in the grid. The assignments
    // after the tolerance check overwrite those that have one.
    ColumnRule rule = base_rule(row);
    // The grid shows a tolerance in six digits: while its text still shows the base
    // rule's tolerance, the rule keeps that tolerance exactly (1.2345678e-06 is not
    // cut to 1.23457e-06 by a load and save).
    if (row.tolerance == general_number(rule.tolerance)) tolerance = rule.tolerance;
    rule.name = row.name;
    rule.left = row.left;
    rule.right = row.right;
    rule.type = row.type;
    // A KEY rule gets zero whatever its cell or the base rule says; a tolerance on a KEY row is
    // dropped, not refused.
    rule.tolerance = is_key ? 0.0 : tolerance;
    rule.relative_tolerance = relative;
    rule.date_tolerance = window.days;
    rule.date_tolerance_direction = window.direction;
    (is_key ? config.keys : config.fields).push_back(std::move(rule));
  }
  // Checked before the COMPARE rules, so a grid that has neither is first told to set a KEY;
  // next_step shows this message to the user.
  if (config.keys.empty()) {
    throw InvalidValueError(
        "At least one KEY rule is required. Select a mapped row and click 'Set selected as "
        "KEY'.");
  }
  if (config.fields.empty()) throw InvalidValueError("At least one COMPARE rule is required");
  config.left_sheet = optional_sheet(left_sheet);
  config.right_sheet = optional_sheet(right_sheet);
  return config;
}

// Tries a full build and throws the result away, so its answer cannot drift from what build_config
// accepts. Empty text means the rows are ready. Sheets are passed blank because build_config does
// not check them.
std::string run_blocker(const std::vector<RuleRow>& rows) {
  try {
    build_config(rows, "", "");
    return {};
  } catch (const Error& error) {
    return error.what();
  }
}

// Keys the user had win over a proposal. Each earlier KEY whose exact column pair is in the new
// rows is set again, on the new row's other texts; only when none matches does the first complete
// candidate become the KEY.
std::vector<RuleRow> with_proposed_key(const MappingRows& mapped,
                                       const std::vector<RuleRow>& previous) {
  std::vector<RuleRow> rows = mapped.rows;
  auto complete = [](const RuleRow& row) { return !row.left.empty() && !row.right.empty(); };
  bool kept = false;
  for (const RuleRow& old : previous) {
    if (old.role != KEY_ROLE) continue;
    for (RuleRow& row : rows) {
      if (complete(row) && row.left == old.left && row.right == old.right) {
        row = with_role(row, KEY_ROLE);
        kept = true;
      }
    }
  }
  if (kept) return rows;
  for (std::size_t i = 0; i < rows.size() && i < mapped.key_candidates.size(); ++i) {
    if (complete(rows[i]) && mapped.key_candidates[i]) {
      rows[i] = with_role(rows[i], KEY_ROLE);
      break;
    }
  }
  return rows;
}

bool is_error_status(std::string_view status) {
  return status == "ERROR" || status == "ERROR during column analysis" || status == "BATCH ERROR";
}

// The order of the questions is the order of the user's work: files, then rows, then whatever
// still blocks a run.
std::string next_step(const std::vector<RuleRow>& rows, std::string_view left,
                      std::string_view right) {
  if (left.empty() || right.empty()) {
    return rows.empty() ? "Select two files, then click Analyze columns."
                        : "Select the left and right files.";
  }
  if (rows.empty()) return "Click Analyze columns, or load rule JSON or a profile.";
  std::string blocker = run_blocker(rows);
  return blocker.empty() ? "Ready: click Run comparison." : blocker;
}

// Makes one row per mapping; rows and key_candidates share their index. An accepted complete pair
// becomes COMPARE and counts as exact, another complete pair stays IGNORE and counts as a
// candidate, and a header with no partner becomes an IGNORE row that is not counted.
MappingRows rows_from_mappings(const std::vector<HeaderMapping>& mappings) {
  MappingRows mapped;
  mapped.rows.reserve(mappings.size());
  mapped.key_candidates.reserve(mappings.size());
  for (const HeaderMapping& mapping : mappings) {
    bool complete = !mapping.left.empty() && !mapping.right.empty();
    bool accepted = mapping.auto_accept && complete;
    if (accepted) {
      ++mapped.exact;
    } else if (complete) {
      ++mapped.candidates;
    }
    std::string name = mapping.left.empty() ? mapping.right : mapping.left;
    // Judged by the left header alone, and only for a complete pair, since a KEY needs both
    // columns.
    const bool key_candidate = complete && likely_key(mapping.left);
    std::string marker(to_text(mapping.method));
    if (key_candidate) marker += KEY_CANDIDATE_MARK;
    // A score of zero adds no percentage. A key candidate with a score of 0.92 ends in " / KEY
    // CANDIDATE 92%".
    if (mapping.score != 0.0) marker += ' ' + whole_percentage(mapping.score);
    // Must come before the row is made, which moves the name away.
    std::string type = infer_type(name);
    mapped.rows.push_back(RuleRow{accepted ? COMPARE_ROLE : IGNORE_ROLE, std::move(name),
                                  mapping.left, mapping.right, std::move(type), "0",
                                  std::move(marker)});
    mapped.key_candidates.push_back(key_candidate);
  }
  return mapped;
}

namespace {

// What the analysis knows of a database side: its description and its column names.
DataFileInfo inspected_database(const DatabaseSide& database, std::string_view side) {
  // The path holds the text of the database side, so callers can use the result like that of a
  // file.
  DataFileInfo info;
  info.path = path_from_text(database_side_text(database));
  info.headers = inspect_database(database, side);
  return info;
}

// A row the user made or loaded, or one kept before as VANISHED: never a mere
// suggestion of an analysis.
bool user_marker(std::string_view method) {
  return method == MANUAL_MARKER || method == SAVED_MARKER || method == PROFILE_MARKER ||
         method == VANISHED_MARKER;
}

// "1 pair", "2 pairs".
std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) out += (out.empty() ? "" : ", ") + text;
  return out;
}

}  // namespace

// Lays the grid's rows over the new analysis in passes: same pairs first, then the user's own
// pairings, then columns that are gone, then new ones, and last a KEY proposal if there is no KEY.
// The result keeps the order of the analysis, followed by added pairings and then by VANISHED
// rows.
MergedAnalysis merge_analysis(const MappingRows& mapped, const std::vector<RuleRow>& previous,
                              const std::vector<std::string>& left_headers,
                              const std::vector<std::string>& right_headers) {
  const std::set<std::string> left(left_headers.begin(), left_headers.end());
  const std::set<std::string> right(right_headers.begin(), right_headers.end());
  auto has_left = [&](const std::string& column) { return !column.empty() && left.count(column); };
  auto has_right = [&](const std::string& column) {
    return !column.empty() && right.count(column);
  };
  // A blank side counts as present, so a row with one column is judged by that column alone.
  auto present = [&](const RuleRow& row) {
    return (row.left.empty() || has_left(row.left)) && (row.right.empty() || has_right(row.right));
  };
  // Rows worth keeping without a matching pair: those in use, even if the analysis set their role,
  // and IGNORE rows the user made or loaded. Plain suggestions left on IGNORE are not.
  auto users = [](const RuleRow& row) {
    return (row.role != IGNORE_ROLE || user_marker(row.method)) &&
           !(row.left.empty() && row.right.empty());
  };

  // One place per row of the analysis; a row of the grid may take a place over.
  struct Place {
    RuleRow row;
    bool suggested = true;  // still the analysis's own row
    bool candidate = false;
    // Dropped places are only flagged until the end, so one can be revived and pointers into the
    // list stay good.
    bool dropped = false;
  };
  std::vector<Place> places;
  places.reserve(mapped.rows.size());
  for (std::size_t i = 0; i < mapped.rows.size(); ++i) {
    places.push_back(
        {mapped.rows[i], true, i < mapped.key_candidates.size() && mapped.key_candidates[i]});
  }

  MergedAnalysis merged;
  // One column found again on its own side is enough. If there is none, the earlier rows are taken
  // to belong to other files and the analysis stands alone, with nothing kept or marked VANISHED.
  const bool related = std::any_of(previous.begin(), previous.end(), [&](const RuleRow& row) {
    return has_left(row.left) || has_right(row.right);
  });
  std::vector<RuleRow> vanished;
  if (related) {
    // Marks the earlier rows that have found a place, so that later passes do not handle them
    // twice.
    std::vector<bool> placed(previous.size(), false);
    auto take_over = [&](Place& place, const RuleRow& row) {
      RuleRow kept = row;
      // A VANISHED row whose columns are back, or one that was only suggested, takes the
      // analysis's method text; a row marked as manual, saved or from a profile keeps its own.
      if (!user_marker(row.method) || row.method == VANISHED_MARKER) kept.method = place.row.method;
      // Only what differs from the analysis's own row, and from its proposal of the
      // KEY, was the user's doing.
      const EditorTexts texts = editor_from_row(kept);
      // If the last analysis proposed this KEY and the user left it alone, the row equals the
      // proposal made here and is not counted as kept.
      const bool proposable =
          place.candidate && !place.row.left.empty() && !place.row.right.empty();
      if (texts != editor_from_row(place.row) &&
          !(proposable && texts == editor_from_row(with_role(place.row, KEY_ROLE)))) {
        ++merged.kept;
      }
      place.row = std::move(kept);
      place.suggested = false;
    };
    // The grid's rows for the pairs the analysis makes again.
    for (std::size_t j = 0; j < previous.size(); ++j) {
      const RuleRow& row = previous[j];
      if (row.left.empty() && row.right.empty()) continue;
      for (Place& place : places) {
        // A place can be taken once. A second earlier row with the same pair finds it taken and
        // goes on to the next pass.
        if (place.suggested && place.row.left == row.left && place.row.right == row.right) {
          take_over(place, row);
          placed[j] = true;
          break;
        }
      }
    }
    // The user's own pairings of columns the analysis pairs otherwise.
    for (std::size_t j = 0; j < previous.size(); ++j) {
      const RuleRow& row = previous[j];
      if (placed[j] || !users(row) || !present(row)) continue;
      placed[j] = true;
      Place* first = nullptr;
      // Clears the idle suggestions that share a column with the user's pairing. If the analysis
      // has A alone and B alone and the user paired A with B, both are dropped and the first is
      // revived as A with B, so one row remains. Suggestions set to COMPARE are not touched.
      for (Place& place : places) {
        const bool shares = (!row.left.empty() && place.row.left == row.left) ||
                            (!row.right.empty() && place.row.right == row.right);
        if (!shares || !place.suggested || place.row.role != IGNORE_ROLE || place.dropped) continue;
        place.dropped = true;
        if (first == nullptr) first = &place;
      }
      // The pairing is the user's: a row back from VANISHED counts as made by hand.
      const std::string marker = row.method == VANISHED_MARKER ? MANUAL_MARKER : row.method;
      if (first != nullptr) {
        first->dropped = false;
        take_over(*first, row);
        // Set after take_over, which may have put in the method text of the suggestion that was
        // replaced.
        first->row.method = marker;
      } else {
        // Compared with an empty row, a pairing always differs, so it counts as kept. The push
        // below cannot leave the pointer to a place dangling, since this branch runs only when it
        // is null.
        Place added{RuleRow{}, true};
        take_over(added, row);
        added.row.method = marker;
        places.push_back(std::move(added));
      }
    }
    // What the files no longer have.
    std::vector<std::string> gone;
    // Notes each missing column once per side, however many rows use it; the same name may appear
    // once for left and once for right.
    auto note_gone = [&](const std::string& column, bool on_left) {
      if (column.empty() || (on_left ? has_left(column) : has_right(column))) return;
      std::string label = column + (on_left ? " (left)" : " (right)");
      if (std::find(gone.begin(), gone.end(), label) == gone.end()) gone.push_back(label);
    };
    for (std::size_t j = 0; j < previous.size(); ++j) {
      const RuleRow& row = previous[j];
      note_gone(row.left, true);
      note_gone(row.right, false);
      // Missing columns are noted for all earlier rows, but only the user's rows are kept, so more
      // columns than rules may be reported.
      if (placed[j] || present(row) || !users(row)) continue;
      RuleRow kept = row;
      // Only the method changes; a KEY or COMPARE row keeps its role while marked VANISHED.
      kept.method = VANISHED_MARKER;
      vanished.push_back(std::move(kept));
    }
    merged.vanished_columns = std::move(gone);
    merged.vanished_rows = vanished.size();
    // What the grid did not name before.
    std::set<std::string> old_left, old_right;
    for (const RuleRow& row : previous) {
      old_left.insert(row.left);
      old_right.insert(row.right);
    }
    for (Place& place : places) {
      if (!place.suggested || place.dropped) continue;
      const bool new_left = !place.row.left.empty() && old_left.count(place.row.left) == 0;
      const bool new_right = !place.row.right.empty() && old_right.count(place.row.right) == 0;
      if (new_left) merged.new_columns.push_back(place.row.left + " (left)");
      if (new_right) merged.new_columns.push_back(place.row.right + " (right)");
      if (new_left || new_right) place.row.method += NEW_COLUMN_MARK;
    }
  }

  // VANISHED rows are held in a separate list and do not count, so losing the KEY column lets a
  // new KEY be proposed.
  const bool has_key = std::any_of(places.begin(), places.end(), [](const Place& place) {
    return !place.dropped && place.row.role == KEY_ROLE;
  });
  if (!has_key) {
    for (Place& place : places) {
      // Rows taken over from the grid are passed by, so a candidate the user set to another role
      // is not turned into a KEY again.
      if (place.dropped || !place.suggested || !place.candidate) continue;
      if (place.row.left.empty() || place.row.right.empty()) continue;
      place.row = with_role(place.row, KEY_ROLE);
      merged.key_proposed = true;
      merged.proposed_key = place.row.name;
      break;
    }
  }
  for (Place& place : places) {
    if (!place.dropped) merged.rows.push_back(std::move(place.row));
  }
  for (RuleRow& row : vanished) merged.rows.push_back(std::move(row));
  return merged;
}

// With no KEY among the rows, VANISHED ones included, the analysis's own text opens the status, as
// it asks for a KEY. Otherwise a new opening names the KEY, for example "1 pair with the same
// header compared, 2 similar pairs to confirm. KEY: Id." What was kept, new or gone follows either
// opening.
std::string analysis_status(const ColumnAnalysis& analysis, const MergedAnalysis& merged) {
  std::vector<std::string> keys;
  for (const RuleRow& row : merged.rows) {
    if (row.role == KEY_ROLE) keys.push_back(row.name);
  }
  std::string status;
  if (keys.empty()) {
    status = analysis.status;
  } else {
    status = "Analyzed: left " + std::to_string(analysis.left.headers.size()) +
             " columns / right " + std::to_string(analysis.right.headers.size()) +
             " columns: " + counted(analysis.mapped.exact, "pair", "pairs") +
             " with the same header compared";
    if (analysis.mapped.candidates > 0) {
      status += ", " + counted(analysis.mapped.candidates, "similar pair", "similar pairs") +
                " to confirm";
    }
    status += ". ";
    status += merged.key_proposed ? "KEY proposed: " + merged.proposed_key +
                                        "; check it, then click Run comparison."
                                  : "KEY: " + joined(keys) + ".";
  }
  if (merged.kept > 0) {
    status += " Kept what you set in " + counted(merged.kept, "row", "rows") + ".";
  }
  if (!merged.new_columns.empty()) status += " New columns: " + joined(merged.new_columns) + ".";
  if (!merged.vanished_columns.empty()) {
    status += " Columns gone: " + joined(merged.vanished_columns);
    if (merged.vanished_rows > 0) {
      status += "; " + counted(merged.vanished_rows, "rule", "rules") + " marked VANISHED";
    }
    status += ".";
  }
  return status;
}

namespace {

// Proposes the rows for the headers both sides gave and says what was found.
// Throws InvalidValueError "Both files must contain a header row".
void finish_analysis(ColumnAnalysis& analysis) {
  // Checked before pairing, so a side without headers stops the analysis instead of giving rows
  // with no partners.
  if (analysis.left.headers.empty() || analysis.right.headers.empty()) {
    throw InvalidValueError("Both files must contain a header row");
  }
  analysis.mapped =
      rows_from_mappings(suggest_mappings(analysis.left.headers, analysis.right.headers));
  analysis.status = "Analyzed: left " + std::to_string(analysis.left.headers.size()) +
                    " columns / right " + std::to_string(analysis.right.headers.size()) +
                    " columns. Exact auto-maps=" + std::to_string(analysis.mapped.exact) +
                    ", review candidates=" + std::to_string(analysis.mapped.candidates) +
                    ". Confirm at least one KEY.";
}

// The headers of one side of an analysis.
DataFileInfo side_info(const AnalysisSide& side, const char* name) {
  // A database wins over any path given for the same side.
  if (side.database) return inspected_database(*side.database, name);
  // One file with no sheet list and no source column takes the plain reader; anything more goes
  // through inspect_sources, with the main path first and the others in the order given.
  if (side.more_files.empty() && !side.sheets && !side.source_column) {
    return inspect_file(side.path, optional_sheet(side.sheet), side.options);
  }
  std::vector<std::filesystem::path> files = {path_from_text(side.path)};
  for (const std::string& file : side.more_files) files.push_back(path_from_text(file));
  return inspect_sources(files, SourceReading{side.sheets, optional_sheet(side.sheet),
                                              side.source_column, side.options});
}

}  // namespace

ColumnAnalysis analyze_sides(const AnalysisSide& left, const AnalysisSide& right) {
  ColumnAnalysis analysis;
  // The left side is read first, so when both sides fail it is the left one's error that is
  // reported.
  analysis.left = side_info(left, "left");
  analysis.right = side_info(right, "right");
  finish_analysis(analysis);
  return analysis;
}

// The same steps for one file or one database per side. Where a database is given, that side's
// path, sheet and options are not used.
ColumnAnalysis analyze_columns(const std::string& left_path, std::string_view left_sheet,
                               const std::string& right_path, std::string_view right_sheet,
                               const ReadOptions& left_options, const ReadOptions& right_options,
                               const std::optional<DatabaseSide>& left_database,
                               const std::optional<DatabaseSide>& right_database) {
  ColumnAnalysis analysis;
  analysis.left = left_database ? inspected_database(*left_database, "left")
                                : inspect_file(left_path, optional_sheet(left_sheet), left_options);
  analysis.right = right_database
                       ? inspected_database(*right_database, "right")
                       : inspect_file(right_path, optional_sheet(right_sheet), right_options);
  finish_analysis(analysis);
  return analysis;
}

}  // namespace quellbrook

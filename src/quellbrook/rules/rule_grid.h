#pragma once
// The widget-free half of the rule builder: rule rows of seven texts, the editor's
// texts, turning column analyses and rule sets into rows, and rows back into a
// validated Config. The window only shows these rows; every rule decision is made
// here, so it can be exercised without a display.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/model/model.h"
#include "quellbrook/rules/mapping.h"

namespace quellbrook {

// The roles of a rule row: IGNORE rows stay in the grid but take no part in the rules.
inline constexpr std::array<const char*, 3> ROLES = {"IGNORE", "KEY", "COMPARE"};
inline constexpr std::array<const char*, 4> DATA_TYPES = {"text", "integer", "number", "date"};

// The row markers the rule builder writes itself.
inline constexpr const char* MANUAL_MARKER = "MANUAL";
inline constexpr const char* SAVED_MARKER = "SAVED";
inline constexpr const char* PROFILE_MARKER = "PROFILE";

// One row of the rule grid: eight texts, stored and returned exactly as texts.
struct RuleRow {
  std::string role;
  std::string name;
  std::string left;
  std::string right;
  std::string type;
  std::string tolerance;
  std::string method;  // where the row came from; informs the user only
  // A number rule's relative tolerance; blank when not set. Last, so rows written
  // as seven texts read as rows without one.
  std::string relative_tolerance;
  // A date rule's window in days and its direction ("right_later" or
  // "right_earlier"); blank when not set (the direction blank for both ways).
  std::string date_tolerance;
  std::string date_tolerance_direction;
  friend bool operator==(const RuleRow&, const RuleRow&) = default;
};

// The texts of the editor row under the grid (every text of a row but the marker).
struct EditorTexts {
  std::string role = "IGNORE";
  std::string name;
  std::string left;
  std::string right;
  std::string type = "text";
  std::string tolerance = "0";
  std::string relative_tolerance;  // blank: not set
  std::string date_tolerance;      // days; blank: not set
  std::string date_tolerance_direction = "both";
  friend bool operator==(const EditorTexts&, const EditorTexts&) = default;
};

// A value in the general number format: at most six significant digits, fixed
// notation for exponents -4..5 and exponent notation otherwise, trailing zeros
// dropped ("0", "0.5", "1e-05", "1e+06", "123456", "inf", "nan", "-0").
std::string general_number(double value);

// A score between 0 and 1 as a whole percentage, halves rounded to even ("72%").
std::string whole_percentage(double score);

// Reads a tolerance text: trimmed, a decimal real in any script's digits (single
// underscores between digits, optional exponent) or inf, infinity, nan in any
// letter case with an optional sign. An empty text counts as 0; a text of blanks
// only does not. Throws InvalidValueError naming the text.
double tolerance_from_text(std::string_view text);

// Reads a relative tolerance text as a rule file's "relative_tolerance" is read:
// trimmed, blank means not set (0), else a finite number >= 0 in the tolerance's
// forms. Throws InvalidValueError: the conversion's error, "relative_tolerance must
// be a finite number", "relative_tolerance cannot be negative".
double relative_tolerance_from_text(std::string_view text);

// The grid's text of a relative tolerance: blank for 0, else the shortest text that
// reads back as the same number, so loading and saving a rule file keeps it exactly.
std::string relative_tolerance_text(double relative);

// The directions of a date window, as the editor offers them: the rule file's name
// and the editor's short label.
struct DateDirectionChoice {
  const char* name;
  const char* label;
};
inline constexpr std::array<DateDirectionChoice, 3> DATE_WINDOW_DIRECTIONS = {
    {{"both", "either"}, {"right_later", "later"}, {"right_earlier", "earlier"}}};

// The editor's label of a direction name ("either" for "both", and for any text
// that names none), and the name of a label (the text itself when it is no label).
std::string date_direction_label(std::string_view name);
std::string date_direction_name(std::string_view label);

// Reads a date window text as a rule file's "date_tolerance" is read: trimmed, blank
// means none, else a finite number of days >= 0 in the tolerance's forms. Throws
// InvalidValueError: the conversion's error, "date_tolerance must be a finite
// number", "date_tolerance cannot be negative".
std::optional<double> date_tolerance_from_text(std::string_view text);

// The grid's text of a date window: blank for none, else the shortest text that
// reads back as the same number of days.
std::string date_tolerance_text(const std::optional<double>& days);

// What the grid shows of a row's date window: "2", "0.5 (right later)", or blank.
std::string date_window_label(const RuleRow& row);

// The row that "Apply / Add" makes of the editor's texts: the name falls back to the
// left, then the right column; texts are trimmed; a KEY row's tolerance becomes 0;
// the tolerance is stored in the general number format, the relative tolerance as
// relative_tolerance_text writes it, and the marker is "MANUAL".
// Throws InvalidValueError "Invalid role", the tolerance's conversion error,
// "Tolerance cannot be negative" (checked before KEY forces zero), the relative
// tolerance's errors, "Key rules cannot use a relative_tolerance", "relative_tolerance
// applies to number rules only", the date window's errors, "Key rules cannot use a
// date_tolerance", "date_tolerance applies to date rules only",
// "date_tolerance_direction needs a date_tolerance" and "Active KEY/COMPARE rules
// require logical name, left column and right column". A direction of "both" is
// stored blank.
RuleRow row_from_editor(const EditorTexts& editor);

// The editor's texts for a row (the marker is not shown in the editor).
EditorTexts editor_from_row(const RuleRow& row);

// The row after a quick role switch: the role changes, and a KEY row's tolerance
// becomes "0" and its relative tolerance and date window blank; everything else stays. Throws
// InvalidValueError "Unmatched rows need both left and right columns before activation" when an
// active role is asked for a row that lacks either column.
RuleRow with_role(const RuleRow& row, std::string_view role);

// One row per key rule, then one per field rule, in order, with the given marker and
// the relative tolerance as relative_tolerance_text writes it. Case rules and the
// Config's options have no place in the grid and are dropped.
std::vector<RuleRow> rows_from_config(const Config& config, std::string_view marker);

// The sheet texts of a Config: its sheet names, or "" when it names none.
std::string sheet_text(const std::optional<std::string>& sheet);

// Builds a validated Config from the grid, top to bottom, skipping IGNORE rows; the
// sheet texts are trimmed and an empty one means no sheet. Everything the grid does
// not show comes from `base`, the rule set the grid was loaded from, so that loading
// and saving a rule file keeps it: the base's options, read options and other
// members, and for each rule the members of the base's rule with the same left and
// right columns (its case rule). With the default base both options are on and no
// rule is case-sensitive.
// A row's relative tolerance is checked as a rule file's is (a rule file may give one
// to any COMPARE rule, so the type is not checked here).
// Throws InvalidValueError "Incomplete active rule: {label}", "Duplicate logical rule
// name: {name}" (names compared after case folding), "Duplicate active column
// mapping: {left} -> {right}" (compared exactly), the tolerance's conversion error,
// the relative tolerance's errors, "Key rules cannot use a relative_tolerance",
// the date window's errors as row_from_editor gives them, the missing KEY rule
// message and "At least one COMPARE rule is required".
Config build_config(const std::vector<RuleRow>& rows, std::string_view left_sheet,
                    std::string_view right_sheet, const Config& base = {});

// Why "Run comparison" cannot start with these rows: the message build_config would
// throw for them (sheet texts aside), or "" when they form a valid rule set. Throws
// nothing.
std::string run_blocker(const std::vector<RuleRow>& rows);

// The status texts that report a failed action: "ERROR", "ERROR during column
// analysis", "BATCH ERROR".
bool is_error_status(std::string_view status);

// What the user does next, for the status line once an error status is out of date:
// "Select two files, then click Analyze columns." (no files, no rows), "Select the
// left and right files.", "Click Analyze columns, or load rule JSON or a profile."
// (no rows), the run blocker's message, or "Ready: click Run comparison.".
std::string next_step(const std::vector<RuleRow>& rows, std::string_view left,
                      std::string_view right);

// The rows a column analysis proposes, with its counters.
struct MappingRows {
  std::vector<RuleRow> rows;
  std::size_t exact = 0;       // auto-accepted complete pairs
  std::size_t candidates = 0;  // other complete pairs, left for review
  // One per row: true for a complete pair whose left header looks like a key (its
  // marker shows KEY CANDIDATE).
  std::vector<bool> key_candidates;
};

// One row per header mapping, in order: an auto-accepted complete pair becomes a
// COMPARE row, anything else an IGNORE row; the type is guessed from the logical
// name and the marker is the method, " / KEY CANDIDATE" for a complete pair whose
// left header looks like a key, and the score as a whole percentage unless it is 0.
// No row becomes KEY. Throws nothing.
MappingRows rows_from_mappings(const std::vector<HeaderMapping>& mappings);

// The rows of a fresh analysis with a KEY proposed. When the rows before the analysis
// (`previous`) had KEY rows whose column pairs are among the new rows, those become
// KEY again, so a repeated analysis keeps the user's choice; otherwise the first
// key candidate becomes KEY (as with_role makes it). The marker stays as the analysis
// wrote it. Throws nothing.
std::vector<RuleRow> with_proposed_key(const MappingRows& mapped,
                                       const std::vector<RuleRow>& previous);

// The marker of a kept row whose column the new analysis no longer finds, and the
// mark a row for a column the grid did not have before gets after its marker.
inline constexpr const char* VANISHED_MARKER = "VANISHED";
inline constexpr const char* NEW_COLUMN_MARK = " / NEW";

// A repeated analysis merged with the grid it replaces.
struct MergedAnalysis {
  std::vector<RuleRow> rows;
  // How many rows kept the grid's texts for their columns (role, name, type,
  // tolerances), and the rows of the grid that the analysis could not place.
  std::size_t kept = 0;
  std::size_t vanished_rows = 0;
  // Headers no row of the grid named before, and columns the grid named that the
  // files no longer have, each as "left Qty" / "right Quantity", in grid order.
  std::vector<std::string> new_columns;
  std::vector<std::string> vanished_columns;
  // True when a row became KEY as the analysis proposes it (no KEY of the grid was
  // left); its logical name is then `proposed_key`.
  bool key_proposed = false;
  std::string proposed_key;
};

// The rows of a fresh analysis (`mapped`, for files with the headers `left_headers`
// and `right_headers`) merged with the grid before it (`previous`), so that the
// analysis of next month's files keeps what the user set:
// - a row of the grid whose column pair the analysis pairs again keeps its role,
//   logical name, type, tolerance and relative tolerance (and a MANUAL, SAVED or
//   PROFILE marker); the analysis's row for the pair is replaced;
// - an active row or a MANUAL, SAVED or PROFILE row of the grid whose columns are
//   both still there but paired otherwise by the analysis (the user's own pairing,
//   such as Qty -> Quantity) is kept, taking the place of the analysis's inactive
//   rows for its columns;
// - such a row whose column is gone is kept at the end as it was, marked VANISHED,
//   so the user decides what becomes of it (a run then names the missing column);
// - the analysis's rows for headers no row of the grid named get " / NEW" after
//   their marker;
// - unless a KEY row of the grid was kept with its columns there, the first key
//   candidate row the analysis made becomes KEY, as with_proposed_key makes it.
// Rows of the grid that are plain suggestions (IGNORE with an analysis marker) are
// replaced by the new analysis. A grid that names none of the files' columns (other
// files altogether) is replaced as a whole, as an empty grid is. Throws nothing.
MergedAnalysis merge_analysis(const MappingRows& mapped, const std::vector<RuleRow>& previous,
                              const std::vector<std::string>& left_headers,
                              const std::vector<std::string>& right_headers);

// What a column analysis of two files found.
struct ColumnAnalysis {
  DataFileInfo left;
  DataFileInfo right;
  MappingRows mapped;
  std::string status;  // "Analyzed: left {L} columns / right {R} columns. ..."
};

// The status line after an analysis. Without a KEY row in the merged grid it is the
// analysis's own status ("Analyzed: ... Confirm at least one KEY."); with one it says
// in words what was found and which KEY is set, then, for a repeated analysis, what
// was kept, what is new and what is gone. Throws nothing.
std::string analysis_status(const ColumnAnalysis& analysis, const MergedAnalysis& merged);

// Reads both files' headers (left first; a sheet text is trimmed and an empty one
// means none) and proposes rule rows for them. Reads the two files, writes nothing.
// Throws the reader's errors (DataFileError, FileSystemError) and InvalidValueError
// "Both files must contain a header row".
// Each file is read with its side's read options. A side with a database reads that
// database's column names instead (its path and sheet are not used), with the
// database reader's errors.
ColumnAnalysis analyze_columns(const std::string& left_path, std::string_view left_sheet,
                               const std::string& right_path, std::string_view right_sheet,
                               const ReadOptions& left_options = {},
                               const ReadOptions& right_options = {},
                               const std::optional<DatabaseSide>& left_database = std::nullopt,
                               const std::optional<DatabaseSide>& right_database = std::nullopt);

// One side of an analysis read from several sources: the Files panel's path, further
// files or folders, the Files panel's sheet text, the side's several sheets, source
// column and read options.
struct AnalysisSide {
  std::string path;
  std::vector<std::string> more_files;
  std::string sheet;
  std::optional<SheetChoice> sheets;
  std::optional<std::string> source_column;
  ReadOptions options;
  // A side that reads a database instead: its column names are the headers.
  std::optional<DatabaseSide> database;
};

// analyze_columns for sides that may read several sources: a side with further
// files, sheets or a source column gives the headers of its table (inspect_sources:
// its first source's headers, then the source column), a database side its column
// names, and any other side is read as analyze_columns reads it. Same errors, and those of
// inspect_sources.
ColumnAnalysis analyze_sides(const AnalysisSide& left, const AnalysisSide& right);

}  // namespace quellbrook

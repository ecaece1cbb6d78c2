#pragma once
// The report set of one comparison: report.html, differences.csv, evidence.json and
// audit_report.xlsx, the flat result records they list, the key text that stands
// for a key, and the formula guard of tabular outputs.
//
// Every writer streams: it holds one record's worth of output beyond the result.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/model/model.h"

namespace quellbrook {

// LEFT_ROW / RIGHT_ROW of a record: absent (monostate), a row number, or text (a
// duplicate's row list such as "2,7,9", or the empty text).
using RecordRow = std::variant<std::monostate, std::int64_t, std::string>;

// One line of the flat listing. Values keep their kind until an output renders them.
struct ResultRecord {
  std::string key;
  RecordStatus status = RecordStatus::match;
  RecordRow left_row;
  RecordRow right_row;
  std::string field;
  CellValue left_value;
  CellValue right_value;
  std::string note;
  // The values of the columns after the eight fixed ones (see extra_headings), in
  // their order; empty when the result has none.
  std::vector<CellValue> extra;
};

class Progress;

// Writes report.html, differences.csv, evidence.json and audit_report.xlsx into
// `folder` (created with its parents; nothing else in it is touched) and returns
// their paths in that order. The reports are written at once, on as many cores as
// there are reports, each into a temporary file beside its target; only when all
// are complete and on disk are they renamed over the earlier set, in one quick
// burst, so the folder holds the whole earlier set or the whole new one. A failure,
// a cancel or a termination request (SIGINT, SIGTERM) before the burst removes every
// temporary file and replaces nothing. A link standing at a report's name is
// replaced, never written through; `folder` itself may be a link the caller chose.
// With `progress`: PHASE_WRITING_REPORTS with the fraction of the whole set written,
// and a cancel request stops the writing with CancelledError "Cancelled".
// Throws FileSystemError (AlreadyExistsError when a file stands where the folder
// must be; "Output would replace the left input file: {path}" when a report would
// replace one of the result's input files, which are then left untouched) and
// InvalidValueError "Not enough memory to write the reports into {folder}"; the
// first failure of any report is the one thrown.
std::vector<std::filesystem::path> write_report_set(const ComparisonResult& result,
                                                    const std::filesystem::path& folder,
                                                    Progress* progress);
std::vector<std::filesystem::path> write_report_set(const ComparisonResult& result,
                                                    const std::filesystem::path& folder);
// The same, committing `along` (other files of the run, written but not committed:
// the rule file saved beside the reports, a review register) in the same burst after
// the reports, so that all change together or none does. Whatever stops the set
// before its burst leaves them uncommitted.
std::vector<std::filesystem::path> write_report_set(const ComparisonResult& result,
                                                    const std::filesystem::path& folder,
                                                    Progress* progress,
                                                    const std::vector<AtomicFileWriter*>& along);
// With field statistics in the rule set, field_statistics.csv is written with the
// set, after the four reports; with "fingerprints" in the rule set (a register sets
// it), fingerprints.json (fingerprints_json of the inputs, then the rule file when
// the result carries its fingerprint) after that; with groups in the rule set,
// groups.csv (write_groups) last.
// The file names write_report_set writes for `result`, in the order it returns them.
std::vector<std::string> report_set_file_names(const ComparisonResult& result);

// Each writer creates the parent folders, replaces `path` atomically and returns it;
// throws FileSystemError.
//
// differences.csv: UTF-8 with byte-order mark, CR LF after every record, minimal
// quoting, every data field through the formula guard.
std::filesystem::path write_csv(const ComparisonResult& result, const std::filesystem::path& path);
// evidence.json: pretty JSON without a final line end.
std::filesystem::path write_json(const ComparisonResult& result, const std::filesystem::path& path);
// report.html: the nine-line page.
std::filesystem::path write_html(const ComparisonResult& result, const std::filesystem::path& path);
// audit_report.xlsx: Summary, Differences and Rules sheets. Records beyond one
// sheet's capacity continue on "Differences 2", "Differences 3", ... after "Rules".
std::filesystem::path write_xlsx(const ComparisonResult& result, const std::filesystem::path& path);

// The largest number of rows a worksheet holds.
inline constexpr std::int64_t SHEET_ROW_LIMIT = 1048576;
// write_xlsx with another per-sheet row limit (heading row included, at least 2).
std::filesystem::path write_xlsx(const ComparisonResult& result, const std::filesystem::path& path,
                                 std::int64_t sheet_row_limit);

// Calls `visit` once per result record, in record order: the records of every row
// result, then DUPLICATE_LEFT, then DUPLICATE_RIGHT records. The record passed is
// reused between calls.
void for_each_result_record(const ComparisonResult& result,
                            const std::function<void(const ResultRecord&)>& visit);
// Where one record comes from, for callers that index records without holding them:
// row result `index` and its difference number `part` (0 for a row without
// differences), or entry `index` of the left or right duplicate map (`part` 0).
struct RecordSource {
  enum class From : std::uint8_t { row, duplicate_left, duplicate_right };
  From from = From::row;
  std::uint32_t index = 0;
  std::uint32_t part = 0;
  friend bool operator==(const RecordSource&, const RecordSource&) = default;
};
// The record `source` names: the same record for_each_result_record passes for it.
// Throws InvalidValueError when the result holds no such record.
ResultRecord result_record(const ComparisonResult& result, const RecordSource& source);
// All result records in order (for small results; writers use for_each_result_record).
std::vector<ResultRecord> result_records(const ComparisonResult& result);
// The number of result records, without building them.
std::int64_t result_record_count(const ComparisonResult& result);

// The key components' text forms joined by " | ".
std::string key_text(const Key& key);

// The verdict and the counts sorted by name, as the command line prints it and the
// window shows it: "FAIL — DIFFERENT=1, MATCH=2".
std::string verdict_line(const ComparisonResult& result);

// The line that follows the verdict when the rule set gives an allowance, empty
// otherwise: "PASS within allowance: 12 of 100,000 rows differ; allowed 50",
// "FAIL beyond allowance: ...", or "FAIL despite allowance: keys repeat within a
// file; ..." (repeated keys fail whatever the allowance).
std::string allowance_line(const ComparisonResult& result);

// One line per side that has a scope, left first, saying which rows it compared and
// how many it left out: "Left scope (Status is 'OPEN'): 12 rows left out", followed by
// ", 3 rows kept that it could not read" when a condition could not read some rows'
// values. Empty without scopes.
std::vector<std::string> scope_lines(const ComparisonResult& result);

// The scope of each side that has one, as the reports and the command line's JSON
// give it: {"left": {"where": words, "rows_left_out": n, "rows_unreadable": n},
// "right": ...}, sides without a scope left out; null when no side has one.
JsonValue scope_json(const ComparisonResult& result);

// A source as the reports name it: "sheet 'Jan' of book.xlsx" or the file's path.
std::string source_text(const SourceFacts& source);

// One line per side read from several sources, left first: "Left sources: sheet
// 'Jan' of book.xlsx (31 rows), sheet 'Feb' of book.xlsx (28 rows)". Empty when
// neither side is.
std::vector<std::string> source_lines(const ComparisonResult& result);

// The sources of each side read from several, as the reports and the command line's
// JSON give them: {"left": [{"path", "sheet" (null for a text file), "rows"}, ...],
// "right": ...}, a side of one file left out; null when neither side has sources.
JsonValue sources_json(const ComparisonResult& result);

// One set of a balancing match as evidence.json gives it beside its row:
// {"status", "left": {"rows": [numbers], "total": text or null, "blank": n,
// "unreadable": n}, "right": {...}, "not_compared": [rule names]}.
JsonValue set_json(const BalanceSet& set);

// A balancing match as the reports and the command line's JSON give it: {"amount",
// "max_set", "sets": n, "counts": {"BALANCED": n, "NOT_BALANCED": n,
// "UNREADABLE_AMOUNT": n, "OVER_BOUND": n, "ONE_SIDE": n}}; null without one.
JsonValue balance_json(const ComparisonResult& result);

// The line the summaries give a balancing match, empty without one: "Balanced by
// amount: 3 sets (BALANCED=2, NOT_BALANCED=1)".
std::string balance_line(const ComparisonResult& result);

// The headings of the columns the tabular reports show after the eight fixed
// ones: "{name} (left)" and "{name} (right)" per context entry, then, when the
// result was reviewed against a register, "REVIEW_STATUS", "REVIEW_REASON",
// "AGE_DAYS" (the days a difference has been open) and "FIRST_SEEN"; then, with a
// balancing match, "SET" (the set's status), "SET_LEFT_ROWS", "SET_LEFT_TOTAL",
// "SET_RIGHT_ROWS" and "SET_RIGHT_TOTAL", empty for a record that is no set. Empty
// without any of these, so that the reports keep their eight columns.
std::vector<std::string> extra_headings(const ComparisonResult& result);

// The column headings of field_statistics.csv and of the "Fields" sheet.
std::vector<std::string> field_statistics_headings();
// field_statistics.csv: one record per COMPARE rule, in rule order (from the
// result's field statistics), written like differences.csv. Creates the parent
// folders, replaces `path` atomically and returns it; throws FileSystemError.
std::filesystem::path write_field_statistics(const ComparisonResult& result,
                                             const std::filesystem::path& path);

// The column headings of groups.csv and of the "Groups" sheet: the left group
// columns, then STATUS, MEASURE, LEFT_TOTAL, RIGHT_TOTAL, DIFFERENCE (left minus
// right), LEFT_ROWS, RIGHT_ROWS, LEFT_BLANK, RIGHT_BLANK, LEFT_UNREADABLE,
// RIGHT_UNREADABLE and KEYS_BEHIND.
std::vector<std::string> group_headings(const ComparisonResult& result);
// The lines of groups.csv, each cell's text unguarded, in the order of group_headings.
std::vector<std::vector<std::string>> group_lines(const ComparisonResult& result);
// The keys behind a group's gap as one text: "INV-2 (DIFFERENT); INV-5 (MISSING_RIGHT)".
std::string group_keys_text(const GroupRecord& record);
// groups.csv: one line per group and measure, groups in the order of their values;
// STATUS is the measure's MATCH or DIFFERENT, or the group's MISSING_LEFT or
// MISSING_RIGHT. Written like differences.csv; creates the parent folders,
// replaces `path` atomically and returns it; throws FileSystemError.
std::filesystem::path write_groups(const ComparisonResult& result,
                                   const std::filesystem::path& path);
// The group reconciliation as evidence.json and the command line's JSON give it:
// {"passed", "counts", "records": [{"group", "status", "left_rows", "right_rows",
// "measures": [{"measure", "equal", "left", "right"}], "keys_behind"}]}, each side's
// total a decimal text (null without rows) with its rows, blank and unreadable
// amounts; null without groups in the rule set.
JsonValue groups_json(const ComparisonResult& result);
// The line that follows the verdict with groups: "Groups: FAIL — MATCH=3,
// DIFFERENT=1, MISSING_LEFT=0, MISSING_RIGHT=0"; empty without groups.
std::string group_verdict_line(const ComparisonResult& result);

// The formula guard: a text whose first non-whitespace character is =, +, - or @
// gets an apostrophe in front of the whole text; every other value passes.
CellValue safe_tabular(const CellValue& value);
std::string safe_tabular_text(std::string_view text);

}  // namespace quellbrook

#pragma once
// The comparison itself: normalizing values under a rule, pairing the rows of two
// files by their normalized key and comparing the configured fields of every pair.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/progress.h"
#include "quellbrook/model/model.h"

namespace quellbrook {

// The value a rule makes of a cell: "text" gives the cell text (empty for the
// empty value), trimmed when `trim` is set and case-folded unless the rule is
// case-sensitive; "number" an exact decimal that keeps its spelling; "integer" an
// exact integer; "date" the ISO date text. Blank values give absent under
// "number", "integer" and "date".
// Throws InvalidValueError: "Boolean is not a numeric value", "Invalid numeric
// value: {value}", "Expected integer, got {value}", "Invalid date value: {value}",
// "Unsupported rule type: {type}", or the decimal's "Numeric value out of range: ..."
// for numbers beyond its limits (integers of more than 5,000 digits included).
NormalizedValue normalize(const CellValue& value, const ColumnRule& rule, bool trim);

// normalize for a value of a side with read options: number and integer rules read
// text with the side's decimal and thousands separators, date rules read text
// dates in the side's date order (see ReadOptions). Same errors.
NormalizedValue normalize(const CellValue& value, const ColumnRule& rule, bool trim,
                          const ReadOptions& side);

// True when the two cells agree under the rule. "number" rules accept an absolute
// difference up to the rule's tolerance (read as the decimal of its shortest text),
// or up to its relative tolerance times the larger of the two magnitudes (that
// product taken exactly); NaN equals nothing, and an infinity only the same infinity.
// "date" rules with a date_tolerance accept dates that many days apart, in the
// rule's direction (two date-times measured to the microsecond, any other pair in
// whole days). Throws the InvalidValueError of normalize.
bool values_equal(const CellValue& left, const CellValue& right, const ColumnRule& rule, bool trim);

// values_equal with each value read under its side's read options.
bool values_equal(const CellValue& left, const CellValue& right, const ColumnRule& rule, bool trim,
                  const ReadOptions& left_side, const ReadOptions& right_side);

// Called with "read", "index" and "compare" as each phase of a comparison begins,
// and with "done" at its end; lets a caller time the phases.
using PhaseHook = std::function<void(std::string_view phase)>;

// Compares two data files under the rules: inspects both, checks that every rule
// column exists (left first), loads both, indexes both by key and compares every
// key present on both sides. Reads both files; writes nothing.
// Throws the reader's errors (DataFileError, FileSystemError) and InvalidValueError
// "{Left|Right} file missing columns: {names}". Row-level problems never throw.
// A file that is no longer the one read once the comparison is done (another file at
// its path, another size or modification time) fails it with DataFileError "The
// {left|right} input file changed while it was compared: {path}".
ComparisonResult compare_files(const std::filesystem::path& left,
                               const std::filesystem::path& right, const Config& config,
                               const PhaseHook& on_phase = {});

// The same comparison, reporting PHASE_READING_LEFT, PHASE_READING_RIGHT and
// PHASE_COMPARING to `progress` and stopping with CancelledError at the first check
// point after a cancel request (nothing is returned then). A null `progress` behaves
// as the call above.
ComparisonResult compare_files(const std::filesystem::path& left,
                               const std::filesystem::path& right, const Config& config,
                               Progress* progress);

// The same comparison for reports that go into `report_folder`. When the two sides
// would not fit in the memory the comparison may take (the rule set's memory_limit,
// else the limit the system sets the process, else the machine's physical memory,
// less a margin), it works in bounded memory instead: what it reads is sorted into
// work files in a folder beside `report_folder` (WorkFolder), and the result keeps
// its rows there (ComparisonResult::spilled) for as long as it lives. Such a
// comparison reports PHASE_SPILLING and PHASE_MERGING in place of PHASE_COMPARING.
// Throws as above, and FileSystemError "Not enough disk space for the work files in
// {folder}: ..." when the disk holds too little for them (the work files are removed
// then, as on every other end).
ComparisonResult compare_files(const std::filesystem::path& left,
                               const std::filesystem::path& right, const Config& config,
                               Progress* progress, const std::filesystem::path& report_folder,
                               const PhaseHook& on_phase = {});
// The same comparison for sides of several sources: each side's list names one
// file, or several files (a folder standing for its data files in name order) whose
// rows are read as one table, as are a side's workbook sheets when the rule set
// names several (see load_sources); a side with a source column in the rule set is
// read so too. result.left_file and right_file are each list's first entry, and
// result.left_sources and right_sources list every sheet and file read. Throws what
// load_sources throws, InvalidValueError "The {left|right} side names no file" for an
// empty list, and what the call above throws.
ComparisonResult compare_files(const std::vector<std::filesystem::path>& left,
                               const std::vector<std::filesystem::path>& right,
                               const Config& config, Progress* progress = nullptr);

}  // namespace quellbrook

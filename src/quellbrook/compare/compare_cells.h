#pragma once
// Inside the compare unit: cells seen without copying, rules prepared once per
// comparison, and the normalization and equality tests that work on them. The
// public functions of compare.h are thin wrappers over these.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/decimal.h"
#include "quellbrook/model/model.h"
#include "quellbrook/reading/row_source.h"

namespace quellbrook::compare_detail {

// A cell as the comparison reads it: as its row source shows it.
using Cell = RowCell;

// How number, integer and date rules read the text values of one side. The
// default is the reading without read options.
struct SideReading {
  char decimal = '.';
  char thousands = ',';                 // '\0' for none; ' ' also stands for the no-break spaces
  std::optional<DateOrder> date_order;  // absent: year, day and month first, in turn

  static SideReading of(const ReadOptions& options);
};

// A rule with what every comparison under it needs worked out once, for the
// readings of the left and the right side.
struct PreparedRule {
  explicit PreparedRule(const ColumnRule& rule, const SideReading& left = {},
                        const SideReading& right = {});

  const ColumnRule* rule;
  RuleType type;
  bool fold;  // text rules: compare case-folded
  // The tolerance as the decimal of its shortest text; "number" rules only, so that
  // thousands of other rules cost nothing for it.
  std::optional<Decimal> tolerance;
  // The tolerance as coefficient and scale when that is exact and small, for the
  // fast path of number comparisons.
  std::optional<std::pair<std::int64_t, int>> small_tolerance;
  // The relative tolerance as the decimal of its shortest text, when the rule has a
  // finite one above zero; numbers outside the absolute tolerance are then tried
  // against it.
  std::optional<Decimal> relative_tolerance;
  // A date rule's window, when it has one: how far the right value may lie after
  // the left one (`later`) and before it (`earlier`), in microseconds; 0 allows the
  // same day (or instant) only. Dates are whole days apart, so a window of 1.5 days
  // lets dates one day apart agree and date-times up to 36 hours.
  struct DateWindow {
    std::int64_t later = 0;
    std::int64_t earlier = 0;
  };
  std::optional<DateWindow> date_window;
  // The readings of the left (0) and the right (1) side.
  SideReading sides[2];

  const SideReading& side(bool left) const { return sides[left ? 0 : 1]; }
};

// The normalization of one cell of the left or right side; throws InvalidValueError
// as normalize does.
NormalizedValue normalize_cell(const Cell& cell, const PreparedRule& rule, bool trim, bool left);
// Throws what comparing the cell under the rule throws: normalize_cell's errors, but a
// number or integer of more digits than the decimal holds is readable (it is compared
// exactly).
void check_readable(const Cell& cell, const PreparedRule& rule, bool trim, bool left);

// The key-side normalization of a cell of the left or right side into `out`,
// reusing its storage where it can. Returns the note of an unusable component (a
// failed normalization, or a number that is not finite), or nullopt when the
// component was formed (possibly blank).
std::optional<std::string> key_component(const Cell& cell, const PreparedRule& rule, bool trim,
                                         NormalizedValue& out, bool left);

// The day of a cell under a date rule, as days since 1970-01-01 (a date-time counts
// as its date); nullopt for a blank value. Throws InvalidValueError as normalize does.
std::optional<std::int64_t> date_day(const Cell& cell, const PreparedRule& rule, bool left);

// Equality under the rule of a left and a right cell, each read with its side's
// reading; throws InvalidValueError as normalize does.
bool cells_equal(const Cell& left, const Cell& right, const PreparedRule& rule, bool trim);

// Where each cleaned header of a file stands, found in constant time: a rule set of
// many thousand rules over as many columns looks every rule column up once. Borrows
// the headers, which must outlive it; of repeated headers the first counts.
class HeaderPositions {
 public:
  explicit HeaderPositions(const std::vector<std::string>& headers);
  std::optional<std::size_t> find(std::string_view name) const;

 private:
  std::unordered_map<std::string_view, std::size_t> positions_;
};

// What validate_columns says of the file of one side when a column is missing.
struct ColumnsFile {
  std::filesystem::path path;
  const std::vector<std::string>* headers = nullptr;  // in file order
  // Delimited text: the line the headers were read from; absent for a workbook.
  std::optional<std::int64_t> header_line;
  // What the side is called: "file", or "table {name}" or "query" for a database side.
  std::string source = "file";
};

// Throws InvalidValueError "{Left|Right} {source} missing columns: {names}" when a rule
// column or a context column of that side is not among the headers. Its detail lists
// the file's headers, and says so when a delimited file's header line holds a single
// column (a title line above the headers, or another delimiter); its remedy is then
// Remedy::header_line_or_delimiter, else Remedy::columns, for `file`.
void validate_columns(const HeaderPositions& headers, const Config& config, bool left,
                      const ColumnsFile& file);

}  // namespace quellbrook::compare_detail

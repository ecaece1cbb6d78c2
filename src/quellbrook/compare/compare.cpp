/*
 * Normalizes or compares single values outside a full comparison: the short overloads forward with
 * default read options, and the longer ones prepare the rule and leave the work to the
 * compare_detail cell functions.
 */
#include "quellbrook/compare/compare.h"

#include "quellbrook/compare/compare_cells.h"

namespace quellbrook {

using compare_detail::Cell;
using compare_detail::PreparedRule;

NormalizedValue normalize(const CellValue& value, const ColumnRule& rule, bool trim) {
  return normalize(value, rule, trim, ReadOptions{});
}

NormalizedValue normalize(const CellValue& value, const ColumnRule& rule, bool trim,
                          const ReadOptions& side) {
  PreparedRule prepared(rule, compare_detail::SideReading::of(side));
  // The value's reading was given in the left place above, so the last argument is true whichever
  // side the value came from.
  return compare_detail::normalize_cell(Cell::of(value), prepared, trim, true);
}

bool values_equal(const CellValue& left, const CellValue& right, const ColumnRule& rule,
                  bool trim) {
  return values_equal(left, right, rule, trim, ReadOptions{}, ReadOptions{});
}

bool values_equal(const CellValue& left, const CellValue& right, const ColumnRule& rule, bool trim,
                  const ReadOptions& left_side, const ReadOptions& right_side) {
  // Prepared anew on every call; code that goes over many rows keeps its prepared rules instead,
  // as BoundedComparison does in fields_.
  PreparedRule prepared(rule, compare_detail::SideReading::of(left_side),
                        compare_detail::SideReading::of(right_side));
  // Both sides are normalized first, left before right, so that an unreadable value
  // fails the same way whatever stands on the other side.
  Cell a = Cell::of(left);
  Cell b = Cell::of(right);
  compare_detail::check_readable(a, prepared, trim, true);
  compare_detail::check_readable(b, prepared, trim, false);
  // Reached only when neither check threw, so false means two readable values that disagree.
  return compare_detail::cells_equal(a, b, prepared, trim);
}

}  // namespace quellbrook

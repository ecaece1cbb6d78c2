#pragma once
// Inside the compare unit: a side's scope made ready for its file, deciding row by
// row whether the row takes part. Rule files check their scopes with the same
// readings (scope_value, scope_order).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/compare/compare_cells.h"
#include "quellbrook/model/model.h"

namespace quellbrook::compare_detail {

// A condition's value read as its type reads a cell, without read options (values in
// a rule file are written one way, whatever the file's conventions); absent for a
// blank value. Throws the InvalidValueError of normalize.
NormalizedValue scope_value(const CellValue& value, const ScopeCondition& condition);

// The order of two values of one type (-1, 0, 1): decimals and integers by value,
// dates by their ISO text; nullopt when either is NaN.
std::optional<int> scope_order(const NormalizedValue& a, const NormalizedValue& b);

class PreparedScope {
 public:
  // Whether a row meets the scope; unknown when no condition decides it and one could
  // not read the row's value.
  enum class Verdict : std::uint8_t { in, out, unknown };

  // Finds each condition's column among the side's headers and reads its values.
  // Throws InvalidValueError "{Left|Right} scope, condition {n} ({words}): the {left|right}
  // file has no column {column}".
  PreparedScope(const Scope& scope, const ReadOptions& reading, bool trim,
                const HeaderPositions& headers, bool left);

  // Called by one thread at a time (each side's rows are indexed by one).
  template <class Cursor>
  Verdict test(const Cursor& cursor) const {
    // Values that cannot be read are thrown and caught once each; they need no trace.
    ErrorTracePause no_traces;
    bool unknown = false;
    for (const Condition& condition : conditions_) {
      Verdict verdict = test_cell(condition, cursor.cell(condition.column));
      if (verdict == Verdict::unknown) {
        unknown = true;
      } else if ((verdict == Verdict::in) == any_) {
        // One met condition decides "any", one failed condition decides "all".
        return verdict;
      }
    }
    if (unknown) return Verdict::unknown;
    return any_ ? Verdict::out : Verdict::in;
  }

 private:
  struct Condition {
    std::size_t column = 0;
    ScopeOp op = ScopeOp::equals;
    ColumnRule rule;
    std::optional<PreparedRule> prepared;  // over `rule`, which stays in place
    std::vector<NormalizedValue> values;
    std::optional<NormalizedValue> from;
    std::optional<NormalizedValue> to;
    mutable NormalizedValue value;  // the row's value, read into the same storage each time
    // A date condition's values, from and to as days, compared without texts.
    bool dates = false;
    std::vector<std::int64_t> days;
    std::optional<std::int64_t> from_day;
    std::optional<std::int64_t> to_day;
  };

  Verdict test_date(const Condition& condition, const Cell& cell) const;

  Verdict test_cell(const Condition& condition, const Cell& cell) const;

  bool any_ = false;
  bool trim_ = true;
  std::vector<Condition> conditions_;
};

}  // namespace quellbrook::compare_detail

#pragma once
// The balancing match: the rows that share a key on each side are matched as one
// set when the sums of their amounts agree, so that one payment may settle three
// invoices, or two shipments one order line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/compare/compare_cells.h"
#include "quellbrook/model/model.h"

namespace quellbrook {

// Checks a rule set's balancing match, when it has one: its amount names a COMPARE
// rule of type "number" or "integer", and its bound is at least 1.
// Throws InvalidValueError "balance amount names no comparison field rule: {name}",
// "balance amount must be a number or integer rule: {name}" or "balance max_set must
// be at least 1".
void check_balance(const Config& config);

// The rows one side brings to a set: each row's number and its values of the
// COMPARE rules, in rule order.
struct SetRows {
  std::vector<std::int64_t> rows;
  std::vector<std::vector<CellValue>> values;
};

// What matching a set gives its row result.
struct SetOutcome {
  // MATCH, DIFFERENT, or MISSING_LEFT / MISSING_RIGHT for a key of one side.
  RowStatus status = RowStatus::match;
  std::vector<FieldDifference> differences;
  std::string note;
  BalanceSet set;  // its `row` left at 0 for the caller
};

// Matches the sets of one comparison; made once, used for every set.
class SetMatcher {
 public:
  // `config` has a balance that check_balance accepts; it must outlive the matcher.
  explicit SetMatcher(const Config& config);

  // Matches one set, of which a side may be empty (a key on one side only). A side
  // of more rows than the bound needs its row numbers only (its `values` may be
  // empty).
  //
  // A set with a side of more rows than the bound is neither summed nor matched
  // (OVER_BOUND; DIFFERENT, or MISSING_* for a key of one side). Otherwise each
  // side's amounts are summed exactly; a blank or unreadable amount is counted and
  // left out of the sum, and the set is then not matched (UNREADABLE_AMOUNT):
  // nothing is ever summed as zero. Else the two sums agree under the amount rule's
  // tolerances (BALANCED) or do not (NOT_BALANCED, a difference of the amount with
  // both sums). Every other COMPARE rule is compared when each side holds one value
  // across its rows (a difference when the two disagree), and named in `varying`
  // and in the note when a side's values vary. A balanced set with no differences
  // is a MATCH. Throws nothing for row values.
  SetOutcome match(const SetRows& left, const SetRows& right) const;

 private:
  void sum(const SetRows& rows, bool left, SetSide& side) const;
  // The one value a side holds for COMPARE rule `field`, or null when its rows
  // differ (or one cannot be read).
  const CellValue* uniform(const SetRows& rows, std::size_t field, bool left) const;

  const Config& config_;
  std::size_t amount_ = 0;  // the amount rule's position among the COMPARE rules
  std::vector<compare_detail::PreparedRule> fields_;
  // The rules again, reading both values with the left (0) or the right (1) side's
  // reading, for telling whether a side's rows agree among themselves.
  std::vector<compare_detail::PreparedRule> within_[2];
  // The amount rule for the two sums, which are written with a point and no
  // thousands separator whatever the sides' readings.
  std::optional<compare_detail::PreparedRule> totals_;
};

// A set's note for the record: "balanced set: 1 left row totalling 300.00, 3 right
// rows totalling 300.00", "set does not balance: ...", and so on, with the blank and
// unreadable amounts and the rules not compared.
std::string set_note(const BalanceSet& set, std::int64_t max_set);

}  // namespace quellbrook

/*
 * Matches the rows that share a key as two sets, by comparing the sums of one amount field and
 * requiring the other fields to agree. check_balance must accept the config before a SetMatcher is
 * built, because the matcher relies on the balance option being present and its amount naming a
 * rule. SetMatcher::match then sums each side, compares the totals, compares the fields that are
 * uniform within their side, and has set_note put the outcome into words. Values that cannot be
 * read are counted or treated as different, so they do not end the comparison.
 */
#include "quellbrook/compare/balance.h"

#include <utility>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/text.h"

namespace quellbrook {

using compare_detail::Cell;
using compare_detail::PreparedRule;
using compare_detail::SideReading;

// Does nothing when no balance is configured. Otherwise it throws InvalidValueError for the first
// condition that fails.
void check_balance(const Config& config) {
  if (!config.balance) return;
  const BalanceOption& balance = *config.balance;
  if (balance.amount.empty()) {
    throw InvalidValueError("balance needs an \"amount\": the name of a comparison field rule");
  }
  const ColumnRule* amount = nullptr;
  for (const ColumnRule& rule : config.fields) {
    // The loop does not stop at a match, so with a repeated name the last rule counts, as it does
    // in the SetMatcher constructor.
    if (rule.name == balance.amount) amount = &rule;
  }
  if (amount == nullptr) {
    throw InvalidValueError("balance amount names no comparison field rule: " +
                            quoted_text(balance.amount));
  }
  RuleType type = rule_type(amount->type);
  if (type != RuleType::number && type != RuleType::integer) {
    throw InvalidValueError("balance amount must be a number or integer rule: " +
                            quoted_text(balance.amount));
  }
  // match converts this bound to an unsigned size, where a negative number would turn into a huge
  // one.
  if (balance.max_set < 1) throw InvalidValueError("balance max_set must be at least 1");
}

// Prepares each field rule three times: fields_ reads left against right, within_[0] left against
// left and within_[1] right against right. Values of one side are thus compared with that side's
// reading on both ends.
SetMatcher::SetMatcher(const Config& config) : config_(config) {
  const SideReading left = SideReading::of(config.left_read_options);
  const SideReading right = SideReading::of(config.right_read_options);
  for (std::size_t i = 0; i < config.fields.size(); ++i) {
    if (config.fields[i].name == config.balance->amount) amount_ = i;
    fields_.emplace_back(config.fields[i], left, right);
    within_[0].emplace_back(config.fields[i], left, left);
    within_[1].emplace_back(config.fields[i], right, right);
  }
  // Prepared after the loop because amount_ is known only then, and without side readings because
  // the totals are texts written by Decimal, not cells of a file.
  totals_.emplace(config.fields[amount_]);
}

namespace {

// a + b, exactly: the decimal offers subtraction only.
Decimal add(const Decimal& a, const Decimal& b) { return a - (Decimal() - b); }

// "3 right rows totalling 300.00", or without the total when no amount was read.
std::string side_text(const SetSide& facts, const char* side) {
  std::size_t rows = facts.rows.size();
  std::string text = std::to_string(rows) + " " + side + (rows == 1 ? " row" : " rows");
  if (facts.total) text += " totalling " + facts.total->to_string();
  return text;
}

// A side where no amount was read gives an empty value, which keeps it apart from a total of 0.
CellValue total_value(const SetSide& side) {
  return side.total ? CellValue(side.total->to_string()) : CellValue(Empty{});
}

}  // namespace

// Adds up the amounts of one side; each row ends up in the total, in blank or in unreadable. For
// the amounts 100, empty and 'abc' under a number rule, the total is 100 with one blank and one
// unreadable.
void SetMatcher::sum(const SetRows& rows, bool left, SetSide& side) const {
  // A value the rule cannot read is thrown and caught here as a count.
  ErrorTracePause no_traces;
  side.rows = rows.rows;
  const PreparedRule& rule = fields_[amount_];
  for (const std::vector<CellValue>& values : rows.values) {
    NormalizedValue value;
    try {
      value = compare_detail::normalize_cell(Cell::of(values[amount_]), rule, config_.trim_strings,
                                             left);
    } catch (const InvalidValueError&) {
      ++side.unreadable;
      continue;
    }
    std::optional<Decimal> amount;
    if (value.is_decimal()) amount = std::get<Decimal>(value.storage());
    if (value.is_integer()) amount = Decimal::from_integer(std::get<mpz_class>(value.storage()));
    // Whatever normalized to neither a decimal nor an integer is counted as blank.
    if (!amount) {
      ++side.blank;
      continue;
    }
    // Leaving out values that are not finite keeps the total finite, which match relies on.
    if (!amount->is_finite()) {
      ++side.unreadable;
      continue;
    }
    // The first amount becomes the total itself, so the total stays unset until something has been
    // read.
    side.total = side.total ? add(*side.total, *amount) : *amount;
  }
}

// Returns the first row's value if every other row equals it under the side's own rule, and null
// if one differs or cannot be read. The set must not be empty. The pointer leads into rows and is
// valid only as long as they are.
const CellValue* SetMatcher::uniform(const SetRows& rows, std::size_t field, bool left) const {
  ErrorTracePause no_traces;
  const PreparedRule& rule = within_[left ? 0 : 1][field];
  const CellValue& first = rows.values.front()[field];
  // Starts at the second row, so the value of a single row is returned without being read; match
  // catches the error if it is unreadable.
  for (std::size_t i = 1; i < rows.values.size(); ++i) {
    try {
      if (!compare_detail::cells_equal(Cell::of(first), Cell::of(rows.values[i][field]), rule,
                                       config_.trim_strings)) {
        return nullptr;
      }
    } catch (const InvalidValueError&) {
      return nullptr;
    }
  }
  return &first;
}

// Decides in order: a side over the bound, a side without rows, amounts that could not all be
// read, and only then the balance and the other fields. The first two return early, with no field
// differences.
SetOutcome SetMatcher::match(const SetRows& left, const SetRows& right) const {
  SetOutcome outcome;
  BalanceSet& set = outcome.set;
  const auto bound = static_cast<std::size_t>(config_.balance->max_set);
  const std::string& amount = config_.fields[amount_].name;
  // The bound itself is allowed: with max_set 50, 50 rows are matched and 51 are not. One side
  // over it is enough.
  if (left.rows.size() > bound || right.rows.size() > bound) {
    // Its rows are listed, nothing of them is read: a key of a million rows costs
    // its row numbers, not its cells.
    set.left.rows = left.rows;
    set.right.rows = right.rows;
    set.status = SetStatus::over_bound;
    outcome.status = left.rows.empty()    ? RowStatus::missing_left
                     : right.rows.empty() ? RowStatus::missing_right
                                          : RowStatus::different;
    outcome.note = set_note(set, config_.balance->max_set);
    return outcome;
  }
  // Summed before the test for an empty side, so that the note on a one-sided set can still give
  // its total.
  sum(left, true, set.left);
  sum(right, false, set.right);
  if (left.rows.empty() || right.rows.empty()) {
    set.status = SetStatus::one_side;
    outcome.status = left.rows.empty() ? RowStatus::missing_left : RowStatus::missing_right;
    outcome.note = set_note(set, config_.balance->max_set);
    return outcome;
  }
  outcome.status = RowStatus::different;
  bool balanced = false;
  // One blank or unreadable amount on either side is enough to rule out a balance, since the total
  // would cover only some of the rows.
  if (set.left.blank + set.left.unreadable + set.right.blank + set.right.unreadable > 0) {
    set.status = SetStatus::unreadable;
  } else {
    // Both sums are exact and finite, so comparing their texts under the rule applies
    // its tolerances to the sums as to any two values.
    CellValue left_total = total_value(set.left);
    CellValue right_total = total_value(set.right);
    ErrorTracePause no_traces;
    try {
      balanced = compare_detail::cells_equal(Cell::of(left_total), Cell::of(right_total), *totals_,
                                             config_.trim_strings);
    } catch (const InvalidValueError&) {
      // Sums beyond the decimal's range cannot be told to agree.
    }
    set.status = balanced ? SetStatus::balanced : SetStatus::not_balanced;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i == amount_) {
      // Also reached when amounts were unreadable; the totals shown then cover only the amounts
      // that were read.
      if (!balanced) {
        outcome.differences.push_back({amount, total_value(set.left), total_value(set.right)});
      }
      continue;
    }
    const CellValue* a = uniform(left, i, true);
    const CellValue* b = uniform(right, i, false);
    // A field that varies within a side has no single value to compare. It is named in the note
    // but adds no difference, so a balanced set can still be a match.
    if (a == nullptr || b == nullptr) {
      set.varying.push_back(config_.fields[i].name);
      continue;
    }
    bool equal = false;
    ErrorTracePause no_traces;
    try {
      equal =
          compare_detail::cells_equal(Cell::of(*a), Cell::of(*b), fields_[i], config_.trim_strings);
    } catch (const InvalidValueError&) {
      // A value the rule cannot read differs from whatever stands on the other side.
    }
    if (!equal) outcome.differences.push_back({config_.fields[i].name, *a, *b});
  }
  // Overrides the 'different' set above, and needs both equal totals and no difference in the
  // fields compared.
  if (balanced && outcome.differences.empty()) outcome.status = RowStatus::match;
  outcome.note = set_note(set, config_.balance->max_set);
  return outcome;
}

// Builds the wording from the finished set, so match calls it after status, rows, totals and
// varying are filled in. An unbalanced set may read 'set does not balance: 3 left rows totalling
// 300.00, 1 right row totalling 290.00'.
std::string set_note(const BalanceSet& set, std::int64_t max_set) {
  const std::string counts = side_text(set.left, "left") + ", " + side_text(set.right, "right");
  std::string note;
  switch (set.status) {
    case SetStatus::balanced:
      note = "balanced set: " + counts;
      break;
    case SetStatus::not_balanced:
      note = "set does not balance: " + counts;
      break;
    case SetStatus::unreadable: {
      note = "set not matched, amounts blank or unreadable: " + counts;
      // Adds only the counts above zero, left before right, for example '; 2 blank left; 1
      // unreadable right'.
      for (const auto& [side, facts] : {std::pair{"left", &set.left}, {"right", &set.right}}) {
        if (facts->blank > 0) note += "; " + std::to_string(facts->blank) + " blank " + side;
        if (facts->unreadable > 0) {
          note += "; " + std::to_string(facts->unreadable) + " unreadable " + side;
        }
      }
      break;
    }
    case SetStatus::over_bound:
      note = "set over the bound of " + std::to_string(max_set) +
             " rows a side, not matched: " + counts;
      break;
    case SetStatus::one_side:
      // Only the side that has rows is described.
      note = "set of " +
             (set.left.rows.empty() ? side_text(set.right, "right") : side_text(set.left, "left"));
      break;
  }
  if (!set.varying.empty()) {
    note += "; not compared, values vary within the set: ";
    for (std::size_t i = 0; i < set.varying.size(); ++i) {
      if (i > 0) note += ", ";
      note += set.varying[i];
    }
  }
  return note;
}

}  // namespace quellbrook

/*
 * Decides whether a cell meets the conditions of a side's scope. The PreparedScope constructor
 * finds each condition's column and reads its values once, dates also as day numbers, so that
 * testing a row only has to read the row's own cell. test_cell settles blank conditions first,
 * sends date conditions to test_date and compares other values in normalized form. A value that
 * cannot be read gives unknown rather than out, which leaves the decision to the scope's other
 * conditions.
 */
#include "quellbrook/compare/compare_scope.h"

#include <algorithm>
#include <string_view>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/text.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/model/scope.h"

namespace quellbrook::compare_detail {
namespace {

// The rule a condition reads its values with: its type, and for text its case rule.
ColumnRule condition_rule(const ScopeCondition& condition) {
  ColumnRule rule{"", condition.column, condition.column, condition.type};
  rule.case_sensitive = condition.case_sensitive;
  return rule;
}

// Blank is an absent value or an empty text; a number is never blank, not even zero.
bool is_blank_value(const NormalizedValue& value) {
  if (value.is_absent()) return true;
  const auto* text = std::get_if<std::string>(&value.storage());
  return text != nullptr && text->empty();
}

}  // namespace

NormalizedValue scope_value(const CellValue& value, const ScopeCondition& condition) {
  return normalize(value, condition_rule(condition), true);
}

// Both values must hold the same kind of storage, otherwise there is no order. The comparisons
// promise only a sign, which is narrowed to -1, 0 or 1 here. ISO dates sort correctly as text
// because year, month and day stand in that order at fixed widths.
std::optional<int> scope_order(const NormalizedValue& a, const NormalizedValue& b) {
  const auto* da = std::get_if<Decimal>(&a.storage());
  const auto* db = std::get_if<Decimal>(&b.storage());
  if (da != nullptr && db != nullptr) {
    if (da->is_nan() || db->is_nan()) return std::nullopt;
    int order = da->compare(*db);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
  }
  const auto* ia = std::get_if<mpz_class>(&a.storage());
  const auto* ib = std::get_if<mpz_class>(&b.storage());
  if (ia != nullptr && ib != nullptr) {
    int order = cmp(*ia, *ib);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
  }
  const auto* ta = std::get_if<std::string>(&a.storage());
  const auto* tb = std::get_if<std::string>(&b.storage());
  if (ta != nullptr && tb != nullptr) {
    int order = ta->compare(*tb);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
  }
  return std::nullopt;
}

PreparedScope::PreparedScope(const Scope& scope, const ReadOptions& reading, bool trim,
                             const HeaderPositions& headers, bool left)
    : any_(scope.any), trim_(trim) {
  const SideReading side = SideReading::of(reading);
  // Reserved in full because each condition's prepared rule refers to the `rule` beside it: if the
  // vector grew later, the conditions would move and leave those references behind.
  conditions_.reserve(scope.conditions.size());
  for (std::size_t n = 0; n < scope.conditions.size(); ++n) {
    const ScopeCondition& given = scope.conditions[n];
    std::optional<std::size_t> column = headers.find(given.column);
    if (!column) {
      // Conditions are counted from 1 in the message.
      throw InvalidValueError(std::string(left ? "Left" : "Right") + " scope, condition " +
                              std::to_string(n + 1) + " (" + condition_words(given) + "): the " +
                              (left ? "left" : "right") + " file has no column " + given.column);
    }
    Condition& condition = conditions_.emplace_back();
    condition.column = *column;
    condition.op = given.op;
    condition.rule = condition_rule(given);
    // The same side's reading is given twice, since a scope looks at one file only.
    condition.prepared.emplace(condition.rule, side, side);
    for (const CellValue& value : given.values) {
      condition.values.push_back(scope_value(value, given));
    }
    if (given.from) condition.from = scope_value(*given.from, given);
    if (given.to) condition.to = scope_value(*given.to, given);
    condition.dates = rule_type(given.type) == RuleType::date;
    if (condition.dates) {
      // Values are read as a rule file writes them, without the side's date order.
      // (A blank value, which rule files refuse, names no day.)
      const PreparedRule plain(condition.rule);
      auto day = [&](const CellValue& value) { return date_day(Cell::of(value), plain, true); };
      for (const CellValue& value : given.values) {
        if (std::optional<std::int64_t> named = day(value)) condition.days.push_back(*named);
      }
      // A blank bound gives no day, which test_date takes as an open end.
      if (given.from) condition.from_day = day(*given.from);
      if (given.to) condition.to_day = day(*given.to);
    }
  }
}

PreparedScope::Verdict PreparedScope::test_date(const Condition& condition,
                                                const Cell& cell) const {
  std::optional<std::int64_t> day;
  try {
    day = date_day(cell, *condition.prepared, true);
  } catch (const InvalidValueError&) {
    // The exception ends here, so one unreadable date does not stop the comparison.
    return Verdict::unknown;
  }
  // A blank value is none of the dates a condition names.
  if (!day) return Verdict::out;
  // Both ends count as within, and a missing end is open: from 1 March to 31 March takes in the
  // 31st but not 1 April, and without an end 1 April is in too.
  if (condition.op == ScopeOp::between) {
    const bool within = (!condition.from_day || *condition.from_day <= *day) &&
                        (!condition.to_day || *day <= *condition.to_day);
    return within ? Verdict::in : Verdict::out;
  }
  // Every operator other than between comes down to whether the day is among those named.
  const bool named =
      std::find(condition.days.begin(), condition.days.end(), *day) != condition.days.end();
  return named ? Verdict::in : Verdict::out;
}

PreparedScope::Verdict PreparedScope::test_cell(const Condition& condition,
                                                const Cell& cell) const {
  // Tested before the value is read, so that a cell its type could not read still has a definite
  // answer here.
  if (condition.op == ScopeOp::blank || condition.op == ScopeOp::not_blank) {
    // Blank as a text rule sees it: empty, or only blanks when trimming.
    bool blank =
        cell.is_blank() || (trim_ && cell.value == nullptr && trim_view(cell.text).empty());
    // One comparison serves both operators: for not_blank the right side is false, so a filled
    // cell (false == false) is in and a blank one is out.
    return blank == (condition.op == ScopeOp::blank) ? Verdict::in : Verdict::out;
  }
  // Dates are compared as day numbers and never reach the switch below.
  if (condition.dates) return test_date(condition, cell);
  // Read into the condition's own value, reusing its text row after row; a value
  // that cannot be read (or a number that is not finite) decides nothing.
  NormalizedValue& value = condition.value;
  // This writes into the condition even though the method is const, which is why two threads must
  // not test with the same scope at once.
  if (key_component(cell, *condition.prepared, trim_, value, true)) return Verdict::unknown;
  // A blank value is none of the values a condition names.
  if (is_blank_value(value)) return Verdict::out;
  switch (condition.op) {
    case ScopeOp::equals:
    case ScopeOp::one_of:
      // equals and one_of share this loop: the first match decides, and an empty list matches
      // nothing.
      for (const NormalizedValue& wanted : condition.values) {
        if (value == wanted) return Verdict::in;
      }
      return Verdict::out;
    // Both bounds are inclusive, as only an order above 0 rules a value out. From 10 to 20, the
    // value 10 compares as 0 with `from` and stays, while 21 compares as 1 with `to` and is out. A
    // pair without an order, such as one with NaN, leaves the row undecided.
    case ScopeOp::between: {
      if (condition.from) {
        std::optional<int> order = scope_order(*condition.from, value);
        if (!order) return Verdict::unknown;
        if (*order > 0) return Verdict::out;
      }
      if (condition.to) {
        std::optional<int> order = scope_order(value, *condition.to);
        if (!order) return Verdict::unknown;
        if (*order > 0) return Verdict::out;
      }
      return Verdict::in;
    }
    // Needs a text condition with at least one value, as std::get and at() throw otherwise; only
    // the first value is used. Both texts were read under the condition's rule, so its case rule
    // needs no handling here.
    case ScopeOp::starts_with: {
      const auto& text = std::get<std::string>(value.storage());
      const auto& prefix = std::get<std::string>(condition.values.at(0).storage());
      return std::string_view(text).starts_with(prefix) ? Verdict::in : Verdict::out;
    }
    // Already answered at the top of the method; listed so that the switch names these operators
    // too.
    case ScopeOp::blank:
    case ScopeOp::not_blank:
      break;
  }
  return Verdict::out;
}

}  // namespace quellbrook::compare_detail

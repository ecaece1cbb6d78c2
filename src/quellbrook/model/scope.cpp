/*
 * Turns a scope's conditions into one readable phrase. scope_words walks the conditions in order
 * and has condition_words word each one, starting from the column name and adding what the
 * operator calls for. Values pass through value_words, so the column's rule type alone decides on
 * quoting. Nothing is kept between calls.
 */
#include "quellbrook/model/scope.h"

namespace quellbrook {
namespace {

// A value as the words show it: quoted for text conditions, whose blanks and
// punctuation matter, as given for numbers and dates.
std::string value_words(const ScopeCondition& condition, const CellValue& value) {
  if (rule_type(condition.type) == RuleType::text) return quoted_value(value);
  return cell_text(value);
}

bool is_date(const ScopeCondition& condition) {
  return rule_type(condition.type) == RuleType::date;
}

}  // namespace

std::string condition_words(const ScopeCondition& condition) {
  std::string words = condition.column;
  // An empty value list gives empty text here, so the single-value operators never index past its
  // end.
  auto first = [&] {
    return condition.values.empty() ? std::string() : value_words(condition, condition.values[0]);
  };
  switch (condition.op) {
    case ScopeOp::equals:
      words += " is " + first();
      break;
    case ScopeOp::one_of:
      words += " is one of ";
      for (std::size_t i = 0; i < condition.values.size(); ++i) {
        if (i > 0) words += ", ";
        words += value_words(condition, condition.values[i]);
      }
      break;
    case ScopeOp::between:
      if (condition.from && condition.to) {
        words += " is from " + value_words(condition, *condition.from) + " to " +
                 value_words(condition, *condition.to);
      } else if (condition.from) {
        // Both bounds count as inside the range. A date bound comes before its wording and a
        // number after it: 100 as the lower bound gives "is at least 100".
        words += is_date(condition) ? " is " + value_words(condition, *condition.from) + " or later"
                                    : " is at least " + value_words(condition, *condition.from);
      } else if (condition.to) {
        words += is_date(condition) ? " is " + value_words(condition, *condition.to) + " or earlier"
                                    : " is at most " + value_words(condition, *condition.to);
      }
      break;
    case ScopeOp::blank:
      words += " is blank";
      break;
    case ScopeOp::not_blank:
      words += " is not blank";
      break;
    case ScopeOp::starts_with:
      words += " starts with " + first();
      break;
  }
  if (condition.case_sensitive) words += " (letter case counts)";
  return words;
}

std::string scope_words(const Scope& scope) {
  std::string words;
  for (const ScopeCondition& condition : scope.conditions) {
    // One joiner serves the whole scope, so "and" and "or" never mix and no brackets are needed.
    if (!words.empty()) words += scope.any ? " or " : " and ";
    words += condition_words(condition);
  }
  return words;
}

}  // namespace quellbrook

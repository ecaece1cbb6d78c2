/*
 * Moves reconciliation options, context columns and explanations between their stored form and the
 * dialog texts. Texts are trimmed on the way in and then judged by the rule reader's and the
 * register's own checks, whose exceptions pass through to the caller. Results are built in new
 * objects, so a rejected text leaves the caller's configuration as it was.
 */
#include "quellbrook/window_model/reconciliation_texts.h"

#include <set>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/text.h"
#include "quellbrook/rules/config.h"

namespace quellbrook {

ReconciliationOptionTexts reconciliation_option_texts(const Config& config) {
  ReconciliationOptionTexts texts;
  texts.field_statistics = config.field_statistics;
  texts.report_matches = config.report_matches;
  texts.fingerprints = config.fingerprints;
  texts.pass_when_explained = config.pass_when_explained;
  // An allowance that is not set leaves its text blank, which keeps it distinct from an allowance
  // of "0".
  if (config.allowed_differences) {
    texts.allowed_differences = std::to_string(*config.allowed_differences);
  }
  if (config.allowed_difference_rate) {
    // std::to_string would write six decimals and show a rate of 0.0000001 as 0.000000.
    texts.allowed_difference_rate = real_text(*config.allowed_difference_rate);
  }
  if (config.balance) {
    texts.balance_amount = config.balance->amount;
    texts.balance_max_set = std::to_string(config.balance->max_set);
  }
  return texts;
}

Config with_reconciliation_options(const Config& base, const ReconciliationOptionTexts& texts) {
  // Read through the rule file's own reader, so the window checks what a file is
  // checked for, with the same messages.
  JsonValue options = JsonValue::object({{"field_statistics", texts.field_statistics},
                                         {"report_matches", texts.report_matches},
                                         {"fingerprints", texts.fingerprints},
                                         {"pass_when_explained", texts.pass_when_explained}});
  std::string count = trim(texts.allowed_differences);
  std::string rate = trim(texts.allowed_difference_rate);
  // Blank texts add no member, so the reader sees the option as absent and not as an empty value.
  if (!count.empty()) options.set("allowed_differences", count);
  if (!rate.empty()) options.set("allowed_difference_rate", rate);
  std::string amount = trim(texts.balance_amount);
  std::string max_set = trim(texts.balance_max_set);
  // Either text alone creates the object, so a bound typed without a rule reaches the reader and
  // is reported instead of being dropped silently.
  if (!amount.empty() || !max_set.empty()) {
    JsonValue balance = JsonValue::object();
    if (!amount.empty()) balance.set("amount", amount);
    if (!max_set.empty()) balance.set("max_set", max_set);
    options.set("balance", balance);
  }
  Config config = base;
  // These three may have no member in `options`, so the values copied from `base` are cleared
  // first; otherwise an allowance emptied in the dialog could survive. The four switches need no
  // reset because they are always passed.
  config.allowed_differences.reset();
  config.allowed_difference_rate.reset();
  config.balance.reset();
  read_reconciliation_options(options, config);
  return config;
}

std::vector<ContextTexts> context_texts(const Config& config) {
  std::vector<ContextTexts> rows;
  for (const ContextColumn& column : config.context) {
    rows.push_back({column.name, column.left.value_or(""), column.right.value_or("")});
  }
  return rows;
}

std::vector<ContextColumn> context_from_texts(const std::vector<ContextTexts>& rows) {
  std::vector<ContextColumn> context;
  // One set serves the whole loop, so that check_context_entry can recognise a name used by an
  // earlier row.
  std::set<std::string> names;
  auto side = [](const std::string& text) -> std::optional<std::string> {
    std::string trimmed = trim(text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
  };
  for (const ContextTexts& row : rows) {
    ContextColumn column{trim(row.name), side(row.left), side(row.right)};
    // This test must come before the one for a missing name, or an untouched table row would raise
    // an error. A row with only a left column still fails below.
    if (column.name.empty() && !column.left && !column.right) continue;
    if (column.name.empty()) throw InvalidValueError("context entry missing required key: name");
    check_context_entry(column, names);
    context.push_back(std::move(column));
  }
  return context;
}

Explanation explanation_from_texts(const ExplanationTexts& texts) {
  Explanation explanation;
  explanation.reason = trim(texts.reason);
  explanation.who = trim(texts.who);
  explanation.status = trim(texts.status);
  // A blank expiry stays unset, so it is not checked as a date.
  if (std::string expires = trim(texts.expires); !expires.empty()) {
    explanation.expires = std::move(expires);
  }
  check_explanation(explanation);
  return explanation;
}

}  // namespace quellbrook

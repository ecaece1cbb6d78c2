/*
 * Turns a side's scope into the dialog's rows and the rows back into a scope. On the way back each
 * row becomes a JSON object shaped like a rule file's condition, and scope_from_json does the
 * checking. Only the splitting and joining of one_of's values is done here, so the two directions
 * must keep the same escapes.
 */
#include "quellbrook/window_model/scope_texts.h"

#include "quellbrook/base/json.h"
#include "quellbrook/base/text.h"
#include "quellbrook/rules/where.h"

namespace quellbrook {
namespace {

constexpr char SEPARATOR = '|';

// Puts a backslash before each bar and backslash, so a|b becomes a\|b and split_values can undo
// it.
std::string escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == SEPARATOR || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// one_of's values: split at each bar no backslash escapes, each trimmed.
std::vector<std::string> split_values(std::string_view text) {
  // Starting with one empty value means an empty text gives one empty value, and "a|" gives "a"
  // and an empty one.
  std::vector<std::string> values(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash before any other character, or at the very end, stands for itself, so C:\x needs
    // no escape.
    if (text[i] == '\\' && i + 1 < text.size() &&
        (text[i + 1] == SEPARATOR || text[i + 1] == '\\')) {
      values.back() += text[++i];
    } else if (text[i] == SEPARATOR) {
      values.emplace_back();
    } else {
      values.back() += text[i];
    }
  }
  // This removes the blanks that scope_texts writes around its bars: "a | b" gives "a" and "b".
  for (std::string& value : values) value = trim(value);
  return values;
}

// The test and type do not count, since a fresh row already holds "equals" and "text".
bool is_blank_row(const ScopeConditionTexts& row) {
  return trim(row.column).empty() && trim(row.value).empty() && trim(row.to).empty();
}

}  // namespace

ScopeTexts scope_texts(const Scope& scope) {
  ScopeTexts texts;
  texts.any = scope.any;
  for (const ScopeCondition& condition : scope.conditions) {
    ScopeConditionTexts row;
    row.column = condition.column;
    row.op = std::string(to_text(condition.op));
    row.type = condition.type;
    row.case_sensitive = condition.case_sensitive;
    if (condition.op == ScopeOp::one_of) {
      for (std::size_t i = 0; i < condition.values.size(); ++i) {
        if (i > 0) row.value += " | ";
        row.value += escaped(cell_text(condition.values[i]));
      }
    } else if (condition.op == ScopeOp::between) {
      // An open end leaves its text empty, and reading back then leaves that member out.
      if (condition.from) row.value = cell_text(*condition.from);
      if (condition.to) row.to = cell_text(*condition.to);
    } else if (!condition.values.empty()) {
      row.value = cell_text(condition.values[0]);
    }
    texts.conditions.push_back(std::move(row));
  }
  return texts;
}

Scope scope_from_texts(const ScopeTexts& texts, std::string_view side, const Scope& base) {
  JsonArray conditions;
  for (const ScopeConditionTexts& row : texts.conditions) {
    if (is_blank_row(row)) continue;
    JsonValue object = JsonValue::object({{"column", trim(row.column)}, {"op", trim(row.op)}});
    object.set("type", trim(row.type));
    if (row.case_sensitive) object.set("case_sensitive", true);
    const std::string op = trim(row.op);
    const std::string value = trim(row.value);
    const std::string to = trim(row.to);
    if (op == "one_of") {
      JsonArray values;
      for (const std::string& one : split_values(row.value)) values.emplace_back(one);
      object.set("values", JsonValue(std::move(values)));
    } else if (op == "between") {
      if (!value.empty()) object.set("from", value);
      if (!to.empty()) object.set("to", to);
    } else if (op != "blank" && op != "not_blank") {
      object.set("value", value);
    }
    // A "to" for another test is refused with the rule file's words, not dropped.
    if (op != "between" && !to.empty()) object.set("to", to);
    conditions.push_back(std::move(object));
  }
  if (conditions.empty()) return {};
  Scope scope = scope_from_json(
      JsonValue::object({{texts.any ? "any" : "all", JsonValue(std::move(conditions))}}), side);
  // Comparing as texts ignores whatever the dialog cannot show; returning `base` keeps it.
  if (scope_texts(scope) == scope_texts(base)) return base;
  return scope;
}

}  // namespace quellbrook

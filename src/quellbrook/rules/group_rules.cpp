/*
 * Turns the "groups" object of a rule set into a GroupRule and back. Reading takes the column
 * lists of both sides first, then compares their lengths, then reads the measures one by one; the
 * first problem throws, so a caller never receives a partly checked rule. The measure reads of one
 * call share a set of names, which is how a repeated name is noticed. Writing makes no checks and
 * only leaves out absent columns and a zero tolerance.
 */
#include "quellbrook/rules/group_rules.h"

#include <cmath>
#include <set>
#include <string>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/errors.h"

namespace quellbrook {

namespace {

// The text in side is both the key looked up and the word used in the messages. The set only
// detects repeats; the vector keeps the columns in their listed order.
std::vector<std::string> group_columns(const JsonValue& groups, const char* side) {
  const JsonValue* list = groups.find(side);
  const std::string member = "groups \"" + std::string(side) + "\"";
  // An absent member and a null one are treated alike, as a wrong value; another kind of JSON
  // value is a wrong type.
  if (!list || list->is_null()) throw InvalidValueError(member + " must name the group columns");
  if (!list->is_array()) throw WrongTypeError(member + " must be a list of column names");
  std::vector<std::string> columns;
  std::set<std::string> seen;
  for (const JsonValue& entry : list->as_array()) {
    if (!entry.is_string()) throw WrongTypeError(member + " must be a list of column names");
    if (entry.as_string().empty()) throw InvalidValueError(member + " holds a blank column name");
    // Names are compared exactly, so "Qty" and "qty" count as two columns.
    if (!seen.insert(entry.as_string()).second) {
      throw InvalidValueError(member + " names " + quoted_text(entry.as_string()) + " twice");
    }
    columns.push_back(entry.as_string());
  }
  // An empty list passes the loop untouched. Without this test two empty sides would also pass the
  // later length comparison, as 0 equals 0.
  if (columns.empty()) throw InvalidValueError(member + " must name at least one column");
  return columns;
}

std::optional<std::string> measure_column(const JsonValue& entry, const std::string& member,
                                          const char* side) {
  // Absent and null both mean that no column is named, while an empty string is an error. Whether
  // a column may be left out depends on the measure kind, so the caller decides that.
  const JsonValue* column = entry.find(side);
  if (!column || column->is_null()) return std::nullopt;
  if (!column->is_string() || column->as_string().empty()) {
    throw WrongTypeError(member + " \"" + side + "\" must be a column name");
  }
  return column->as_string();
}

GroupMeasure read_measure(const JsonValue& entry, std::set<std::string>& names) {
  if (!entry.is_object()) throw WrongTypeError("Each groups measure must be a JSON object");
  const JsonValue* name = entry.find("name");
  if (!name || !name->is_string() || name->as_string().empty()) {
    throw InvalidValueError("groups measure missing required key: name");
  }
  GroupMeasure measure;
  measure.name = name->as_string();
  const std::string member = "groups measure " + quoted_text(measure.name);
  if (!names.insert(measure.name).second) {
    throw InvalidValueError("groups measure names must be unique: " + quoted_text(measure.name));
  }
  if (const JsonValue* kind = entry.find("measure"); kind && !kind->is_null()) {
    // Stays empty for a value that is not a string, so a number such as 5 gets the same message as
    // an unknown word.
    std::optional<GroupMeasureKind> parsed;
    if (kind->is_string()) parsed = parse_group_measure_kind(kind->as_string());
    if (!parsed) {
      throw InvalidValueError(member + " \"measure\" must be \"sum\" or \"count\", not " +
                              value_in_message(*kind));
    }
    measure.measure = *parsed;
  }
  measure.left = measure_column(entry, member, "left");
  measure.right = measure_column(entry, member, "right");
  // A count may omit either column. When a sum lacks both, the message names "left"; it names
  // "right" only when the left one is given.
  if (measure.measure == GroupMeasureKind::sum && (!measure.left || !measure.right)) {
    throw InvalidValueError(member + " sums a column: it must name its \"" +
                            (measure.left ? "right" : "left") + "\" column");
  }
  if (const JsonValue* tolerance = entry.find("tolerance"); tolerance && !tolerance->is_null()) {
    // Infinity passes the >= 0 comparison, hence the separate test for a finite number.
    measure.tolerance = json_real_number(*tolerance);
    // NaN fails the test too.
    if (!(measure.tolerance >= 0) || !std::isfinite(measure.tolerance)) {
      throw InvalidValueError(member + " \"tolerance\" must be a finite number of 0 or more, not " +
                              value_in_message(*tolerance));
    }
  }
  return measure;
}

}  // namespace

GroupRule group_rule_from_json(const JsonValue& groups) {
  if (!groups.is_object()) throw WrongTypeError("\"groups\" must be a JSON object");
  GroupRule rule;
  rule.left = group_columns(groups, "left");
  rule.right = group_columns(groups, "right");
  // Two left columns and one right column end here, with "(2 and 1)" in the message.
  if (rule.left.size() != rule.right.size()) {
    throw InvalidValueError("groups \"left\" and \"right\" must name as many columns each (" +
                            std::to_string(rule.left.size()) + " and " +
                            std::to_string(rule.right.size()) + ")");
  }
  const JsonValue* measures = groups.find("measures");
  if (!measures || measures->is_null()) {
    throw InvalidValueError("groups \"measures\" must name at least one measure");
  }
  if (!measures->is_array()) throw WrongTypeError("groups \"measures\" must be a list of objects");
  // Lives across the whole loop, since read_measure can only find a repeated name among those
  // added by earlier entries.
  std::set<std::string> names;
  for (const JsonValue& entry : measures->as_array()) {
    rule.measures.push_back(read_measure(entry, names));
  }
  if (rule.measures.empty()) {
    throw InvalidValueError("groups \"measures\" must name at least one measure");
  }
  return rule;
}

JsonValue group_rule_json(const GroupRule& groups) {
  JsonArray left(groups.left.begin(), groups.left.end());
  JsonArray right(groups.right.begin(), groups.right.end());
  JsonArray measures;
  for (const GroupMeasure& measure : groups.measures) {
    // The kind is written even when it is the default, so the output states it outright.
    JsonValue entry = JsonValue::object(
        {{"name", measure.name}, {"measure", std::string(to_text(measure.measure))}});
    if (measure.left) entry.set("left", *measure.left);
    if (measure.right) entry.set("right", *measure.right);
    if (measure.tolerance != 0.0) entry.set("tolerance", measure.tolerance);
    measures.push_back(std::move(entry));
  }
  return JsonValue::object({{"left", JsonValue(std::move(left))},
                            {"right", JsonValue(std::move(right))},
                            {"measures", JsonValue(std::move(measures))}});
}

}  // namespace quellbrook

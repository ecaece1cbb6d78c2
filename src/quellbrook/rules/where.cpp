/*
 * Turns the JSON scope of one side into a Scope and back. Reading hands each entry of the
 * condition list to its own ConditionReader, which settles column, op, type and case_sensitive
 * before the values, because values are checked under the type already stored in the condition.
 * The first problem ends the reading with an exception, so a caller gets a whole Scope or none.
 * Writing checks nothing and leaves out a text type and a false case_sensitive.
 */
#include "quellbrook/rules/where.h"

#include <algorithm>
#include <string>

#include "quellbrook/base/errors.h"
#include "quellbrook/compare/compare_scope.h"
#include "quellbrook/model/scope.h"
#include "quellbrook/rules/config.h"

namespace quellbrook {
namespace {

// Changes a leading ASCII letter only: "left" becomes "Left", as 'l' (108) less 32 is 'L' (76). An
// empty text or one with another first byte comes back as it was.
std::string capitalised(std::string_view side) {
  std::string text(side);
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

// Reads one condition; `fail` makes the error of this condition.
class ConditionReader {
 public:
  ConditionReader(const JsonValue& data, std::string prefix)
      : data_(data), prefix_(std::move(prefix)) {}

  // Runs the checks in a fixed order, so an entry with several mistakes reports the first of them:
  // shape, column, op, type, case_sensitive, then the values.
  ScopeCondition read() {
    if (!data_.is_object()) throw WrongTypeError(prefix_ + ": a condition must be a JSON object");
    ScopeCondition condition;
    const JsonValue* column = data_.find("column");
    // A missing, null or empty column ends in InvalidValueError and one of another JSON kind, such
    // as 5, in WrongTypeError; fail_shape makes that choice.
    if (!column || !column->is_string() || column->as_string().empty()) {
      fail_shape(column, "\"column\" must name a column");
    }
    condition.column = column->as_string();
    const JsonValue* op = data_.find("op");
    // Stays empty for a missing op, an op that is not a string and an unknown name alike, so the
    // one check below covers all three.
    std::optional<ScopeOp> parsed;
    if (op && op->is_string()) parsed = parse_scope_op(op->as_string());
    if (!parsed) {
      throw InvalidValueError(prefix_ + ": unsupported op " +
                              (op ? value_in_message(*op) : std::string("(none)")) +
                              "; expected one of ['equals', 'one_of', 'between', 'blank', "
                              "'not_blank', 'starts_with']");
    }
    condition.op = *parsed;
    // A null type counts as not given and leaves the condition's initial type in place.
    if (const JsonValue* type = data_.find("type"); type && !type->is_null()) {
      bool known = type->is_string() && std::find(VALID_TYPES.begin(), VALID_TYPES.end(),
                                                  type->as_string()) != VALID_TYPES.end();
      if (!known) {
        throw InvalidValueError(prefix_ + ": unsupported type " + value_in_message(*type) +
                                "; expected one of ['date', 'integer', 'number', 'text']");
      }
      condition.type = type->as_string();
    }
    if (const JsonValue* given = data_.find("case_sensitive")) {
      condition.case_sensitive = json_truth(*given);
    }
    const RuleType type = rule_type(condition.type);
    if (condition.case_sensitive && type != RuleType::text) {
      throw InvalidValueError(prefix_ + ": case_sensitive applies to text conditions only");
    }
    // Has to come last: checked_value passes the condition to scope_value, which needs the final
    // type and case_sensitive.
    read_values(condition, type);
    return condition;
  }

 private:
  // Needs `value` as find returned it, null pointer included. A string gets here only when it is
  // empty, which is a wrong value and not a wrong shape.
  [[noreturn]] void fail_shape(const JsonValue* value, const std::string& what) const {
    if (value && !value->is_null() && !value->is_string())
      throw WrongTypeError(prefix_ + ": " + what);
    throw InvalidValueError(prefix_ + ": " + what);
  }

  // The value members a test takes; any other is refused, so that a value meant
  // for another test is not passed over.
  void read_values(ScopeCondition& condition, RuleType type) {
    // The members this op accepts, at most two. Blank and not_blank leave both entries null, so
    // each of the four value members is refused for them.
    const char* wanted[2] = {nullptr, nullptr};
    switch (condition.op) {
      case ScopeOp::equals:
      case ScopeOp::starts_with:
        wanted[0] = "value";
        break;
      case ScopeOp::one_of:
        wanted[0] = "values";
        break;
      case ScopeOp::between:
        wanted[0] = "from";
        wanted[1] = "to";
        break;
      case ScopeOp::blank:
      case ScopeOp::not_blank:
        break;
    }
    const std::string op(to_text(condition.op));
    for (const char* member : {"value", "values", "from", "to"}) {
      // The string_view compares the characters, where two bare pointers would compare addresses.
      // The null test must stay in front, since a string_view cannot be made from a null pointer.
      const bool takes = (wanted[0] && std::string_view(member) == wanted[0]) ||
                         (wanted[1] && std::string_view(member) == wanted[1]);
      // Presence alone is refused, whatever the member holds: op "blank" with "value": null fails
      // too.
      if (!takes && data_.find(member)) {
        throw InvalidValueError(prefix_ + ": " + op + " takes no \"" + member + "\"");
      }
    }
    switch (condition.op) {
      case ScopeOp::equals:
        condition.values.push_back(required_value("value", condition));
        break;
      case ScopeOp::starts_with:
        if (type != RuleType::text) {
          throw InvalidValueError(prefix_ + ": starts_with applies to text conditions only");
        }
        condition.values.push_back(required_value("value", condition));
        break;
      case ScopeOp::one_of: {
        const JsonValue* list = data_.find("values");
        // fail_list does not return, so `list` is a real array from here on.
        if (!list || !list->is_array()) fail_list(list);
        if (list->as_array().empty()) {
          throw InvalidValueError(prefix_ + ": one_of needs at least one value in \"values\"");
        }
        // Values keep their order and their duplicates, and the first unreadable one ends the
        // reading.
        for (const JsonValue& value : list->as_array()) {
          condition.values.push_back(checked_value(value, "values", condition));
        }
        break;
      }
      case ScopeOp::between:
        read_range(condition, type);
        break;
      case ScopeOp::blank:
      case ScopeOp::not_blank:
        break;
    }
  }

  [[noreturn]] void fail_list(const JsonValue* list) const {
    if (!list || list->is_null()) {
      throw InvalidValueError(prefix_ + ": one_of needs its values in \"values\"");
    }
    throw WrongTypeError(prefix_ + ": \"values\" must be an array");
  }

  void read_range(ScopeCondition& condition, RuleType type) {
    if (type != RuleType::number && type != RuleType::integer && type != RuleType::date) {
      throw InvalidValueError(prefix_ + ": between needs the type number, integer or date, not " +
                              condition.type);
    }
    const JsonValue* from = data_.find("from");
    const JsonValue* to = data_.find("to");
    // A null bound is the same as a missing one and leaves that end open: "from": 10 with "to":
    // null gives a range with a lower bound only.
    if (from && !from->is_null()) condition.from = checked_value(*from, "from", condition);
    if (to && !to->is_null()) condition.to = checked_value(*to, "to", condition);
    if (!condition.from && !condition.to) {
      throw InvalidValueError(prefix_ + ": between needs \"from\", \"to\" or both");
    }
    if (condition.from && condition.to) {
      // Both bounds are compared as scope_value reads them under the condition's type, not as the
      // JSON spelled them. Equal bounds pass, and so does a pair for which scope_order gives no
      // order.
      std::optional<int> order =
          compare_detail::scope_order(compare_detail::scope_value(*condition.from, condition),
                                      compare_detail::scope_value(*condition.to, condition));
      if (order && *order > 0) {
        throw InvalidValueError(prefix_ + ": \"from\" " + cell_text(*condition.from) +
                                " is after \"to\" " + cell_text(*condition.to));
      }
    }
  }

  // Catches a missing or null member before checked_value sees it, so the message can say that the
  // op needs it.
  CellValue required_value(const char* member, const ScopeCondition& condition) {
    const JsonValue* value = data_.find(member);
    if (!value || value->is_null()) {
      throw InvalidValueError(prefix_ + ": " + std::string(to_text(condition.op)) + " needs a \"" +
                              member + "\"");
    }
    return checked_value(*value, member, condition);
  }

  // A text or a number, readable under the condition's type and not blank.
  CellValue checked_value(const JsonValue& value, const char* member,
                          const ScopeCondition& condition) {
    CellValue cell;
    if (value.is_string()) {
      cell = value.as_string();
    } else if (value.is_integer()) {
      cell = value.as_integer();
    } else if (value.is_real()) {
      cell = value.as_real();
    } else {
      // Booleans, arrays and objects end here, as does a null inside "values"; a null "value" was
      // already reported by required_value.
      throw WrongTypeError(prefix_ + ": \"" + member + "\" must hold texts or numbers");
    }
    NormalizedValue normalized;
    try {
      // Read here only to test the value. The error is caught and thrown again so that its message
      // starts with the side and the number of the condition.
      normalized = compare_detail::scope_value(cell, condition);
    } catch (const InvalidValueError& error) {
      throw InvalidValueError(prefix_ + ": " + error.what());
    }
    // Blankness is judged on the normalized value, so a text that is not empty as written is still
    // refused when its normalized form is empty or absent.
    const auto* text = std::get_if<std::string>(&normalized.storage());
    if (normalized.is_absent() || (text && text->empty())) {
      throw InvalidValueError(prefix_ + ": \"" + member + "\" cannot be blank");
    }
    // The cell goes back as it was given, not normalized, which lets scope_to_json write the rule
    // file's own value again.
    return cell;
  }

  // Held by reference, so the JSON entry must outlive the reader. scope_from_json meets this by
  // using each reader within a single statement.
  const JsonValue& data_;
  std::string prefix_;
};

// Integers and reals stay JSON numbers, so 5 does not come back as "5"; any other cell is written
// as its text.
JsonValue value_json(const CellValue& value) {
  if (const auto* integer = std::get_if<mpz_class>(&value)) return JsonValue(*integer);
  if (const double* real = std::get_if<double>(&value)) return JsonValue(*real);
  return JsonValue(cell_text(value));
}

}  // namespace

// Null is the one way to give no scope: an object without a list, or with an empty one, is an
// error.
Scope scope_from_json(const JsonValue& where, std::string_view side) {
  Scope scope;
  if (where.is_null()) return scope;
  const std::string prefix = capitalised(side) + " scope";
  if (!where.is_object()) {
    throw WrongTypeError(prefix + ": \"where\" must be an object with \"all\" or \"any\"");
  }
  const JsonValue* all = where.find("all");
  const JsonValue* any = where.find("any");
  // True when both members are missing and also when both are there. A null "all" counts as
  // present and fails the array check below instead.
  if ((all == nullptr) == (any == nullptr)) {
    throw InvalidValueError(prefix + ": \"where\" needs exactly one of \"all\" and \"any\"");
  }
  scope.any = any != nullptr;
  const JsonValue& list = any ? *any : *all;
  if (!list.is_array()) {
    throw WrongTypeError(prefix + ": \"" + (scope.any ? "any" : "all") +
                         "\" must be an array of conditions");
  }
  if (list.as_array().empty()) throw InvalidValueError(prefix + ": \"where\" has no condition");
  // Counted from 1, so the first entry is reported as "condition 1".
  std::size_t n = 0;
  for (const JsonValue& entry : list.as_array()) {
    ++n;
    scope.conditions.push_back(
        ConditionReader(entry, prefix + ", condition " + std::to_string(n)).read());
  }
  return scope;
}

JsonValue scope_to_json(const Scope& scope) {
  JsonArray conditions;
  for (const ScopeCondition& condition : scope.conditions) {
    JsonValue object =
        JsonValue::object({{"column", condition.column}, {"op", to_text(condition.op)}});
    if (condition.type != "text") object.set("type", condition.type);
    if (condition.case_sensitive) object.set("case_sensitive", true);
    switch (condition.op) {
      case ScopeOp::equals:
      case ScopeOp::starts_with:
        // The check keeps index 0 within bounds: a condition without values is written without
        // "value".
        if (!condition.values.empty()) object.set("value", value_json(condition.values[0]));
        break;
      case ScopeOp::one_of: {
        JsonArray values;
        for (const CellValue& value : condition.values) values.push_back(value_json(value));
        object.set("values", JsonValue(std::move(values)));
        break;
      }
      case ScopeOp::between:
        // An open end is left out, which read_range takes as open again.
        if (condition.from) object.set("from", value_json(*condition.from));
        if (condition.to) object.set("to", value_json(*condition.to));
        break;
      case ScopeOp::blank:
      case ScopeOp::not_blank:
        break;
    }
    conditions.push_back(std::move(object));
  }
  return JsonValue::object({{scope.any ? "any" : "all", JsonValue(std::move(conditions))}});
}

}  // namespace quellbrook

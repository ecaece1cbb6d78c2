// The command line's options for date windows, scopes and sides of several sources;
// those that need the whole rule set are applied once it is complete.

#include <algorithm>
#include <cmath>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/text.h"
#include "quellbrook/cli/cli_detail.h"
#include "quellbrook/rules/where.h"

namespace quellbrook::cli_detail {
namespace {

// A value [RULE=]TEXT: the rule's name (absent for every date rule) and the text.
struct RuleValue {
  // Unset when no '=' was written, which is different from a rule that was named.
  std::optional<std::string> rule;
  std::string text;
};

// Splits before unescaping, so an escaped '=' stays inside its part. 'Due\=Date=3' splits into
// 'Due\=Date' and '3' and gives the rule 'Due=Date' with the text '3'; a plain '3' gives no rule;
// 'a=b=3' has three parts and is refused.
RuleValue rule_value(std::string_view option, const std::string& value) {
  std::vector<std::string> parts = split_unescaped(value, '=');
  if (parts.size() > 2) {
    throw UsageError{"argument " + std::string(option) + ": too many '=' in '" + value +
                     "' (write \\= for a = in a rule name)"};
  }
  if (parts.size() == 1) return {std::nullopt, unescape(option, parts[0])};
  return {unescape(option, parts[0]), unescape(option, parts[1])};
}

// The COMPARE rules a value is for: the one named, or every date rule.
std::vector<ColumnRule*> date_rules_for(std::string_view option, const RuleValue& value,
                                        Config& config) {
  const std::string name(option);
  // The pointers lead into config.fields, so they hold only while no rule is added to or removed
  // from that vector.
  std::vector<ColumnRule*> rules;
  if (!value.rule) {
    for (ColumnRule& rule : config.fields) {
      if (rule_type(rule.type) == RuleType::date) rules.push_back(&rule);
    }
    // An option that would apply to nothing is an error, so it cannot pass unnoticed.
    if (rules.empty()) throw UsageError{"argument " + name + ": there is no date COMPARE rule"};
    return rules;
  }
  // The keys are searched first: a name that belongs to a KEY rule gets this message instead of
  // the vaguer one at the end, and it is refused even if a COMPARE rule shares the name.
  for (const ColumnRule& rule : config.keys) {
    if (rule.name == *value.rule) {
      throw UsageError{"argument " + name + ": '" + rule.name +
                       "' is a KEY rule, and KEY rules take no date window"};
    }
  }
  for (ColumnRule& rule : config.fields) {
    if (rule.name != *value.rule) continue;
    if (rule_type(rule.type) != RuleType::date) {
      throw UsageError{"argument " + name + ": '" + rule.name + "' is a " + rule.type +
                       " rule; a date window applies to date rules only"};
    }
    // The first COMPARE rule of that name is taken, and the search ends there.
    return {&rule};
  }
  throw UsageError{"argument " + name + ": there is no COMPARE rule named '" + *value.rule + "'"};
}

// Turns an error from parsing the JSON or from reading the scope into a usage error that names the
// option. The scope is assigned only after both steps succeed, so a bad value leaves the earlier
// one in place.
void set_where(Scope& scope, const char* option, const char* side, const std::string& value) {
  try {
    scope = scope_from_json(parse_json(value, false), side);
  } catch (const Error& error) {
    throw UsageError{std::string("argument ") + option + ": " + error.what()};
  }
}

}  // namespace

// Handles the left side, then the right, building each option's name from the side. An option that
// was not given leaves its setting in the config untouched.
void apply_sources(const ParsedArguments& arguments, Config& config) {
  for (const char* side : {"left", "right"}) {
    const bool left = std::string_view(side) == "left";
    const std::string sheets_option = std::string("--") + side + "-sheets";
    const std::vector<std::string> names = arguments.values(sheets_option);
    if (!names.empty()) {
      SheetChoice choice;
      for (const std::string& name : names) {
        if (name == "*") {
          choice.all = true;
        } else if (name.empty()) {
          throw UsageError{"argument " + sheets_option + ": a sheet name is empty"};
        } else if (std::find(choice.names.begin(), choice.names.end(), name) !=
                   choice.names.end()) {
          throw UsageError{"argument " + sheets_option + ": the sheet '" + name +
                           "' is given twice"};
        } else {
          choice.names.push_back(name);
        }
      }
      // Checked after the loop, so '*' together with a name is refused whichever of them came
      // first.
      if (choice.all && !choice.names.empty()) {
        throw UsageError{"argument " + sheets_option + ": * already reads every sheet"};
      }
      // Only the two command line options exclude each other. A single sheet already in the config
      // is reset below, so that the side does not hold both a sheet and a sheet choice.
      if (arguments.has(std::string("--") + side + "-sheet")) {
        throw UsageError{"argument " + sheets_option + ": not allowed with argument --" + side +
                         "-sheet"};
      }
      (left ? config.left_sheet : config.right_sheet).reset();
      (left ? config.left_sheets : config.right_sheets) = std::move(choice);
    }
    const std::string column_option = std::string("--") + side + "-source-column";
    if (std::optional<std::string> column = arguments.value(column_option)) {
      // A name with outer blanks is refused and not trimmed: ' Bank' is an error, while 'Bank A'
      // is accepted because its blank is inside.
      if (column->empty() || trim(*column) != *column) {
        throw UsageError{"argument " + column_option +
                         ": expected a column name without blanks around it"};
      }
      (left ? config.left_source_column : config.right_source_column) = *column;
    }
  }
}

// Replaces the whole left scope with the one the value describes; set_right_where does the same
// for the other side.
void set_left_where(Config& config, const std::string& value) {
  set_where(config.left_scope, "--left-where", "left", value);
}

void set_right_where(Config& config, const std::string& value) {
  set_where(config.right_scope, "--right-where", "right", value);
}

// Applies all windows before any direction, because a direction is accepted only for a rule that
// has a window; the two options may therefore be typed in either order. Among the windows a later
// value overwrites an earlier one: '3' and then 'Due=5' leaves 5 on Due and 3 on the other date
// rules, while the reverse order leaves 3 on all of them.
void apply_date_windows(const ParsedArguments& arguments, Config& config) {
  constexpr std::string_view WINDOW = "--date-tolerance";
  constexpr std::string_view DIRECTION = "--date-tolerance-direction";
  for (const std::string& given : arguments.values(WINDOW)) {
    RuleValue value = rule_value(WINDOW, given);
    double days = 0.0;
    try {
      days = json_real_number(JsonValue(value.text));
    } catch (const Error&) {
      throw UsageError{"argument --date-tolerance: '" + value.text + "' is not a number of days"};
    }
    // The finite test is needed beside the sign test, since NaN < 0 is false and NaN would
    // otherwise get through. Zero is allowed.
    if (!std::isfinite(days) || days < 0) {
      throw UsageError{"argument --date-tolerance: must be a finite number of days of at least 0"};
    }
    // The rules are looked up only after the number has passed, so a bad number changes no rule.
    for (ColumnRule* rule : date_rules_for(WINDOW, value, config)) rule->date_tolerance = days;
  }
  for (const std::string& given : arguments.values(DIRECTION)) {
    RuleValue value = rule_value(DIRECTION, given);
    std::optional<DateWindowDirection> direction = parse_date_window_direction(value.text);
    if (!direction) {
      throw UsageError{
          "argument --date-tolerance-direction: expected both, right_later or "
          "right_earlier, not '" +
          value.text + "'"};
    }
    for (ColumnRule* rule : date_rules_for(DIRECTION, value, config)) {
      // The window may come from the loop above or may already have been in the config. A
      // direction without a rule name needs a window on every date COMPARE rule, as the first one
      // without it ends the command.
      if (!rule->date_tolerance) {
        throw UsageError{"argument --date-tolerance-direction: the rule '" + rule->name +
                         "' has no date window; give one with --date-tolerance"};
      }
      rule->date_tolerance_direction = *direction;
    }
  }
}

}  // namespace quellbrook::cli_detail

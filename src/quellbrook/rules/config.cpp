/*
 * Turns rule files into checked Config values and back. load_config reads and parses a file and
 * hands the JSON to config_from_dict, which fills one local Config in a fixed order: rules, the
 * two sides, options, context, register, groups. That order matters, since later steps rely on
 * earlier checks: the side readers count on read_sheet having proved that a side is an object, and
 * check_balance needs the rules in place. The first broken rule throws, so config_from_dict
 * returns no half-checked Config. save_config goes the other way through config_to_dict, whose
 * helpers leave out most members that are unset or at their defaults.
 */
#include "quellbrook/rules/config.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <tuple>

#include "quellbrook/base/byte_size.h"
#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/text.h"
#include "quellbrook/compare/balance.h"
#include "quellbrook/model/read_options.h"
#include "quellbrook/reading/database.h"
#include "quellbrook/rules/group_rules.h"
#include "quellbrook/rules/where.h"

namespace quellbrook {

namespace {

// Builds the list in the same form as the fixed messages: with the four VALID_TYPES the result is
// ['date', 'integer', 'number', 'text'], so a new type shows up in the error text without an edit
// here.
std::string valid_types_text() {
  std::string text = "[";
  for (std::size_t i = 0; i < VALID_TYPES.size(); ++i) {
    if (i) text += ", ";
    text += "'" + std::string(VALID_TYPES[i]) + "'";
  }
  return text + "]";
}

// Treats a member that is absent and one whose value is false in the JSON sense alike. Use it only
// where that is meant: a required "name" of "" counts as missing. Members where null alone means
// none test is_null instead.
bool present(const JsonValue* value) { return value && json_truth(*value); }

// A date rule's window: a finite number of days from 0 on, and a direction that
// needs a window. Unlike a tolerance, which any rule may carry without effect, a
// window is refused where it could do nothing.
void read_date_window(const JsonValue& data, bool key_rule, const std::string& type,
                      ColumnRule& rule) {
  // read_rule calls this once "name", "left" and "right" are known to be there and the type is a
  // valid one. That is why data.find("name") can be dereferenced below without a test, and why
  // rule_type gets no unknown type.
  const JsonValue* days = data.find("date_tolerance");
  const JsonValue* direction = data.find("date_tolerance_direction");
  const bool has_days = days && !days->is_null();
  const bool has_direction = direction && !direction->is_null();
  // With neither member given the rule keeps ColumnRule's own defaults, and the checks on key
  // rules and types don't run.
  if (!has_days && !has_direction) return;
  if (key_rule) throw InvalidValueError("Key rules cannot use a date_tolerance");
  if (rule_type(type) != RuleType::date) {
    throw InvalidValueError("date_tolerance applies to date rules only, not to the " + type +
                            " rule " + quoted_text(json_value_text(*data.find("name"))));
  }
  if (!has_days) {
    throw InvalidValueError("date_tolerance_direction needs a date_tolerance");
  }
  double window = json_real_number(*days);
  // Tested before the sign because NaN is not below zero and would pass that test. A window of 0
  // is accepted.
  if (!std::isfinite(window)) throw InvalidValueError("date_tolerance must be a finite number");
  if (window < 0) throw InvalidValueError("date_tolerance cannot be negative");
  rule.date_tolerance = window;
  // The window is stored by now, and without a direction the default one of ColumnRule stays in
  // force.
  if (!has_direction) return;
  // Stays empty both for a direction that isn't a text and for a text the parser doesn't know, so
  // the two cases share one message.
  std::optional<DateWindowDirection> parsed;
  if (direction->is_string()) parsed = parse_date_window_direction(direction->as_string());
  if (!parsed) {
    throw InvalidValueError("Unsupported date_tolerance_direction " + value_in_message(*direction) +
                            "; expected one of ['both', 'right_later', 'right_earlier']");
  }
  rule.date_tolerance_direction = *parsed;
}

ColumnRule read_rule(const JsonValue& data, bool key_rule) {
  // 1. Required members, reported together.
  std::string missing;
  // Collects the names instead of throwing at the first gap: a rule holding only "name" gives
  // "Rule missing required keys: left, right". The dereferences of these three members further
  // down depend on this check.
  for (const char* name : {"name", "left", "right"}) {
    if (!present(data.find(name))) {
      if (!missing.empty()) missing += ", ";
      missing += name;
    }
  }
  if (!missing.empty()) throw InvalidValueError("Rule missing required keys: " + missing);

  // 2. The type, compared exactly.
  std::string type = "text";
  // Only an absent "type" falls back to "text"; a null one is refused. An array or object is a
  // WrongTypeError, while other values outside the list, such as 5 or "Text" with a capital, are
  // an InvalidValueError that lists the choices.
  if (const JsonValue* given = data.find("type")) {
    if (given->is_array() || given->is_object()) {
      throw WrongTypeError("Rule type must be a text, not " +
                           std::string(given->is_array() ? "an array" : "an object"));
    }
    bool known = given->is_string() && std::find(VALID_TYPES.begin(), VALID_TYPES.end(),
                                                 given->as_string()) != VALID_TYPES.end();
    if (!known) {
      throw InvalidValueError("Unsupported type " + value_in_message(*given) +
                              "; expected one of " + valid_types_text());
    }
    type = given->as_string();
  }

  // 3. and 4. The tolerance: never negative, and zero on KEY rules. NaN is neither
  // below zero nor zero.
  double tolerance = 0.0;
  if (const JsonValue* given = data.find("tolerance")) tolerance = json_real_number(*given);
  if (tolerance < 0) throw InvalidValueError("Numeric tolerance cannot be negative");
  if (key_rule && !(tolerance == 0)) {
    throw InvalidValueError("Key rules cannot use a numeric tolerance");
  }

  // A share of the larger value: a finite number from 0 on, and like the tolerance
  // none on KEY rules, whose values must agree exactly to pair rows.
  double relative = 0.0;
  if (const JsonValue* given = data.find("relative_tolerance")) {
    relative = json_real_number(*given);
    // Infinity and NaN are refused first, so the plain comparisons after it decide every remaining
    // value.
    if (!std::isfinite(relative)) {
      throw InvalidValueError("relative_tolerance must be a finite number");
    }
    if (relative < 0) throw InvalidValueError("relative_tolerance cannot be negative");
    if (key_rule && relative != 0) {
      throw InvalidValueError("Key rules cannot use a relative_tolerance");
    }
  }

  ColumnRule rule;
  rule.relative_tolerance = relative;
  // Runs before rule.name is set, so the window reader takes the name for its message from the
  // JSON data. It writes only the two date members of the rule.
  read_date_window(data, key_rule, type, rule);
  rule.name = json_value_text(*data.find("name"));
  rule.left = json_value_text(*data.find("left"));
  rule.right = json_value_text(*data.find("right"));
  rule.type = type;
  rule.tolerance = tolerance;
  // Absent, null and false all give a rule that ignores case sensitivity; the flag is never an
  // error, whatever its type.
  rule.case_sensitive = present(data.find("case_sensitive"));
  return rule;
}

// Serves both lists: key_rules is passed on to read_rule, where it forbids tolerances and date
// windows. The rules keep their order in the file, and the first bad one ends the reading. An
// empty result is not an error here, as config_from_dict decides whether a list may be empty.
std::vector<ColumnRule> read_rules(const JsonValue& data, const char* member, bool key_rules) {
  std::vector<ColumnRule> rules;
  const JsonValue* list = data.find(member);
  // Any false value (absent, null, empty text or object) stands for no rules.
  if (!present(list)) return rules;
  if (!list->is_array()) {
    throw WrongTypeError("\"" + std::string(member) + "\" must be an array of rule objects");
  }
  for (const JsonValue& element : list->as_array()) {
    if (!element.is_object()) throw WrongTypeError("Each rule must be a JSON object");
    rules.push_back(read_rule(element, key_rules));
  }
  return rules;
}

// Must run before the other readers of the same side: it is the one that refuses a "left" or
// "right" that isn't an object, and the others look up members without testing the shape again.
std::optional<std::string> read_sheet(const JsonValue& data, const char* side) {
  const JsonValue* choice = data.find(side);
  if (!present(choice)) return std::nullopt;
  if (!choice->is_object()) {
    throw WrongTypeError("\"" + std::string(side) + "\" must be an object with a \"sheet\"");
  }
  const JsonValue* sheet = choice->find("sheet");
  if (!sheet || sheet->is_null()) return std::nullopt;
  // A sheet is named by text; anything else could name no sheet at all.
  if (!sheet->is_string()) throw WrongTypeError("A sheet name must be a text or null");
  return sheet->as_string();
}

// The read options of a side live beside its sheet; "left": null and the like
// mean none.
ReadOptions read_side_options(const JsonValue& data, const char* side) {
  const JsonValue* choice = data.find(side);
  if (!present(choice)) return {};
  // The side's whole object is passed, not a nested one, because the read options sit directly
  // beside "sheet".
  ReadOptions options = read_options_from_json(*choice, {}, side);
  check_read_options(options, side);
  return options;
}

// A side's scope, beside its read options.
Scope read_side_scope(const JsonValue& data, const char* side) {
  const JsonValue* choice = data.find(side);
  if (!present(choice)) return {};
  const JsonValue* where = choice->find("where");
  return where ? scope_from_json(*where, side) : Scope{};
}

SideSources read_side_sources(const JsonValue& data, const char* side) {
  const JsonValue* choice = data.find(side);
  // An absent or null side yields a SideSources with both members empty, the same result as a side
  // that names neither.
  if (!present(choice)) return {};
  return side_sources_from_json(*choice, side);
}

}  // namespace

// Shared by the rule file reader and outside callers, so it has external linkage and stands
// between two unnamed namespaces. It expects an object in side_object. Both members are checked
// into a local SideSources, and a throw therefore leaves nothing behind for the caller.
SideSources side_sources_from_json(const JsonValue& side_object, std::string_view side) {
  SideSources sources;
  const JsonValue* choice = &side_object;
  const std::string file = "the " + std::string(side) + " file";
  const JsonValue* sheets = choice->find("sheets");
  if (sheets && !sheets->is_null()) {
    SheetChoice chosen;
    if (sheets->is_string() && sheets->as_string() == "*") {
      chosen.all = true;
    } else if (sheets->is_array()) {
      // The set only detects repeats; the order of the sheets is kept in chosen.names. Names are
      // compared exactly, so "Jan" and "jan" count as two sheets, while "Jan" given twice is
      // refused.
      std::set<std::string> seen;
      for (const JsonValue& name : sheets->as_array()) {
        if (!name.is_string()) {
          throw WrongTypeError("\"sheets\" of " + file + " must list sheet names as texts");
        }
        if (name.as_string().empty()) {
          throw InvalidValueError("\"sheets\" of " + file + " lists a blank sheet name");
        }
        if (!seen.insert(name.as_string()).second) {
          throw InvalidValueError("\"sheets\" of " + file + " lists the sheet " +
                                  quoted_text(name.as_string()) + " twice");
        }
        chosen.names.push_back(name.as_string());
      }
      if (chosen.names.empty()) {
        throw InvalidValueError("\"sheets\" of " + file + " lists no sheet");
      }
    } else {
      throw WrongTypeError("\"sheets\" of " + file + " must be \"*\" or a list of sheet names");
    }
    const JsonValue* sheet = choice->find("sheet");
    // Only a non-empty "sheet" text clashes with "sheets". A null one must pass, because side_json
    // writes "sheet": null for a side without a sheet, and such a file has to load again.
    if (sheet && sheet->is_string() && !sheet->as_string().empty()) {
      throw InvalidValueError("The " + std::string(side) +
                              " file names a \"sheet\" and \"sheets\"; give one of them");
    }
    sources.sheets = std::move(chosen);
  }
  const JsonValue* column = choice->find("source_column");
  if (column && !column->is_null()) {
    if (!column->is_string()) {
      throw WrongTypeError("\"source_column\" of " + file + " must be a column name");
    }
    // A name with blanks around it is refused, not trimmed silently: " Tab" differs from its
    // trimmed form "Tab" and throws. A name made of blanks alone trims to nothing and throws too.
    if (trim(column->as_string()).empty() || trim(column->as_string()) != column->as_string()) {
      throw InvalidValueError("\"source_column\" of " + file + " must be a column name " +
                              "without blanks around it, not " + quoted_text(column->as_string()));
    }
    sources.source_column = column->as_string();
  }
  return sources;
}

namespace {

// A side read from a database names it in its "database" object.
std::optional<DatabaseSide> read_side_database(const JsonValue& data, const char* side) {
  const JsonValue* choice = data.find(side);
  if (!present(choice)) return std::nullopt;
  const JsonValue* database = choice->find("database");
  if (!database || database->is_null()) return std::nullopt;
  // A "database" that is absent or null means the side is read from files. Whether a database goes
  // together with the side's other members is checked later in config_from_dict, when those have
  // been read.
  return database_side_from_json(*database, side);
}

JsonValue side_json(const std::optional<std::string>& sheet, const ReadOptions& options,
                    const Scope& scope, const std::optional<SheetChoice>& sheets,
                    const std::optional<std::string>& source_column,
                    const std::optional<DatabaseSide>& database) {
  // "sheet" is written in any case, as null when there is none, so both side objects exist in
  // every written file. The members after it appear only when they are set.
  JsonValue object = JsonValue::object({{"sheet", sheet ? JsonValue(*sheet) : JsonValue()}});
  append_read_options(object, options);
  if (!scope.empty()) object.set("where", scope_to_json(scope));
  if (sheets) {
    // Mirrors side_sources_from_json: the flag for all sheets becomes the text "*", and a choice
    // of names becomes a list in its stored order.
    if (sheets->all) {
      object.set("sheets", "*");
    } else {
      JsonArray names(sheets->names.begin(), sheets->names.end());
      object.set("sheets", JsonValue(std::move(names)));
    }
  }
  if (source_column) object.set("source_column", *source_column);
  if (database) object.set("database", database_side_json(*database));
  return object;
}

JsonValue rule_json(const ColumnRule& rule) {
  JsonValue object = JsonValue::object(
      {{"name", rule.name}, {"left", rule.left}, {"right", rule.right}, {"type", rule.type}});
  // A "number" rule shows its tolerance even at 0, while the other types show it only when it
  // isn't 0. A text rule with 0.5 thus keeps the value through a load and a save, although it has
  // no effect there.
  if (rule_type(rule.type) == RuleType::number || rule.tolerance != 0) {
    object.set("tolerance", rule.tolerance);
  }
  if (rule.case_sensitive) object.set("case_sensitive", true);
  if (rule.relative_tolerance != 0) object.set("relative_tolerance", rule.relative_tolerance);
  if (rule.date_tolerance) object.set("date_tolerance", *rule.date_tolerance);
  // The direction "both" is left out, so a rule file that spells it out loses the member when it
  // is saved again.
  if (rule.date_tolerance_direction != DateWindowDirection::both) {
    object.set("date_tolerance_direction", to_text(rule.date_tolerance_direction));
  }
  return object;
}

// A context column of one side: a header text, or null for none.
std::optional<std::string> context_side(const JsonValue& entry, const char* side) {
  const JsonValue* column = entry.find(side);
  if (!column || column->is_null()) return std::nullopt;
  if (!column->is_string()) {
    throw WrongTypeError("context \"" + std::string(side) + "\" must be a column name or null");
  }
  return column->as_string();
}

}  // namespace

void check_context_entry(const ContextColumn& column, std::set<std::string>& names_so_far) {
  // Tested before the name is added, so an entry refused for lacking columns doesn't use up its
  // name in names_so_far.
  if (!column.left && !column.right) {
    throw InvalidValueError("context entry " + quoted_text(column.name) +
                            " names no left or right column");
  }
  // Names head report columns, so two alike would make two columns one can't tell apart.
  if (!names_so_far.insert(column.name).second) {
    throw InvalidValueError("context names must be unique: " + quoted_text(column.name));
  }
}

namespace {

std::vector<ContextColumn> read_context(const JsonValue& data) {
  std::vector<ContextColumn> context;
  const JsonValue* list = data.find("context");
  if (!list || list->is_null()) return context;
  if (!list->is_array()) throw WrongTypeError("\"context\" must be an array of objects");
  // Lives for one list, so context names are compared with one another and not with the names of
  // the rules.
  std::set<std::string> names;
  for (const JsonValue& entry : list->as_array()) {
    if (!entry.is_object()) throw WrongTypeError("Each context entry must be a JSON object");
    const JsonValue* name = entry.find("name");
    if (!present(name)) throw InvalidValueError("context entry missing required key: name");
    // A braced list is evaluated from left to right, so when both columns have a wrong type the
    // message names "left".
    ContextColumn column{json_value_text(*name), context_side(entry, "left"),
                         context_side(entry, "right")};
    check_context_entry(column, names);
    context.push_back(std::move(column));
  }
  return context;
}

// The day limits of "ageing_buckets": whole numbers of days from 0, each above the
// one before, small enough for an age in days to be counted in.
std::vector<std::int64_t> read_ageing_buckets(const JsonValue& list) {
  if (!list.is_array()) throw WrongTypeError("\"ageing_buckets\" must be a list of day limits");
  if (list.as_array().empty()) {
    throw InvalidValueError("ageing_buckets needs at least one day limit");
  }
  std::vector<std::int64_t> limits;
  for (const JsonValue& item : list.as_array()) {
    // The limit stays a big integer until its range is checked. get_si doesn't report a value that
    // is too wide, so converting first could let a huge limit through as some other number.
    mpz_class limit = json_whole_number(item);
    if (limit < 0) throw InvalidValueError("ageing_buckets cannot hold a negative day limit");
    if (limit > std::numeric_limits<std::int32_t>::max()) {
      throw InvalidValueError("ageing_buckets holds a day limit too large: " + limit.get_str());
    }
    const std::int64_t days = limit.get_si();
    // Equal limits are refused as well, since each must be above the last: 0, 30, 60 passes, and
    // 30, 30 throws "ageing_buckets must rise: 30 follows 30". The first limit has no predecessor
    // and may be 0.
    if (!limits.empty() && days <= limits.back()) {
      throw InvalidValueError("ageing_buckets must rise: " + std::to_string(days) + " follows " +
                              std::to_string(limits.back()));
    }
    limits.push_back(days);
  }
  return limits;
}

// "balance": {"amount": rule name, "max_set": whole number from 1}; whether the rule
// is one the match can sum is checked once the rules are known.
BalanceOption read_balance(const JsonValue& object) {
  if (!object.is_object()) {
    throw WrongTypeError("\"balance\" must be an object with \"amount\" and \"max_set\"");
  }
  BalanceOption balance;
  const JsonValue* amount = object.find("amount");
  if (!amount || !amount->is_string() || amount->as_string().empty()) {
    throw InvalidValueError("balance needs an \"amount\": the name of a comparison field rule");
  }
  balance.amount = amount->as_string();
  const JsonValue* max_set = object.find("max_set");
  // Without "max_set", or with null, BalanceOption keeps its own default. A given bound is
  // range-checked as a big integer before get_si narrows it, so 0 and values above the 32-bit
  // maximum throw.
  if (max_set && !max_set->is_null()) {
    mpz_class bound = json_whole_number(*max_set);
    if (bound < 1) throw InvalidValueError("balance max_set must be at least 1");
    if (bound > std::numeric_limits<std::int32_t>::max()) {
      throw InvalidValueError("balance max_set is too large: " + bound.get_str());
    }
    balance.max_set = bound.get_si();
  }
  return balance;
}

JsonValue options_json(const Config& config) {
  JsonValue object = JsonValue::object(
      {{"trim_strings", config.trim_strings}, {"ignore_blank_rows", config.ignore_blank_rows}});
  if (config.field_statistics) object.set("field_statistics", true);
  // Written only when it is off, the reverse of the other flags here, which are written only when
  // on. A file without the member therefore has to load as true.
  if (!config.report_matches) object.set("report_matches", false);
  if (config.allowed_differences) {
    // Passing through decimal text avoids depending on which built-in integer types mpz_class can
    // be constructed from. The same is done for the other integers below.
    object.set("allowed_differences", mpz_class(std::to_string(*config.allowed_differences)));
  }
  if (config.allowed_difference_rate) {
    object.set("allowed_difference_rate", *config.allowed_difference_rate);
  }
  if (config.fingerprints) object.set("fingerprints", true);
  if (config.pass_when_explained) object.set("pass_when_explained", true);
  // Has to be tested before push_down: reading "audit" sets both flags, so the other order would
  // write true and lose the audit on the next load.
  if (config.push_down_audit) {
    object.set("push_down", std::string("audit"));
  } else if (config.push_down) {
    object.set("push_down", true);
  }
  if (config.memory_limit) {
    object.set("memory_limit", mpz_class(std::to_string(*config.memory_limit)));
  }
  if (config.ageing_buckets) {
    JsonArray limits;
    for (std::int64_t limit : *config.ageing_buckets) {
      limits.emplace_back(mpz_class(std::to_string(limit)));
    }
    object.set("ageing_buckets", JsonValue(std::move(limits)));
  }
  if (config.balance) {
    object.set("balance", JsonValue::object(
                              {{"amount", config.balance->amount},
                               {"max_set", mpz_class(std::to_string(config.balance->max_set))}}));
  }
  return object;
}

JsonValue context_json(const std::vector<ContextColumn>& context) {
  JsonArray entries;
  // A missing column is written as null and not left out, so each entry shows both sides;
  // context_side reads the null back as no column.
  auto side = [](const std::optional<std::string>& column) {
    return column ? JsonValue(*column) : JsonValue();
  };
  for (const ContextColumn& column : context) {
    entries.push_back(JsonValue::object(
        {{"name", column.name}, {"left", side(column.left)}, {"right", side(column.right)}}));
  }
  return JsonValue(std::move(entries));
}

}  // namespace

// Writes into the caller's Config member by member, so a throw midway leaves the earlier members
// changed: with "allowed_differences" 5 and "allowed_difference_rate" 2, the count is stored
// before the rate throws. The flags go by truth, and a null turns them off, whereas a null count,
// rate, limit, bucket list or balance leaves the stored value alone.
void read_reconciliation_options(const JsonValue& options, Config& config) {
  if (const JsonValue* given = options.find("field_statistics")) {
    config.field_statistics = json_truth(*given);
  }
  if (const JsonValue* given = options.find("report_matches")) {
    config.report_matches = json_truth(*given);
  }
  const JsonValue* count = options.find("allowed_differences");
  if (count && !count->is_null()) {
    mpz_class allowed = json_whole_number(*count);
    if (allowed < 0) throw InvalidValueError("allowed_differences cannot be negative");
    // Compared as big integers because stoll throws std::out_of_range for a larger number, which
    // would reach the caller without the member's name.
    if (allowed > mpz_class("9223372036854775807")) {
      throw InvalidValueError("allowed_differences is too large: " + allowed.get_str());
    }
    config.allowed_differences = std::stoll(allowed.get_str());
  }
  const JsonValue* rate = options.find("allowed_difference_rate");
  if (rate && !rate->is_null()) {
    double allowed = json_real_number(*rate);
    // NaN fails both tests, so it is refused too.
    if (!(allowed >= 0 && allowed <= 1)) {
      throw InvalidValueError("allowed_difference_rate must be between 0 and 1, not " +
                              real_text(allowed));
    }
    config.allowed_difference_rate = allowed;
  }
  if (const JsonValue* given = options.find("fingerprints")) {
    config.fingerprints = json_truth(*given);
  }
  if (const JsonValue* given = options.find("pass_when_explained")) {
    config.pass_when_explained = json_truth(*given);
  }
  if (const JsonValue* given = options.find("push_down")) {
    // "audit" pushes down and still downloads every row, to check the figures.
    config.push_down_audit = given->is_string() && given->as_string() == "audit";
    // Both flags are set together whenever the member is given, so a later false also clears an
    // audit set earlier.
    config.push_down = config.push_down_audit || json_truth(*given);
  }
  const JsonValue* limit = options.find("memory_limit");
  if (limit && !limit->is_null()) {
    // Stays empty for whatever can't be used: a text that parse_byte_size doesn't accept, a number
    // out of range such as 0, or another JSON type. One message then covers them all and quotes
    // the value as JSON.
    std::optional<std::uint64_t> bytes;
    if (limit->is_string()) {
      bytes = parse_byte_size(limit->as_string());
    } else if (limit->is_number()) {
      mpz_class whole = json_whole_number(*limit);
      if (whole >= 1 && whole <= mpz_class("9223372036854775808")) {
        bytes = std::stoull(whole.get_str());
      }
    }
    if (!bytes) {
      throw InvalidValueError(
          "memory_limit must be a number of bytes or a size such as \"1G\", not " +
          to_canonical_json(*limit));
    }
    config.memory_limit = bytes;
  }
  const JsonValue* buckets = options.find("ageing_buckets");
  if (buckets && !buckets->is_null()) config.ageing_buckets = read_ageing_buckets(*buckets);
  const JsonValue* balance = options.find("balance");
  if (balance && !balance->is_null()) config.balance = read_balance(*balance);
}

Config config_from_dict(const JsonValue& data) {
  if (!data.is_object()) throw WrongTypeError("A rule file must hold a JSON object");

  // A file without "schema_version" is read as version 1. The number is kept as a big integer, so
  // an absurdly large version is reported in full instead of overflowing.
  mpz_class version = 1;
  if (const JsonValue* given = data.find("schema_version")) version = json_whole_number(*given);
  if (version != SCHEMA_VERSION) {
    throw InvalidValueError("Unsupported config schema_version " + version.get_str() +
                            "; expected 1");
  }

  Config config;
  config.keys = read_rules(data, "keys", true);
  config.fields = read_rules(data, "fields", false);
  // Group totals are a job of their own: a subledger's lines against a ledger's
  // totals have no key in common, and lines matched by key may have nothing more to
  // compare than their presence.
  const JsonValue* groups = data.find("groups");
  // Only null or absence means no groups; an empty object still counts as grouped here and is left
  // to group_rule_from_json at the end.
  const bool grouped = groups && !groups->is_null();
  // Keys may be missing only when groups are given and there are no fields. Groups alone pass,
  // keys with groups pass, but fields with groups and no keys throw, because fields are compared
  // on rows paired by key.
  if (config.keys.empty() && !(grouped && config.fields.empty())) {
    throw InvalidValueError("At least one key rule is required");
  }
  if (config.fields.empty() && !grouped) {
    throw InvalidValueError("At least one comparison field rule is required");
  }

  // One set spans keys and fields, so a key "Amount" and a field "amount" clash after case
  // folding.
  std::set<std::string> names;
  for (const auto* rules : {&config.keys, &config.fields}) {
    for (const ColumnRule& rule : *rules) {
      if (!names.insert(case_fold(rule.name)).second) {
        throw InvalidValueError("Rule names must be unique across keys and comparison fields");
      }
    }
  }

  config.left_sheet = read_sheet(data, "left");
  config.right_sheet = read_sheet(data, "right");
  config.left_read_options = read_side_options(data, "left");
  config.right_read_options = read_side_options(data, "right");
  config.left_scope = read_side_scope(data, "left");
  config.right_scope = read_side_scope(data, "right");
  SideSources left_sources = read_side_sources(data, "left");
  SideSources right_sources = read_side_sources(data, "right");
  config.left_sheets = std::move(left_sources.sheets);
  config.left_source_column = std::move(left_sources.source_column);
  config.right_sheets = std::move(right_sources.sheets);
  config.right_source_column = std::move(right_sources.source_column);
  config.left_database = read_side_database(data, "left");
  config.right_database = read_side_database(data, "right");
  if (config.left_database) {
    check_database_side_options(config.left_sheet, config.left_read_options, "left");
  }
  if (config.right_database) {
    check_database_side_options(config.right_sheet, config.right_read_options, "right");
  }
  // Sheets and a source column are of files; a database side has neither.
  for (const auto& [side, database, sheets, column] :
       {std::tuple{"left", &config.left_database, &config.left_sheets, &config.left_source_column},
        std::tuple{"right", &config.right_database, &config.right_sheets,
                   &config.right_source_column}}) {
    // The tuples hold pointers to the Config's optionals, so nothing is copied, and each
    // dereference here asks whether that optional has a value.
    if (*database && (*sheets || *column)) {
      throw InvalidValueError("The " + std::string(side) +
                              " side reads a database: \"sheets\" and \"source_column\" are "
                              "for files");
    }
  }
  const JsonValue* options = data.find("options");
  if (options) {
    // A null "options" is refused like any other value that isn't an object; only leaving the
    // member out keeps the defaults.
    if (!options->is_object()) throw WrongTypeError("\"options\" must be a JSON object");
    if (const JsonValue* trim = options->find("trim_strings"))
      config.trim_strings = json_truth(*trim);
    if (const JsonValue* blank = options->find("ignore_blank_rows")) {
      config.ignore_blank_rows = json_truth(*blank);
    }
    read_reconciliation_options(*options, config);
    // Can run only now, because "balance" names a field rule and the rules were read above.
    // read_reconciliation_options doesn't make this check itself, so another caller that passes a
    // "balance" has to see to it.
    check_balance(config);
  }
  config.context = read_context(data);
  const JsonValue* register_file = data.find("register");
  if (register_file && !register_file->is_null()) {
    if (!register_file->is_string()) throw WrongTypeError("\"register\" must be a file path");
    if (register_file->as_string().empty()) {
      throw InvalidValueError("\"register\" must name a file");
    }
    config.register_file = register_file->as_string();
  }
  if (grouped) config.groups = group_rule_from_json(*groups);
  return config;
}

JsonValue config_to_dict(const Config& config) {
  JsonArray keys;
  for (const ColumnRule& rule : config.keys) keys.push_back(rule_json(rule));
  JsonArray fields;
  for (const ColumnRule& rule : config.fields) fields.push_back(rule_json(rule));
  JsonValue document = JsonValue::object({
      {"schema_version", SCHEMA_VERSION},
      {"left", side_json(config.left_sheet, config.left_read_options, config.left_scope,
                         config.left_sheets, config.left_source_column, config.left_database)},
      {"right", side_json(config.right_sheet, config.right_read_options, config.right_scope,
                          config.right_sheets, config.right_source_column, config.right_database)},
      {"keys", JsonValue(std::move(keys))},
      {"fields", JsonValue(std::move(fields))},
      {"options", options_json(config)},
  });
  // These three members are added after the fixed ones and in this order, so a Config without them
  // gives a document that ends with "options".
  if (!config.context.empty()) document.set("context", context_json(config.context));
  if (config.register_file) document.set("register", *config.register_file);
  if (config.groups) document.set("groups", group_rule_json(*config.groups));
  return document;
}

Config load_config(const std::filesystem::path& path) {
  return config_from_dict(parse_json(read_file_bytes(path), false));
}

std::filesystem::path save_config(const Config& config, const std::filesystem::path& path) {
  // The complete text is built before write_text_file is entered, so an error while converting the
  // Config leaves an existing file untouched.
  write_text_file(path, to_pretty_json(config_to_dict(config)));
  return path;
}

}  // namespace quellbrook

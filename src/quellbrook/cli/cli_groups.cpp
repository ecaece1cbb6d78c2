// The command line's group options: group columns and measures of a group
// reconciliation, given without a rule file or over one.

#include <cmath>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/cli/cli_detail.h"

namespace quellbrook::cli_detail {

namespace {

// LEFT and RIGHT of a "LEFT:RIGHT" part, each possibly empty for none.
std::pair<std::optional<std::string>, std::optional<std::string>> two_columns(
    std::string_view option, const std::string& value, const std::string& part) {
  // The parts still hold their escapes, so a column written "a\:b" stays in one piece here and
  // loses its backslash only in unescape.
  std::vector<std::string> sides = split_unescaped(part, ':');
  // ":Menge" gives two parts, the left one empty, and passes; "Menge" gives one part and is
  // refused, since it does not say which side it means.
  if (sides.size() != 2) {
    throw UsageError{"argument " + std::string(option) + ": expected NAME=LEFT:RIGHT in '" + value +
                     "' (write \\: for a : in a column name)"};
  }
  std::pair<std::optional<std::string>, std::optional<std::string>> columns;
  if (std::string left = unescape(option, sides[0]); !left.empty()) columns.first = left;
  if (std::string right = unescape(option, sides[1]); !right.empty()) columns.second = right;
  return columns;
}

// NAME and what follows its "=", which `value` must have when `required`.
std::pair<std::string, std::optional<std::string>> named(std::string_view option,
                                                         const std::string& value, bool required) {
  // With `required`, only "NAME=rest" passes. Without it "NAME" alone passes too, but "a=b=c"
  // makes three parts and is refused either way.
  std::vector<std::string> parts = split_unescaped(value, '=');
  if (parts.size() > 2 || (required && parts.size() != 2)) {
    throw UsageError{"argument " + std::string(option) + ": expected NAME=... in '" + value +
                     "' (write \\= for a = in a name)"};
  }
  std::string name = unescape(option, parts[0]);
  if (name.empty()) throw UsageError{"argument " + std::string(option) + ": the name is empty"};
  if (parts.size() == 1) return {name, std::nullopt};
  // The rest is handed back with its escapes, because the callers still split it at ":"; unescaped
  // here, a "\:" in a column name would become a separator.
  return {name, parts[1]};
}

}  // namespace

// Builds a whole GroupRule from the three options and puts it in place of config.groups, so a rule
// file's groups are not merged with them: one --group-sum alone replaces its columns and measures
// too. Without any of the options `config` stays as it is.
void apply_group_options(const ParsedArguments& arguments, Config& config) {
  const std::vector<std::string> columns = arguments.values("--group-by");
  const std::vector<std::string> sums = arguments.values("--group-sum");
  const std::vector<std::string> counts = arguments.values("--group-count");
  if (columns.empty() && sums.empty() && counts.empty()) return;
  GroupRule groups;
  for (const std::string& value : columns) {
    std::vector<std::string> parts = split_unescaped(value, '=');
    if (parts.size() > 2) {
      throw UsageError{"argument --group-by: too many '=' in '" + value +
                       "' (write \\= for a = in a column name)"};
    }
    // Both lists grow by one entry per option, so equal positions name one pair: "Region=Gebiet"
    // adds Region and Gebiet, "Region" adds Region to both.
    groups.left.push_back(unescape("--group-by", parts[0]));
    groups.right.push_back(parts.size() == 2 ? unescape("--group-by", parts[1])
                                             : groups.left.back());
  }
  for (const std::string& value : sums) {
    auto [name, rest] = named("--group-sum", value, true);
    std::vector<std::string> parts = split_unescaped(*rest, ':');
    if (parts.size() > 3) {
      throw UsageError{"argument --group-sum: expected NAME=LEFT[:RIGHT[:TOLERANCE]] in '" + value +
                       "' (write \\: for a : in a column name)"};
    }
    GroupMeasure measure{name, unescape("--group-sum", parts[0]), std::nullopt,
                         GroupMeasureKind::sum, 0.0};
    // An empty or absent RIGHT means the left column's name, which lets a tolerance be given
    // without repeating it: "total=Amount::0.5" sums Amount on both sides with tolerance 0.5.
    measure.right =
        parts.size() >= 2 && !parts[1].empty() ? unescape("--group-sum", parts[1]) : *measure.left;
    if (parts.size() == 3) {
      try {
        measure.tolerance = json_real_number(JsonValue(parts[2]));
      } catch (const Error&) {
        throw UsageError{"argument --group-sum: '" + parts[2] + "' is not a number"};
      }
      // NaN compares false with 0, so the sign test alone would let it through; isfinite stops it
      // and infinity.
      if (!std::isfinite(measure.tolerance) || measure.tolerance < 0) {
        throw UsageError{
            "argument --group-sum: the tolerance must be a finite number of at "
            "least 0"};
      }
    }
    groups.measures.push_back(std::move(measure));
  }
  for (const std::string& value : counts) {
    auto [name, rest] = named("--group-count", value, false);
    GroupMeasure measure{name, std::nullopt, std::nullopt, GroupMeasureKind::count, 0.0};
    // "rows" alone leaves both columns unset, and "rows=:Menge" sets only the right one. "rows="
    // is refused by two_columns, which finds no ":" in the empty rest.
    if (rest) std::tie(measure.left, measure.right) = two_columns("--group-count", value, *rest);
    groups.measures.push_back(std::move(measure));
  }
  // Assigned only after every value has been read, so a UsageError on the way leaves the rule
  // set's groups unchanged.
  config.groups = std::move(groups);
}

}  // namespace quellbrook::cli_detail

// How the reports and the command line show a balancing match: each set as JSON,
// and the match as a whole in JSON and in words.

#include <array>
#include <string>

#include "quellbrook/report/report.h"

namespace quellbrook {

namespace {

// The order here is the order of the counts in both balance_json and balance_line. A status left
// out of this list would still count towards the total number of sets but appear under no name.
constexpr std::array<SetStatus, 5> SET_STATUSES = {SetStatus::balanced, SetStatus::not_balanced,
                                                   SetStatus::unreadable, SetStatus::over_bound,
                                                   SetStatus::one_side};

// The count goes through decimal text because mpz_class has no constructor for long long types,
// which a 64-bit count can be on some platforms.
JsonValue whole(std::size_t count) { return JsonValue(mpz_class(std::to_string(count))); }

// A side without a total gets a JSON null, so it stays distinct from a side whose amounts add up
// to zero.
JsonValue side_json(const SetSide& side) {
  JsonArray rows;
  for (std::int64_t row : side.rows) rows.emplace_back(mpz_class(std::to_string(row)));
  return JsonValue::object(
      {{"rows", JsonValue(std::move(rows))},
       {"total", side.total ? JsonValue(side.total->to_string()) : JsonValue()},
       {"blank", side.blank},
       {"unreadable", side.unreadable}});
}

}  // namespace

JsonValue set_json(const BalanceSet& set) {
  JsonArray varying;
  for (const std::string& field : set.varying) varying.emplace_back(field);
  return JsonValue::object({{"status", std::string(to_text(set.status))},
                            {"left", side_json(set.left)},
                            {"right", side_json(set.right)},
                            {"not_compared", JsonValue(std::move(varying))}});
}

JsonValue balance_json(const ComparisonResult& result) {
  if (!result.config || !result.config->balance) return JsonValue();
  const BalanceOption& balance = *result.config->balance;
  JsonValue counts = JsonValue::object();
  // Each of the five statuses gets an entry, also when its count is 0, so a reader of the JSON
  // finds the same names in every result.
  for (SetStatus status : SET_STATUSES) {
    std::size_t count = 0;
    for (const BalanceSet& set : result.balance_sets) count += set.status == status;
    counts.set(std::string(to_text(status)), whole(count));
  }
  return JsonValue::object({{"amount", balance.amount},
                            {"max_set", balance.max_set},
                            {"sets", whole(result.balance_sets.size())},
                            {"counts", std::move(counts)}});
}

std::string balance_line(const ComparisonResult& result) {
  if (!result.config || !result.config->balance) return {};
  std::string line = "Balanced by " + result.config->balance->amount + ": " +
                     std::to_string(result.balance_sets.size()) +
                     (result.balance_sets.size() == 1 ? " set" : " sets");
  // The separator doubles as a flag. Counts of 2 balanced and 1 not balanced give " (BALANCED=2",
  // then ", NOT_BALANCED=1", and the comma left in it says that a bracket was opened.
  const char* separator = " (";
  for (SetStatus status : SET_STATUSES) {
    std::size_t count = 0;
    for (const BalanceSet& set : result.balance_sets) count += set.status == status;
    if (count == 0) continue;
    line += separator + std::string(to_text(status)) + "=" + std::to_string(count);
    separator = ", ";
  }
  // With no sets nothing was appended and the separator still starts with a space, so the line
  // ends at "0 sets" without a stray bracket.
  if (separator[0] == ',') line += ")";
  return line;
}

}  // namespace quellbrook

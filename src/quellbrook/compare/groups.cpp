/*
 * Adds up one side's measures per group, then pairs the groups of two sides and judges each
 * measure. Plain amounts gather in integer sums and other amounts go straight to a decimal total;
 * groups() folds the two together, so it has to run after the last row and before any total is
 * read. reconcile_groups calls it on both tallies, orders the pairs by value, and moves totals and
 * values out into the records, which leaves the tallies spent.
 */
#include "quellbrook/compare/groups.h"

#include <algorithm>
#include <map>
#include <utility>

namespace quellbrook::compare_detail {

namespace {

// The rule that reads a measure's amounts: a number rule with the measure's
// tolerance, so that totals compare as number rules compare values.
ColumnRule measure_rule(const GroupMeasure& measure) {
  ColumnRule rule;
  rule.name = measure.name;
  rule.type = "number";
  rule.tolerance = measure.tolerance;
  return rule;
}

// A side without a total is unequal even when the other side has none either, as when every amount
// of the group is blank. One unreadable amount also rules out equality, however close the totals
// are. Blank counts are not looked at.
bool totals_equal(const GroupMeasureResult& result, const PreparedRule& rule) {
  if (!result.left.total || !result.right.total) return false;
  if (result.left.unreadable > 0 || result.right.unreadable > 0) return false;
  const Decimal& a = *result.left.total;
  const Decimal& b = *result.right.total;
  if (!a.is_finite() || !b.is_finite()) return false;
  const Decimal gap = (a - b).abs();
  if (!gap.is_finite()) return false;
  // The tolerance is inclusive: with 0.05, totals 10.00 and 10.05 are equal. Without one the gap
  // must be exactly zero.
  return !rule.tolerance ? gap == Decimal() : gap.compare(*rule.tolerance) <= 0;
}

}  // namespace

GroupTally::GroupTally(const GroupRule& rule, const HeaderPositions& headers,
                       const ReadOptions& reading, bool trim, bool left)
    : trim_(trim), left_(left), decimal_(SideReading::of(reading).decimal) {
  for (const std::string& column : left ? rule.left : rule.right) {
    group_columns_.push_back(*headers.find(column));
  }
  values_.resize(group_columns_.size());
  // The readers point into rules_, so it is reserved and filled before the first reader is made; a
  // later growth would move the rules away from under them.
  rules_.reserve(rule.measures.size());
  for (const GroupMeasure& measure : rule.measures) rules_.push_back(measure_rule(measure));
  const SideReading side = SideReading::of(reading);
  for (std::size_t m = 0; m < rule.measures.size(); ++m) {
    // The name is chosen per side, so a measure may count rows on one side and sum a column on the
    // other.
    const std::optional<std::string>& name = left ? rule.measures[m].left : rule.measures[m].right;
    std::optional<std::size_t> column;
    if (name) column = *headers.find(*name);
    measures_.push_back({column, PreparedRule(rules_[m], side, side)});
  }
}

// A second call changes nothing: row counts are assigned rather than added, and each plain sum is
// reset once it has joined its total.
std::vector<GroupTally::Group>& GroupTally::groups() {
  for (Group& group : groups_) {
    for (std::size_t m = 0; m < measures_.size(); ++m) {
      if (!measures_[m].column) group.totals[m].total = Decimal::from_integer(group.rows);
      PlainSum& plain = group.plain[m];
      if (!plain.any) continue;
      add_amount(group.totals[m], plain_decimal(plain));
      plain = PlainSum{};
    }
  }
  return groups_;
}

// Every refusal comes before `sum` is touched, so add can pass the same cell to take_amount
// without counting it twice. The sum itself then simply waits for groups().
bool GroupTally::add_plain(std::string_view text, PlainSum& sum) const {
  constexpr int MOST_DIGITS = 18;
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) at = 1;
  std::int64_t units = 0;
  int digits = 0;
  int scale = -1;  // digits after the point; -1 before it
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c >= '0' && c <= '9') {
      // Leading zeros count as digits too. Eighteen nines still fit in 64 bits, so `units` cannot
      // overflow.
      if (++digits > MOST_DIGITS) return false;
      units = units * 10 + (c - '0');
      if (scale >= 0) ++scale;
    } else if (c == decimal_ && scale < 0 && digits > 0) {
      // The separator is taken once and only after a digit, so ".5" is left to the rule. With 18
      // digits at most, the scale therefore stays at 17 or less.
      scale = 0;
    } else {
      return false;
    }
  }
  // "5." and "-0" keep the rule's own reading (and a negative zero its sign).
  if (digits == 0 || scale == 0 || (negative && units == 0)) return false;
  if (scale < 0) scale = 0;
  // Beyond 10^36 the next amounts might not fit: the sum so far joins the exact
  // total first.
  constexpr __int128 LIMIT = static_cast<__int128>(1000000000000000000) * 1000000000000000000;
  if (sum.units > LIMIT || sum.units < -LIMIT) return false;
  // Scaling up a large sum could overflow it: such a sum takes the rule's way too.
  constexpr __int128 SCALABLE = 1000000000000000000;
  if (scale > sum.scale && (sum.units >= SCALABLE || sum.units <= -SCALABLE)) return false;
  __int128 amount = negative ? -static_cast<__int128>(units) : units;
  // Both numbers are brought to the larger scale before adding: a sum of 30 at scale 1 (3.0) plus
  // "12.50" becomes 300 + 1250 = 1550 at scale 2, which is 15.50.
  for (; sum.scale < scale; ++sum.scale) sum.units *= 10;
  for (int s = scale; s < sum.scale; ++s) amount *= 10;
  sum.units += amount;
  sum.any = true;
  return true;
}

Decimal GroupTally::plain_decimal(const PlainSum& sum) {
  const bool negative = sum.units < 0;
  // Negating in the unsigned type is defined for every value, the lowest signed one included.
  unsigned __int128 units = negative ? -static_cast<unsigned __int128>(sum.units)
                                     : static_cast<unsigned __int128>(sum.units);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(units % 10)));
    units /= 10;
  } while (units != 0);
  if (sum.scale > 0) {
    if (digits.size() <= static_cast<std::size_t>(sum.scale)) {
      // Zeros are added until one digit stands before the point: 5 at scale 2 becomes "005", then
      // "0.05".
      digits.insert(0, static_cast<std::size_t>(sum.scale) - digits.size() + 1, '0');
    }
    digits.insert(digits.end() - sum.scale, '.');
  }
  return Decimal::parse((negative ? "-" : "") + digits);
}

// Groups meet on exact text after the optional trimming, so "A" and "a" stay apart.
void GroupTally::group_value(const Cell& cell, std::string& out) const {
  if (cell.value == nullptr) {
    out.assign(trim_ ? trim_view(cell.text) : cell.text);
    return;
  }
  out = cell_text(*cell.value);
  if (trim_) out = trim(out);
}

void GroupTally::take_amount(const Cell& cell, const PreparedRule& reader,
                             GroupTotal& total) const {
  // An amount that cannot be read is counted, never added as if it were zero.
  ErrorTracePause no_traces;
  NormalizedValue value;
  try {
    value = normalize_cell(cell, reader, trim_, left_);
  } catch (const InvalidValueError&) {
    ++total.unreadable;
    return;
  }
  // A blank leaves the total as it is, so 5 and a blank on one side still equal a lone 5 on the
  // other.
  if (value.is_absent()) {
    ++total.blank;
    return;
  }
  const Decimal* amount = std::get_if<Decimal>(&value.storage());
  if (amount == nullptr || !amount->is_finite()) {
    ++total.unreadable;
    return;
  }
  add_amount(total, *amount);
}

// The first amount becomes the total as it stands; an empty total thus means that nothing was
// added, which differs from a sum of zero.
void GroupTally::add_amount(GroupTotal& total, const Decimal& amount) {
  // a + b as a - (0 - b): the decimal offers subtraction only.
  total.total = total.total ? *total.total - (Decimal() - amount) : amount;
}

std::vector<GroupRecord> reconcile_groups(const GroupRule& rule, GroupTally& left,
                                          GroupTally& right,
                                          const std::vector<GroupedRecord>& behind) {
  std::vector<PreparedRule> readers;
  std::vector<ColumnRule> rules;
  // Reserved for the same reason as in the constructor: the readers must not outlive a move of
  // their rules.
  rules.reserve(rule.measures.size());
  for (const GroupMeasure& measure : rule.measures) rules.push_back(measure_rule(measure));
  for (const ColumnRule& measure : rules) readers.emplace_back(measure);

  // Both sides' groups in the order of their values; a group of one side only
  // stands alone.
  // The values are borrowed from the tallies, and moved into the records last.
  std::vector<GroupTally::Group>& lefts = left.groups();
  std::vector<GroupTally::Group>& rights = right.groups();
  using Values = std::vector<std::string>;
  auto by_values = [](const Values* a, const Values* b) { return *a < *b; };
  // The map orders by the strings behind the pointers, compared as text, so "10" comes before "9".
  std::map<Values*, std::pair<std::uint32_t, std::uint32_t>, decltype(by_values)> paired(by_values);
  for (std::uint32_t g = 0; g < lefts.size(); ++g) paired.try_emplace(&lefts[g].values, g, NONE);
  for (std::uint32_t g = 0; g < rights.size(); ++g) {
    // Whether the values are new or already came from the left, the right index is set on the
    // entry that try_emplace returns.
    paired.try_emplace(&rights[g].values, NONE, g).first->second.second = g;
  }
  // Turns a group's index in its tally into the index of its record, since the records follow
  // value order and the tallies follow arrival order.
  std::vector<std::uint32_t> record_of[2] = {std::vector<std::uint32_t>(lefts.size(), NONE),
                                             std::vector<std::uint32_t>(rights.size(), NONE)};
  std::vector<GroupRecord> records;
  records.reserve(paired.size());
  std::vector<Values*> values_of;
  values_of.reserve(paired.size());
  for (auto& [values, sides] : paired) {
    GroupRecord record;
    values_of.push_back(values);
    GroupTally::Group* l = sides.first == NONE ? nullptr : &lefts[sides.first];
    GroupTally::Group* r = sides.second == NONE ? nullptr : &rights[sides.second];
    record.left_rows = l ? l->rows : 0;
    record.right_rows = r ? r->rows : 0;
    bool equal = true;
    for (std::size_t m = 0; m < rule.measures.size(); ++m) {
      GroupMeasureResult result;
      result.measure = rule.measures[m].name;
      if (l) result.left = std::move(l->totals[m]);
      if (r) result.right = std::move(r->totals[m]);
      // A group of one side only is never equal, yet its measures are still recorded with that
      // side's totals.
      result.equal = l && r && totals_equal(result, readers[m]);
      equal = equal && result.equal;
      record.measures.push_back(std::move(result));
    }
    record.status = !l      ? RecordStatus::missing_left
                    : !r    ? RecordStatus::missing_right
                    : equal ? RecordStatus::match
                            : RecordStatus::different;
    const auto at = static_cast<std::uint32_t>(records.size());
    if (l) record_of[0][sides.first] = at;
    if (r) record_of[1][sides.second] = at;
    records.push_back(std::move(record));
  }
  // The map's order depends on the strings it borrows, so it is emptied before they are moved
  // away.
  paired.clear();
  for (std::size_t i = 0; i < records.size(); ++i) records[i].values = std::move(*values_of[i]);

  // Each record not MATCH behind a gap is named once in each group its rows are in.
  for (const GroupedRecord& grouped : behind) {
    std::uint32_t at[2] = {NONE, NONE};
    if (grouped.left_group != NONE) at[0] = record_of[0][grouped.left_group];
    if (grouped.right_group != NONE) at[1] = record_of[1][grouped.right_group];
    // When both rows fall in the same paired group, the key is listed there once; rows in two
    // different groups put it in both.
    if (at[1] == at[0]) at[1] = NONE;
    for (std::uint32_t index : at) {
      // Differences may cancel out inside a group: 5 and 7 against 6 and 6 both total 12, so the
      // group matches and lists no keys.
      if (index == NONE || records[index].status == RecordStatus::match) continue;
      records[index].keys.push_back({*grouped.key, grouped.status});
    }
  }
  return records;
}

}  // namespace quellbrook::compare_detail

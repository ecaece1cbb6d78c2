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

bool totals_equal(const GroupMeasureResult& result, const PreparedRule& rule) {
  if (!result.left.total || !result.right.total) return false;
  if (result.left.unreadable > 0 || result.right.unreadable > 0) return false;
  const Decimal& a = *result.left.total;
  const Decimal& b = *result.right.total;
  if (!a.is_finite() || !b.is_finite()) return false;
  const Decimal gap = (a - b).abs();
  if (!gap.is_finite()) return false;
  return !rule.tolerance ? gap == Decimal() : gap.compare(*rule.tolerance) <= 0;
}

}  // namespace

GroupTally::GroupTally(const GroupRule& rule, const HeaderPositions& headers,
                       const ReadOptions& reading, bool trim, bool left)
    : trim_(trim), left_(left) {
  for (const std::string& column : left ? rule.left : rule.right) {
    group_columns_.push_back(*headers.find(column));
  }
  values_.resize(group_columns_.size());
  rules_.reserve(rule.measures.size());
  for (const GroupMeasure& measure : rule.measures) rules_.push_back(measure_rule(measure));
  const SideReading side = SideReading::of(reading);
  for (std::size_t m = 0; m < rule.measures.size(); ++m) {
    const std::optional<std::string>& name = left ? rule.measures[m].left : rule.measures[m].right;
    std::optional<std::size_t> column;
    if (name) column = *headers.find(*name);
    measures_.push_back({column, PreparedRule(rules_[m], side, side)});
  }
}

std::vector<GroupTally::Group>& GroupTally::groups() {
  for (Group& group : groups_) {
    for (std::size_t m = 0; m < measures_.size(); ++m) {
      if (!measures_[m].column) group.totals[m].total = Decimal::from_integer(group.rows);
    }
  }
  return groups_;
}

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

void GroupTally::add_amount(GroupTotal& total, const Decimal& amount) {
  // a + b as a - (0 - b): the decimal offers subtraction only.
  total.total = total.total ? *total.total - (Decimal() - amount) : amount;
}

std::vector<GroupRecord> reconcile_groups(const GroupRule& rule, GroupTally& left,
                                          GroupTally& right,
                                          const std::vector<GroupedRecord>& behind) {
  std::vector<PreparedRule> readers;
  std::vector<ColumnRule> rules;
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
  std::map<Values*, std::pair<std::uint32_t, std::uint32_t>, decltype(by_values)> paired(by_values);
  for (std::uint32_t g = 0; g < lefts.size(); ++g) paired.try_emplace(&lefts[g].values, g, NONE);
  for (std::uint32_t g = 0; g < rights.size(); ++g) {
    paired.try_emplace(&rights[g].values, NONE, g).first->second.second = g;
  }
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
  paired.clear();
  for (std::size_t i = 0; i < records.size(); ++i) records[i].values = std::move(*values_of[i]);

  // Each record not MATCH behind a gap is named once in each group its rows are in.
  for (const GroupedRecord& grouped : behind) {
    std::uint32_t at[2] = {NONE, NONE};
    if (grouped.left_group != NONE) at[0] = record_of[0][grouped.left_group];
    if (grouped.right_group != NONE) at[1] = record_of[1][grouped.right_group];
    if (at[1] == at[0]) at[1] = NONE;
    for (std::uint32_t index : at) {
      if (index == NONE || records[index].status == RecordStatus::match) continue;
      records[index].keys.push_back({*grouped.key, grouped.status});
    }
  }
  return records;
}

}  // namespace quellbrook::compare_detail

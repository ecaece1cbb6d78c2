/*
 * Turns configured rules into prepared rules and column positions, then counts how the compared
 * fields differ. Comparison calls prepare_rules and builds a ColumnPlan in its constructor, before
 * it reads a row; count_field then runs per pair and rule. Each thread counts into its own half's
 * statistics, and add_statistics joins them by index, so both lists must follow the same rule
 * order.
 */
#include "quellbrook/compare/compare_columns.h"

namespace quellbrook::compare_detail {

namespace {

// The total stays absent until a first amount arrives, which keeps "no measured difference" apart
// from a total of zero.
void add_total(FieldStatistics& statistics, const Decimal& amount) {
  // a + b as a - (0 - b): the decimal offers subtraction only.
  statistics.total = statistics.total ? *statistics.total - (Decimal() - amount) : amount;
}

void add_difference(FieldStatistics& statistics, const Decimal& difference) {
  if (!statistics.largest || statistics.largest->compare(difference) < 0) {
    statistics.largest = difference;
  }
  add_total(statistics, difference);
}

}  // namespace

std::vector<PreparedRule> prepare_rules(const Config& config,
                                        const std::vector<ColumnRule>& rules) {
  const SideReading left = SideReading::of(config.left_read_options);
  const SideReading right = SideReading::of(config.right_read_options);
  std::vector<PreparedRule> prepared;
  prepared.reserve(rules.size());
  // A PreparedRule refers to its ColumnRule by pointer, so `rules` must outlive the returned
  // vector.
  for (const ColumnRule& rule : rules) prepared.emplace_back(rule, left, right);
  return prepared;
}

ColumnPlan::ColumnPlan(const Config& config, const HeaderPositions& left,
                       const HeaderPositions& right) {
  for (const ColumnRule& rule : config.keys) {
    keys[0].push_back(*left.find(rule.left));
    keys[1].push_back(*right.find(rule.right));
  }
  for (const ColumnRule& rule : config.fields) {
    fields.emplace_back(*left.find(rule.left), *right.find(rule.right));
    // A count of leading cells, hence the + 1: fields in columns 2 and 5 need 6 cells fetched. Key
    // columns don't widen it, since keys are formed while a side is indexed.
    fetched[0] = std::max(fetched[0], fields.back().first + 1);
    fetched[1] = std::max(fetched[1], fields.back().second + 1);
  }
  // Context cells are read with the pair's cells, so they widen what is fetched.
  const HeaderPositions* headers[2] = {&left, &right};
  for (const ContextColumn& column : config.context) {
    for (int side = 0; side < 2; ++side) {
      const std::optional<std::string>& name = side == 0 ? column.left : column.right;
      std::optional<std::size_t> at = name ? headers[side]->find(*name) : std::nullopt;
      // Pushed even when absent, so that index i here stays the i-th context entry.
      context[side].push_back(at);
      if (at) fetched[side] = std::max(fetched[side], *at + 1);
    }
  }
}

void count_field(FieldStatistics& statistics, const PreparedRule& rule, const Cell& left,
                 const Cell& right, bool equal, bool trim) {
  ++statistics.compared;
  statistics.left_blank += left.is_blank();
  statistics.right_blank += right.is_blank();
  // Number pairs that agree within a tolerance stop here and add nothing to the largest or total
  // difference.
  if (equal) return;
  ++statistics.different;
  if (rule.type != RuleType::number) return;
  try {
    NormalizedValue va = normalize_cell(left, rule, trim, true);
    NormalizedValue vb = normalize_cell(right, rule, trim, false);
    // A blank against a number counts as different above but has no size.
    if (!va.is_decimal() || !vb.is_decimal()) return;
    const Decimal& da = std::get<Decimal>(va.storage());
    const Decimal& db = std::get<Decimal>(vb.storage());
    if (!da.is_finite() || !db.is_finite()) return;
    // Sizes are absolute, so differences of -2.5 and 2.5 total 5 instead of cancelling out.
    add_difference(statistics, (da - db).abs());
  } catch (const InvalidValueError&) {
    // An unreadable value, or a difference beyond the decimal's range, has no size.
  }
}

void add_statistics(std::vector<FieldStatistics>& into, const std::vector<FieldStatistics>& other) {
  if (into.empty()) {
    into = other;
    return;
  }
  for (std::size_t i = 0; i < into.size() && i < other.size(); ++i) {
    into[i].compared += other[i].compared;
    into[i].different += other[i].different;
    into[i].left_blank += other[i].left_blank;
    into[i].right_blank += other[i].right_blank;
    if (other[i].largest && (!into[i].largest || into[i].largest->compare(*other[i].largest) < 0)) {
      into[i].largest = other[i].largest;
    }
    if (other[i].total) add_total(into[i], *other[i].total);
  }
}

}  // namespace quellbrook::compare_detail

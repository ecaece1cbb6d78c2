#pragma once
// Inside the compare unit: group reconciliation. Each side's rows are added up per
// group while the side is indexed (a tally per side, on that side's thread); once
// both sides are read, the groups of the two sides are paired by their values and
// their measures compared.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/text.h"
#include "quellbrook/compare/compare_cells.h"
#include "quellbrook/compare/compare_index.h"
#include "quellbrook/model/model.h"

namespace quellbrook::compare_detail {

// One side's groups as its rows arrive: each group's values, its rows and its total
// of every measure.
class GroupTally {
 public:
  // Plain amounts (digits with at most one decimal point, at most 18 digits) are
  // added as integers at the largest scale seen, and joined to the exact total once
  // the side is read: the same value and spelling, without a decimal per row.
  struct PlainSum {
    __int128 units = 0;
    int scale = 0;
    bool any = false;
  };
  struct Group {
    std::vector<std::string> values;
    std::int64_t rows = 0;
    std::vector<GroupTotal> totals;  // one per measure
    std::vector<PlainSum> plain;     // one per measure
  };

  // The group and measure columns must be among the headers (validate_columns has
  // checked them).
  GroupTally(const GroupRule& rule, const HeaderPositions& headers, const ReadOptions& reading,
             bool trim, bool left);

  // Adds one row; returns the index of its group in groups().
  template <class Cursor>
  std::uint32_t add(const Cursor& cursor) {
    // Each value is written with its length first, so that no text of a cell can
    // make two groups meet.
    bytes_.clear();
    for (std::size_t i = 0; i < group_columns_.size(); ++i) {
      group_value(cursor.cell(group_columns_[i]), values_[i]);
      bytes_ += std::to_string(values_[i].size());
      bytes_ += ':';
      bytes_ += values_[i];
    }
    auto [found, fresh] = index_.try_emplace(bytes_, static_cast<std::uint32_t>(groups_.size()));
    if (fresh) {
      if (groups_.size() >= NONE) throw InvalidValueError("Too many groups to compare");
      groups_.push_back({values_, 0, std::vector<GroupTotal>(measures_.size()),
                         std::vector<PlainSum>(measures_.size())});
    }
    Group& group = groups_[found->second];
    ++group.rows;
    for (std::size_t m = 0; m < measures_.size(); ++m) {
      GroupTotal& total = group.totals[m];
      ++total.rows;
      // A count of rows is the group's rows, made its total once the side is read.
      if (!measures_[m].column) continue;
      const Cell cell = cursor.cell(*measures_[m].column);
      if (cell.value == nullptr && add_plain(cell.text, group.plain[m])) continue;
      take_amount(cell, measures_[m].reader, total);
    }
    return found->second;
  }

  // The groups of the side, in the order first seen; each count of rows has its total.
  std::vector<Group>& groups();

 private:
  struct Measure {
    std::optional<std::size_t> column;  // absent: the rows are counted
    PreparedRule reader;
  };

  void group_value(const Cell& cell, std::string& out) const;
  void take_amount(const Cell& cell, const PreparedRule& reader, GroupTotal& total) const;
  static void add_amount(GroupTotal& total, const Decimal& amount);
  // Adds a plain amount's text to `sum`; false for any other text (left to the rule).
  bool add_plain(std::string_view text, PlainSum& sum) const;
  static Decimal plain_decimal(const PlainSum& sum);

  std::vector<std::size_t> group_columns_;
  std::vector<ColumnRule> rules_;  // the number rules the readers point at
  std::vector<Measure> measures_;
  bool trim_;
  bool left_;
  char decimal_ = '.';  // the side's decimal separator
  std::unordered_map<std::string, std::uint32_t> index_;
  std::vector<Group> groups_;
  // The group being formed, reused row after row.
  std::vector<std::string> values_;
  std::string bytes_;
};

// What the line-level comparison found behind the groups: per result record not
// MATCH, its key, status and the group of its row on each side (NONE for none).
struct GroupedRecord {
  const Key* key = nullptr;
  RecordStatus status = RecordStatus::different;
  std::uint32_t left_group = NONE;
  std::uint32_t right_group = NONE;
};

// Pairs the groups of the two sides by their values (the n-th left column's with
// the n-th right column's), compares every measure and gives one record per group,
// ordered by values; a group not MATCH lists the records of `behind` in it.
std::vector<GroupRecord> reconcile_groups(const GroupRule& rule, GroupTally& left,
                                          GroupTally& right,
                                          const std::vector<GroupedRecord>& behind);

}  // namespace quellbrook::compare_detail

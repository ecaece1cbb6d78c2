#pragma once
// Inside the compare unit: how a balancing match finds the sets among a side's
// ordered keys and reads their rows, over each side's row source type.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "quellbrook/compare/balance.h"
#include "quellbrook/compare/compare_index.h"

namespace quellbrook::compare_detail {

// The keys of one side whose rows are a set, by their place among the side's
// ordered keys, each with all its rows in file order.
using SetList = std::vector<std::pair<std::size_t, std::vector<RowKey>>>;

// Finds the sets of one side's ordered keys as a walk meets them, in order, so that
// a key costs a comparison rather than a search.
class SetCursor {
 public:
  explicit SetCursor(const SetList& sets) : sets_(sets) {}
  // The rows of the key at `key` (no less than at the last call), when they are a set.
  const std::vector<RowKey>* at(std::size_t key) {
    while (next_ < sets_.size() && sets_[next_].first < key) ++next_;
    return next_ < sets_.size() && sets_[next_].first == key ? &sets_[next_].second : nullptr;
  }

 private:
  const SetList& sets_;
  std::size_t next_ = 0;
};

// Reads the rows `keys` of one side into a set: each row's number (`number` of its
// position) and the cells of `columns` (the side's column of each COMPARE rule),
// fetching `fetched` cells a row. A side of more rows than `max_set` is listed by
// its numbers alone, never read.
template <class Rows, class Number>
SetRows read_set_rows(const Rows& rows, typename Rows::Cursor& cursor,
                      const std::vector<RowKey>& keys, const std::vector<std::size_t>& columns,
                      std::size_t fetched, std::int64_t max_set, const Number& number) {
  SetRows set;
  const bool read = keys.size() <= static_cast<std::size_t>(max_set);
  for (const RowKey& key : keys) {
    set.rows.push_back(number(key.row));
    if (!read) continue;
    rows.fetch(key.locator, cursor, fetched);
    std::vector<CellValue> values;
    values.reserve(columns.size());
    for (std::size_t column : columns) values.push_back(cursor.cell(column).to_value());
    set.values.push_back(std::move(values));
  }
  return set;
}

}  // namespace quellbrook::compare_detail

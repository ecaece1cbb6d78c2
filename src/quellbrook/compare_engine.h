#pragma once
// Inside the compare unit: the key index and the pairing of two sides, written once
// for every way the rows of a side may be held. A side type `Rows` offers size(),
// row_number(i), cell(i, column) giving a compare_detail::Cell, and is_blank(i).

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quellbrook/compare.h"
#include "quellbrook/compare_cells.h"
#include "quellbrook/errors.h"
#include "quellbrook/platform.h"

namespace quellbrook::compare_detail {

// Reserves room for `count` elements. Big tables are touched once, page by page, and
// on many machines first touches cost more than the work itself: such tables ask the
// system for huge pages, which it may or may not grant.
template <class T>
void reserve_huge(std::vector<T>& table, std::size_t count) {
  table.reserve(count);
  platform::prefer_huge_pages(table.data(), count * sizeof(T));
}

inline constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

inline std::size_t column_of(const std::vector<std::string>& headers, const std::string& name) {
  return static_cast<std::size_t>(std::find(headers.begin(), headers.end(), name) -
                                  headers.begin());
}

// One distinct key and the first row of each side that has it.
struct Entry {
  Key key;  // as first computed: the left spelling when both sides have it
  std::uint32_t left = NONE;
  std::uint32_t right = NONE;
};

// Open addressing over entry numbers; each slot keeps 32 bits of the hash beside the
// entry so that most probes never touch the entry itself.
class KeyTable {
 public:
  explicit KeyTable(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    reserve_huge(slots_, capacity);
    slots_.assign(capacity, 0);
  }

  void prefetch(std::uint32_t hash) const {
    __builtin_prefetch(&slots_[spread(hash) & (slots_.size() - 1)]);
  }

  // The entry holding `key`, or NONE.
  template <class Entries>
  std::uint32_t find(std::uint32_t hash, const Key& key, const Entries& entries) const {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = spread(hash) & mask;; i = (i + 1) & mask) {
      std::uint64_t slot = slots_[i];
      if (slot == 0) return NONE;
      if (static_cast<std::uint32_t>(slot >> 32) == hash) {
        std::uint32_t entry = static_cast<std::uint32_t>(slot) - 1;
        if (entries[entry].key == key) return entry;
      }
    }
  }

  void insert(std::uint32_t hash, std::uint32_t entry) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place((static_cast<std::uint64_t>(hash) << 32) | (entry + 1));
    ++count_;
  }

 private:
  static std::size_t spread(std::uint32_t hash) { return hash * 0x9E3779B1u; }

  void place(std::uint64_t slot) {
    std::size_t mask = slots_.size() - 1;
    std::size_t i = spread(static_cast<std::uint32_t>(slot >> 32)) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }

  void grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    reserve_huge(slots_, old.size() * 2);
    slots_.assign(old.size() * 2, 0);
    for (std::uint64_t slot : old) {
      if (slot != 0) place(slot);
    }
  }

  std::vector<std::uint64_t> slots_;
  std::size_t count_ = 0;
};

inline std::uint32_t key_hash(const Key& key) {
  std::size_t hash = KeyHash{}(key);
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

inline RowResult invalid_row(std::int64_t row_number, bool left, std::string note) {
  RowResult result;
  result.key = Key{NormalizedValue("ROW_" + std::to_string(row_number))};
  result.status = INVALID_KEY;
  (left ? result.left_row : result.right_row) = row_number;
  result.note = std::move(note);
  return result;
}

// Orders keys by the text forms of their components; texts compare by code point,
// which for UTF-8 is byte order.
inline void sort_entries(std::vector<Entry>& entries) {
  bool all_text = std::all_of(entries.begin(), entries.end(), [](const Entry& entry) {
    return std::all_of(entry.key.begin(), entry.key.end(),
                       [](const NormalizedValue& v) { return v.is_text(); });
  });
  if (all_text) {
    auto less = [](const Entry& a, const Entry& b) {
      for (std::size_t i = 0; i < a.key.size(); ++i) {
        const auto& x = std::get<std::string>(a.key[i].storage());
        const auto& y = std::get<std::string>(b.key[i].storage());
        if (int order = x.compare(y); order != 0) return order < 0;
      }
      return false;
    };
    // Files are often written in key order: then only the keys found later (those
    // of the right file alone) need sorting, and one merge finishes the job.
    auto sorted_end = std::is_sorted_until(entries.begin(), entries.end(), less);
    std::sort(sorted_end, entries.end(), less);
    std::inplace_merge(entries.begin(), sorted_end, entries.end(), less);
    return;
  }
  // Numbers sort by their text forms too; work them out once.
  std::vector<std::vector<std::string>> forms(entries.size());
  std::vector<std::uint32_t> order(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    order[i] = static_cast<std::uint32_t>(i);
    for (const NormalizedValue& component : entries[i].key) forms[i].push_back(component.text());
  }
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return forms[a] < forms[b]; });
  std::vector<Entry> sorted;
  sorted.reserve(entries.size());
  for (std::uint32_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

template <class Rows>
class Comparison {
 public:
  Comparison(const Config& config, const std::vector<std::string>& left_headers,
             const std::vector<std::string>& right_headers)
      : config_(config) {
    for (const ColumnRule& rule : config.keys) {
      keys_.emplace_back(rule);
      key_columns_.emplace_back(column_of(left_headers, rule.left),
                                column_of(right_headers, rule.right));
    }
    for (const ColumnRule& rule : config.fields) {
      fields_.emplace_back(rule);
      field_columns_.emplace_back(column_of(left_headers, rule.left),
                                  column_of(right_headers, rule.right));
    }
  }

  ComparisonResult run(const std::filesystem::path& left_path, const Rows& left,
                       const std::filesystem::path& right_path, const Rows& right,
                       const PhaseHook& on_phase, Progress* progress = nullptr) {
    progress_ = progress;
    // Indexing both sides is the first half of the comparing phase, pairing the second.
    total_rows_ = left.size() + right.size();
    rows_done_ = 0;
    if (on_phase) on_phase("index");
    // Row-level failures are thrown and caught here once per value, never reported
    // as crashes: they need no call trace.
    ErrorTracePause no_traces;
    table_.emplace(left.size() + right.size() / 16 + 16);
    reserve_huge(entries_, left.size() + right.size() / 16 + 16);
    std::vector<RowResult> left_invalid = index_side(left, true);
    std::vector<RowResult> right_invalid = index_side(right, false);

    if (on_phase) on_phase("compare");
    ComparisonResult result;
    result.left_file = left_path;
    result.right_file = right_path;
    reserve_huge(result.rows, left_invalid.size() + right_invalid.size() + entries_.size());
    for (RowResult& row : left_invalid) result.rows.push_back(std::move(row));
    for (RowResult& row : right_invalid) result.rows.push_back(std::move(row));
    left_invalid = {};
    right_invalid = {};
    table_.reset();

    sort_entries(entries_);
    constexpr std::size_t AHEAD = 8;
    for (std::size_t at = 0; at < entries_.size(); ++at) {
      if (at % CHECK_INTERVAL == 0) {
        report_progress(progress_, PHASE_COMPARING,
                        0.5 + 0.5 * static_cast<double>(at) / static_cast<double>(entries_.size()));
      }
      // The right file is in no particular order: fetch the cells of a pair a few
      // keys ahead while this one is compared.
      if (at + AHEAD < entries_.size()) prefetch_pair(left, right, entries_[at + AHEAD]);
      Entry& entry = entries_[at];
      RowResult row;
      row.key = std::move(entry.key);
      if (entry.left == NONE) {
        row.status = MISSING_LEFT;
        row.right_row = right.row_number(entry.right);
      } else if (entry.right == NONE) {
        row.status = MISSING_RIGHT;
        row.left_row = left.row_number(entry.left);
      } else {
        row.left_row = left.row_number(entry.left);
        row.right_row = right.row_number(entry.right);
        compare_pair(left, entry.left, right, entry.right, row.differences);
        row.status = row.differences.empty() ? MATCH : DIFFERENT;
      }
      result.rows.push_back(std::move(row));
    }
    entries_ = {};

    result.duplicate_left = std::move(duplicates_[0]);
    result.duplicate_right = std::move(duplicates_[1]);
    result.config = config_;
    report_progress(progress_, PHASE_COMPARING, 1.0);
    if (on_phase) on_phase("done");
    return result;
  }

 private:
  // Walks one side in file order: blank rows skipped (when asked), unusable keys
  // become INVALID_KEY rows, repeated keys go to the side's duplicate map, and every
  // other key is entered with its first row.
  std::vector<RowResult> index_side(const Rows& rows, bool left) {
    std::vector<RowResult> invalid;
    // Rows go in small batches: the keys of a batch are formed and their slots
    // fetched ahead, so the table's cache misses overlap instead of queuing.
    constexpr std::size_t BATCH = 16;
    std::vector<Key> keys(BATCH, Key(keys_.size()));
    std::uint32_t hashes[BATCH];
    std::optional<std::string> notes[BATCH];
    bool skipped[BATCH];
    for (std::size_t base = 0; base < rows.size(); base += BATCH) {
      if (base % CHECK_INTERVAL == 0 && total_rows_ > 0) {
        report_progress(
            progress_, PHASE_COMPARING,
            0.5 * static_cast<double>(rows_done_ + base) / static_cast<double>(total_rows_));
      }
      std::size_t count = std::min(BATCH, rows.size() - base);
      for (std::size_t i = 0; i < count; ++i) {
        std::size_t row = base + i;
        skipped[i] = config_.ignore_blank_rows && rows.is_blank(row);
        if (skipped[i]) continue;
        notes[i] = form_key(rows, row, left, keys[i]);
        if (notes[i]) continue;
        hashes[i] = key_hash(keys[i]);
        table_->prefetch(hashes[i]);
      }
      for (std::size_t i = 0; i < count; ++i) {
        std::size_t row = base + i;
        if (skipped[i]) continue;
        if (notes[i]) {
          invalid.push_back(invalid_row(rows.row_number(row), left, std::move(*notes[i])));
          continue;
        }
        enter(rows, row, left, keys[i], hashes[i]);
      }
    }
    rows_done_ += rows.size();
    return invalid;
  }

  // Enters a row's valid key: a new key with this row as its first, the side's first
  // row of a key the other side has, or a repeat.
  void enter(const Rows& rows, std::size_t row, bool left, const Key& key, std::uint32_t hash) {
    std::uint32_t found = table_->find(hash, key, entries_);
    if (found == NONE) {
      auto index = static_cast<std::uint32_t>(entries_.size());
      entries_.push_back(Entry{key});
      (left ? entries_.back().left : entries_.back().right) = static_cast<std::uint32_t>(row);
      table_->insert(hash, index);
      return;
    }
    Entry& entry = entries_[found];
    std::uint32_t& first = left ? entry.left : entry.right;
    if (first == NONE) {
      first = static_cast<std::uint32_t>(row);
      return;
    }
    record_duplicate(left, found, key, rows.row_number(first), rows.row_number(row));
  }

  void prefetch_pair(const Rows& left, const Rows& right, const Entry& entry) const {
    if (entry.left == NONE || entry.right == NONE) return;
    for (const auto& [left_column, right_column] : field_columns_) {
      __builtin_prefetch(left.cell(entry.left, left_column).text.data());
      __builtin_prefetch(right.cell(entry.right, right_column).text.data());
    }
  }

  // Normalizes the key cells of one row into `key`; the note when it is unusable.
  std::optional<std::string> form_key(const Rows& rows, std::size_t row, bool left, Key& key) {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      std::size_t column = left ? key_columns_[i].first : key_columns_[i].second;
      std::optional<std::string> note =
          key_component(rows.cell(row, column), keys_[i], config_.trim_strings, key[i]);
      if (note) return note;
    }
    for (const NormalizedValue& component : key) {
      if (component.is_absent() ||
          (component.is_text() && std::get<std::string>(component.storage()).empty())) {
        return std::string("blank key component");
      }
    }
    return std::nullopt;
  }

  void record_duplicate(bool left, std::uint32_t entry, const Key& key, std::int64_t first_row,
                        std::int64_t row_number) {
    int side = left ? 0 : 1;
    auto [position, created] = duplicate_slots_[side].try_emplace(entry, duplicates_[side].size());
    if (created) duplicates_[side].emplace_back(key, std::vector<std::int64_t>{first_row});
    duplicates_[side][position->second].second.push_back(row_number);
  }

  void compare_pair(const Rows& left, std::uint32_t left_row, const Rows& right,
                    std::uint32_t right_row, std::vector<FieldDifference>& differences) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      Cell a = left.cell(left_row, field_columns_[i].first);
      Cell b = right.cell(right_row, field_columns_[i].second);
      bool equal = false;
      try {
        equal = cells_equal(a, b, fields_[i], config_.trim_strings);
      } catch (const InvalidValueError&) {
        // A value the rule cannot read differs from whatever stands on the other side.
      }
      if (!equal) differences.push_back({fields_[i].rule->name, a.to_value(), b.to_value()});
    }
  }

  // Rows between two progress reports and cancel checks: a few milliseconds of work.
  static constexpr std::size_t CHECK_INTERVAL = 16384;

  const Config& config_;
  Progress* progress_ = nullptr;
  std::size_t total_rows_ = 0;
  std::size_t rows_done_ = 0;
  std::vector<PreparedRule> keys_;
  std::vector<PreparedRule> fields_;
  std::vector<std::pair<std::size_t, std::size_t>> key_columns_;
  std::vector<std::pair<std::size_t, std::size_t>> field_columns_;
  std::optional<KeyTable> table_;
  std::vector<Entry> entries_;
  DuplicateMap duplicates_[2];
  std::unordered_map<std::uint32_t, std::size_t> duplicate_slots_[2];
};

}  // namespace quellbrook::compare_detail

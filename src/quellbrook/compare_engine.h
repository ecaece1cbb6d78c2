#pragma once
// Inside the compare unit: indexing both sides by key, pairing them and building the
// result, written once for every way the rows of a side may be held.
//
// A side type `Rows` offers
//   Rows::Cursor                  one row's cells; one per thread, reused row after row
//   fetch(locator, Cursor&, n)    makes the row at `locator` the cursor's row; only its
//                                 first n cells will be asked for
//   prefetch(locator)             a hint that the row will be fetched soon
//   row_number(row)               the number reports show for the row at a position
// and a Cursor offers cell(column), giving a compare_detail::Cell, and is_blank().
// A locator is whatever lets the side find a row again (its position, or where its
// text starts).
//
// The work runs in three steps. Each side is indexed on its own (both sides at once,
// on two threads, while their files are still being read): its distinct keys with
// their first rows, its INVALID_KEY rows and its repeated keys. Then the right side's
// keys are looked up among the left side's and the fields of every pair are
// compared. Last, all keys are sorted and the result rows are built. The last two
// steps split their work over two threads.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quellbrook/compare.h"
#include "quellbrook/compare_cells.h"
#include "quellbrook/compare_index.h"
#include "quellbrook/compare_threads.h"
#include "quellbrook/errors.h"

namespace quellbrook::compare_detail {

// Rows between two cancel checks: well under a millisecond of work.
inline constexpr std::size_t CHECK_INTERVAL = 4096;

inline RowResult invalid_row(std::int64_t row_number, bool left, std::string note) {
  RowResult result;
  result.key = Key{NormalizedValue("ROW_" + std::to_string(row_number))};
  result.status = INVALID_KEY;
  (left ? result.left_row : result.right_row) = row_number;
  result.note = std::move(note);
  return result;
}

// Differences of the pairs that differ, by right entry, in entry order.
using PairDifferences = std::vector<std::pair<std::uint32_t, std::vector<FieldDifference>>>;

template <class Rows>
class Comparison {
 public:
  // Every rule column must be among the headers (validate_columns has checked them).
  Comparison(const Config& config, const HeaderPositions& left_headers,
             const HeaderPositions& right_headers, Watch& watch)
      : config_(config), watch_(watch), codec_(prepare(config.keys)) {
    for (const ColumnRule& rule : config.keys) {
      key_columns_[0].push_back(*left_headers.find(rule.left));
      key_columns_[1].push_back(*right_headers.find(rule.right));
    }
    for (const ColumnRule& rule : config.fields) {
      fields_.emplace_back(rule);
      field_columns_.emplace_back(*left_headers.find(rule.left), *right_headers.find(rule.right));
      fetched_[0] = std::max(fetched_[0], field_columns_.back().first + 1);
      fetched_[1] = std::max(fetched_[1], field_columns_.back().second + 1);
    }
  }

  // Indexes the rows of one side as they come, in file order. Each side is filled by
  // one thread at a time; the two sides may be filled at once.
  class Side {
   public:
    Side(Comparison& owner, bool left) : owner_(owner), index_(left) {}

    // Makes room for about `count` keys.
    void expect(std::size_t count) { index_.expect(count); }

    // The next row of the side: its position (from 0, one more than the last row's),
    // its locator and its cells.
    template <class Cursor>
    void add(const Rows& rows, std::size_t row, std::uint64_t locator, const Cursor& cursor) {
      if (row >= NONE) {
        throw InvalidValueError("Too many rows in one file to compare (more than " +
                                std::to_string(NONE - 1) + ")");
      }
      if (row % CHECK_INTERVAL == 0) owner_.watch_.check();
      if (owner_.config_.ignore_blank_rows && cursor.is_blank()) return;
      Pending& pending = pending_[waiting_];
      if (std::optional<std::string> note = form_key(cursor, pending)) {
        index_.invalid.push_back(invalid_row(rows.row_number(static_cast<std::uint32_t>(row)),
                                             index_.left(), std::move(*note)));
        return;
      }
      pending.row = static_cast<std::uint32_t>(row);
      pending.locator = locator;
      pending.hash = key_hash(std::string_view(pending.bytes.data(), pending.identity));
      index_.prefetch(pending.hash);
      if (++waiting_ == BATCH) enter_waiting(rows);
    }

    // Enters the rows still waiting; call once the side's last row is added.
    void finish(const Rows& rows) { enter_waiting(rows); }

    SideIndex& index() { return index_; }

   private:
    // Rows are entered in small batches: the keys of a batch are formed and their
    // table slots fetched ahead, so the table's cache misses overlap.
    static constexpr std::size_t BATCH = 16;
    struct Pending {
      std::string bytes;
      std::uint32_t identity = 0;
      std::uint32_t hash = 0;
      std::uint32_t row = 0;
      std::uint64_t locator = 0;
    };

    // Normalizes the key cells of one row into `pending`; the note when it is unusable.
    template <class Cursor>
    std::optional<std::string> form_key(const Cursor& cursor, Pending& pending) {
      // Row-level failures are thrown and caught here once per value, never reported
      // as crashes: they need no call trace.
      ErrorTracePause no_traces;
      const auto& columns = owner_.key_columns_[index_.left() ? 0 : 1];
      const auto& rules = owner_.keys_;
      if (owner_.codec_.plain()) {
        std::optional<std::string> note =
            key_component(cursor.cell(columns[0]), rules[0], owner_.config_.trim_strings, value_);
        if (note) return note;
        if (const auto* text = std::get_if<std::string>(&value_.storage())) {
          if (text->empty()) return std::string("blank key component");
          pending.bytes.assign(*text);
          pending.identity = static_cast<std::uint32_t>(text->size());
          return std::nullopt;
        }
        if (value_.is_absent()) return std::string("blank key component");
        key_.resize(1);
        key_[0] = value_;
      } else {
        key_.resize(rules.size());
        for (std::size_t i = 0; i < rules.size(); ++i) {
          std::optional<std::string> note = key_component(cursor.cell(columns[i]), rules[i],
                                                          owner_.config_.trim_strings, key_[i]);
          if (note) return note;
        }
        for (const NormalizedValue& component : key_) {
          if (component.is_absent() ||
              (component.is_text() && std::get<std::string>(component.storage()).empty())) {
            return std::string("blank key component");
          }
        }
      }
      pending.identity = owner_.codec_.encode(key_, pending.bytes);
      return std::nullopt;
    }

    void enter_waiting(const Rows& rows) {
      for (std::size_t i = 0; i < waiting_; ++i) {
        Pending& pending = pending_[i];
        std::string_view identity(pending.bytes.data(), pending.identity);
        std::uint32_t found = index_.find(pending.hash, identity);
        if (found == NONE) {
          index_.add(pending.hash, pending.bytes, pending.identity, pending.row, pending.locator);
          continue;
        }
        // A repeat: only the first row of a key is compared. The map keeps the key as
        // this row spells it.
        auto [place, created] =
            index_.duplicate_places.try_emplace(found, index_.duplicates.size());
        if (created) {
          index_.duplicates.emplace_back(
              owner_.codec_.decode(pending.bytes.data(), pending.identity),
              std::vector<std::int64_t>{rows.row_number(index_.entry(found).row)});
        }
        index_.duplicates[place->second].second.push_back(rows.row_number(pending.row));
      }
      waiting_ = 0;
    }

    Comparison& owner_;
    SideIndex index_;
    Pending pending_[BATCH];
    std::size_t waiting_ = 0;
    NormalizedValue value_;
    Key key_;
  };

  Side& left_side() { return sides_[0]; }
  Side& right_side() { return sides_[1]; }

  // Indexes every row of a side held in memory, with locators 0, 1, 2, ...
  void index_all(const Rows& rows, std::size_t count, bool left) {
    Side& side = sides_[left ? 0 : 1];
    side.expect(count);
    typename Rows::Cursor cursor;
    for (std::size_t row = 0; row < count; ++row) {
      rows.fetch(row, cursor, SIZE_MAX);
      side.add(rows, row, row, cursor);
    }
    side.finish(rows);
  }

  // Pairs the two indexed sides, compares the fields of every pair, and builds the
  // result. `release` is called once nothing more is read from the rows but their
  // numbers, so a caller can give their memory back before the result is built.
  ComparisonResult finish(const std::filesystem::path& left_path, const Rows& left,
                          const std::filesystem::path& right_path, const Rows& right,
                          const PhaseHook& on_phase, const std::function<void()>& release = {}) {
    SideIndex& left_index = sides_[0].index();
    SideIndex& right_index = sides_[1].index();
    if (on_phase) on_phase("index");
    report(0.0);

    // Pairing: the right keys in two halves, one per thread.
    auto right_count = static_cast<std::uint32_t>(right_index.size());
    std::uint32_t middle = right_count / 2;
    PairDifferences second_half;
    PairDifferences differences;
    {
      HelperThread helper(
          watch_, [&] { second_half = pair_keys(left, right, middle, right_count, false); });
      differences = pair_keys(left, right, 0, middle, true);
      rethrow(helper.wait([&] { report(0.5 * fraction_of_pairing_); }));
    }
    differences.reserve(differences.size() + second_half.size());
    for (auto& entry : second_half) differences.push_back(std::move(entry));
    second_half = {};
    left_index.drop_table();
    right_index.drop_table();
    if (release) release();

    if (on_phase) on_phase("compare");
    report(0.5);
    std::vector<Item> items = ordered_items();
    report(0.6);

    ComparisonResult result;
    result.left_file = left_path;
    result.right_file = right_path;
    std::size_t invalid = left_index.invalid.size() + right_index.invalid.size();
    result.rows.resize(invalid + items.size());
    std::size_t at = 0;
    for (auto* list : {&left_index.invalid, &right_index.invalid}) {
      for (RowResult& row : *list) result.rows[at++] = std::move(row);
      *list = {};
    }
    std::size_t half = items.size() / 2;
    {
      HelperThread helper(watch_, [&] {
        build_rows(items, half, items.size(), left, right, differences, result.rows, invalid,
                   false);
      });
      build_rows(items, 0, half, left, right, differences, result.rows, invalid, true);
      rethrow(helper.wait([&] { report(0.6 + 0.4 * fraction_of_rows_); }));
    }
    result.duplicate_left = std::move(left_index.duplicates);
    result.duplicate_right = std::move(right_index.duplicates);
    result.config = config_;
    report(1.0);
    if (on_phase) on_phase("done");
    return result;
  }

 private:
  static std::vector<PreparedRule> prepare(const std::vector<ColumnRule>& rules) {
    return std::vector<PreparedRule>(rules.begin(), rules.end());
  }

  // Progress of the comparing phase, from the caller's thread only.
  void report(double fraction) { report_progress(watch_.progress(), PHASE_COMPARING, fraction); }

  static void rethrow(const std::exception_ptr& error) {
    if (error) std::rethrow_exception(error);
  }

  // Looks the right keys [begin, end) up among the left keys and compares the fields
  // of every pair. Each pair is written by one thread only: a right entry belongs to
  // one half, and a left entry has at most one right partner.
  PairDifferences pair_keys(const Rows& left, const Rows& right, std::uint32_t begin,
                            std::uint32_t end, bool reporting) {
    SideIndex& left_index = sides_[0].index();
    SideIndex& right_index = sides_[1].index();
    PairDifferences differences;
    typename Rows::Cursor left_cursor;
    typename Rows::Cursor right_cursor;
    // The right keys come in file order, the left rows they meet in no order: slots
    // are fetched far ahead, and the rows of a pair a few keys ahead.
    constexpr std::uint32_t SLOT_AHEAD = 16;
    constexpr std::uint32_t ROW_AHEAD = 8;
    std::uint32_t partners[ROW_AHEAD];
    auto look_up = [&](std::uint32_t r) {
      const SideEntry& entry = right_index.entry(r);
      std::uint32_t found = left_index.find(
          entry.hash, std::string_view(right_index.key_bytes(entry), entry.key_size));
      if (found != NONE) {
        left.prefetch(left_index.entry(found).locator);
        right.prefetch(entry.locator);
      }
      return found;
    };
    for (std::uint32_t r = begin; r < std::min(end, begin + ROW_AHEAD); ++r) {
      partners[r % ROW_AHEAD] = look_up(r);
    }
    for (std::uint32_t r = begin; r < end; ++r) {
      if ((r - begin) % CHECK_INTERVAL == 0) {
        watch_.check();
        if (reporting && end > begin) fraction_of_pairing_ = double(r - begin) / (end - begin);
        if (reporting) report(0.5 * fraction_of_pairing_);
      }
      if (r + SLOT_AHEAD < end) left_index.prefetch(right_index.entry(r + SLOT_AHEAD).hash);
      std::uint32_t partner = partners[r % ROW_AHEAD];
      if (r + ROW_AHEAD < end) partners[r % ROW_AHEAD] = look_up(r + ROW_AHEAD);
      if (partner == NONE) continue;
      SideEntry& right_entry = right_index.entry(r);
      SideEntry& left_entry = left_index.entry(partner);
      left_entry.partner = r;
      right_entry.partner = partner;
      left.fetch(left_entry.locator, left_cursor, fetched_[0]);
      right.fetch(right_entry.locator, right_cursor, fetched_[1]);
      std::vector<FieldDifference> found = compare_pair(left_cursor, right_cursor);
      if (!found.empty()) {
        right_entry.partner |= DIFFERENT_PAIR;
        differences.emplace_back(r, std::move(found));
      }
    }
    return differences;
  }

  template <class Cursor>
  std::vector<FieldDifference> compare_pair(const Cursor& left, const Cursor& right) const {
    std::vector<FieldDifference> differences;
    // A value the rule cannot read is thrown and caught here as a difference.
    ErrorTracePause no_traces;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      Cell a = left.cell(field_columns_[i].first);
      Cell b = right.cell(field_columns_[i].second);
      bool equal = false;
      try {
        equal = cells_equal(a, b, fields_[i], config_.trim_strings);
      } catch (const InvalidValueError&) {
        // A value the rule cannot read differs from whatever stands on the other side.
      }
      if (!equal) differences.push_back({fields_[i].rule->name, a.to_value(), b.to_value()});
    }
    return differences;
  }

  // A key to be listed: a left entry, or a right entry without a left partner (top
  // bit), with the first bytes of its text form to sort by.
  struct Item {
    std::uint64_t prefix;
    std::uint32_t id;
  };
  static constexpr std::uint32_t RIGHT_ITEM = 0x80000000u;

  const SideEntry& entry_of(std::uint32_t id) {
    return (id & RIGHT_ITEM) ? sides_[1].index().entry(id & ~RIGHT_ITEM)
                             : sides_[0].index().entry(id);
  }
  const char* bytes_of(std::uint32_t id, const SideEntry& entry) {
    return ((id & RIGHT_ITEM) ? sides_[1] : sides_[0]).index().key_bytes(entry);
  }

  // Every key once, ordered by the text forms of its components.
  std::vector<Item> ordered_items() {
    SideIndex& left_index = sides_[0].index();
    SideIndex& right_index = sides_[1].index();
    std::vector<Item> items;
    items.reserve(left_index.size() + right_index.size());
    for (std::uint32_t l = 0; l < left_index.size(); ++l) {
      const SideEntry& entry = left_index.entry(l);
      items.push_back({codec_.prefix(left_index.key_bytes(entry), entry.key_size), l});
    }
    for (std::uint32_t r = 0; r < right_index.size(); ++r) {
      const SideEntry& entry = right_index.entry(r);
      if (entry.partner != NONE) continue;
      items.push_back(
          {codec_.prefix(right_index.key_bytes(entry), entry.key_size), r | RIGHT_ITEM});
    }
    auto less = [this](const Item& a, const Item& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      const SideEntry& x = entry_of(a.id);
      const SideEntry& y = entry_of(b.id);
      return codec_.compare(bytes_of(a.id, x), x.key_size, bytes_of(b.id, y), y.key_size) < 0;
    };
    // Files are often written in key order: then only the keys that break it (those
    // of the right file alone, say) need sorting, and one merge finishes the job.
    auto sorted_end = std::is_sorted_until(
        items.begin(), items.begin() + static_cast<std::ptrdiff_t>(left_index.size()), less);
    auto middle = sorted_end + (items.end() - sorted_end) / 2;
    {
      HelperThread helper(watch_, [&] { std::sort(middle, items.end(), less); });
      std::sort(sorted_end, middle, less);
      rethrow(helper.wait());
    }
    watch_.check();
    std::inplace_merge(sorted_end, middle, items.end(), less);
    std::inplace_merge(items.begin(), sorted_end, items.end(), less);
    return items;
  }

  // Builds the result rows of items [begin, end) into rows[offset + begin, ...).
  void build_rows(const std::vector<Item>& items, std::size_t begin, std::size_t end,
                  const Rows& left, const Rows& right, PairDifferences& differences,
                  std::vector<RowResult>& rows, std::size_t offset, bool reporting) {
    SideIndex& left_index = sides_[0].index();
    SideIndex& right_index = sides_[1].index();
    for (std::size_t i = begin; i < end; ++i) {
      if ((i - begin) % CHECK_INTERVAL == 0) {
        watch_.check();
        if (reporting) {
          fraction_of_rows_ = double(i - begin) / double(end - begin);
          report(0.6 + 0.4 * fraction_of_rows_);
        }
      }
      std::uint32_t id = items[i].id;
      RowResult& row = rows[offset + i];
      if (id & RIGHT_ITEM) {
        const SideEntry& entry = right_index.entry(id & ~RIGHT_ITEM);
        row.key = codec_.decode(right_index.key_bytes(entry), entry.key_size);
        row.status = MISSING_LEFT;
        row.right_row = right.row_number(entry.row);
        continue;
      }
      const SideEntry& entry = left_index.entry(id);
      row.key = codec_.decode(left_index.key_bytes(entry), entry.key_size);
      row.left_row = left.row_number(entry.row);
      if (entry.partner == NONE) {
        row.status = MISSING_RIGHT;
        continue;
      }
      const SideEntry& partner = right_index.entry(entry.partner);
      row.right_row = right.row_number(partner.row);
      if (!(partner.partner & DIFFERENT_PAIR)) {
        row.status = MATCH;
        continue;
      }
      row.status = DIFFERENT;
      auto found = std::lower_bound(
          differences.begin(), differences.end(), entry.partner,
          [](const auto& listed, std::uint32_t wanted) { return listed.first < wanted; });
      row.differences = std::move(found->second);
    }
  }

  const Config& config_;
  Watch& watch_;
  std::vector<PreparedRule> keys_ = prepare(config_.keys);
  KeyCodec codec_;
  std::vector<PreparedRule> fields_;
  std::vector<std::size_t> key_columns_[2];
  std::vector<std::pair<std::size_t, std::size_t>> field_columns_;
  // Per side, the cells of a row that comparing a pair reads.
  std::size_t fetched_[2] = {0, 0};
  Side sides_[2] = {Side(*this, true), Side(*this, false)};
  // How far the caller's half of a step has come, for progress reports meanwhile.
  double fraction_of_pairing_ = 0.0;
  double fraction_of_rows_ = 0.0;
};

}  // namespace quellbrook::compare_detail

#pragma once
// Inside the compare unit: indexing both sides by key, pairing them and building the
// result, written over each side's row source type (see reading/row_source.h), so
// that cells are read however a side's reader holds them, with no call through a
// table of functions per cell. A locator is whatever lets a source find a record
// again (its position, or where its text starts).
//
// The work runs in three steps. Each side is indexed on its own (both sides at once,
// on two threads, while their files are still being read): its distinct keys with
// their first rows, its INVALID_KEY rows and its repeated keys. Then each side's keys
// are sorted, and the two sorted lists are walked side by side: equal keys meet, the
// fields of every pair are compared, and the keys come out in the result's order.
// Last, a second walk builds the result rows, once the files' memory is given back.
// The walks split the keys into two halves, one per thread.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/compare/balance.h"
#include "quellbrook/compare/balance_rows.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/compare/compare_cells.h"
#include "quellbrook/compare/compare_columns.h"
#include "quellbrook/compare/compare_index.h"
#include "quellbrook/compare/compare_scope.h"
#include "quellbrook/compare/compare_threads.h"
#include "quellbrook/compare/groups.h"
#include "quellbrook/platform/platform.h"

namespace quellbrook::compare_detail {

// Rows between two cancel checks: well under a millisecond of work.
inline constexpr std::size_t CHECK_INTERVAL = 4096;

// Whether the row at position `row` of a side takes part: not when it is blank and
// blank rows are ignored. Checks for a cancel now and then; throws InvalidValueError
// for a side of more rows than a comparison counts.
template <class Cursor>
bool row_taken(std::size_t row, const Cursor& cursor, const Config& config, Watch& watch) {
  if (row >= NONE) {
    throw InvalidValueError("Too many rows in one file to compare (more than " +
                            std::to_string(NONE - 1) + ")");
  }
  if (row % CHECK_INTERVAL == 0) watch.check();
  return !(config.ignore_blank_rows && cursor.is_blank());
}

inline RowResult invalid_row(std::int64_t row_number, bool left, std::string note) {
  RowResult result;
  result.key = Key{NormalizedValue("ROW_" + std::to_string(row_number))};
  result.status = RowStatus::invalid_key;
  (left ? result.left_row : result.right_row) = row_number;
  result.note = std::move(note);
  return result;
}

// Differences of the pairs that differ, by left key, in key order.
using PairDifferences = std::vector<std::pair<std::uint32_t, std::vector<FieldDifference>>>;

class Comparison {
 public:
  // Every rule column must be among the headers (validate_columns has checked them).
  Comparison(const Config& config, const HeaderPositions& left_headers,
             const HeaderPositions& right_headers, Watch& watch)
      : config_(config),
        watch_(watch),
        codec_(keys_),
        fields_(prepare_rules(config, config.fields)),
        columns_(config, left_headers, right_headers) {
    // A side's scope decides row by row, as the side is indexed.
    if (!config.left_scope.empty()) {
      scopes_[0].emplace(config.left_scope, config.left_read_options, config.trim_strings,
                         left_headers, true);
    }
    if (!config.right_scope.empty()) {
      scopes_[1].emplace(config.right_scope, config.right_read_options, config.trim_strings,
                         right_headers, false);
    }
    for (int side = 0; side < 2; ++side) {
      if (scopes_[side]) sides_[side].set_scope(&*scopes_[side]);
    }
    if (config.groups) {
      tallies_[0].emplace(*config.groups, left_headers, config.left_read_options,
                          config.trim_strings, true);
      tallies_[1].emplace(*config.groups, right_headers, config.right_read_options,
                          config.trim_strings, false);
    }
    // A balancing match reads every COMPARE rule of every row of a set.
    check_balance(config);
    if (config.balance) {
      matcher_.emplace(config);
      for (const auto& [left_column, right_column] : columns_.fields) {
        set_columns_[0].push_back(left_column);
        set_columns_[1].push_back(right_column);
      }
    }
  }

  // Takes the keys of one side's rows as they come, in file order. Each side is
  // filled by one thread at a time; the two sides may be filled at once.
  class Side {
   public:
    Side(Comparison& owner, bool left)
        : owner_(owner),
          left_(left),
          former_(owner.config_, owner.codec_, owner.keys_, owner.columns_.keys[left ? 0 : 1],
                  left) {}

    // The next row of the side: its position (from 0, one more than the last row's),
    // its locator and its cells.
    template <class Cursor>
    void add(std::size_t row, std::uint64_t locator, const Cursor& cursor) {
      if (!row_taken(row, cursor, owner_.config_, owner_.watch_)) return;
      if (scope_ != nullptr && !in_scope(*scope_, cursor)) return;
      auto position = static_cast<std::uint32_t>(row);
      std::uint32_t group = NONE;
      if (std::optional<GroupTally>& tally = owner_.tallies_[left_ ? 0 : 1]) {
        group = tally->add(cursor);
        // Without KEY rules the groups are the whole comparison.
        if (owner_.keys_.empty()) return;
        std::vector<std::uint32_t>& group_of = owner_.group_of_[left_ ? 0 : 1];
        if (group_of.size() <= position) group_of.resize(position + 1, NONE);
        group_of[position] = group;
      }
      if (std::optional<std::string> note = former_.form(cursor)) {
        keys_.invalid.push_back(
            invalid_row(owner_.row_number(left_ ? 0 : 1, position), left_, std::move(*note)));
        owner_.take_context(left_ ? &cursor : nullptr, left_ ? nullptr : &cursor,
                            keys_.invalid.back().context);
        if (group != NONE) owner_.invalid_groups_[left_ ? 0 : 1].push_back(group);
        return;
      }
      keys_.add(owner_.codec_, former_.bytes(), former_.identity(), position, locator);
    }

    SideKeys& keys() { return keys_; }
    const ScopeCounts& scope_counts() const { return scope_counts_; }
    void set_scope(const PreparedScope* scope) { scope_ = scope; }

   private:
    // Whether a row takes part; a row the scope cannot decide does, and is counted.
    template <class Cursor>
    bool in_scope(const PreparedScope& scope, const Cursor& cursor) {
      switch (scope.test(cursor)) {
        case PreparedScope::Verdict::in:
          return true;
        case PreparedScope::Verdict::out:
          ++scope_counts_.left_out;
          return false;
        case PreparedScope::Verdict::unknown:
          ++scope_counts_.unreadable;
          return true;
      }
      return true;
    }

    Comparison& owner_;
    bool left_;
    SideKeys keys_;
    // The side's scope, when it has one, and what it did.
    const PreparedScope* scope_ = nullptr;
    ScopeCounts scope_counts_;
    KeyFormer former_;
  };

  // A side read from several sources numbers each row within its own: `starts` holds
  // the position of each source's first row (DataTable::source_starts).
  void number_rows(int side, std::vector<std::size_t> starts) { starts_[side] = std::move(starts); }

  Side& left_side() { return sides_[0]; }
  Side& right_side() { return sides_[1]; }

  // Pairs the two indexed sides, compares the fields of every pair, and builds the
  // result. `release` is called once nothing more is read from the sources, so a
  // caller can give their memory back before the result is built; `left` and
  // `right` are not used after it.
  template <class LeftRows, class RightRows>
  ComparisonResult finish(const std::filesystem::path& left_path, const LeftRows& left,
                          const std::filesystem::path& right_path, const RightRows& right,
                          const PhaseHook& on_phase, const std::function<void()>& release) {
    SideKeys& left_keys = sides_[0].keys();
    SideKeys& right_keys = sides_[1].keys();
    if (on_phase) on_phase("index");
    report(0.0);

    // Each side's keys in order, each key once; then the two lists are walked side by
    // side, which pairs equal keys and gives the result's order at once.
    sort_keys();
    report(0.2);
    Half halves[2];
    split(halves);
    {
      HelperThread helper(watch_, [&] { compare_pairs(halves[1], left, right, false); });
      compare_pairs(halves[0], left, right, true);
      rethrow(helper.wait([&] { report(0.2 + 0.5 * progress_of_caller_); }));
    }
    release();
    std::vector<FieldStatistics> statistics = std::move(halves[0].statistics);
    add_statistics(statistics, halves[1].statistics);

    if (on_phase) on_phase("compare");
    report(0.7);
    ComparisonResult result;
    result.left_file = left_path;
    result.right_file = right_path;
    std::size_t invalid = left_keys.invalid.size() + right_keys.invalid.size();
    std::size_t total = invalid + halves[0].rows + halves[1].rows;
    // First touches of fresh memory can cost more than building the rows: huge pages
    // spare most of them, and both threads share what is left.
    result.rows.reserve(total);
    {
      auto* area = reinterpret_cast<char*>(result.rows.data());
      std::size_t bytes = total * sizeof(RowResult);
      platform::prefer_huge_pages(area, bytes);
      HelperThread helper(watch_, [&] { platform::populate_memory(area + bytes / 2, bytes / 2); });
      platform::populate_memory(area, bytes / 2);
      rethrow(helper.wait());
    }
    result.rows.resize(total);
    std::size_t at = 0;
    for (auto* list : {&left_keys.invalid, &right_keys.invalid}) {
      for (RowResult& row : *list) result.rows[at++] = std::move(row);
      *list = {};
    }
    if (tallies_[0]) {
      first_paired_ = invalid;
      row_groups_.resize(total - invalid);
    }
    {
      HelperThread helper(
          watch_, [&] { build_rows(halves[1], result.rows, invalid + halves[0].rows, false); });
      build_rows(halves[0], result.rows, invalid, true);
      rethrow(helper.wait([&] { report(0.7 + 0.3 * progress_of_caller_); }));
    }
    if (tallies_[0]) result.groups = reconcile(result.rows, invalid);
    std::vector<BalanceSet> sets;
    for (Half& half : halves) {
      for (BalanceSet& set : half.built_sets) sets.push_back(std::move(set));
    }
    if (codec_.spelled() && sets.empty()) {
      order_by_text_forms(result.rows, invalid, false);
    } else if (codec_.spelled()) {
      std::vector<std::size_t> moved_to = order_by_text_forms(result.rows, invalid, true);
      for (BalanceSet& set : sets) set.row = moved_to[set.row];
      std::sort(sets.begin(), sets.end(),
                [](const BalanceSet& a, const BalanceSet& b) { return a.row < b.row; });
    }
    result.balance_sets = std::move(sets);
    result.duplicate_left = std::move(left_keys.duplicates);
    result.duplicate_right = std::move(right_keys.duplicates);
    result.config = config_;
    result.field_statistics = std::move(statistics);
    if (scopes_[0]) result.left_scope = sides_[0].scope_counts();
    if (scopes_[1]) result.right_scope = sides_[1].scope_counts();
    report(1.0);
    if (on_phase) on_phase("done");
    return result;
  }

 private:
  // Progress of the comparing phase, from the caller's thread only.
  void report(double fraction) { report_progress(watch_.progress(), PHASE_COMPARING, fraction); }

  static void rethrow(const std::exception_ptr& error) {
    if (error) std::rethrow_exception(error);
  }

  // Pairing order, and file order among the rows of one key.
  auto less_on(int side) const {
    const char* store = stores_[side];
    return [this, store](const RowKey& a, const RowKey& b) {
      int order = codec_.pair_order(a, store, b, store);
      return order != 0 ? order < 0 : a.row < b.row;
    };
  }

  // Sorts each side's keys by pairing order (the rows of one key by file order), on
  // both threads, then keeps each key's first row and lists its repeats.
  void sort_keys() {
    for (int side = 0; side < 2; ++side) {
      stores_[side] = sides_[side].keys().store();
      keys_of_[side] = std::move(sides_[side].keys().keys);
    }
    // Files are often written in key order, and then only the keys from where that
    // order breaks need sorting.
    RowKey* unsorted[2] = {nullptr, nullptr};
    auto find_order = [&](int side) {
      unsorted[side] =
          std::is_sorted_until(keys_of_[side].begin(), keys_of_[side].end(), less_on(side));
    };
    {
      HelperThread helper(watch_, [&] { find_order(1); });
      find_order(0);
      rethrow(helper.wait());
    }
    // A long stretch to sort is cut in two around a middle key, one part per thread;
    // a short one stays with its side's thread.
    struct Stretch {
      int side;
      RowKey* begin;
      RowKey* end;
    };
    std::vector<Stretch> work[2];
    for (int side = 0; side < 2; ++side) {
      RowKey* begin = unsorted[side];
      RowKey* end = keys_of_[side].end();
      if (end - begin < SPLIT_SORT) {
        work[side].push_back({side, begin, end});
        continue;
      }
      RowKey* middle = partition_at_middle(side, begin, end);
      work[0].push_back({side, begin, middle});
      work[1].push_back({side, middle, end});
    }
    auto sort_all = [&](const std::vector<Stretch>& stretches) {
      for (const Stretch& stretch : stretches) {
        std::sort(stretch.begin, stretch.end, less_on(stretch.side));
      }
    };
    {
      HelperThread helper(watch_, [&] { sort_all(work[1]); });
      sort_all(work[0]);
      rethrow(helper.wait());
    }
    watch_.check();
    auto finish_side = [&](int side) {
      std::inplace_merge(keys_of_[side].begin(), unsorted[side], keys_of_[side].end(),
                         less_on(side));
      keep_first_rows(side);
    };
    {
      HelperThread helper(watch_, [&] { finish_side(1); });
      finish_side(0);
      rethrow(helper.wait());
    }
  }

  // Keeps the first row of each key of a sorted side, and lists the keys that
  // repeat: in the order in which each was first found repeated, keyed as that row
  // spells it, with the first row's number and then every later one.
  void keep_first_rows(int side) {
    BigArray<RowKey>& keys = keys_of_[side];
    const char* store = stores_[side];
    struct Repeat {
      std::uint32_t first_repeat;  // the row of the key's second occurrence
      Key key;
      std::vector<std::int64_t> rows;
    };
    std::vector<Repeat> repeats;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < keys.size();) {
      std::size_t end = i + 1;
      while (end < keys.size() && codec_.pair_order(keys[i], store, keys[end], store) == 0) ++end;
      if (end - i > 1 && matcher_) {
        // Under a balancing match the rows of a key are one set, no repeat.
        std::vector<RowKey> members(keys.begin() + static_cast<std::ptrdiff_t>(i),
                                    keys.begin() + static_cast<std::ptrdiff_t>(end));
        sets_[side].emplace_back(kept, std::move(members));
      } else if (end - i > 1) {
        // Read before the kept keys move up over these rows.
        const RowKey& second = keys[i + 1];
        Repeat repeat{second.row, codec_.decode(store + second.key_at, second.key_size), {}};
        for (std::size_t k = i; k < end; ++k) repeat.rows.push_back(row_number(side, keys[k].row));
        repeats.push_back(std::move(repeat));
      }
      keys[kept++] = keys[i];
      i = end;
    }
    keys.resize(kept);
    std::sort(repeats.begin(), repeats.end(),
              [](const Repeat& a, const Repeat& b) { return a.first_repeat < b.first_repeat; });
    DuplicateMap& duplicates = sides_[side].keys().duplicates;
    for (Repeat& repeat : repeats)
      duplicates.emplace_back(std::move(repeat.key), std::move(repeat.rows));
  }

  // Stretches shorter than this are sorted by one thread.
  static constexpr std::ptrdiff_t SPLIT_SORT = 65536;

  // Moves the keys below a middle key (the median of a sample) to the front of
  // [begin, end); returns where the others start.
  RowKey* partition_at_middle(int side, RowKey* begin, RowKey* end) {
    auto less = less_on(side);
    constexpr std::ptrdiff_t SAMPLE = 255;
    std::vector<RowKey> sample;
    sample.reserve(SAMPLE);
    std::ptrdiff_t step = (end - begin) / SAMPLE;
    for (std::ptrdiff_t i = 0; i < SAMPLE; ++i) sample.push_back(begin[i * step]);
    std::nth_element(sample.begin(), sample.begin() + SAMPLE / 2, sample.end(), less);
    RowKey middle = sample[SAMPLE / 2];
    return std::partition(begin, end, [&](const RowKey& key) { return less(key, middle); });
  }

  // What pairing left for building a pair's result row.
  enum class Pairing : std::uint8_t { alone, match, different };

  // A stretch of both sides' ordered keys holding every key between two bounds, so
  // that two halves can be paired apart; with what pairing found in it.
  struct Half {
    std::size_t left_begin = 0, left_end = 0;
    std::size_t right_begin = 0, right_end = 0;
    std::size_t rows = 0;           // result rows the half gives
    std::vector<Pairing> pairings;  // per left key of the half
    PairDifferences differences;    // by left key, in order
    // With context columns: the context of every result row of the half, in order.
    std::vector<std::vector<CellValue>> contexts;
    // With field statistics: one entry per COMPARE rule.
    std::vector<FieldStatistics> statistics;
    // With a balancing match: the sets of the half, each with the position of its
    // result row within the half; then, once built, each with its row's index.
    std::vector<std::pair<std::size_t, SetOutcome>> sets;
    std::vector<BalanceSet> built_sets;
  };

  // Reads the rows of one side of a set: `members` when the key's rows are a set,
  // else the one row of the key at `at`; none for `at` NONE.
  template <class Rows>
  SetRows read_set(const Rows& rows, typename Rows::Cursor& cursor, int side, std::size_t at,
                   const std::vector<RowKey>* members) const {
    if (at == NONE) return {};
    const std::vector<RowKey> one =
        members ? std::vector<RowKey>{} : std::vector<RowKey>{keys_of_[side][at]};
    return read_set_rows(rows, cursor, members ? *members : one, set_columns_[side],
                         columns_.fetched[side], config_.balance->max_set,
                         [&](std::uint32_t position) { return row_number(side, position); });
  }

  int order(const RowKey& left, const RowKey& right) const {
    return codec_.pair_order(left, stores_[0], right, stores_[1]);
  }

  // Splits the keys at the middle key of the longer side.
  void split(Half (&halves)[2]) {
    const auto& lefts = keys_of_[0];
    const auto& rights = keys_of_[1];
    std::size_t left_middle = lefts.size() / 2;
    std::size_t right_middle = rights.size() / 2;
    if (lefts.size() >= rights.size()) {
      if (!lefts.empty()) {
        const RowKey& bound = lefts[left_middle];
        right_middle = static_cast<std::size_t>(
            std::partition_point(rights.begin(), rights.end(),
                                 [&](const RowKey& key) { return order(bound, key) > 0; }) -
            rights.begin());
      }
    } else {
      const RowKey& bound = rights[right_middle];
      left_middle = static_cast<std::size_t>(
          std::partition_point(lefts.begin(), lefts.end(),
                               [&](const RowKey& key) { return order(key, bound) < 0; }) -
          lefts.begin());
    }
    halves[0] = Half{0, left_middle, 0, right_middle};
    halves[1] = Half{left_middle, lefts.size(), right_middle, rights.size()};
  }

  // Walks a half's keys of both sides in order, calling `pair(l, r)` for a key of
  // both sides, `left_only(l)` and `right_only(r)` for the others; `step(done)` every
  // few thousand keys.
  template <class Pair, class LeftOnly, class RightOnly, class Step>
  void walk(const Half& half, Pair&& pair, LeftOnly&& left_only, RightOnly&& right_only,
            Step&& step) const {
    std::size_t l = half.left_begin;
    std::size_t r = half.right_begin;
    std::size_t done = 0;
    while (l < half.left_end || r < half.right_end) {
      if (++done % CHECK_INTERVAL == 0) step(l - half.left_begin + r - half.right_begin);
      int side_by_side = l == half.left_end    ? 1
                         : r == half.right_end ? -1
                                               : order(keys_of_[0][l], keys_of_[1][r]);
      if (side_by_side < 0) {
        left_only(l++);
      } else if (side_by_side > 0) {
        right_only(r++);
      } else {
        pair(l++, r++);
      }
    }
  }

  // Compares the fields of every pair of a half; counts its result rows.
  template <class LeftRows, class RightRows>
  void compare_pairs(Half& half, const LeftRows& left, const RightRows& right, bool reporting) {
    typename LeftRows::Cursor left_cursor = left.cursor();
    typename RightRows::Cursor right_cursor = right.cursor();
    half.pairings.assign(half.left_end - half.left_begin, Pairing::alone);
    const bool context = !config_.context.empty();
    if (config_.field_statistics) {
      for (const PreparedRule& field : fields_) half.statistics.push_back({field.rule->name});
    }
    FieldStatistics* statistics = half.statistics.empty() ? nullptr : half.statistics.data();
    // The rows of a key on one side only are read for their context alone.
    // With a balancing match, each side's sets as the walk meets them.
    SetCursor sets[2] = {SetCursor(sets_[0]), SetCursor(sets_[1])};
    auto alone = [&](const auto& rows, auto& cursor, std::size_t at, bool left_side) {
      const int side = left_side ? 0 : 1;
      const RowKey& key = keys_of_[side][at];
      ++half.rows;
      const std::vector<RowKey>* set = matcher_ ? sets[side].at(at) : nullptr;
      if (set != nullptr) {
        SetRows members = read_set(rows, cursor, side, at, set);
        SetOutcome outcome =
            left_side ? matcher_->match(members, {}) : matcher_->match({}, members);
        half.sets.emplace_back(half.rows - 1, std::move(outcome));
      }
      if (!context) return;
      rows.fetch(key.locator, cursor, columns_.fetched[left_side ? 0 : 1]);
      half.contexts.emplace_back();
      take_context(left_side ? &cursor : nullptr, left_side ? nullptr : &cursor,
                   half.contexts.back());
    };
    std::size_t keys = half.left_end - half.left_begin + half.right_end - half.right_begin;
    // The rows of a pair are fetched a few keys ahead: one side at least is read in
    // no particular order.
    constexpr std::size_t AHEAD = 16;
    walk(
        half,
        [&](std::size_t l, std::size_t r) {
          // Prefetches stay in this body: a function doing nothing but prefetching may
          // be taken for one without effect, and its calls dropped.
          const char* ahead[2] = {
              l + AHEAD < half.left_end ? left.address(keys_of_[0][l + AHEAD].locator) : nullptr,
              r + AHEAD < half.right_end ? right.address(keys_of_[1][r + AHEAD].locator) : nullptr};
          for (const char* row : ahead) {
            if (row == nullptr) continue;
            __builtin_prefetch(row);
            __builtin_prefetch(row + 64);
          }
          ++half.rows;
          std::vector<FieldDifference> found;
          // A set not matched is DIFFERENT even when no rule names a difference (a
          // set over the bound).
          bool set_different = false;
          const std::vector<RowKey>* left_set = matcher_ ? sets[0].at(l) : nullptr;
          const std::vector<RowKey>* right_set = matcher_ ? sets[1].at(r) : nullptr;
          const bool is_set = left_set != nullptr || right_set != nullptr;
          if (is_set) {
            SetOutcome outcome = matcher_->match(read_set(left, left_cursor, 0, l, left_set),
                                                 read_set(right, right_cursor, 1, r, right_set));
            found = std::move(outcome.differences);
            set_different = outcome.status != RowStatus::match;
            outcome.differences.clear();
            half.sets.emplace_back(half.rows - 1, std::move(outcome));
          }
          // A set's first rows stand for it in its context.
          left.fetch(keys_of_[0][l].locator, left_cursor, columns_.fetched[0]);
          right.fetch(keys_of_[1][r].locator, right_cursor, columns_.fetched[1]);
          if (!is_set) found = compare_pair(left_cursor, right_cursor, statistics);
          if (context) {
            half.contexts.emplace_back();
            take_context(&left_cursor, &right_cursor, half.contexts.back());
          }
          if (found.empty() && !set_different) {
            half.pairings[l - half.left_begin] = Pairing::match;
          } else {
            half.pairings[l - half.left_begin] = Pairing::different;
            half.differences.emplace_back(static_cast<std::uint32_t>(l), std::move(found));
          }
        },
        [&](std::size_t l) { alone(left, left_cursor, l, true); },
        [&](std::size_t r) { alone(right, right_cursor, r, false); },
        [&](std::size_t done) {
          watch_.check();
          if (reporting) {
            progress_of_caller_ = static_cast<double>(done) / static_cast<double>(keys);
            report(0.2 + 0.5 * progress_of_caller_);
          }
        });
  }

  // The differing fields of a pair; counts them into `statistics` (one entry per
  // COMPARE rule) when given.
  template <class LeftCursor, class RightCursor>
  std::vector<FieldDifference> compare_pair(const LeftCursor& left, const RightCursor& right,
                                            FieldStatistics* statistics) const {
    std::vector<FieldDifference> differences;
    // A value the rule cannot read is thrown and caught here as a difference.
    ErrorTracePause no_traces;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      Cell a = left.cell(columns_.fields[i].first);
      Cell b = right.cell(columns_.fields[i].second);
      bool equal = false;
      try {
        equal = cells_equal(a, b, fields_[i], config_.trim_strings);
      } catch (const InvalidValueError&) {
        // A value the rule cannot read differs from whatever stands on the other side.
      }
      if (statistics) count_field(statistics[i], fields_[i], a, b, equal, config_.trim_strings);
      if (!equal) differences.push_back({fields_[i].rule->name, a.to_value(), b.to_value()});
    }
    return differences;
  }

  // The context values of a row of each side (null for none), each entry's left
  // value then its right one.
  template <class LeftCursor, class RightCursor>
  void take_context(const LeftCursor* left, const RightCursor* right,
                    std::vector<CellValue>& out) const {
    out.clear();
    out.reserve(2 * config_.context.size());
    for (std::size_t i = 0; i < config_.context.size(); ++i) {
      const std::optional<std::size_t>& left_column = columns_.context[0][i];
      const std::optional<std::size_t>& right_column = columns_.context[1][i];
      out.push_back(left && left_column ? left->cell(*left_column).to_value() : Empty{});
      out.push_back(right && right_column ? right->cell(*right_column).to_value() : Empty{});
    }
  }

  // Keys with number components were paired by value: the rows from `begin` on are
  // The group records, with the result rows from `begin` on (those of paired keys, in
  // the order row_groups_ holds their groups) named behind each gap.
  std::vector<GroupRecord> reconcile(const std::vector<RowResult>& rows, std::size_t begin) {
    std::vector<GroupedRecord> behind;
    // The INVALID_KEY rows come first, the left side's before the right side's.
    for (std::size_t i = 0; i < begin; ++i) {
      const bool left = i < invalid_groups_[0].size();
      const std::uint32_t group =
          left ? invalid_groups_[0][i] : invalid_groups_[1][i - invalid_groups_[0].size()];
      behind.push_back(
          {&rows[i].key, RecordStatus::invalid_key, left ? group : NONE, left ? NONE : group});
    }
    for (std::size_t i = begin; i < rows.size(); ++i) {
      if (rows[i].status == RowStatus::match) continue;
      const auto& [left_group, right_group] = row_groups_[i - begin];
      behind.push_back({&rows[i].key, record_status(rows[i].status), left_group, right_group});
    }
    std::vector<GroupRecord> records =
        reconcile_groups(*config_.groups, *tallies_[0], *tallies_[1], behind);
    row_groups_ = {};
    invalid_groups_[0] = {};
    invalid_groups_[1] = {};
    group_of_[0] = {};
    group_of_[1] = {};
    return records;
  }

  // The group of the row at a position of a side; NONE for none.
  std::uint32_t group_at(int side, std::uint32_t position) const {
    return position < group_of_[side].size() ? group_of_[side][position] : NONE;
  }

  // put in the order of their keys' text forms, as spelled in the result.
  // With `track`, returns for each row's index before its index after; else nothing.
  static std::vector<std::size_t> order_by_text_forms(std::vector<RowResult>& rows,
                                                      std::size_t begin, bool track) {
    std::vector<std::pair<std::vector<std::string>, std::size_t>> forms;
    forms.reserve(rows.size() - begin);
    for (std::size_t i = begin; i < rows.size(); ++i) {
      std::vector<std::string> texts;
      for (const NormalizedValue& component : rows[i].key) texts.push_back(component.text());
      forms.emplace_back(std::move(texts), i);
    }
    std::sort(forms.begin(), forms.end());
    std::vector<RowResult> ordered;
    ordered.reserve(forms.size());
    for (auto& [texts, i] : forms) ordered.push_back(std::move(rows[i]));
    std::move(ordered.begin(), ordered.end(), rows.begin() + static_cast<std::ptrdiff_t>(begin));
    if (!track) return {};
    std::vector<std::size_t> moved_to(rows.size());
    for (std::size_t i = 0; i < begin; ++i) moved_to[i] = i;
    for (std::size_t i = 0; i < forms.size(); ++i) moved_to[forms[i].second] = begin + i;
    return moved_to;
  }

  // Builds the result rows of a half into rows[offset, ...), in pairing order.
  void build_rows(Half& half, std::vector<RowResult>& rows, std::size_t offset, bool reporting) {
    std::size_t at = offset;
    // With groups, each row's groups beside it, from the first row of a paired key.
    auto note_groups = [&](std::uint32_t left_position, std::uint32_t right_position) {
      if (!tallies_[0]) return;
      row_groups_[at - 1 - first_paired_] = {
          left_position == NONE ? NONE : group_at(0, left_position),
          right_position == NONE ? NONE : group_at(1, right_position)};
    };
    std::size_t next_difference = 0;
    std::size_t next_context = 0;
    std::size_t next_set = 0;
    auto context_of = [&](RowResult& row) {
      if (!half.contexts.empty()) row.context = std::move(half.contexts[next_context++]);
      // The row just built is rows[at - 1], of the half's rows number at - 1 - offset.
      if (next_set < half.sets.size() && half.sets[next_set].first == at - 1 - offset) {
        SetOutcome& outcome = half.sets[next_set++].second;
        row.note = std::move(outcome.note);
        outcome.set.row = at - 1;
        half.built_sets.push_back(std::move(outcome.set));
      }
    };
    std::size_t keys = half.left_end - half.left_begin + half.right_end - half.right_begin;
    auto key_of = [&](int side, std::size_t i) {
      const RowKey& key = keys_of_[side][i];
      return codec_.decode(stores_[side] + key.key_at, key.key_size);
    };
    walk(
        half,
        [&](std::size_t l, std::size_t r) {
          RowResult& row = rows[at++];
          row.key = key_of(0, l);
          row.left_row = row_number(0, keys_of_[0][l].row);
          row.right_row = row_number(1, keys_of_[1][r].row);
          context_of(row);
          note_groups(keys_of_[0][l].row, keys_of_[1][r].row);
          if (half.pairings[l - half.left_begin] == Pairing::match) {
            row.status = RowStatus::match;
            return;
          }
          row.status = RowStatus::different;
          row.differences = std::move(half.differences[next_difference++].second);
        },
        [&](std::size_t l) {
          RowResult& row = rows[at++];
          row.key = key_of(0, l);
          row.status = RowStatus::missing_right;
          row.left_row = row_number(0, keys_of_[0][l].row);
          context_of(row);
          note_groups(keys_of_[0][l].row, NONE);
        },
        [&](std::size_t r) {
          RowResult& row = rows[at++];
          row.key = key_of(1, r);
          row.status = RowStatus::missing_left;
          row.right_row = row_number(1, keys_of_[1][r].row);
          context_of(row);
          note_groups(NONE, keys_of_[1][r].row);
        },
        [&](std::size_t done) {
          watch_.check();
          if (reporting) {
            progress_of_caller_ = static_cast<double>(done) / static_cast<double>(keys);
            report(0.7 + 0.3 * progress_of_caller_);
          }
        });
    half.pairings = {};
    half.differences = {};
    half.contexts = {};
    half.sets = {};
  }

  const Config& config_;
  Watch& watch_;
  std::vector<PreparedRule> keys_ = prepare_rules(config_, config_.keys);
  KeyCodec codec_;
  std::vector<PreparedRule> fields_;
  ColumnPlan columns_;
  // Per side, its scope when it has one.
  std::optional<PreparedScope> scopes_[2];
  // Per side read from several sources, where each source's rows begin.
  std::vector<std::size_t> starts_[2];
  // With groups: each side's tally, the group of each of its rows with a key (by
  // position), and each paired-key result row's groups on the two sides.
  std::optional<GroupTally> tallies_[2];
  std::vector<std::uint32_t> group_of_[2];
  std::vector<std::uint32_t> invalid_groups_[2];  // per INVALID_KEY row, in order
  std::vector<std::pair<std::uint32_t, std::uint32_t>> row_groups_;
  std::size_t first_paired_ = 0;
  // With a balancing match: its matcher, and per side the keys whose rows are a set,
  // by their place among the side's ordered keys, each with all its rows.
  std::optional<SetMatcher> matcher_;
  SetList sets_[2];
  // Per side, its column of each COMPARE rule, for reading the rows of a set.
  std::vector<std::size_t> set_columns_[2];

  // The number reports show for the row at a position of a side.
  std::int64_t row_number(int side, std::uint32_t position) const {
    if (starts_[side].empty()) return source_row_number(position);
    return DataTable::number_in(starts_[side], position);
  }
  Side sides_[2] = {Side(*this, true), Side(*this, false)};
  // Per side, its keys in order and where their bytes are kept.
  BigArray<RowKey> keys_of_[2];
  const char* stores_[2] = {nullptr, nullptr};
  // How far the caller's half of a step has come, for progress reports meanwhile.
  double progress_of_caller_ = 0.0;
};

}  // namespace quellbrook::compare_detail

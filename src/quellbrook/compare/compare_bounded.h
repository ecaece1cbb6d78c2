#pragma once
// Inside the compare unit: a comparison too large for memory, in bounded memory.
// It gives the result a comparison in memory gives (see compare_engine.h), record
// for record, with its rows and duplicate maps in work files (row_log.h).
//
// While the sides are read, each row with a usable key becomes an index record
// that carries the row's key and every cell a pair's comparison reads (its COMPARE
// and context cells), so that nothing is read again from a file larger than memory.
// The records are sorted in runs that fit the budget and written to work files;
// INVALID_KEY rows go straight to a row log of their side, in file order. Then each
// side's runs are merged back into pairing order, by two threads that each take one
// part of the order: the rows of a key come together (its first row is compared,
// the others are its repeats), the two sides' keys meet, and every row result is
// written to the part's row log as it is made. Keys with number components are
// paired by value but listed by their text forms: their rows are sorted once more
// by text. Repeated keys are sorted by where they first repeat, as the duplicate
// maps list them.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/progress.h"
#include "quellbrook/base/varint.h"
#include "quellbrook/base/work_files.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/compare/compare_cells.h"
#include "quellbrook/compare/compare_columns.h"
#include "quellbrook/compare/compare_engine.h"
#include "quellbrook/compare/compare_index.h"
#include "quellbrook/compare/compare_runs.h"
#include "quellbrook/compare/compare_threads.h"
#include "quellbrook/model/row_log.h"

namespace quellbrook::compare_detail {

// A cell as a row log writes it.
inline void append_row_cell(std::string& out, const RowCell& cell) {
  if (cell.value) {
    append_cell(out, *cell.value);
  } else if (cell.empty) {
    append_empty_cell(out);
  } else {
    append_text_cell(out, cell.text);
  }
}

// An index record: the key's identity size and bytes size, the key's bytes
// (identity, then spellings), then one cell per slot of its side.
struct IndexRecord {
  std::uint32_t identity = 0;
  std::string_view key;
  std::string_view rest;

  static IndexRecord of(std::string_view record) {
    const char* at = record.data();
    IndexRecord parsed;
    parsed.identity = static_cast<std::uint32_t>(read_varint(at));
    const auto size = static_cast<std::size_t>(read_varint(at));
    parsed.key = std::string_view(at, size);
    at += size;
    parsed.rest = record.substr(static_cast<std::size_t>(at - record.data()));
    return parsed;
  }
};

inline void append_index_key(std::string& out, std::string_view bytes, std::uint32_t identity) {
  append_varint(out, identity);
  append_varint(out, bytes.size());
  out += bytes;
}

// Records that start with a key (IndexRecord), in pairing order or in the order of
// the keys' text forms.
class KeyOrder : public RecordOrder {
 public:
  KeyOrder(const KeyCodec& codec, bool text_forms) : codec_(codec), text_forms_(text_forms) {}
  void prefix(std::string_view record, std::uint64_t (&out)[2]) const override {
    IndexRecord r = IndexRecord::of(record);
    if (text_forms_) {
      codec_.text_prefix(r.key.data(), r.identity, out);
    } else {
      codec_.prefix(r.key.data(), r.identity, out);
    }
  }
  int compare(std::string_view a, std::string_view b) const override {
    IndexRecord x = IndexRecord::of(a);
    IndexRecord y = IndexRecord::of(b);
    return text_forms_ ? codec_.compare(x.key.data(), x.identity, y.key.data(), y.identity)
                       : codec_.pair_order(x.key.data(), x.identity, y.key.data(), y.identity);
  }

 private:
  const KeyCodec& codec_;
  bool text_forms_;
};

// Records that start with a row position (a varint): repeated keys by the row where
// each first repeats. No two records share one.
class RepeatOrder : public RecordOrder {
 public:
  void prefix(std::string_view record, std::uint64_t (&out)[2]) const override {
    const char* at = record.data();
    out[0] = read_varint(at);
    out[1] = 0;
  }
  int compare(std::string_view, std::string_view) const override { return 0; }
};

// The shares of the budget. Each side's runs take one share while the sides are
// read; while they are merged, the read buffers take one, and each part's sort by
// text another.
inline constexpr double RUN_SHARE = 0.35;
inline constexpr double READ_SHARE = 0.15;
inline constexpr double TEXT_SHARE = 0.2;
inline constexpr double REPEAT_SHARE = 0.02;
inline constexpr std::size_t SMALLEST_READ_BUFFER = std::size_t{16} << 10;
inline constexpr std::size_t LARGEST_READ_BUFFER = std::size_t{4} << 20;

class BoundedComparison {
 public:
  // Every rule column must be among the headers. `budget` is the memory its buffers
  // may take, in bytes; its work files go into `folder`.
  BoundedComparison(const Config& config, const HeaderPositions& left_headers,
                    const HeaderPositions& right_headers, Watch& watch,
                    std::shared_ptr<WorkFolder> folder, std::size_t budget)
      : config_(config),
        watch_(watch),
        codec_(keys_),
        fields_(prepare_rules(config, config.fields)),
        columns_(config, left_headers, right_headers),
        folder_(std::move(folder)),
        budget_(budget),
        pairing_(codec_, false),
        text_forms_(codec_, true) {
    for (int side = 0; side < 2; ++side) {
      for (const auto& [left, right] : columns_.fields)
        slots_[side].push_back(side == 0 ? left : right);
      for (const std::optional<std::size_t>& column : columns_.context[side]) {
        context_slots_[side].push_back(column ? std::optional<std::size_t>(slots_[side].size())
                                              : std::nullopt);
        if (column) slots_[side].push_back(*column);
      }
    }
    const std::size_t fan_in_buffers = static_cast<std::size_t>(READ_SHARE * budget_) /
                                       (4 * std::max<std::size_t>(SMALLEST_READ_BUFFER, 1));
    fan_in_ = std::clamp<std::size_t>(fan_in_buffers, 4, 256);
    sides_[0].emplace(*this, true);
    sides_[1].emplace(*this, false);
  }

  // Takes one side's rows as they come, in file order, on one thread at a time.
  class Side {
   public:
    Side(BoundedComparison& owner, bool left)
        : owner_(owner),
          left_(left),
          former_(owner.config_, owner.codec_, owner.keys_, owner.columns_.keys[left ? 0 : 1],
                  left),
          sorter_(owner.pairing_, *owner.folder_, left ? "left.runs" : "right.runs",
                  static_cast<std::size_t>(RUN_SHARE * owner.budget_)),
          invalid_(std::make_unique<WorkFile>(*owner.folder_,
                                              left ? "left.invalid" : "right.invalid")) {}

    template <class Cursor>
    void add(std::size_t row, std::uint64_t, const Cursor& cursor) {
      if (!row_taken(row, cursor, owner_.config_, owner_.watch_)) return;
      const int side = left_ ? 0 : 1;
      if (std::optional<std::string> note = former_.form(cursor)) {
        add_invalid(source_row_number(row), *note, cursor);
        return;
      }
      record_.clear();
      append_index_key(record_, former_.bytes(), former_.identity());
      for (std::size_t column : owner_.slots_[side]) append_row_cell(record_, cursor.cell(column));
      sorter_.add(record_, static_cast<std::uint32_t>(row));
    }

    // Writes the last run and merges runs until few enough are left.
    void finish() {
      invalid_->finish();
      sorter_.finish(owner_.fan_in_, SMALLEST_READ_BUFFER * 4);
    }

    RunSorter& sorter() { return sorter_; }
    std::unique_ptr<WorkFile> take_invalid() { return std::move(invalid_); }
    const StatusTally& invalid_tally() const { return invalid_tally_; }

   private:
    template <class Cursor>
    void add_invalid(std::int64_t row_number, const std::string& note, const Cursor& cursor) {
      record_.clear();
      record_ += static_cast<char>(RowStatus::invalid_key);
      const std::string key = "ROW_" + std::to_string(row_number);
      append_key_size(record_, 1);
      append_key_component(record_, ComponentKind::text, key);
      append_row_numbers(record_, left_ ? std::optional<std::int64_t>(row_number) : std::nullopt,
                         left_ ? std::nullopt : std::optional<std::int64_t>(row_number), note);
      append_varint(record_, 0);
      const std::size_t entries = owner_.config_.context.size();
      append_varint(record_, 2 * entries);
      const int side = left_ ? 0 : 1;
      for (std::size_t i = 0; i < entries; ++i) {
        for (int of = 0; of < 2; ++of) {
          const std::optional<std::size_t>& column = owner_.columns_.context[side][i];
          if (of == side && column) {
            append_row_cell(record_, cursor.cell(*column));
          } else {
            append_empty_cell(record_);
          }
        }
      }
      invalid_->append(record_);
      invalid_tally_.add(RowStatus::invalid_key, 0);
    }

    BoundedComparison& owner_;
    bool left_;
    KeyFormer former_;
    RunSorter sorter_;
    std::unique_ptr<WorkFile> invalid_;
    StatusTally invalid_tally_;
    std::string record_;
  };

  Side& left_side() { return *sides_[0]; }
  Side& right_side() { return *sides_[1]; }

  // Sorts what is left, pairs the two sides, compares the fields of every pair and
  // builds the result. `release` is called once nothing more is read from the
  // sources, before the merge.
  ComparisonResult finish(const std::filesystem::path& left_path,
                          const std::filesystem::path& right_path, const PhaseHook& on_phase,
                          const std::function<void()>& release) {
    if (on_phase) on_phase("index");
    release();
    report(PHASE_SPILLING, 0.0);
    {
      HelperThread helper(watch_, [&] { sides_[1]->finish(); });
      sides_[0]->finish();
      rethrow(helper.wait());
    }
    report(PHASE_SPILLING, 1.0);
    if (on_phase) on_phase("compare");
    report(PHASE_MERGING, 0.0);

    // The order is cut at a middle key, so that each thread pairs one part of it.
    std::vector<std::uint64_t> bounds[2];
    split(bounds);
    std::size_t stretches = 0;
    for (int side = 0; side < 2; ++side) stretches += 2 * sides_[side]->sorter().runs().size();
    read_buffer_ = std::clamp<std::size_t>(
        static_cast<std::size_t>(READ_SHARE * budget_) / std::max<std::size_t>(stretches, 1),
        SMALLEST_READ_BUFFER, LARGEST_READ_BUFFER);
    for (int side = 0; side < 2; ++side) {
      for (const Run& run : sides_[side]->sorter().runs()) total_bytes_ += run.end - run.begin;
    }
    Part parts[2];
    {
      HelperThread helper(watch_, [&] { pair_part(parts[1], bounds, true, false); });
      pair_part(parts[0], bounds, false, true);
      rethrow(helper.wait([&] { report_merge(); }));
    }

    auto spilled = std::make_shared<SpilledRows>(folder_);
    for (int side = 0; side < 2; ++side) {
      spilled->add_rows(sides_[side]->take_invalid(), sides_[side]->invalid_tally());
    }
    if (codec_.spelled()) {
      order_by_text_forms(parts, *spilled);
    } else {
      for (Part& part : parts) spilled->add_rows(std::move(part.rows), part.tally);
    }
    for (int side = 0; side < 2; ++side) {
      list_repeats(side, parts, *spilled);
    }
    std::vector<FieldStatistics> statistics = std::move(parts[0].statistics);
    add_statistics(statistics, parts[1].statistics);

    ComparisonResult result;
    result.left_file = left_path;
    result.right_file = right_path;
    result.spilled = std::move(spilled);
    result.config = config_;
    result.field_statistics = std::move(statistics);
    report(PHASE_MERGING, 1.0);
    if (on_phase) on_phase("done");
    return result;
  }

 private:
  // What pairing one part of the order gives.
  struct Part;

  // The cells of one index record, seen as a row source's cursor shows them.
  class Cells {
   public:
    // Reads the cells of `rest` (one per slot).
    void read(std::string_view rest, std::size_t slots) {
      cells_.resize(slots);
      values_.resize(slots);
      bytes_.resize(slots);
      const char* at = rest.data();
      for (std::size_t i = 0; i < slots; ++i) {
        const std::size_t size = cell_size(at);
        bytes_[i] = std::string_view(at, size);
        std::string_view text;
        bool empty = false;
        if (cell_text_view(at, text, empty)) {
          cells_[i] = RowCell{text, nullptr, empty};
          at += size;
        } else {
          values_[i] = read_cell(at);
          cells_[i] = RowCell{{}, &values_[i], false};
        }
      }
    }
    const RowCell& cell(std::size_t slot) const { return cells_[slot]; }
    std::string_view bytes(std::size_t slot) const { return bytes_[slot]; }

   private:
    std::vector<RowCell> cells_;
    std::vector<CellValue> values_;
    std::vector<std::string_view> bytes_;
  };

  // What pairing one part of the order gives, and what its thread works with.
  struct Part {
    std::unique_ptr<WorkFile> rows;    // its row results in order (keys without numbers)
    std::unique_ptr<RunSorter> texts;  // its row results to order by text (with numbers)
    std::unique_ptr<RunSorter> repeats[2];
    StatusTally tally;
    std::vector<FieldStatistics> statistics;
    // The cells of the pair being compared, its differing fields and its record.
    Cells cells[2];
    std::vector<std::size_t> differing;
    std::string record;
  };

  // One side's keys in pairing order, a key at a time: its first row, while its
  // repeats are listed on the way.
  class KeyGroups {
   public:
    KeyGroups(const BoundedComparison& owner, std::vector<Stretch> stretches, std::size_t buffer,
              RunSorter& repeats)
        : owner_(owner), merge_(owner.pairing_, stretches, buffer), repeats_(repeats) {}

    // Moves to the next key; false after the last.
    bool next() {
      if (!pending_ && !fetch()) return false;
      current_.assign(pending_record_);
      row_ = pending_row_;
      pending_ = false;
      key_ = IndexRecord::of(current_);
      std::vector<std::int64_t> rows;
      while (fetch()) {
        IndexRecord other = IndexRecord::of(pending_record_);
        if (owner_.codec_.pair_order(key_.key.data(), key_.identity, other.key.data(),
                                     other.identity) != 0) {
          break;
        }
        // A repeat, keyed as its first repeated row spells it.
        if (rows.empty()) {
          rows.push_back(source_row_number(row_));
          repeat_.clear();
          append_varint(repeat_, pending_row_);
          owner_.codec_.append_log_key(other.key.data(), other.identity, repeat_);
        }
        rows.push_back(source_row_number(pending_row_));
        pending_ = false;
      }
      if (!rows.empty()) {
        append_duplicate_rows(repeat_, rows);
        repeats_.add(repeat_, 0);
      }
      return true;
    }

    const IndexRecord& key() const { return key_; }
    std::uint32_t row() const { return row_; }
    std::uint64_t bytes_read() const { return merge_.bytes_read(); }

   private:
    // The merge's next record into pending_record_; false at the end.
    bool fetch() {
      if (pending_) return true;
      if (!merge_.next(pending_record_, pending_row_)) return false;
      pending_ = true;
      return true;
    }

    const BoundedComparison& owner_;
    RunMerge merge_;
    RunSorter& repeats_;
    std::string_view pending_record_;
    std::uint32_t pending_row_ = 0;
    bool pending_ = false;
    std::string current_;
    IndexRecord key_;
    std::uint32_t row_ = 0;
    std::string repeat_;
  };

  void report(std::string_view phase, double fraction) {
    report_progress(watch_.progress(), phase, fraction);
  }

  void report_merge() {
    if (total_bytes_ == 0) return;
    const double done = static_cast<double>(merged_[0].load() + merged_[1].load());
    report(PHASE_MERGING, 0.9 * done / static_cast<double>(total_bytes_));
  }

  static void rethrow(const std::exception_ptr& error) {
    if (error) std::rethrow_exception(error);
  }

  // The middle of the order, from the runs' samples of both sides: the runs'
  // offsets where the keys from that middle key on start.
  void split(std::vector<std::uint64_t> (&bounds)[2]) {
    std::vector<const std::string*> samples;
    for (int side = 0; side < 2; ++side) {
      for (const Run& run : sides_[side]->sorter().runs()) {
        for (const auto& [offset, record] : run.samples) samples.push_back(&record);
      }
    }
    for (int side = 0; side < 2; ++side) {
      for (const Run& run : sides_[side]->sorter().runs()) bounds[side].push_back(run.end);
    }
    if (samples.size() < 2) return;
    auto less = [&](const std::string* a, const std::string* b) {
      std::uint64_t pa[2], pb[2];
      pairing_.prefix(*a, pa);
      pairing_.prefix(*b, pb);
      if (pa[0] != pb[0]) return pa[0] < pb[0];
      if (pa[1] != pb[1]) return pa[1] < pb[1];
      return pairing_.compare(*a, *b) < 0;
    };
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end(), less);
    const std::string bound = *samples[samples.size() / 2];
    for (int side = 0; side < 2; ++side) {
      const std::vector<Run>& runs = sides_[side]->sorter().runs();
      for (std::size_t i = 0; i < runs.size(); ++i) {
        bounds[side][i] = run_boundary(pairing_, runs[i], bound);
      }
    }
  }

  // Pairs the keys of one part (`upper`: from the middle key on) of both sides.
  void pair_part(Part& part, const std::vector<std::uint64_t> (&bounds)[2], bool upper,
                 bool reporting) {
    const std::string name = upper ? "upper" : "lower";
    if (codec_.spelled()) {
      part.texts = std::make_unique<RunSorter>(text_forms_, *folder_, name + ".texts",
                                               static_cast<std::size_t>(TEXT_SHARE * budget_));
    } else {
      part.rows = std::make_unique<WorkFile>(*folder_, name + ".rows");
    }
    for (int side = 0; side < 2; ++side) {
      part.repeats[side] = std::make_unique<RunSorter>(
          repeats_order_, *folder_, name + (side == 0 ? ".left" : ".right") + ".repeats",
          static_cast<std::size_t>(REPEAT_SHARE * budget_));
    }
    if (config_.field_statistics) {
      for (const PreparedRule& field : fields_) part.statistics.push_back({field.rule->name});
    }
    KeyGroups left(*this, stretches_of(sides_[0]->sorter().runs(), bounds[0], upper), read_buffer_,
                   *part.repeats[0]);
    KeyGroups right(*this, stretches_of(sides_[1]->sorter().runs(), bounds[1], upper), read_buffer_,
                    *part.repeats[1]);
    bool left_has = left.next();
    bool right_has = right.next();
    std::size_t done = 0;
    std::uint32_t order = 0;
    while (left_has || right_has) {
      if (++done % CHECK_INTERVAL == 0) {
        watch_.check();
        merged_[upper ? 1 : 0].store(left.bytes_read() + right.bytes_read());
        if (reporting) report_merge();
      }
      const int side_by_side =
          !left_has    ? 1
          : !right_has ? -1
                       : codec_.pair_order(left.key().key.data(), left.key().identity,
                                           right.key().key.data(), right.key().identity);
      if (side_by_side < 0) {
        write_row(part, &left, nullptr, order++);
        left_has = left.next();
      } else if (side_by_side > 0) {
        write_row(part, nullptr, &right, order++);
        right_has = right.next();
      } else {
        write_row(part, &left, &right, order++);
        left_has = left.next();
        right_has = right.next();
      }
    }
    if (part.rows) part.rows->finish();
    if (part.texts) part.texts->finish(fan_in_, read_buffer_);
    for (auto& repeats : part.repeats) repeats->finish(fan_in_, read_buffer_);
  }

  // The row result of a key of one side or both, into the part's output.
  void write_row(Part& part, const KeyGroups* left, const KeyGroups* right, std::uint32_t order) {
    const KeyGroups& first = left ? *left : *right;
    std::string& record = part.record;
    record.clear();
    part.differing.clear();
    if (left) part.cells[0].read(left->key().rest, slots_[0].size());
    if (right) part.cells[1].read(right->key().rest, slots_[1].size());
    RowStatus status = left && right ? RowStatus::match
                       : left        ? RowStatus::missing_right
                                     : RowStatus::missing_left;
    if (left && right) {
      compare_cells(part);
      if (!part.differing.empty()) status = RowStatus::different;
    }
    const std::size_t differences = part.differing.size();
    if (codec_.spelled()) {
      append_index_key(record, first.key().key, first.key().identity);
      append_varint(record, differences);
    }
    record += static_cast<char>(status);
    codec_.append_log_key(first.key().key.data(), first.key().identity, record);
    append_row_numbers(
        record, left ? std::optional<std::int64_t>(source_row_number(left->row())) : std::nullopt,
        right ? std::optional<std::int64_t>(source_row_number(right->row())) : std::nullopt, "");
    append_varint(record, differences);
    for (std::size_t i : part.differing) {
      append_difference_head(record, fields_[i].rule->name);
      record += part.cells[0].bytes(i);
      record += part.cells[1].bytes(i);
    }
    const std::size_t entries = config_.context.size();
    append_varint(record, 2 * entries);
    const KeyGroups* sides[2] = {left, right};
    for (std::size_t i = 0; i < entries; ++i) {
      for (int side = 0; side < 2; ++side) {
        const std::optional<std::size_t>& slot = context_slots_[side][i];
        if (sides[side] && slot) {
          record += part.cells[side].bytes(*slot);
        } else {
          append_empty_cell(record);
        }
      }
    }
    part.tally.add(status, differences);
    if (part.texts) {
      part.texts->add(record, order);
    } else {
      part.rows->append(record);
    }
  }

  // Compares the fields of a pair whose cells stand in the part's cells; the
  // differing fields' numbers go to its differing list.
  void compare_cells(Part& part) {
    FieldStatistics* statistics = part.statistics.empty() ? nullptr : part.statistics.data();
    // A value the rule cannot read is thrown and caught here as a difference.
    ErrorTracePause no_traces;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const Cell& a = part.cells[0].cell(i);
      const Cell& b = part.cells[1].cell(i);
      bool equal = false;
      try {
        equal = cells_equal(a, b, fields_[i], config_.trim_strings);
      } catch (const InvalidValueError&) {
        // A value the rule cannot read differs from whatever stands on the other side.
      }
      if (statistics) count_field(statistics[i], fields_[i], a, b, equal, config_.trim_strings);
      if (!equal) part.differing.push_back(i);
    }
  }

  // Keys with number components: both parts' rows merged into the order of their
  // keys' text forms, as the result lists them.
  void order_by_text_forms(Part (&parts)[2], SpilledRows& spilled) {
    std::vector<Stretch> stretches;
    for (Part& part : parts) {
      for (const Run& run : part.texts->runs()) stretches.push_back({run.file, run.begin, run.end});
    }
    RunMerge merge(text_forms_, stretches, read_buffer_);
    auto rows = std::make_unique<WorkFile>(*folder_, "rows");
    StatusTally tally;
    std::string_view record;
    std::uint32_t tie = 0;
    std::size_t done = 0;
    while (merge.next(record, tie)) {
      if (++done % CHECK_INTERVAL == 0) {
        watch_.check();
        report(PHASE_MERGING, 0.9 + 0.1 * static_cast<double>(done) /
                                        static_cast<double>(std::max<std::int64_t>(
                                            1, parts[0].tally.rows() + parts[1].tally.rows())));
      }
      IndexRecord keyed = IndexRecord::of(record);
      const char* at = keyed.rest.data();
      const auto differences = static_cast<std::size_t>(read_varint(at));
      const std::string_view row =
          keyed.rest.substr(static_cast<std::size_t>(at - keyed.rest.data()));
      rows->append(row);
      tally.add(static_cast<RowStatus>(row[0]), differences);
    }
    rows->finish();
    for (Part& part : parts) part.texts.reset();
    spilled.add_rows(std::move(rows), tally);
  }

  // One side's repeated keys from both parts, in the order each first repeats.
  void list_repeats(int side, Part (&parts)[2], SpilledRows& spilled) {
    std::vector<Stretch> stretches;
    for (Part& part : parts) {
      for (const Run& run : part.repeats[side]->runs()) {
        stretches.push_back({run.file, run.begin, run.end});
      }
    }
    RunMerge merge(repeats_order_, stretches, read_buffer_);
    auto file = std::make_unique<WorkFile>(*folder_, side == 0 ? "left.repeats" : "right.repeats");
    // Two keys of several components can share a text (a component holding " | "):
    // the evidence lists such a text once. Only keys with a bar can share one.
    std::unordered_map<std::string, std::size_t> seen;
    std::unordered_map<std::string, std::vector<std::int64_t>> shared;
    Key key;
    std::size_t count = 0;
    std::string_view record;
    std::uint32_t tie = 0;
    while (merge.next(record, tie)) {
      const char* at = record.data();
      read_varint(at);
      const std::string_view entry = record.substr(static_cast<std::size_t>(at - record.data()));
      file->append(entry);
      ++count;
      if (keys_.size() > 1 && entry.find('|') != std::string_view::npos) {
        const char* key_at = entry.data();
        read_key(key_at, key);
        std::string text;
        for (std::size_t i = 0; i < key.size(); ++i) text += (i > 0 ? " | " : "") + key[i].text();
        if (++seen[text] > 1) read_duplicate_rows(key_at, shared[text]);
      }
    }
    file->finish();
    for (Part& part : parts) part.repeats[side].reset();
    spilled.set_duplicates(side == 0, std::move(file), count, std::move(shared));
  }

  const Config& config_;
  Watch& watch_;
  std::vector<PreparedRule> keys_ = prepare_rules(config_, config_.keys);
  KeyCodec codec_;
  std::vector<PreparedRule> fields_;
  ColumnPlan columns_;
  std::shared_ptr<WorkFolder> folder_;
  std::size_t budget_;
  KeyOrder pairing_;
  KeyOrder text_forms_;
  RepeatOrder repeats_order_;
  // Per side, the columns of an index record's cells: every COMPARE rule's, then
  // each context entry's that the side has; and where each context entry's cell is.
  std::vector<std::size_t> slots_[2];
  std::vector<std::optional<std::size_t>> context_slots_[2];
  std::size_t fan_in_ = 4;
  std::size_t read_buffer_ = SMALLEST_READ_BUFFER;
  std::optional<Side> sides_[2];
  // The bytes of runs in all, and how far each part's merge has read them.
  std::uint64_t total_bytes_ = 0;
  std::atomic<std::uint64_t> merged_[2] = {0, 0};
};

}  // namespace quellbrook::compare_detail

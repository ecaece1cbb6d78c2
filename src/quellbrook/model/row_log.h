#pragma once
// Row results kept in work files rather than in memory: the result of a comparison
// too large for memory. Its rows and duplicate maps are written once, in the
// result's order, as compact records, and every report reads them back in that
// order, each through a buffer of its own, so that writers running at once never
// hold more than a record each.
//
// The records' encodings are here too: a cell value, a key component and a row
// result each have one, which the comparison writes straight from what it read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/work_files.h"
#include "quellbrook/model/model.h"

namespace quellbrook {

// ---------------------------------------------------------------- encodings

// A cell value: a kind byte, then the value.
void append_cell(std::string& out, const CellValue& value);
// The same for a text, and for the empty value, without making a CellValue.
void append_text_cell(std::string& out, std::string_view text);
void append_empty_cell(std::string& out);
// The bytes of the cell that starts at `at`.
std::size_t cell_size(const char* at);
// The cell at `at` as a value; moves `at` past it.
CellValue read_cell(const char*& at);
// The cell at `at`, when it is a text, as a view of its bytes (the empty value as an
// empty view with `empty` set); false for any other kind. Does not move `at`.
bool cell_text_view(const char* at, std::string_view& text, bool& empty);

// The kinds of a key component, as they are written.
enum class ComponentKind : std::uint8_t { absent, text, integer, decimal };
// A key: its number of components, then each as a kind byte and its text form
// (a decimal's to-scientific-string, an integer's digits).
void append_key_size(std::string& out, std::size_t components);
void append_key_component(std::string& out, ComponentKind kind, std::string_view text);
void append_key(std::string& out, const Key& key);
// Reads a key at `at` into `key`, reusing its storage; moves `at` past it.
void read_key(const char*& at, Key& key);

// A row result: status, key, row numbers, note, differences (each the rule's name
// and both values) and context values, in that order.
void append_row_result(std::string& out, const RowResult& row);
// Reads a row result written by append_row_result into `row`, reusing its storage.
void read_row_result(std::string_view record, RowResult& row);
// The parts of a row result for a writer that makes the record from its own parts:
// the status byte, then the key, then append_row_numbers, then the differences' count
// and each difference (append_difference_head and two cells), then the context's
// count and its cells.
void append_row_numbers(std::string& out, const std::optional<std::int64_t>& left,
                        const std::optional<std::int64_t>& right, std::string_view note);
void append_difference_head(std::string& out, std::string_view field);

// A duplicate map entry: the key, then the row numbers (append_duplicate_rows).
void append_duplicate(std::string& out, const Key& key, const std::vector<std::int64_t>& rows);
void append_duplicate_rows(std::string& out, const std::vector<std::int64_t>& rows);
// Reads the row numbers at `at` into `rows`; moves `at` past them.
void read_duplicate_rows(const char*& at, std::vector<std::int64_t>& rows);

// ---------------------------------------------------------------- the spilled result

// How many row results of each status a stretch of rows holds, and the order in
// which the statuses first appear in it.
class StatusTally {
 public:
  void add(RowStatus status, std::size_t differences) {
    const auto index = static_cast<std::size_t>(status);
    if (per_status_[index]++ == 0) order_.push_back(status);
    records_ += differences == 0 ? 1 : static_cast<std::int64_t>(differences);
  }
  // Adds a stretch that follows this one.
  void append(const StatusTally& next);
  std::int64_t rows() const;
  std::int64_t count(RowStatus status) const {
    return per_status_[static_cast<std::size_t>(status)];
  }
  std::int64_t records() const { return records_; }
  // The statuses in the order they first appear, each with its count.
  Counts counts() const;

 private:
  std::array<std::int64_t, 5> per_status_{};
  std::vector<RowStatus> order_;
  std::int64_t records_ = 0;
};

// The rows and duplicate maps of a result, in work files. Built by the comparison,
// then only read; lives as long as the result that holds it, and its files with it.
class SpilledRows {
 public:
  explicit SpilledRows(std::shared_ptr<WorkFolder> folder) : folder_(std::move(folder)) {}

  // Building: a finished file of row results (append_row_result records), read after
  // the ones added before, with its tally.
  void add_rows(std::unique_ptr<WorkFile> file, const StatusTally& tally);
  // A finished file of one side's duplicate entries (append_duplicate records), in
  // the map's order, with how many it holds. `shared_texts` holds, for each key text
  // that more than one entry has, the row numbers of the last such entry.
  void set_duplicates(bool left, std::unique_ptr<WorkFile> file, std::size_t count,
                      std::unordered_map<std::string, std::vector<std::int64_t>> shared_texts);

  // The same counts without the rows: for a result kept on screen once its reports
  // are written, so that its work files can go.
  std::shared_ptr<const SpilledRows> counts_only() const;

  std::int64_t row_count() const { return tally_.rows(); }
  const StatusTally& tally() const { return tally_; }
  std::size_t duplicate_count(bool left) const { return duplicates_[left ? 0 : 1].count; }

  // Calls `visit` with each row result in order; the row passed is reused. Throws
  // FileSystemError when a work file cannot be read.
  void for_each_row(const std::function<void(const RowResult&)>& visit) const;
  // Calls `visit` with each entry of a duplicate map in order; both are reused.
  void for_each_duplicate(
      bool left,
      const std::function<void(const Key& key, const std::vector<std::int64_t>& rows)>& visit)
      const;
  // The entries as an object of evidence.json lists them: one member per key text,
  // at the position of its first entry, with the rows of its last.
  void for_each_duplicate_member(
      bool left,
      const std::function<void(const std::string& text, const std::vector<std::int64_t>& rows)>&
          visit) const;

 private:
  struct Duplicates {
    std::unique_ptr<WorkFile> file;
    std::size_t count = 0;
    std::unordered_map<std::string, std::vector<std::int64_t>> shared_texts;
  };

  // Declared first, so that it goes last: the files live in it.
  std::shared_ptr<WorkFolder> folder_;
  std::vector<std::unique_ptr<WorkFile>> rows_;
  StatusTally tally_;
  Duplicates duplicates_[2];
};

// Calls `visit` with each row result of `result` in order, whether held in memory or
// spilled.
template <class Visit>
void for_each_row(const ComparisonResult& result, Visit&& visit) {
  if (!result.spilled) {
    for (const RowResult& row : result.rows) visit(row);
    return;
  }
  result.spilled->for_each_row(visit);
}

// Calls `visit(key, rows)` with each entry of the left (or right) duplicate map.
template <class Visit>
void for_each_duplicate(const ComparisonResult& result, bool left, Visit&& visit) {
  if (!result.spilled) {
    for (const auto& [key, rows] : left ? result.duplicate_left : result.duplicate_right) {
      visit(key, rows);
    }
    return;
  }
  result.spilled->for_each_duplicate(left, visit);
}

// A result held in memory with its rows and duplicate maps moved into work files in
// `folder`, as a comparison too large for memory leaves them: for tests, which check
// that every report reads the same from both. Throws FileSystemError.
ComparisonResult spill_rows(ComparisonResult result, std::shared_ptr<WorkFolder> folder);

}  // namespace quellbrook

#pragma once
// The records of one comparison as a table to browse in the window: filtered by
// status, field and key text, sorted by any column, with steps from one difference
// to the next. Only a compact index of the shown records is kept (8 bytes each);
// a record's texts are made from the result when they are asked for, so a table
// over a million records costs a few megabytes beyond the result itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/model.h"
#include "quellbrook/report.h"

namespace quellbrook {

// The columns of the table, as in the tabular reports.
enum ResultColumn : int {
  KEY_COLUMN,
  STATUS_COLUMN,
  LEFT_ROW_COLUMN,
  RIGHT_ROW_COLUMN,
  FIELD_COLUMN,
  LEFT_VALUE_COLUMN,
  RIGHT_VALUE_COLUMN,
  NOTE_COLUMN,
  RESULT_COLUMN_COUNT
};

// "KEY", "STATUS", ... "NOTE".
const char* result_column_heading(int column);

// Every status a record can carry, in the order the table's filter offers them.
inline constexpr std::array<const char*, 7> RECORD_STATUSES = {
    MATCH, DIFFERENT, MISSING_LEFT, MISSING_RIGHT, INVALID_KEY, DUPLICATE_LEFT, DUPLICATE_RIGHT};

// Which records are shown.
struct ResultFilter {
  std::vector<std::string> statuses;  // shown statuses; records of others are hidden
  std::string field;                  // "" for every field, else only records of this field
  std::string key_search;             // "" for every key, else a part of the key text,
                                      // compared after case folding
  friend bool operator==(const ResultFilter&, const ResultFilter&) = default;
};

// What a new table shows: every status but MATCH, every field and key.
ResultFilter default_result_filter();

class ResultTable {
 public:
  // Indexes the records of `result` (which must not be null) under the default
  // filter, in record order.
  explicit ResultTable(std::shared_ptr<const ComparisonResult> result);

  const ComparisonResult& result() const { return *result_; }
  // Every record of the result, shown or not.
  std::int64_t total() const { return total_; }
  // The number of records per status, in RECORD_STATUSES order.
  const std::array<std::int64_t, RECORD_STATUSES.size()>& status_counts() const {
    return status_counts_;
  }
  // The COMPARE rules' names in rule order, then any other field a difference names.
  const std::vector<std::string>& fields() const { return fields_; }

  const ResultFilter& filter() const { return filter_; }
  // Shows the records that pass `filter`, in the current sort order.
  void set_filter(ResultFilter filter);
  // Sorts the shown records by a column's text (row numbers by number, absent first),
  // ties in record order; a column of -1 restores record order.
  void sort_by(int column, bool descending);
  int sort_column() const { return sort_column_; }
  bool sort_descending() const { return descending_; }

  // The shown records.
  std::size_t size() const { return shown_.size(); }
  ResultRecord record(std::size_t row) const;
  RecordSource source(std::size_t row) const;
  // A shown record's text in a column: values as their canonical text, absent row
  // numbers and the empty value as "".
  std::string text(std::size_t row, int column) const;
  static std::string text(const ResultRecord& record, int column);
  // A record of any status but MATCH.
  bool is_difference(std::size_t row) const;
  // The value cells of a record that names a differing field.
  bool differs(std::size_t row, int column) const;
  // The next shown difference after `from` (forward) or before it, or the first (last)
  // when `from` is absent; nullopt when there is none.
  std::optional<std::size_t> next_difference(std::optional<std::size_t> from, bool forward) const;

 private:
  // A record's source packed into 8 bytes: the row or entry number, and the part
  // number shifted left by two above the source kind.
  struct Ref {
    std::uint32_t index;
    std::uint32_t part_and_kind;
  };
  static Ref pack(const RecordSource& source);
  static RecordSource unpack(Ref ref);
  std::string_view status_of(Ref ref) const;
  void apply_sort();

  std::shared_ptr<const ComparisonResult> result_;
  std::int64_t total_ = 0;
  std::array<std::int64_t, RECORD_STATUSES.size()> status_counts_{};
  std::vector<std::string> fields_;
  ResultFilter filter_;
  int sort_column_ = -1;
  bool descending_ = false;
  std::vector<Ref> shown_;
};

}  // namespace quellbrook

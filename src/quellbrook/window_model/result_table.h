#pragma once
// The records of one comparison as a table to browse in the window: filtered by
// status, field, key text and, for a result reviewed against a register, review
// status, sorted by any column, with steps from one difference to the next. Only a compact index of
// the shown records is kept (8 bytes each); a record's texts are made from the result when they are
// asked for, so a table over a million records costs a few megabytes beyond the result itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quellbrook/model/model.h"
#include "quellbrook/report/report.h"

namespace quellbrook {

// The columns of the table, as in the tabular reports. The review columns come last
// and are shown only for a reviewed result: the review status and reason, and the
// "Ageing" of a difference (the days since it was first seen).
enum ResultColumn : int {
  KEY_COLUMN,
  STATUS_COLUMN,
  LEFT_ROW_COLUMN,
  RIGHT_ROW_COLUMN,
  FIELD_COLUMN,
  LEFT_VALUE_COLUMN,
  RIGHT_VALUE_COLUMN,
  NOTE_COLUMN,
  REVIEW_STATUS_COLUMN,
  REVIEW_REASON_COLUMN,
  AGEING_COLUMN,
  RESULT_COLUMN_COUNT
};

// "KEY", "STATUS", ... "NOTE", "REVIEW_STATUS", "REVIEW_REASON", "Ageing".
const char* result_column_heading(int column);

// The review statuses a record can carry, in the order the table's filter offers
// them (a record with nothing to review carries ReviewStatus::none).
inline constexpr std::array<ReviewStatus, 4> REVIEW_STATUSES = {
    ReviewStatus::new_difference, ReviewStatus::recurring, ReviewStatus::explained,
    ReviewStatus::resolved};

// Every status a record can carry, in the order the table's filter offers them.
inline constexpr std::array<RecordStatus, 7> RECORD_STATUSES = {
    RecordStatus::match,          RecordStatus::different,   RecordStatus::missing_left,
    RecordStatus::missing_right,  RecordStatus::invalid_key, RecordStatus::duplicate_left,
    RecordStatus::duplicate_right};

// Ages in days from `from` to `to` (open-ended when absent), both included: one
// ageing bucket.
struct AgeRange {
  std::int64_t from = 0;
  std::optional<std::int64_t> to;
  friend bool operator==(const AgeRange&, const AgeRange&) = default;
};

// Which records are shown.
struct ResultFilter {
  std::vector<RecordStatus> statuses;  // shown statuses; records of others are hidden
  std::string field;                   // "" for every field, else only records of this field
  std::string key_search;              // "" for every key, else a part of the key text,
                                       // compared after case folding
  // Shown review statuses; empty for every record, reviewed or not. Otherwise a
  // record shows only when its review status is one of them (never without a review).
  std::vector<ReviewStatus> review_statuses = {};
  // Shown ages; absent for every record. Otherwise only a difference whose age is in
  // the range shows (never a record without an age, nor without a review).
  std::optional<AgeRange> age = {};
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
  // True when the result was reviewed against a register: the table then has the
  // review columns and filters by review status.
  bool reviewed() const { return result_->review.has_value(); }
  // The columns shown: RESULT_COLUMN_COUNT when reviewed, else up to NOTE_COLUMN.
  int column_count() const { return reviewed() ? RESULT_COLUMN_COUNT : REVIEW_STATUS_COLUMN; }
  // The number of records per review status, in REVIEW_STATUSES order; zeros when
  // not reviewed.
  const std::array<std::int64_t, REVIEW_STATUSES.size()>& review_counts() const {
    return review_counts_;
  }
  // The ageing buckets of the result's rule set with their names ("0-30", ...,
  // "over 90") and how many differences each holds; empty when not reviewed.
  struct AgeBucket {
    std::string name;
    AgeRange ages;
    std::int64_t count = 0;
  };
  const std::vector<AgeBucket>& age_buckets() const { return age_buckets_; }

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
  // How the KEY column spells a record's key (the files' spelling, say); without one
  // it is the key text the reports show. Sorting and searching follow it.
  using KeySpeller = std::function<std::string(const RecordSource& source)>;
  void set_key_speller(KeySpeller speller);
  bool spells_keys() const { return static_cast<bool>(speller_); }

  // A shown record's text in a column: values as their canonical text, absent row
  // numbers and the empty value as "", the key as the speller spells it, the age in
  // days as its digits ("" for none). The static form knows the first eight columns
  // only ("" for the review columns) and writes the key text the reports show.
  std::string text(std::size_t row, int column) const;
  static std::string text(const ResultRecord& record, int column);
  // A shown record's review: the result's, or EXPLAINED with its reason once
  // mark_explained marked it; empty when not reviewed.
  RecordReview review(std::size_t row) const;
  // Marks the shown records at `rows` that are not MATCH as EXPLAINED by `reason`, as
  // a register entry added for them explains them in the next run, then shows the
  // records that pass the filter. The result itself is left as it is. Returns how
  // many were marked; nothing is marked when the result was not reviewed. Throws
  // InvalidValueError for a row that is not shown.
  std::size_t mark_explained(const std::vector<std::size_t>& rows, const std::string& reason);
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
  RecordStatus status_of(Ref ref) const;
  // The record's number in record order, which indexes the result's review.
  std::size_t ordinal(Ref ref) const;
  ReviewStatus review_status_of(std::size_t ordinal) const;
  void apply_sort();

  std::shared_ptr<const ComparisonResult> result_;
  std::int64_t total_ = 0;
  std::array<std::int64_t, RECORD_STATUSES.size()> status_counts_{};
  std::vector<std::string> fields_;
  std::array<std::int64_t, REVIEW_STATUSES.size()> review_counts_{};
  std::vector<AgeBucket> age_buckets_;
  // The reasons of the records marked EXPLAINED here, by record number.
  std::unordered_map<std::size_t, std::string> explained_;
  ResultFilter filter_;
  int sort_column_ = -1;
  bool descending_ = false;
  std::vector<Ref> shown_;
  KeySpeller speller_;
};

}  // namespace quellbrook

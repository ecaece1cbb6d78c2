// The result records every listing shows: one per difference of a row, one per row
// without any, one per repeated key; with the extra columns after the eight fixed
// ones.

#include <algorithm>
#include <initializer_list>

#include "quellbrook/base/errors.h"
#include "quellbrook/model/row_log.h"
#include "quellbrook/report/report.h"
#include "quellbrook/report/report_detail.h"
#include "quellbrook/rules/config.h"

namespace quellbrook {

namespace {

// The columns a balancing match adds after every other extra column: a set's status,
// then each side's rows and the total of their amounts.
constexpr const char* BALANCE_HEADINGS[] = {"SET", "SET_LEFT_ROWS", "SET_LEFT_TOTAL",
                                            "SET_RIGHT_ROWS", "SET_RIGHT_TOTAL"};

std::string row_list(const std::vector<std::int64_t>& rows) {
  std::string text;
  for (std::int64_t row : rows) {
    if (!text.empty()) text += ',';
    text += std::to_string(row);
  }
  return text;
}

RecordRow record_row(const std::optional<std::int64_t>& row) {
  if (row) return *row;
  return std::monostate{};
}

// The review columns after the context ones: status, reason, age and first-seen day.
constexpr std::size_t REVIEW_COLUMNS = 4;

std::size_t balance_width(const ComparisonResult& result) {
  return result.config && result.config->balance ? std::size(BALANCE_HEADINGS) : 0;
}

// The balance columns of a row result's records: its set's status, then each side's
// rows and total; empty for a record that is no set.
void append_balance(const ComparisonResult& result, const RowResult* row, ResultRecord& record) {
  // A balancing match is compared in memory, so its rows are the result's own.
  const bool held = row != nullptr && !result.rows.empty() && row >= result.rows.data() &&
                    row < result.rows.data() + result.rows.size();
  const BalanceSet* set =
      held ? result.balance_set(static_cast<std::size_t>(row - result.rows.data())) : nullptr;
  if (set == nullptr) {
    record.extra.resize(record.extra.size() + std::size(BALANCE_HEADINGS), CellValue(Empty{}));
    return;
  }
  record.extra.emplace_back(std::string(to_text(set->status)));
  for (const SetSide* side : {&set->left, &set->right}) {
    record.extra.emplace_back(mpz_class(std::to_string(side->rows.size())));
    record.extra.emplace_back(side->total ? CellValue(side->total->to_string())
                                          : CellValue(Empty{}));
  }
}

// The values after the eight fixed columns, `width` of them (one per heading of
// extra_headings): a row result's context values, nothing for other records; then,
// with a review, the review status, reason, age in days and first-seen day of record
// number `ordinal` (the last two empty for a MATCH record).
void set_extra(const ComparisonResult& result, const RowResult* row, std::size_t ordinal,
               std::size_t width, ResultRecord& record) {
  record.extra.clear();
  if (width == 0) return;
  if (row) record.extra = row->context;
  const std::size_t context_width =
      width - (result.review ? REVIEW_COLUMNS : 0) - balance_width(result);
  record.extra.resize(context_width, CellValue(Empty{}));
  if (result.review) {
    const RecordReview& review = result.review->records.at(ordinal);
    record.extra.emplace_back(std::string(to_text(review.status)));
    record.extra.emplace_back(review.reason);
    if (review.age_days >= 0) {
      record.extra.emplace_back(mpz_class(review.age_days));
      record.extra.emplace_back(review.first_seen);
    } else {
      record.extra.emplace_back(Empty{});
      record.extra.emplace_back(Empty{});
    }
  }
  if (balance_width(result) > 0) append_balance(result, row, record);
}

std::size_t extra_width(const ComparisonResult& result) {
  const std::size_t context = result.config ? 2 * result.config->context.size() : 0;
  return context + (result.review ? REVIEW_COLUMNS : 0) + balance_width(result);
}

// The members every record of a row result shares.
void set_row_members(const ComparisonResult& result, const RowResult& row, std::size_t ordinal,
                     std::size_t extra, ResultRecord& record) {
  record.key = key_text(row.key);
  record.status = record_status(row.status);
  record.left_row = record_row(row.left_row);
  record.right_row = record_row(row.right_row);
  record.note = row.note;
  set_extra(result, &row, ordinal, extra, record);
}

// The field and values of a row result's record `part`: its difference of that
// number, or none for a row without differences. Without `copy`, the record's value
// members are left as they are (empty texts) and the difference is returned for its
// values.
const FieldDifference* set_difference(const RowResult& row, std::size_t part, ResultRecord& record,
                                      bool copy = true) {
  if (row.differences.empty()) {
    record.field.clear();
    record.left_value = std::string();
    record.right_value = std::string();
    return nullptr;
  }
  const FieldDifference& difference = row.differences[part];
  record.field = difference.field;
  if (copy) {
    record.left_value = difference.left_value;
    record.right_value = difference.right_value;
  }
  return &difference;
}

void set_duplicate(const ComparisonResult& result, const Key& key,
                   const std::vector<std::int64_t>& rows, bool left, std::size_t ordinal,
                   std::size_t extra, ResultRecord& record) {
  set_extra(result, nullptr, ordinal, extra, record);
  record.key = key_text(key);
  record.status = left ? RecordStatus::duplicate_left : RecordStatus::duplicate_right;
  record.left_row = left ? RecordRow(row_list(rows)) : RecordRow(std::string());
  record.right_row = left ? RecordRow(std::string()) : RecordRow(row_list(rows));
  record.field.clear();
  record.left_value = std::string();
  record.right_value = std::string();
  record.note.clear();
}

// Every result record in order; with `copy` off the values are passed by reference
// (see ListedRecordVisit).
void visit_records(const ComparisonResult& result, bool copy,
                   const report_detail::ListedRecordVisit& visit) {
  ResultRecord record;
  const std::size_t extra = extra_width(result);
  const bool reviewed = result.review.has_value();
  std::size_t ordinal = 0;
  for_each_row(result, [&](const RowResult& row) {
    std::size_t parts = std::max<std::size_t>(1, row.differences.size());
    for (std::size_t part = 0; part < parts; ++part, ++ordinal) {
      // The review columns differ from one record of a row to the next.
      if (part == 0 || reviewed) set_row_members(result, row, ordinal, extra, record);
      const FieldDifference* difference = set_difference(row, part, record, copy);
      if (copy || difference == nullptr) {
        visit(record, record.left_value, record.right_value);
      } else {
        visit(record, difference->left_value, difference->right_value);
      }
    }
  });
  for (bool left : {true, false}) {
    for_each_duplicate(result, left, [&](const Key& key, const std::vector<std::int64_t>& rows) {
      set_duplicate(result, key, rows, left, ordinal++, extra, record);
      visit(record, record.left_value, record.right_value);
    });
  }
}

}  // namespace

std::vector<std::string> extra_headings(const ComparisonResult& result) {
  std::vector<std::string> headings;
  if (!result.config) return headings;
  for (const ContextColumn& column : result.config->context) {
    headings.push_back(column.name + " (left)");
    headings.push_back(column.name + " (right)");
  }
  if (result.review) {
    headings.push_back("REVIEW_STATUS");
    headings.push_back("REVIEW_REASON");
    headings.push_back("AGE_DAYS");
    headings.push_back("FIRST_SEEN");
  }
  if (result.config->balance) {
    for (const char* heading : BALANCE_HEADINGS) headings.emplace_back(heading);
  }
  return headings;
}

void for_each_result_record(const ComparisonResult& result,
                            const std::function<void(const ResultRecord&)>& visit) {
  visit_records(
      result, true,
      [&visit](const ResultRecord& record, const CellValue&, const CellValue&) { visit(record); });
}

ResultRecord result_record(const ComparisonResult& result, const RecordSource& source) {
  auto missing = [&source] {
    return InvalidValueError("No result record " + std::to_string(source.index) + "." +
                             std::to_string(source.part));
  };
  ResultRecord record;
  if (source.from == RecordSource::From::row) {
    if (source.index >= result.rows.size()) throw missing();
    const RowResult& row = result.rows[source.index];
    if (source.part >= std::max<std::size_t>(1, row.differences.size())) throw missing();
    const std::size_t ordinal =
        result.review ? result.review->row_start.at(source.index) + source.part : 0;
    set_row_members(result, row, ordinal, extra_width(result), record);
    set_difference(row, source.part, record);
    return record;
  }
  bool left = source.from == RecordSource::From::duplicate_left;
  const DuplicateMap& duplicates = left ? result.duplicate_left : result.duplicate_right;
  if (source.index >= duplicates.size() || source.part != 0) throw missing();
  std::size_t ordinal = 0;
  if (result.review) {
    ordinal = result.review->records.size() - result.duplicate_right.size() -
              (left ? result.duplicate_left.size() : 0) + source.index;
  }
  set_duplicate(result, duplicates[source.index].first, duplicates[source.index].second, left,
                ordinal, extra_width(result), record);
  return record;
}

std::vector<ResultRecord> result_records(const ComparisonResult& result) {
  std::vector<ResultRecord> records;
  for_each_result_record(result, [&records](const ResultRecord& r) { records.push_back(r); });
  return records;
}

std::int64_t result_record_count(const ComparisonResult& result) {
  std::int64_t count = 0;
  if (result.spilled) {
    count = result.spilled->tally().records();
  } else {
    for (const RowResult& row : result.rows) {
      count += std::max<std::int64_t>(1, static_cast<std::int64_t>(row.differences.size()));
    }
  }
  return count + result.duplicate_count(true) + result.duplicate_count(false);
}

void report_detail::for_each_listed_record(const ComparisonResult& result,
                                           const ListedRecordVisit& visit) {
  if (!result.config || result.config->lists_matches()) {
    visit_records(result, false, visit);
    return;
  }
  visit_records(
      result, false,
      [&visit](const ResultRecord& record, const CellValue& left, const CellValue& right) {
        if (record.status != RecordStatus::match) visit(record, left, right);
      });
}

std::int64_t report_detail::listed_record_count(const ComparisonResult& result) {
  std::int64_t count = result_record_count(result);
  if (!result.config || result.config->lists_matches()) return count;
  if (result.spilled) return count - result.spilled->tally().count(RowStatus::match);
  for (const RowResult& row : result.rows) count -= row.status == RowStatus::match;
  return count;
}

}  // namespace quellbrook

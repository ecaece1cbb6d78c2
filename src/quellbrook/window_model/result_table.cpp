/*
 * Holds one comparison's records as a list of small references in shown_ and makes each record's
 * texts from the shared result only when asked. The constructor counts records per status, review
 * status and age, then applies the default filter. set_filter rebuilds shown_ in record order and,
 * when a sort column is set, hands it to apply_sort. Row arguments are positions in shown_, so a
 * new filter or sort gives them another meaning. Marks made by mark_explained lie over the
 * result's review, keyed by a record number that filtering and sorting leave alone.
 */
#include "quellbrook/window_model/result_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <utility>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/text.h"
#include "quellbrook/model/row_log.h"
#include "quellbrook/report/report_detail.h"
#include "quellbrook/review/register.h"

namespace quellbrook {
namespace {

using From = RecordSource::From;

// One past the last place in REVIEW_STATUSES, so it can index the extra slot set_filter adds to
// its table but must never index review_counts_.
constexpr std::size_t NO_REVIEW = REVIEW_STATUSES.size();

// RECORD_STATUSES lists the statuses in their enumeration's order, so that a status's
// place in it is its value.
constexpr bool in_enumeration_order() {
  for (std::size_t i = 0; i < RECORD_STATUSES.size(); ++i) {
    if (static_cast<std::size_t>(RECORD_STATUSES[i]) != i) return false;
  }
  return true;
}
// status_counts_ and the filter's status table are indexed by status_number, so a reordered
// RECORD_STATUSES has to stop the build rather than mix up the counts.
static_assert(in_enumeration_order());

std::size_t status_number(RecordStatus status) { return static_cast<std::size_t>(status); }

// The place of a review status in REVIEW_STATUSES; NO_REVIEW for none.
std::size_t review_number(ReviewStatus status) {
  for (std::size_t i = 0; i < REVIEW_STATUSES.size(); ++i) {
    if (status == REVIEW_STATUSES[i]) return i;
  }
  return NO_REVIEW;
}

// Bytes of 0x80 and above occur in UTF-8 only inside multi-byte characters, so one pass over the
// bytes is enough.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// A part of key texts, found after case folding. ASCII texts fold by ASCII rules
// alone, which spares the Unicode folding of every key of a large result.
class KeySearch {
 public:
  // The needle is folded once here; matches() folds only the text it is given, so an upper-case
  // search such as "AB" is kept as "ab".
  explicit KeySearch(std::string_view needle) : needle_(case_fold(needle)) {}
  bool empty() const { return needle_.empty(); }
  bool matches(std::string_view text) const {
    if (needle_.empty()) return true;
    if (is_ascii(text)) {
      // Only the text's side is lowered in the comparison, because the needle is already folded.
      // This avoids building a folded copy of each key.
      auto found = std::search(text.begin(), text.end(), needle_.begin(), needle_.end(),
                               [](char a, char b) { return ascii_lower(a) == b; });
      return found != text.end();
    }
    return case_fold(text).find(needle_) != std::string::npos;
  }

 private:
  std::string needle_;
};

// A text read as a whole number or a real, for sorting numbers by value.
std::optional<double> number_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // std::from_chars takes a leading minus but no leading plus.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Sort order of cell texts: the empty text first, then numbers by value, then other
// texts by code point.
struct SortText {
  std::string text;
  std::optional<double> number;
};

// The three classes are told apart before any values are compared, which keeps the order
// consistent for mixed columns: "", "9", "10", "abc". Texts of equal value such as "1" and "1.0"
// are ties and stay in record order.
bool sort_less(const SortText& a, const SortText& b) {
  if (a.text.empty() || b.text.empty()) return a.text.empty() && !b.text.empty();
  if (a.number && b.number) return *a.number < *b.number;
  if (a.number || b.number) return a.number.has_value();
  return a.text < b.text;
}

// A row field's first row number: a duplicate's row list sorts by its first row.
std::int64_t first_row(const RecordRow& row) {
  if (const auto* number = std::get_if<std::int64_t>(&row)) return *number;
  if (const auto* text = std::get_if<std::string>(&row)) {
    std::int64_t value = -1;
    std::from_chars(text->data(), text->data() + text->size(), value);
    return value;
  }
  return -1;
}

}  // namespace

// The review columns are answered first, so RECORD_HEADINGS is indexed with 0 to 7 only. A column
// outside the table gives an empty heading.
const char* result_column_heading(int column) {
  if (column == REVIEW_STATUS_COLUMN) return "REVIEW_STATUS";
  if (column == REVIEW_REASON_COLUMN) return "REVIEW_REASON";
  if (column == AGEING_COLUMN) return "Ageing";
  if (column < 0 || column >= RESULT_COLUMN_COUNT) return "";
  return report_detail::RECORD_HEADINGS[column];
}

ResultFilter default_result_filter() {
  ResultFilter filter;
  for (RecordStatus status : RECORD_STATUSES) {
    if (status != RecordStatus::match) filter.statuses.push_back(status);
  }
  return filter;
}

ResultTable::ResultTable(std::shared_ptr<const ComparisonResult> result)
    : result_(std::move(result)) {
  if (!result_) throw InvalidValueError("A result table needs a comparison result");
  const ComparisonResult& r = *result_;
  if (r.config) {
    for (const ColumnRule& rule : r.config->fields) fields_.push_back(rule.name);
  }
  for (const RowResult& row : r.rows) {
    // A row gives one record per differing field, but at least one: a matching row counts 1, a row
    // with three differences counts 3. set_filter makes its references by the same rule, and the
    // two must stay in step.
    std::size_t records = std::max<std::size_t>(1, row.differences.size());
    status_counts_[status_number(record_status(row.status))] += static_cast<std::int64_t>(records);
    total_ += static_cast<std::int64_t>(records);
    for (const FieldDifference& difference : row.differences) {
      // The rules' names are already in the list, so only fields no rule names are appended, in
      // the order they are first met.
      if (std::find(fields_.begin(), fields_.end(), difference.field) == fields_.end()) {
        fields_.push_back(difference.field);
      }
    }
  }
  if (r.spilled) {
    // Its rows are in its reports alone: the table counts them and lists none.
    const StatusTally& tally = r.spilled->tally();
    for (RowStatus status : {RowStatus::match, RowStatus::missing_left, RowStatus::missing_right,
                             RowStatus::invalid_key}) {
      status_counts_[status_number(record_status(status))] = tally.count(status);
    }
    // Rows of the other statuses give one record each, so taking them from all records leaves
    // those of the differing rows. With 10 rows, 3 of them different, and 12 records: 12 - (10 -
    // 3) = 5.
    status_counts_[status_number(RecordStatus::different)] =
        tally.records() - (tally.rows() - tally.count(RowStatus::different));
    total_ = tally.records();
  }
  // Duplicates are held apart from the rows, so they are added to the total in both cases, after
  // the spilled tally has replaced it.
  status_counts_[status_number(RecordStatus::duplicate_left)] = r.duplicate_count(true);
  status_counts_[status_number(RecordStatus::duplicate_right)] = r.duplicate_count(false);
  total_ += r.duplicate_count(true) + r.duplicate_count(false);
  if (r.review) {
    // ordinal() indexes the review without a check of its own, so a review of another size is
    // refused here. The test needs total_ to be final, duplicates included.
    if (static_cast<std::int64_t>(r.review->records.size()) != total_ ||
        r.review->row_start.size() != r.rows.size()) {
      throw InvalidValueError("The review of the result does not fit its records");
    }
    for (const RecordReview& review : r.review->records) {
      std::size_t number = review_number(review.status);
      if (number != NO_REVIEW) ++review_counts_[number];
    }
    const std::vector<std::int64_t> limits = ageing_limits(r.config);
    const std::vector<std::string> names = ageing_bucket_names(limits);
    std::int64_t from = 0;
    // Each bucket starts one day after the limit before it, and the one past the last limit is
    // open-ended. Limits of 30 and 60 give 0 to 30, 31 to 60, and 61 upwards.
    for (std::size_t i = 0; i < names.size(); ++i) {
      AgeRange ages{from,
                    i < limits.size() ? std::optional<std::int64_t>(limits[i]) : std::nullopt};
      if (i < limits.size()) from = limits[i] + 1;
      age_buckets_.push_back(AgeBucket{names[i], ages, 0});
    }
    for (const RecordReview& review : r.review->records) {
      // A negative age means the record has none, so it falls in no bucket.
      if (review.age_days < 0) continue;
      for (AgeBucket& bucket : age_buckets_) {
        // Buckets rise in age, so testing the upper end alone finds the right one: with limits 30
        // and 60, age 45 fails the first and stops at the second.
        if (!bucket.ages.to || review.age_days <= *bucket.ages.to) {
          ++bucket.count;
          break;
        }
      }
    }
  }
  // Comes last because it reads the result and fills shown_; no sort column is set yet, so the
  // table starts in record order.
  set_filter(default_result_filter());
}

ResultTable::Ref ResultTable::pack(const RecordSource& source) {
  // The source kind takes the low two bits and the part number the 30 above: part 3 is stored as
  // 12 plus the kind. unpack, status_of, ordinal and record_order all rely on this layout.
  return Ref{source.index, (source.part << 2) | static_cast<std::uint32_t>(source.from)};
}

RecordSource ResultTable::unpack(Ref ref) {
  return RecordSource{static_cast<From>(ref.part_and_kind & 3u), ref.index, ref.part_and_kind >> 2};
}

RecordStatus ResultTable::status_of(Ref ref) const {
  switch (static_cast<From>(ref.part_and_kind & 3u)) {
    case From::duplicate_left:
      return RecordStatus::duplicate_left;
    case From::duplicate_right:
      return RecordStatus::duplicate_right;
    default:
      return record_status(result_->rows[ref.index].status);
  }
}

// The review lists the rows' records first, then the left duplicates, then the right ones, so
// duplicates are counted back from the end. With 10 records, 3 left and 2 right duplicates, left
// entry 1 is number 10 - 2 - 3 + 1 = 6 and right entry 0 is number 8. The result must have a
// review, which callers check first.
std::size_t ResultTable::ordinal(Ref ref) const {
  const ResultReview& review = *result_->review;
  const std::size_t index = ref.index;
  switch (static_cast<From>(ref.part_and_kind & 3u)) {
    case From::duplicate_left:
      return review.records.size() - result_->duplicate_right.size() -
             result_->duplicate_left.size() + index;
    case From::duplicate_right:
      return review.records.size() - result_->duplicate_right.size() + index;
    default:
      return review.row_start[index] + (ref.part_and_kind >> 2);
  }
}

// A mark made in this table wins over the status in the result, so filtering and counting see it
// at once.
ReviewStatus ResultTable::review_status_of(std::size_t ordinal) const {
  if (explained_.count(ordinal) > 0) return ReviewStatus::explained;
  return result_->review->records[ordinal].status;
}

// Takes the filter by value, which lets mark_explained pass filter_ itself. The new list is built
// aside and replaces shown_ only at the end.
void ResultTable::set_filter(ResultFilter filter) {
  filter_ = std::move(filter);
  std::array<bool, RECORD_STATUSES.size()> shown_status{};
  for (RecordStatus status : filter_.statuses) shown_status[status_number(status)] = true;
  const KeySearch search(filter_.key_search);
  const std::string& field = filter_.field;
  // Without a review every record's review status is none, which no filter names.
  std::array<bool, REVIEW_STATUSES.size() + 1> shown_review{};
  for (ReviewStatus status : filter_.review_statuses) {
    shown_review[review_number(status)] = true;
  }
  // Cleared after the loop, since a filter that names ReviewStatus::none would otherwise have
  // switched this slot on.
  shown_review[NO_REVIEW] = false;
  const bool by_review = !filter_.review_statuses.empty();
  const std::optional<AgeRange>& ages = filter_.age;
  auto add = [&](std::vector<Ref>& shown, Ref ref) {
    // reviewed() is tested before ordinal(), which reads the review. A filter by review status
    // thus hides every record of a result without one.
    if (by_review &&
        (!reviewed() || !shown_review[review_number(review_status_of(ordinal(ref)))])) {
      return;
    }
    if (ages) {
      if (!reviewed()) return;
      const std::int32_t age = result_->review->records[ordinal(ref)].age_days;
      // Both ends are included: a range of 31 to 60 shows ages 31 and 60. A record without an age,
      // held as a negative number, is hidden even when the range starts at 0.
      if (age < 0 || age < ages->from || (ages->to && age > *ages->to)) return;
    }
    shown.push_back(ref);
  };

  std::vector<Ref> shown;
  const ComparisonResult& r = *result_;
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    const RowResult& row = r.rows[i];
    if (!shown_status[status_number(record_status(row.status))]) continue;
    // The key is tested once per row, before its differences are walked, and its text is not even
    // made when there is no search.
    if (!search.empty() && !search.matches(key_text(row.key))) continue;
    auto index = static_cast<std::uint32_t>(i);
    if (row.differences.empty()) {
      // A row without differences names no field, so any field filter hides it.
      if (field.empty()) add(shown, pack({From::row, index, 0}));
      continue;
    }
    for (std::size_t part = 0; part < row.differences.size(); ++part) {
      if (!field.empty() && row.differences[part].field != field) continue;
      add(shown, pack({From::row, index, static_cast<std::uint32_t>(part)}));
    }
  }
  // Duplicates name no field, so a field filter hides them.
  auto add_duplicates = [&](const DuplicateMap& duplicates, From from, RecordStatus status) {
    if (!field.empty() || !shown_status[status_number(status)]) return;
    for (std::size_t i = 0; i < duplicates.size(); ++i) {
      if (!search.empty() && !search.matches(key_text(duplicates[i].first))) continue;
      add(shown, pack({from, static_cast<std::uint32_t>(i), 0}));
    }
  };
  // Rows, then left, then right duplicates: without a sort column this order of adding is the
  // order shown, and ordinal() numbers the records the same way.
  add_duplicates(r.duplicate_left, From::duplicate_left, RecordStatus::duplicate_left);
  add_duplicates(r.duplicate_right, From::duplicate_right, RecordStatus::duplicate_right);
  shown.shrink_to_fit();
  shown_ = std::move(shown);
  if (sort_column_ >= 0) apply_sort();
}

void ResultTable::sort_by(int column, bool descending) {
  // A column out of range counts as none, which restores record order and drops the descending
  // flag.
  sort_column_ = column >= 0 && column < RESULT_COLUMN_COUNT ? column : -1;
  descending_ = sort_column_ >= 0 && descending;
  apply_sort();
}

void ResultTable::apply_sort() {
  auto record_order = [](Ref a, Ref b) {
    auto kind = [](Ref ref) { return ref.part_and_kind & 3u; };
    if (kind(a) != kind(b)) return kind(a) < kind(b);
    if (a.index != b.index) return a.index < b.index;
    return a.part_and_kind < b.part_and_kind;
  };
  // shown_ may still be in the order of an earlier sort. The stable sort below keeps ties as it
  // finds them, so they are put in record order first.
  std::sort(shown_.begin(), shown_.end(), record_order);
  if (sort_column_ < 0) return;

  // Each shown record's sort text is made once; the positions are then sorted, ties
  // kept in record order.
  std::vector<std::uint32_t> order(shown_.size());
  std::iota(order.begin(), order.end(), 0u);
  const bool by_row = sort_column_ == LEFT_ROW_COLUMN || sort_column_ == RIGHT_ROW_COLUMN;
  if (by_row) {
    std::vector<std::int64_t> rows(shown_.size());
    for (std::size_t i = 0; i < shown_.size(); ++i) {
      // Row columns are compared by number and not by text, as a duplicate's list of several rows
      // would not read as one number.
      ResultRecord r = result_record(*result_, unpack(shown_[i]));
      rows[i] = first_row(sort_column_ == LEFT_ROW_COLUMN ? r.left_row : r.right_row);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      // Descending swaps the operands instead of reversing the result, so ties stay in record
      // order in both directions.
      return descending_ ? rows[b] < rows[a] : rows[a] < rows[b];
    });
  } else {
    std::vector<SortText> texts(shown_.size());
    for (std::size_t i = 0; i < shown_.size(); ++i) {
      // text() reads shown_[i], so shown_ must keep its order until every text is made; only the
      // positions in `order` are sorted.
      texts[i].text = text(i, sort_column_);
      texts[i].number = number_of(texts[i].text);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return descending_ ? sort_less(texts[b], texts[a]) : sort_less(texts[a], texts[b]);
    });
  }
  std::vector<Ref> sorted(shown_.size());
  for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = shown_[order[i]];
  shown_ = std::move(sorted);
}

// The bounds check that record(), review(), text() and mark_explained() rely on.
RecordSource ResultTable::source(std::size_t row) const {
  if (row >= shown_.size()) {
    throw InvalidValueError("No shown record " + std::to_string(row));
  }
  return unpack(shown_[row]);
}

ResultRecord ResultTable::record(std::size_t row) const {
  return result_record(*result_, source(row));
}

std::string ResultTable::text(const ResultRecord& record, int column) {
  switch (column) {
    case KEY_COLUMN:
      return record.key;
    case STATUS_COLUMN:
      return std::string(to_text(record.status));
    case LEFT_ROW_COLUMN:
      return report_detail::record_row_text(record.left_row);
    case RIGHT_ROW_COLUMN:
      return report_detail::record_row_text(record.right_row);
    case FIELD_COLUMN:
      return record.field;
    case LEFT_VALUE_COLUMN:
      return cell_text(record.left_value);
    case RIGHT_VALUE_COLUMN:
      return cell_text(record.right_value);
    case NOTE_COLUMN:
      return record.note;
    default:
      return {};
  }
}

void ResultTable::set_key_speller(KeySpeller speller) {
  speller_ = std::move(speller);
  // New spellings change the sort texts of the key column only; with another sort column the order
  // still holds.
  if (sort_column_ == KEY_COLUMN) apply_sort();
}

std::string ResultTable::text(std::size_t row, int column) const {
  if (column == KEY_COLUMN && speller_) return speller_(source(row));
  if (column == REVIEW_STATUS_COLUMN) return std::string(to_text(review(row).status));
  if (column == REVIEW_REASON_COLUMN) return review(row).reason;
  if (column == AGEING_COLUMN) {
    const std::int32_t age = review(row).age_days;
    return age < 0 ? std::string() : std::to_string(age);
  }
  return text(record(row), column);
}

RecordReview ResultTable::review(std::size_t row) const {
  // source() checks the row first, so a row that is not shown throws even when there is no review
  // to return.
  const Ref ref = pack(source(row));
  if (!reviewed()) return {};
  const std::size_t number = ordinal(ref);
  RecordReview review = result_->review->records[number];
  // Explained here, a difference keeps its age.
  if (auto marked = explained_.find(number); marked != explained_.end()) {
    review.status = ReviewStatus::explained;
    review.reason = marked->second;
  }
  return review;
}

std::size_t ResultTable::mark_explained(const std::vector<std::size_t>& rows,
                                        const std::string& reason) {
  if (!reviewed()) return 0;
  std::vector<std::size_t> numbers;
  // All rows are turned into record numbers before anything changes. A row that is not shown
  // therefore throws with no record marked, and the numbers stay valid when the view is rebuilt
  // below.
  for (std::size_t row : rows) {
    const Ref ref = pack(source(row));
    if (status_of(ref) != RecordStatus::match) numbers.push_back(ordinal(ref));
  }
  // A record named twice is marked once.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  for (std::size_t number : numbers) {
    // The record moves from its present count to EXPLAINED. One marked before is taken off and
    // added again, so its count stays right and only the reason changes.
    const std::size_t before = review_number(review_status_of(number));
    if (before != NO_REVIEW) --review_counts_[before];
    ++review_counts_[review_number(ReviewStatus::explained)];
    explained_[number] = reason;
  }
  const std::size_t marked = numbers.size();
  // A marked record may no longer pass a filter by review status, or may now pass it, so the list
  // is rebuilt. Row positions held by the caller may then name other records.
  set_filter(filter_);
  return marked;
}

bool ResultTable::is_difference(std::size_t row) const {
  return row < shown_.size() && status_of(shown_[row]) != RecordStatus::match;
}

bool ResultTable::differs(std::size_t row, int column) const {
  if (column != LEFT_VALUE_COLUMN && column != RIGHT_VALUE_COLUMN) return false;
  if (row >= shown_.size()) return false;
  RecordSource from = unpack(shown_[row]);
  // The kind is tested first because a duplicate's index counts entries of its duplicate map and
  // must not be used on the rows.
  return from.from == From::row && !result_->rows[from.index].differences.empty();
}

// The starting row itself is never returned. Among 5 rows, going back from 3 tries 2, 1 and 0, and
// a start beyond the end, such as 9, begins at row 4. The search does not wrap round.
std::optional<std::size_t> ResultTable::next_difference(std::optional<std::size_t> from,
                                                        bool forward) const {
  const std::size_t n = shown_.size();
  if (n == 0) return std::nullopt;
  if (forward) {
    for (std::size_t row = from ? *from + 1 : 0; row < n; ++row) {
      if (is_difference(row)) return row;
    }
    return std::nullopt;
  }
  std::size_t row = from ? std::min(*from, n) : n;
  while (row > 0) {
    --row;
    if (is_difference(row)) return row;
  }
  return std::nullopt;
}

}  // namespace quellbrook

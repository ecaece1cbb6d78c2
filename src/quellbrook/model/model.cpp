/*
 * Turns the enumerations of a comparison into fixed texts and back, compares and hashes normalized
 * key values, and derives the counts and the pass verdict of a finished comparison. Equality,
 * value hash and key hash belong together: a change to one kind of value has to reach both
 * equality and hash. Row figures come from the spilled row log when there is one, otherwise from
 * the rows in memory, and matches that were counted but not listed are kept in a separate number.
 * The verdict builds on these figures, on the group records and on the allowances of the
 * configuration.
 */
#include "quellbrook/model/model.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "quellbrook/model/row_log.h"

namespace quellbrook {

namespace {

// A row status and its record status share their value.
static_assert(record_status(RowStatus::match) == RecordStatus::match &&
              record_status(RowStatus::different) == RecordStatus::different &&
              record_status(RowStatus::missing_left) == RecordStatus::missing_left &&
              record_status(RowStatus::missing_right) == RecordStatus::missing_right &&
              record_status(RowStatus::invalid_key) == RecordStatus::invalid_key);

// Holds while duplicate_right is the last enumerator and the values run from zero without gaps; a
// status placed after it would not be found by parse_record_status.
constexpr std::size_t RECORD_STATUS_COUNT =
    static_cast<std::size_t>(RecordStatus::duplicate_right) + 1;

// The limbs hold the magnitude alone, so 5 and -5 give the same bytes and differ through the sign
// in the seed. Zero has no limbs and hashes an empty view.
std::size_t hash_integer(const mpz_class& value) {
  // gmpxx has no std::hash; the limbs and the sign identify the value.
  const mpz_srcptr raw = value.get_mpz_t();
  std::size_t size = mpz_size(raw);
  std::size_t seed = std::hash<int>{}(mpz_sgn(raw));
  // The view points into the integer's own storage, so it is valid only while the value is alive
  // and unchanged.
  std::string_view limbs(reinterpret_cast<const char*>(mpz_limbs_read(raw)),
                         size * sizeof(mp_limb_t));
  return seed ^
         (std::hash<std::string_view>{}(limbs) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

std::string_view to_text(DateWindowDirection direction) {
  switch (direction) {
    case DateWindowDirection::both:
      return "both";
    case DateWindowDirection::right_later:
      return "right_later";
    case DateWindowDirection::right_earlier:
      return "right_earlier";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new one lacks a case.
  return "both";
}

// Compares against to_text, so each spelling is kept in one place. The match is exact, case
// included, and a new direction must also be added to this list to be readable.
std::optional<DateWindowDirection> parse_date_window_direction(std::string_view text) {
  for (DateWindowDirection direction : {DateWindowDirection::both, DateWindowDirection::right_later,
                                        DateWindowDirection::right_earlier}) {
    if (text == to_text(direction)) return direction;
  }
  return std::nullopt;
}

std::string_view to_text(ScopeOp op) {
  switch (op) {
    case ScopeOp::equals:
      return "equals";
    case ScopeOp::one_of:
      return "one_of";
    case ScopeOp::between:
      return "between";
    case ScopeOp::blank:
      return "blank";
    case ScopeOp::not_blank:
      return "not_blank";
    case ScopeOp::starts_with:
      return "starts_with";
  }
  return "equals";
}

// Round trip of to_text: an operator missing from this list would be written but not read back.
std::optional<ScopeOp> parse_scope_op(std::string_view text) {
  for (ScopeOp op : {ScopeOp::equals, ScopeOp::one_of, ScopeOp::between, ScopeOp::blank,
                     ScopeOp::not_blank, ScopeOp::starts_with}) {
    if (text == to_text(op)) return op;
  }
  return std::nullopt;
}

// Unlike the parse functions here, an unknown name yields a value of its own, unsupported, which
// the caller has to check for.
RuleType rule_type(std::string_view type) {
  if (type == "text") return RuleType::text;
  if (type == "number") return RuleType::number;
  if (type == "integer") return RuleType::integer;
  if (type == "date") return RuleType::date;
  return RuleType::unsupported;
}

// An absent value and an empty text both give an empty string, so the result cannot tell them
// apart; use the equality operator for that.
std::string NormalizedValue::text() const {
  struct Visitor {
    std::string operator()(const Absent&) const { return {}; }
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(const mpz_class& integer) const { return integer.get_str(); }
    std::string operator()(const Decimal& decimal) const { return decimal.to_string(); }
  };
  return std::visit(Visitor{}, storage_);
}

// Values of different kinds are never equal: the text 1, the integer 1 and the decimal 1 are three
// distinct values. Two absent values are equal. The case numbers are positions in the variant, so
// reordering its alternatives means changing this switch and the one in hash.
bool operator==(const NormalizedValue& a, const NormalizedValue& b) {
  if (a.storage_.index() != b.storage_.index()) return false;
  switch (a.storage_.index()) {
    case 0:
      return true;
    case 1:
      return std::get<std::string>(a.storage_) == std::get<std::string>(b.storage_);
    case 2:
      return std::get<mpz_class>(a.storage_) == std::get<mpz_class>(b.storage_);
    default:
      return std::get<Decimal>(a.storage_) == std::get<Decimal>(b.storage_);
  }
}

// Equal values must give equal hashes, or hashed lookups miss them; each kind therefore hashes the
// same content that equality compares.
std::size_t NormalizedValue::hash() const {
  // The kind is mixed in so that the text 1 and the integer 1 rarely collide.
  std::size_t kind = storage_.index() * 0x9e3779b97f4a7c15ULL;
  switch (storage_.index()) {
    case 0:
      return kind;
    case 1:
      return kind ^ std::hash<std::string>{}(std::get<std::string>(storage_));
    case 2:
      return kind ^ hash_integer(std::get<mpz_class>(storage_));
    default:
      return kind ^ std::get<Decimal>(storage_).hash();
  }
}

// Each step mixes the seed so far into the next component, so the order of components matters: (a,
// b) and (b, a) normally hash differently. An empty key hashes to 0.
std::size_t KeyHash::operator()(const Key& key) const {
  std::size_t seed = key.size();
  for (const NormalizedValue& component : key) {
    seed ^= component.hash() + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}

std::string_view to_text(RowStatus status) { return to_text(record_status(status)); }

std::string_view to_text(RecordStatus status) {
  switch (status) {
    case RecordStatus::match:
      return "MATCH";
    case RecordStatus::different:
      return "DIFFERENT";
    case RecordStatus::missing_left:
      return "MISSING_LEFT";
    case RecordStatus::missing_right:
      return "MISSING_RIGHT";
    case RecordStatus::invalid_key:
      return "INVALID_KEY";
    case RecordStatus::duplicate_left:
      return "DUPLICATE_LEFT";
    case RecordStatus::duplicate_right:
      return "DUPLICATE_RIGHT";
  }
  return "";
}

// Tries each value from zero up to the count and compares its text, so a new status needs a case
// in to_text but no change here.
std::optional<RecordStatus> parse_record_status(std::string_view text) {
  for (std::size_t i = 0; i < RECORD_STATUS_COUNT; ++i) {
    const auto status = static_cast<RecordStatus>(i);
    if (text == to_text(status)) return status;
  }
  return std::nullopt;
}

std::string_view to_text(ReviewStatus status) {
  switch (status) {
    case ReviewStatus::none:
      return "";
    case ReviewStatus::new_difference:
      return "NEW";
    case ReviewStatus::recurring:
      return "RECURRING";
    case ReviewStatus::explained:
      return "EXPLAINED";
    case ReviewStatus::resolved:
      return "RESOLVED";
  }
  return "";
}

std::string_view to_text(SetStatus status) {
  switch (status) {
    case SetStatus::balanced:
      return "BALANCED";
    case SetStatus::not_balanced:
      return "NOT_BALANCED";
    case SetStatus::unreadable:
      return "UNREADABLE_AMOUNT";
    case SetStatus::over_bound:
      return "OVER_BOUND";
    case SetStatus::one_side:
      return "ONE_SIDE";
  }
  return "";
}

// Needs balance_sets sorted by ascending row. The search stops at the first set whose row is not
// below the wanted one, so equality is checked afterwards: with sets at rows 2, 5 and 9, asking
// for 6 lands on 9 and gives null. The pointer refers into the vector and ends with any change
// that moves its elements.
const BalanceSet* ComparisonResult::balance_set(std::size_t row) const {
  auto found =
      std::lower_bound(balance_sets.begin(), balance_sets.end(), row,
                       [](const BalanceSet& set, std::size_t wanted) { return set.row < wanted; });
  return found != balance_sets.end() && found->row == row ? &*found : nullptr;
}

// Leaves out unlisted_matches; callers that need the full total add them, as within_allowance
// does.
std::int64_t ComparisonResult::row_count() const {
  return spilled ? spilled->row_count() : static_cast<std::int64_t>(rows.size());
}

std::int64_t ComparisonResult::duplicate_count(bool left) const {
  if (spilled) return static_cast<std::int64_t>(spilled->duplicate_count(left));
  return static_cast<std::int64_t>((left ? duplicate_left : duplicate_right).size());
}

// Unlisted matches are merged into the MATCH entry, or get a new one where it would have stood:
// INVALID_KEY 2, DIFFERENT 3 with 95 unlisted becomes INVALID_KEY 2, MATCH 95, DIFFERENT 3. The
// two duplicate key counts close the list even when they are zero.
Counts ComparisonResult::counts() const {
  // The statuses in the order rows first show them, each with its count.
  Counts result;
  if (spilled) {
    result = spilled->tally().counts();
  } else {
    StatusTally tally;
    for (const RowResult& row : rows) tally.add(row.status, 0);
    result = tally.counts();
  }
  if (unlisted_matches > 0) {
    auto match = std::find_if(result.begin(), result.end(),
                              [](const auto& entry) { return entry.first == "MATCH"; });
    if (match != result.end()) {
      match->second += unlisted_matches;
    } else {
      // INVALID_KEY rows come first in a result; the keys follow.
      bool invalid = !result.empty() && result.front().first == "INVALID_KEY";
      result.insert(result.begin() + (invalid ? 1 : 0), {"MATCH", unlisted_matches});
    }
  }
  result.emplace_back("DUPLICATE_LEFT_KEYS", duplicate_count(true));
  result.emplace_back("DUPLICATE_RIGHT_KEYS", duplicate_count(false));
  return result;
}

// Rows with an invalid key count as not matching too. Unlisted matches need no correction here,
// since they would add equally to the total and to the matches.
std::int64_t ComparisonResult::rows_not_matching() const {
  if (spilled) return spilled->row_count() - spilled->tally().count(RowStatus::match);
  std::int64_t count = 0;
  for (const RowResult& row : rows) count += row.status != RowStatus::match;
  return count;
}

// Both limits apply when both are set, and reaching a limit exactly is still allowed. Without any
// allowance the answer is true even if rows differ.
bool ComparisonResult::within_allowance() const {
  if (!config || !config->has_allowance()) return true;
  const std::int64_t differing = rows_not_matching();
  if (config->allowed_differences && differing > *config->allowed_differences) return false;
  if (config->allowed_difference_rate) {
    // Exactly: 10 of 100 rows are within a rate of 0.1, whatever the double's error.
    Decimal rate = Decimal::parse(real_text(*config->allowed_difference_rate));
    // The rate refers to all compared rows, so unlisted matches belong in the total: 10 differing
    // rows listed beside 90 unlisted matches are 10 of 100, not 10 of 10.
    Decimal total =
        Decimal::from_integer(mpz_class(std::to_string(row_count() + unlisted_matches)));
    Decimal count = Decimal::from_integer(mpz_class(std::to_string(differing)));
    // Comparing the count with rate times total avoids a division, so an empty result gives 0
    // against 0 and passes.
    if (count.compare_to_product(rate, total) > 0) return false;
  }
  return true;
}

// The four entries are present and in this order even at zero; a group with another status would
// be counted in none of them.
Counts ComparisonResult::group_counts() const {
  Counts counts = {{"MATCH", 0}, {"DIFFERENT", 0}, {"MISSING_LEFT", 0}, {"MISSING_RIGHT", 0}};
  for (const GroupRecord& record : groups) {
    for (auto& [name, count] : counts) {
      if (name == to_text(record.status)) ++count;
    }
  }
  return counts;
}

// True when there are no groups, so a comparison without group totals is not held back by this
// check.
bool ComparisonResult::groups_passed() const {
  return std::all_of(groups.begin(), groups.end(), [](const GroupRecord& record) {
    return record.status == RecordStatus::match;
  });
}

// An empty value keeps its separator, so the values "A" and "" give "A | ".
std::string group_key_text(const GroupRecord& record) {
  std::string text;
  for (std::size_t i = 0; i < record.values.size(); ++i) {
    if (i > 0) text += " | ";
    text += record.values[i];
  }
  return text;
}

// Anything but sum reads as count, so a further kind needs its own branch here and in the parser.
std::string_view to_text(GroupMeasureKind kind) {
  return kind == GroupMeasureKind::sum ? "sum" : "count";
}

std::optional<GroupMeasureKind> parse_group_measure_kind(std::string_view text) {
  if (text == "sum") return GroupMeasureKind::sum;
  if (text == "count") return GroupMeasureKind::count;
  return std::nullopt;
}

// The order of the checks decides: a group mismatch fails unless explained, then a duplicate key
// on either side fails even an explained run, and only after that can explanation or allowance
// excuse differing rows.
bool ComparisonResult::passed() const {
  // A group total that disagrees fails the run whatever the rows' allowances say,
  // unless the register explains it.
  const bool explained = config && config->pass_when_explained && review && review->all_explained;
  if (!groups_passed() && !explained) return false;
  if (duplicate_count(true) > 0 || duplicate_count(false) > 0) return false;
  // Repeated keys still fail: which row of such a key was paired is a guess.
  if (config && config->pass_when_explained && review && review->all_explained) return true;
  // has_allowance is asked first because within_allowance is true without one, which would let
  // differing rows pass instead of reaching the strict check below.
  if (config && config->has_allowance()) return within_allowance();
  return rows_not_matching() == 0;
}

}  // namespace quellbrook

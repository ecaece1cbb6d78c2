// Reviewing a run against the register, and adding entries to it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/text.h"
#include "quellbrook/base/version.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/review/register.h"
#include "quellbrook/rules/config.h"

namespace quellbrook {

namespace {

// Texts joined so that no two different lists join alike, whatever they hold (a NUL
// in data included): each is preceded by its length.
std::string joined(std::initializer_list<std::string_view> texts) {
  // Each length tells where its text ends: "ab" and "c" give "2:ab1:c", while "a" and "bc" give
  // "1:a2:bc". An empty text still leaves its "0:", so the texts after it keep their place.
  std::string out;
  for (std::string_view text : texts) {
    out += std::to_string(text.size());
    out += ':';
    out += text;
  }
  return out;
}

// Names a difference across runs. The values are left out on purpose: a difference whose left or
// right value changed since the previous run still counts as the same one and keeps its age.
std::string difference_id(const RunRecord& record) {
  return joined({to_text(record.status), record.key, record.field});
}

// Names a difference together with its two values. Entries are matched by this id, so an
// explanation stops applying as soon as either value changes. Lookups and entries must build it
// from the same five parts in the same order.
std::string values_id(RecordStatus status, std::string_view key, std::string_view field,
                      std::string_view left, std::string_view right) {
  return joined({to_text(status), key, field, left, right});
}

// The status of the records an entry explains: its own, or for an entry of a version
// 1 register that has none, DIFFERENT when it names a field (no other record has
// one); an entry without either explains nothing.
std::optional<RecordStatus> explained_status(const RegisterEntry& entry) {
  if (entry.record_status) return entry.record_status;
  if (!entry.field.empty()) return RecordStatus::different;
  return std::nullopt;
}

// Where in kept_runs the run that a run of `owner` follows stands.
std::optional<std::size_t> previous_position(const Register& register_file, const RunOwner& owner) {
  // A position counts in the order of kept_runs, which keep_run relies on to find the run again.
  // Three tries follow, from the strictest to the loosest: the same owner, the same job with other
  // files, then a run that names no files.
  const std::vector<const RegisterRun*> runs = kept_runs(register_file);
  // Gives a position when exactly one run fits. With two candidates there is no telling which one
  // is followed, so the answer is none rather than a guess.
  auto only = [&runs](const auto& fits) -> std::optional<std::size_t> {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (!fits(runs[i]->owner)) continue;
      if (found) return std::nullopt;
      found = i;
    }
    return found;
  };
  // An exact owner needs no such uniqueness: the first hit is taken, and since the runs stand
  // newest first, that is the latest one.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i]->owner == owner) return i;
  }
  // Reached when a job's files were renamed or moved. Two runs without a job have equal jobs here
  // too, so such a run can follow the one other run without a job. Runs that name no left file are
  // left out.
  if (auto same_job = only([&owner](const RunOwner& other) {
        return other.job == owner.job && !other.left_file.empty();
      })) {
    return same_job;
  }
  return only(
      [](const RunOwner& other) { return other.left_file.empty() && other.right_file.empty(); });
}

bool in_force(const RegisterEntry& entry, std::string_view today) {
  // Days written YYYY-MM-DD sort as texts in calendar order, so comparing texts is enough. An
  // entry still holds on the very day it expires, and one without an expiry day does not lapse.
  return !entry.expires || std::string_view(*entry.expires) >= today;
}

// The latest entry in force for each status, key, field and pair of values.
std::unordered_map<std::string, std::int32_t> entries_in_force(const Register& register_file,
                                                               std::string_view today) {
  std::unordered_map<std::string, std::int32_t> entries;
  for (std::size_t i = 0; i < register_file.entries.size(); ++i) {
    const RegisterEntry& entry = register_file.entries[i];
    const std::optional<RecordStatus> status = explained_status(entry);
    // Lapsed entries are passed over before the map is written, so an expired later entry does not
    // hide an earlier one that still holds.
    if (!status || !in_force(entry, today)) continue;
    // Plain assignment lets a later entry replace an earlier one with the same id. What is kept is
    // the index in register_file.entries, which holds as long as nothing is inserted or removed
    // before it.
    entries[values_id(*status, entry.key, entry.field, entry.left_value, entry.right_value)] =
        static_cast<std::int32_t>(i);
  }
  return entries;
}

// The text a formula-guarded cell stood for: "'=x" was "=x". Other texts have none.
std::optional<std::string> unguarded(const std::string& text) {
  if (text.size() < 2 || text[0] != '\'') return std::nullopt;
  std::string rest = text.substr(1);
  // Guarding the rest again must give the text back. An apostrophe before a text the guard leaves
  // alone belongs to the data and stays. Data may itself begin like a guarded text, which is why
  // explain_last_run tries the text as written as well.
  if (safe_tabular_text(rest) != text) return std::nullopt;
  return rest;
}

// The keys of the last run's differences, looked up once per MATCH record. A walk
// over a large result pushes the set out of the cache, so a bit per key hash, small
// enough to stay there, answers most lookups (keys that were no difference) first.
class KeysBefore {
 public:
  // A key that comes several times, once per field say, adds its hash each time. That makes the
  // bit table larger but changes no answer. The table waits for seal because its size depends on
  // how many hashes there are.
  void insert(const std::string& key) {
    keys_.insert(key);
    hashes_.push_back(std::hash<std::string>{}(key));
  }
  // Call once every key is in.
  void seal() {
    // With 100 hashes this gives 26 words, or 1664 bits. The added 1 keeps one word even when
    // there are no keys; without it the remainder in contains would be taken by zero.
    bits_.assign(hashes_.size() / 4 + 1, 0);  // about 16 bits a key
    for (std::size_t hash : hashes_) set_bit(hash);
    hashes_ = {};
  }
  bool contains(const std::string& key) const {
    const std::size_t hash = std::hash<std::string>{}(key);
    // With 26 words, hash 1700 falls on bit 36 (1700 - 1664), in word 0. set_bit must use the same
    // formula, or keys that are present would be missed.
    const std::size_t bit = hash % (bits_.size() * 64);
    // A clear bit proves the key absent. A set bit may come from another key that falls on the
    // same place, so the set of keys has the last word.
    if ((bits_[bit / 64] & (std::uint64_t{1} << (bit % 64))) == 0) return false;
    return keys_.count(key) > 0;
  }

 private:
  void set_bit(std::size_t hash) {
    const std::size_t bit = hash % (bits_.size() * 64);
    bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }

  std::unordered_set<std::string> keys_;
  std::vector<std::size_t> hashes_;
  std::vector<std::uint64_t> bits_;
};

// Callers ask once per batch, so the entries added together carry the same time.
std::string entry_time(const Explanation& explanation) {
  return explanation.when.empty() ? utc_timestamp() : explanation.when;
}

RegisterEntry entry_for(const RunRecord& record, const Explanation& explanation,
                        const std::string& when) {
  // The values go in by position and must follow the order of RegisterEntry's members. Storing the
  // record's status lets explained_status answer directly, without falling back on the field.
  return RegisterEntry{record.field,
                       record.key,
                       record.left_value,
                       record.right_value,
                       explanation.status,
                       explanation.reason,
                       explanation.who,
                       when,
                       explanation.expires,
                       record.status,
                       {}};
}

}  // namespace

std::string review_line(const Review& review) {
  std::string line = "Review:";
  for (const auto& [name, count] : review.counts) {
    // "Review:" is 7 characters long, so a longer line already holds an item and needs a comma:
    // "Review: a=2, b=0".
    line += (line.size() > 7 ? ", " : " ") + name + "=" + std::to_string(count);
  }
  return line;
}

bool Review::all_explained() const {
  // Explained and resolved marks do not stand in the way, and neither does an empty list, for
  // which none_of is true.
  return std::none_of(marks.begin(), marks.end(), [](const ReviewMark& mark) {
    return mark.status == ReviewStatus::new_difference || mark.status == ReviewStatus::recurring;
  });
}

// Values are turned into texts here because entries and earlier runs hold texts; values_id can
// only match when both sides were made the same way.
RunRecord run_record(const ResultRecord& record) {
  return RunRecord{record.status, record.key, record.field, cell_text(record.left_value),
                   cell_text(record.right_value)};
}

// The first ten characters of the timestamp are its day, the form day_of reads and in_force
// compares.
std::string utc_today() { return utc_timestamp().substr(0, 10); }

namespace {

// A day written YYYY-MM-DD as a calendar day; absent for any other text.
std::optional<std::chrono::sys_days> day_of(std::string_view text) {
  // The shape comes first, so that the fixed offsets below stay inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < lengths[i]; ++j) {
      const char c = text[starts[i] + j];
      if (c < '0' || c > '9') return std::nullopt;
      // Digits build up from the left: 4, 2 and 7 give 4, then 42, then 427.
      parts[i] = parts[i] * 10 + (c - '0');
    }
  }
  using namespace std::chrono;
  const year_month_day date(year(parts[0]), month(static_cast<unsigned>(parts[1])),
                            day(static_cast<unsigned>(parts[2])));
  // Ten well-placed characters can still name no day, such as month 13 or the 30th of February;
  // those are refused here, before the conversion to a day count.
  if (!date.ok()) return std::nullopt;
  return sys_days(date);
}

Date date_of(std::chrono::sys_days day) {
  const std::chrono::year_month_day date(day);
  // A chrono year converts to int, but month and day convert to unsigned only, hence the double
  // casts.
  return Date{static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
              static_cast<int>(static_cast<unsigned>(date.day()))};
}

// Counts ages into the buckets of `limits`: the first whose limit the age does not
// pass, else the last, open-ended one.
class AgeingCounter {
 public:
  // There is one bucket more than there are limits, for ages beyond the last.
  explicit AgeingCounter(std::vector<std::int64_t> limits)
      : limits_(std::move(limits)), counts_(limits_.size() + 1, 0) {}
  void add(std::int64_t age) {
    // Finds the first limit not below the age; the limits must be in ascending order. With limits
    // 7 and 30, age 7 goes to bucket 0, age 8 to bucket 1, and age 31 reaches the end, which is
    // bucket 2, the open one.
    const auto at = std::lower_bound(limits_.begin(), limits_.end(), age);
    ++counts_[static_cast<std::size_t>(at - limits_.begin())];
  }
  Counts counts() const {
    Counts out;
    // The names come from the same limits and number one more than them, so names and counts line
    // up index by index.
    const std::vector<std::string> names = ageing_bucket_names(limits_);
    for (std::size_t i = 0; i < names.size(); ++i) out.emplace_back(names[i], counts_[i]);
    return out;
  }

 private:
  // Must stay declared before counts_: members are initialised in the order of declaration, and
  // counts_ takes its size from this one.
  std::vector<std::int64_t> limits_;
  std::vector<std::int64_t> counts_;
};

}  // namespace

// Negative when `to` lies before `from`, and absent when either text is not a calendar day.
std::optional<std::int64_t> days_between(std::string_view from, std::string_view to) {
  const std::optional<std::chrono::sys_days> start = day_of(from);
  const std::optional<std::chrono::sys_days> end = day_of(to);
  if (!start || !end) return std::nullopt;
  return (*end - *start).count();
}

std::vector<std::int64_t> ageing_limits(const std::optional<Config>& config) {
  // Buckets set in the rules replace the built-in ones as a whole; the two lists are not merged.
  if (config && config->ageing_buckets) return *config->ageing_buckets;
  return std::vector<std::int64_t>(AGEING_BUCKETS.begin(), AGEING_BUCKETS.end());
}

std::vector<std::string> ageing_bucket_names(const std::vector<std::int64_t>& limits) {
  std::vector<std::string> names;
  std::int64_t from = 0;
  for (std::int64_t limit : limits) {
    names.push_back(std::to_string(from) + "-" + std::to_string(limit));
    // A limit belongs to its own bucket, so the next begins one day later: limits 7 and 30 give
    // "0-7", "8-30" and "over 30".
    from = limit + 1;
  }
  // Without limits the single bucket is called "over -1", which takes in ages from 0 up.
  names.push_back("over " + std::to_string(limits.empty() ? -1 : limits.back()));
  return names;
}

// The last run comes first, then the others from the back of other_runs, where keep_run appends.
// The pointers lead into register_file and hold only until its runs are changed or moved.
std::vector<const RegisterRun*> kept_runs(const Register& register_file) {
  std::vector<const RegisterRun*> runs;
  if (register_file.last_run) runs.push_back(&*register_file.last_run);
  for (auto run = register_file.other_runs.rbegin(); run != register_file.other_runs.rend();
       ++run) {
    runs.push_back(&*run);
  }
  return runs;
}

std::vector<std::int32_t> explaining_entries(const Register& register_file,
                                             const std::vector<RunRecord>& records,
                                             std::string_view today) {
  const std::unordered_map<std::string, std::int32_t> entries =
      entries_in_force(register_file, today);
  std::vector<std::int32_t> out;
  out.reserve(records.size());
  for (const RunRecord& record : records) {
    auto found = entries.find(
        values_id(record.status, record.key, record.field, record.left_value, record.right_value));
    // The result runs parallel to `records`; -1 marks a record that no entry in force explains,
    // other numbers are indexes in register_file.entries.
    out.push_back(found == entries.end() ? -1 : found->second);
  }
  return out;
}

const RegisterRun* previous_run(const Register& register_file, const RunOwner& owner) {
  std::optional<std::size_t> position = previous_position(register_file, owner);
  // Null when no kept run can be told to be the one before. The pointer leads into the register,
  // so it must be used before keep_run changes the runs.
  return position ? kept_runs(register_file)[*position] : nullptr;
}

RunOwner run_owner(const ComparisonResult& result, const std::optional<std::string>& job) {
  auto text = [](const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // Absolute and normalised, "./a.csv" and "a.csv" given in the same folder name the same owner.
    // The normalising works on the text alone and does not follow links. If no absolute path can
    // be had, the path stays as given.
    return path_text(error ? path : absolute.lexically_normal());
  };
  return RunOwner{job, text(result.left_file), text(result.right_file)};
}

void keep_run(Register& register_file, RegisterRun run) {
  // Found before anything changes, since the position counts the runs as they stand now.
  const std::optional<std::size_t> position = previous_position(register_file, run.owner);
  // kept_runs lists the other runs after the last one, newest first.
  if (position && *position > 0) {
    // With a last run at position 0, position 1 is the newest of the others, the final element, so
    // counting back from the end reaches it. With three others, position 3 is end() - 3, the
    // oldest.
    register_file.other_runs.erase(register_file.other_runs.end() -
                                   static_cast<std::ptrdiff_t>(*position));
  }
  // At position 0 the new run follows the last one and simply overwrites it. Otherwise, an absent
  // position included, the last run has another owner and moves to the back of the others, as the
  // newest of them.
  if (register_file.last_run && position != std::size_t{0}) {
    register_file.other_runs.push_back(std::move(*register_file.last_run));
  }
  register_file.last_run = std::move(run);
}

// Compares a result with the entries in force and with the run it follows, without changing the
// register. It makes one mark per result record, in the order of the walk, and builds the new run
// in review.run for the caller to keep. Ids without values decide what recurs or is resolved; ids
// with values decide what is explained.
Review review_result(const ComparisonResult& result, const Register& register_file,
                     std::string_view today, const std::optional<std::string>& job,
                     std::string_view now) {
  const std::optional<std::chrono::sys_days> today_day = day_of(today);
  if (!today_day) {
    throw InvalidValueError("A review needs today's date written YYYY-MM-DD, not \"" +
                            std::string(today) + "\"");
  }
  const std::unordered_map<std::string, std::int32_t> entries =
      entries_in_force(register_file, today);
  Review review;
  review.run.owner = run_owner(result, job);
  const RegisterRun* before = previous_run(register_file, review.run.owner);
  // The differences of the previous run, each with its age (the first of a
  // difference named twice).
  std::unordered_map<std::string, std::size_t> seen_before;
  KeysBefore keys_before;
  if (before) {
    for (std::size_t i = 0; i < before->records.size(); ++i) {
      seen_before.emplace(difference_id(before->records[i]), i);
      keys_before.insert(before->records[i].key);
    }
  }
  // Needed even when there is no previous run, because contains reads the bit table for each MATCH
  // record.
  keys_before.seal();
  auto age_before = [before](std::size_t i) {
    // A run may hold fewer ages than records. The default age then has no first day, and the walk
    // below starts it afresh today.
    return i < before->ages.size() ? before->ages[i] : DifferenceAge{};
  };

  review.run.when = now.empty() ? utc_timestamp() : std::string(now);
  review.run.version = VERSION;
  const std::string first_day(today);
  AgeingCounter ageing(ageing_limits(result.config));
  std::unordered_set<std::string> seen_now;
  std::int64_t counts[4] = {0, 0, 0, 0};
  // MATCH records whose key the last run had among its differences: RESOLVED once it
  // is known that one of those differences is gone (a key that still repeats, say,
  // keeps its difference even when its paired row now matches).
  std::vector<std::pair<std::size_t, std::string>> matching_keys_before;
  for_each_result_record(result, [&](const ResultRecord& record) {
    ReviewMark mark;
    if (record.status == RecordStatus::match) {
      if (keys_before.contains(record.key)) {
        // The mark's index is noted before the mark is appended, so the size at this moment is its
        // position.
        matching_keys_before.emplace_back(review.marks.size(), record.key);
      }
      review.marks.push_back(mark);
      return;
    }
    RunRecord kept = run_record(record);
    // Tried before the earlier runs, so a difference that is both explained and recurring counts
    // as explained alone, and the three counts do not overlap.
    auto entry = entries.find(
        values_id(kept.status, kept.key, kept.field, kept.left_value, kept.right_value));
    std::string id = difference_id(kept);
    const auto earlier = seen_before.find(id);
    if (entry != entries.end()) {
      mark = ReviewMark{ReviewStatus::explained, entry->second};
      ++counts[2];
    } else if (earlier != seen_before.end()) {
      mark.status = ReviewStatus::recurring;
      ++counts[1];
    } else {
      mark.status = ReviewStatus::new_difference;
      ++counts[0];
    }
    // An explained difference ages on like any other: it is still open.
    DifferenceAge age;
    if (earlier != seen_before.end()) {
      age = age_before(earlier->second);
      // Counts the returns, not the sightings: 0 in the first run, 1 in the second, 2 in the
      // third.
      ++age.recurrences;
    }
    // With no first day known the whole age is replaced, so the recurrence just counted goes back
    // to 0 as well.
    if (age.first_seen.empty()) age = DifferenceAge{first_day, review.run.when, 0};
    // A first day that cannot be read counts as today. One that lies after today, as when a clock
    // was set back, gives age 0 instead of a negative number that would upset the buckets.
    const std::chrono::sys_days first = day_of(age.first_seen).value_or(*today_day);
    const std::int64_t days = std::max<std::int64_t>(0, (*today_day - first).count());
    mark.age_days = static_cast<std::int32_t>(
        std::min<std::int64_t>(days, std::numeric_limits<std::int32_t>::max()));
    mark.first_seen = date_of(first);
    ageing.add(days);
    review.marks.push_back(mark);
    // The id and the record are moved from here on, so the lookups and the mark must be finished
    // before this point.
    seen_now.insert(std::move(id));
    review.run.records.push_back(std::move(kept));
    // Records and ages are appended in pairs. The next review finds a record's age by the same
    // index, so neither may be added without the other.
    review.run.ages.push_back(std::move(age));
  });
  std::unordered_set<std::string> resolved_keys;
  if (before) {
    review.run.resolved = before->resolved;
    for (std::size_t i = 0; i < before->records.size(); ++i) {
      const RunRecord& record = before->records[i];
      // One insert does two things: it tells whether the difference is gone from this run, and it
      // remembers it, so that one held twice in the previous run is resolved once. As the status
      // is part of the id, a key whose status changed has its old difference resolved and a new
      // one opened.
      if (seen_now.insert(difference_id(record)).second) {
        review.resolved.push_back(record);
        resolved_keys.insert(record.key);
        review.run.resolved.push_back(
            ResolvedDifference{record, age_before(i), first_day, review.run.when});
      }
    }
    // The history keeps the latest resolved differences.
    if (review.run.resolved.size() > RESOLVED_HISTORY_LIMIT) {
      // New ones are appended at the back, so the oldest are at the front: with 3 over the limit,
      // the first 3 go.
      review.run.resolved.erase(
          review.run.resolved.begin(),
          review.run.resolved.end() - static_cast<std::ptrdiff_t>(RESOLVED_HISTORY_LIMIT));
    }
  }
  for (const auto& [ordinal, key] : matching_keys_before) {
    if (resolved_keys.count(key) > 0) review.marks[ordinal].status = ReviewStatus::resolved;
  }
  // Resolved differences are counted from the previous run, not from the marks. A key that
  // vanished from both files has no record to mark but still counts here.
  review.counts = {{std::string(to_text(ReviewStatus::new_difference)), counts[0]},
                   {std::string(to_text(ReviewStatus::recurring)), counts[1]},
                   {std::string(to_text(ReviewStatus::explained)), counts[2]},
                   {std::string(to_text(ReviewStatus::resolved)),
                    static_cast<std::int64_t>(review.resolved.size())}};
  review.ageing = ageing.counts();
  review.run.counts = result.counts();
  review.run.review_counts = review.counts;
  return review;
}

namespace {

// A lock beside no register guards nothing: it goes, so that a run that made no
// register leaves no trace of one.
void release_lock(platform::FileLock& lock, const std::filesystem::path& path) {
  // The link itself is looked at, not its target, so a register path that is a dangling link still
  // counts as present. After other errors the type is not not_found either, and the lock file
  // stays.
  std::error_code error;
  if (std::filesystem::symlink_status(path, error).type() ==
      std::filesystem::file_type::not_found) {
    lock.release_removing();
  }
}

}  // namespace

// The order matters: missing folders are noted first, then the lock is taken, and the register is
// read only with the lock held, so that it cannot change between reading and saving by another
// holder. Initialisation follows the order in which the class declares these members, which must
// therefore match.
OpenRegister::OpenRegister(const std::filesystem::path& path, std::optional<std::string> job)
    : path_(path),
      job_(std::move(job)),
      made_folders_(path.has_parent_path() ? missing_folders(path.parent_path())
                                           : std::vector<std::filesystem::path>{}),
      lock_(lock_register(path)),
      register_(load_register(path)) {}

OpenRegister::~OpenRegister() {
  // The lock goes before the folders, since a folder that still holds the lock's file is not
  // empty.
  release_lock(lock_, path_);
  remove_empty_folders(made_folders_);
}

Review OpenRegister::record(const ComparisonResult& result,
                            const std::vector<Fingerprint>& fingerprints) {
  // The clock is read once and the day cut from that same text, so day and time agree even around
  // midnight. A set now_ takes the place of the system clock.
  const std::string now = now_ ? now_() : utc_timestamp();
  Review review = review_result(result, register_, now.substr(0, 10), job_, now);
  // Kept after the review, or the run would be compared with itself and each difference would seem
  // to recur.
  keep(review, fingerprints);
  return review;
}

// Reviews like record, but puts the marks into the result for the reports and does not keep the
// run.
Review OpenRegister::review(ComparisonResult& result) const {
  const std::string now = now_ ? now_() : utc_timestamp();
  Review review = review_result(result, register_, now.substr(0, 10), job_, now);
  ResultReview marks;
  marks.records.reserve(review.marks.size());
  for (const ReviewMark& mark : review.marks) {
    RecordReview record{mark.status, {}, mark.age_days, mark.first_seen};
    // A negative entry means unexplained and leaves the reason empty. The index is valid because
    // the review was made against this same register_.
    if (mark.entry >= 0) record.reason = register_.entries[mark.entry].reason;
    marks.records.push_back(std::move(record));
  }
  std::size_t first = 0;
  marks.row_start.reserve(result.rows.size());
  for (const RowResult& row : result.rows) {
    marks.row_start.push_back(first);
    // A row without differences still takes one record, its MATCH. Rows with 0, 3 and 1
    // differences start at 0, 1 and 4. These starts must agree with the order in which the records
    // were walked, or rows would show the marks of others.
    first += std::max<std::size_t>(1, row.differences.size());
  }
  marks.all_explained = review.all_explained();
  marks.counts = review.counts;
  marks.resolved = review.resolved;
  marks.ageing = review.ageing;
  // Reports name the register wherever they are read from.
  std::error_code error;
  marks.register_file = std::filesystem::absolute(path_, error);
  if (error) marks.register_file = path_;
  result.review = std::move(marks);
  return review;
}

std::optional<std::filesystem::path> rule_file_register(const Config& config,
                                                        const std::filesystem::path& rule_file) {
  if (!config.register_file) return std::nullopt;
  // A relative register path is taken from the rule file's folder, not from the working folder;
  // joining with an absolute path gives that path alone.
  return rule_file.parent_path() / path_from_text(*config.register_file);
}

std::pair<Config, Fingerprint> load_config_fingerprinted(const std::filesystem::path& path) {
  // The file is read once, and both the rules and their fingerprint come from those bytes, so the
  // fingerprint cannot describe a later content than the rules used.
  FingerprintedBytes bytes = read_fingerprinted(path);
  Config config = config_from_dict(parse_json(bytes.bytes, false));
  return {std::move(config), Fingerprint{"rules", path, bytes.input}};
}

Review review_and_record(const std::filesystem::path& path, const ComparisonResult& result,
                         const std::vector<Fingerprint>& fingerprints) {
  // The temporary lives to the end of the statement, so the lock is held while the run is recorded
  // and released before the caller goes on.
  return OpenRegister(path).record(result, fingerprints);
}

std::size_t explain_records(Register& register_file, const std::vector<ResultRecord>& records,
                            const Explanation& explanation) {
  // Comes before the first entry is added, so a refused explanation leaves the register as it was.
  check_explanation(explanation);
  const std::string when = entry_time(explanation);
  std::size_t added = 0;
  for (const ResultRecord& record : records) {
    if (record.status == RecordStatus::match) continue;
    // Repeated records are not filtered here, unlike in explain_last_run; of entries with the same
    // id, entries_in_force uses the last.
    register_file.entries.push_back(entry_for(run_record(record), explanation, when));
    ++added;
  }
  return added;
}

std::size_t update_register(const std::filesystem::path& path,
                            const std::function<std::size_t(Register&)>& add) {
  // Held from reading to replacing, so that no run's record is lost in between; a
  // register that gets nothing leaves no lock behind.
  OpenRegister held(path);
  // Changes go to a separate object, so if `add` throws, nothing is written.
  Register register_file = held.contents();
  const std::size_t added = add(register_file);
  // The count decides: when `add` returns 0, changes it made to its register are dropped. Saving
  // happens while `held` still has the lock.
  if (added > 0) save_register(register_file, path);
  return added;
}

std::size_t explain_last_run(Register& register_file, const std::vector<DifferenceName>& names,
                             const Explanation& explanation) {
  check_explanation(explanation);
  const std::vector<const RegisterRun*> runs = kept_runs(register_file);
  if (runs.empty()) throw MissingEntryError("The register has no run yet");
  // Pointers into the kept runs. They stay good while entries are added at the end, because that
  // changes register_file.entries and not the runs.
  std::vector<const RunRecord*> records;
  for (const RegisterRun* run : runs) {
    for (const RunRecord& record : run->records) records.push_back(&record);
  }
  std::unordered_map<std::string, std::vector<std::size_t>> by_key;
  for (std::size_t i = 0; i < records.size(); ++i) by_key[records[i]->key].push_back(i);

  auto find = [&](const std::string& key,
                  const std::optional<std::string>& field) -> std::vector<std::size_t> {
    std::vector<std::size_t> found;
    auto at = by_key.find(key);
    if (at == by_key.end()) return found;
    for (std::size_t i : at->second) {
      // An absent field takes all records of the key; an empty one takes only those whose field is
      // empty.
      if (!field || records[i]->field == *field) found.push_back(i);
    }
    return found;
  };
  // Every name is found before anything is added.
  std::vector<std::size_t> chosen;
  for (const DifferenceName& name : names) {
    // The name as written first, then as it was before the formula guard.
    const std::optional<std::string> key = unguarded(name.key);
    const std::optional<std::string> field = name.field ? unguarded(*name.field) : std::nullopt;
    std::vector<std::pair<std::string, std::optional<std::string>>> readings = {
        {name.key, name.field}};
    // Both guards come off together: key "'=a" with field "'=b" is read as written and as "=a"
    // with "=b", never half and half. With nothing to take off there is a single reading.
    if (key || field) readings.emplace_back(key.value_or(name.key), field ? field : name.field);
    std::vector<std::size_t> found;
    std::optional<std::size_t> reading_found;
    for (std::size_t r = 0; r < readings.size(); ++r) {
      std::vector<std::size_t> matches = find(readings[r].first, readings[r].second);
      if (matches.empty()) continue;
      // In a report, "'=x" may stand for the text "=x" or for itself. When both are present, the
      // wrong difference could be explained, so the choice goes back to the person.
      if (reading_found && name.from_report) {
        const bool keys_differ = readings[0].first != readings[r].first;
        std::string message = keys_differ ? "The key " : "The field ";
        // When the keys are the same, the second reading exists because the field lost its guard,
        // so name.field holds a value and may be dereferenced.
        const std::string& as_written = keys_differ ? name.key : *name.field;
        const std::string& plain = keys_differ ? readings[r].first : *readings[r].second;
        append_json_string(message, as_written);
        message += " read from a report stands for both ";
        append_json_string(message, plain);
        message += " and ";
        append_json_string(message, as_written);
        message += " in the last run of the register; name the one meant with ";
        message += keys_differ ? "--key" : "--field";
        throw InvalidValueError(message);
      }
      if (!reading_found) {
        reading_found = r;
        found = std::move(matches);
      }
      // Typed by hand, the name as written is taken when it matches.
      if (!name.from_report) break;
    }
    if (found.empty()) {
      std::string label = "key ";
      append_json_string(label, name.key);
      if (name.field) {
        label += " (field ";
        append_json_string(label, *name.field);
        label += ")";
      }
      // Thrown while names are still being looked up, so one unknown name leaves the register
      // without new entries, even if those before it were found.
      throw MissingEntryError("No difference with " + label + " in the last run of the register");
    }
    chosen.insert(chosen.end(), found.begin(), found.end());
  }
  const std::string when = entry_time(explanation);
  // A difference named twice, or found in the last runs of two jobs, is explained once.
  std::unordered_set<std::string> added;
  for (std::size_t i : chosen) {
    const RunRecord& record = *records[i];
    // The values are part of the id, so two jobs that share a key and field but hold other values
    // get an entry each.
    if (!added
             .insert(values_id(record.status, record.key, record.field, record.left_value,
                               record.right_value))
             .second) {
      continue;
    }
    register_file.entries.push_back(entry_for(record, explanation, when));
  }
  return added.size();
}

namespace {

// The heading with which the program's own differences.csv begins.
constexpr std::string_view OWN_CSV_START =
    "\xEF\xBB\xBFKEY,STATUS,LEFT_ROW,RIGHT_ROW,FIELD,LEFT_VALUE,RIGHT_VALUE,NOTE";

bool is_own_csv(std::string_view bytes) {
  if (bytes.substr(0, OWN_CSV_START.size()) != OWN_CSV_START) return false;
  std::string_view next = bytes.substr(OWN_CSV_START.size(), 2);
  // The heading must end here or go on with further columns; a longer last name, such as "NOTES",
  // does not pass. A heading with nothing at all after it is not taken either and goes to
  // load_table.
  return next == "\r\n" || next.substr(0, 1) == ",";
}

// The records of RFC 4180 text as the program writes it: fields apart by commas,
// records by CR LF, a quoted field holding anything, a doubled quote in it standing
// for one. The byte-order mark is left out; an empty line is no record.
std::vector<std::vector<std::string>> rfc4180_records(std::string_view text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;     // inside a quoted field
  bool had_quote = false;  // the field began with a quote
  auto end_field = [&] {
    record.push_back(std::move(field));
    // A moved-from string has no promised content, so it is cleared before the next field is
    // gathered.
    field.clear();
    had_quote = false;
  };
  auto end_record = [&] {
    end_field();
    // A record of one empty field is what an empty line leaves behind; a line such as "," has two
    // fields and is kept.
    if (record.size() > 1 || !record[0].empty()) records.push_back(std::move(record));
    record.clear();
  };
  // Starts after the three bytes of the byte-order mark, which is_own_csv has found to be there.
  for (std::size_t i = 3; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        // The second quote of the pair is stepped over, or it would be taken for the closing one:
        // "a""b" in quotes reads as a"b.
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"' && field.empty() && !had_quote) {
      quoted = had_quote = true;
    } else if (c == ',') {
      end_field();
    } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') ++i;
      end_record();
    } else {
      field += c;
    }
  }
  // Takes in a last record without a line end. After a final line end nothing is pending, so no
  // extra record appears.
  if (!field.empty() || !record.empty() || had_quote) end_record();
  return records;
}

}  // namespace

std::vector<DifferenceName> difference_names_from_csv(const std::filesystem::path& path) {
  // The rows as texts, the heading first.
  std::vector<std::vector<std::string>> rows;
  const std::string bytes = read_regular_file(path);
  // The program's own file is split into its exact texts; other files go through the loader and
  // give their cells as text. Both ways leave the heading in rows[0].
  if (is_own_csv(bytes)) {
    rows = rfc4180_records(bytes);
  } else {
    DataTable table = load_table(path);
    rows.push_back(table.headers());
    for (std::size_t row = 0; row < table.size(); ++row) {
      std::vector<std::string> texts;
      for (std::size_t column = 0; column < table.headers().size(); ++column) {
        texts.emplace_back(table.cell(row, column).text());
      }
      rows.push_back(std::move(texts));
    }
  }
  const std::vector<std::string> headers = rows.empty() ? std::vector<std::string>{} : rows[0];
  auto column = [&](std::string_view name) -> std::optional<std::size_t> {
    // The names must match exactly, letter case included; of two columns with the same name the
    // first is used.
    auto at = std::find(headers.begin(), headers.end(), name);
    if (at == headers.end()) return std::nullopt;
    return static_cast<std::size_t>(at - headers.begin());
  };
  std::optional<std::size_t> key = column("KEY");
  std::optional<std::size_t> field = column("FIELD");
  std::optional<std::size_t> status = column("STATUS");
  if (!key) throw InvalidValueError("The file " + path_text(path) + " has no KEY column");
  auto cell = [](const std::vector<std::string>& row, std::size_t at) -> std::string {
    // A row shorter than the heading reads as empty in its missing cells.
    return at < row.size() ? row[at] : std::string();
  };
  std::vector<DifferenceName> names;
  for (std::size_t row = 1; row < rows.size(); ++row) {
    if (status && parse_record_status(cell(rows[row], *status)) == RecordStatus::match) {
      continue;
    }
    DifferenceName name;
    name.key = cell(rows[row], *key);
    // Without a FIELD column the field stays absent and the name stands for all differences of its
    // key. With one, an empty cell gives an empty field, which matches only records that have
    // none.
    if (field) name.field = cell(rows[row], *field);
    // Makes explain_last_run try both readings and refuse a name that fits two, instead of
    // stopping at the first.
    name.from_report = true;
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace quellbrook

#pragma once
// The review register: a JSON file that remembers, across runs of the same
// comparison, which differences someone explained or accepted (who, when, why, until
// when), and what the last run of each job found. Each run marks its records as NEW,
// RECURRING, EXPLAINED or RESOLVED against it.
//
// The file is only ever replaced whole (atomically), and only after it was read
// without fault: a register that does not parse, that is of a newer version, or a
// file that is no register, is reported, never overwritten. Members it does not know
// are kept. Reached through a symbolic link, the file the link names is locked and
// replaced; a file of several names (hard links) is rewritten in place, so that
// every name keeps reaching it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/model/model.h"
#include "quellbrook/platform/platform.h"
#include "quellbrook/reading/fingerprint.h"
#include "quellbrook/report/report.h"

namespace quellbrook {

// The register's version: 2 keeps the last run of each job apart and the status of
// the record an entry explains; 3 keeps the age of each open difference, each run's
// counts, the differences each job resolved, and the sign-offs. Versions 1 and 2 are
// read and written back as 3.
inline constexpr int REGISTER_VERSION = 3;

// How many resolved differences a job's run keeps in its history; older ones go.
inline constexpr std::size_t RESOLVED_HISTORY_LIMIT = 1000;

// The statuses of an entry.
inline constexpr const char* ENTRY_EXPLAINED = "explained";
inline constexpr const char* ENTRY_ACCEPTED = "accepted";

// One explained difference: it explains a record with the same status, key, field
// and both values, while it is in force.
struct RegisterEntry {
  std::string field;  // the rule name; empty for a record without one (a missing key)
  std::string key;    // the key text, as the reports show it
  std::string left_value;
  std::string right_value;
  std::string status = ENTRY_EXPLAINED;  // ENTRY_EXPLAINED or ENTRY_ACCEPTED
  std::string reason;
  std::string who;
  std::string when;                    // UTC, as utc_timestamp writes it
  std::optional<std::string> expires;  // YYYY-MM-DD: the last day it is in force
  // The status of the record it explains. Entries of version 1 registers have none:
  // one with a field explains DIFFERENT records only (no other record has a field);
  // one without a field explains nothing, since it could stand for MISSING_LEFT as
  // well as MISSING_RIGHT or a repeated key.
  std::optional<RecordStatus> record_status;
  // Members this program does not know, kept as read and written after its own.
  JsonObject other_members;
  friend bool operator==(const RegisterEntry&, const RegisterEntry&) = default;
};

// Whose run a register keeps: a batch job by its name, and the two files compared.
struct RunOwner {
  std::optional<std::string> job;  // absent for a comparison run on its own
  std::string left_file;           // absolute, as path_text writes it
  std::string right_file;
  friend bool operator==(const RunOwner&, const RunOwner&) = default;
};

// How long a difference has been open: the UTC day and the run it was first seen
// in, and how many runs of its job have had it again since.
struct DifferenceAge {
  std::string first_seen;  // YYYY-MM-DD; empty when it is not known
  std::string first_run;   // the "when" of that run
  std::int64_t recurrences = 0;
  friend bool operator==(const DifferenceAge&, const DifferenceAge&) = default;
};

// A difference that a run of its job no longer had, as its job's history keeps it.
struct ResolvedDifference {
  RunRecord record;  // as the last run that had it saw it
  DifferenceAge age;
  std::string resolved;      // YYYY-MM-DD: the UTC day of the run that found it gone
  std::string resolved_run;  // the "when" of that run
  friend bool operator==(const ResolvedDifference&, const ResolvedDifference&) = default;
};

// What one run found, kept until the next run of the same job.
struct RegisterRun {
  std::string when;  // UTC, as utc_timestamp writes it
  // The "files" list of fingerprints_json for the files the run read; an empty list
  // when it took none.
  JsonArray fingerprints;
  std::vector<RunRecord> records;  // in record order
  // Whose run it is; runs of version 1 registers name no files.
  RunOwner owner;
  // The version of the program that kept the run; empty for runs kept before runs
  // recorded it.
  std::string version;
  // The age of each record, in record order (empty ages when not known). A record
  // of a register of version 1 or 2 counts as first seen in its run.
  std::vector<DifferenceAge> ages;
  // The comparison's counts (as ComparisonResult::counts gives them) and the
  // review's (NEW, RECURRING, EXPLAINED, RESOLVED); absent in runs older versions
  // kept.
  std::optional<Counts> counts;
  std::optional<Counts> review_counts;
  // The differences that runs of this job resolved, the oldest first, at most
  // RESOLVED_HISTORY_LIMIT.
  std::vector<ResolvedDifference> resolved;
  // Members this program does not know: of the run, and of each record (in record
  // order; empty when no record has any).
  JsonObject other_members;
  std::vector<JsonObject> record_members;
};

// The signature of a sign-off: Ed25519 over the canonical JSON of its facts.
struct SignOffSignature {
  std::string algorithm;          // "Ed25519"
  std::string public_key_sha256;  // of the public key's DER form, 64 hex digits
  std::string value;              // the 64 signature bytes in base64
  JsonObject other_members;
};

// That someone reviewed a run and closed it: the facts as signed (see sign_off.h),
// and their signature when a key signed them.
struct SignOff {
  JsonValue facts;
  std::optional<SignOffSignature> signature;
  JsonObject other_members;
  // Members of the facts, for lists and messages.
  std::string by() const;
  std::string when() const;
  std::optional<std::string> job() const;
};

struct Register {
  std::vector<RegisterEntry> entries;  // in the order they were added
  // The run kept last, of whichever job.
  std::optional<RegisterRun> last_run;
  // The last run of each other job (or pair of files) kept here, the oldest first.
  std::vector<RegisterRun> other_runs;
  // Every sign-off, the oldest first; none is ever taken away.
  std::vector<SignOff> sign_offs;
  // Members this program does not know, kept as read.
  JsonObject other_members;
};

// Reads a register. A missing file is an empty register (the first run makes it).
// Throws InvalidValueError "The register {path} is not valid: {reason}" when the
// file is not a JSON object of the register's form (nested too deeply included),
// "The file {path} is no review register: it has no "register_version"" for another
// JSON object, "The register {path} is of register_version {n}, newer than this
// program reads ({REGISTER_VERSION})", and InvalidValueError naming the entry
// ("Entry 3 of the register {path} (key "K-1", field "amount"): {problem}") or the
// record of a run that is wrong; DataFileError "Not a regular file: {path}" for a
// pipe or a device; FileSystemError when it cannot be read. Members it does not know
// are kept.
Register load_register(const std::filesystem::path& path);

// The register's JSON form, as save_register writes it (always REGISTER_VERSION).
JsonValue register_to_json(const Register& register_file);
// The reverse of register_to_json, for this and older versions; `where` names the
// file in messages. Throws as load_register does.
Register register_from_json(const JsonValue& json, std::string_view where);

// Writes the register to the file `path` reaches (the file a symbolic link names),
// replacing the earlier file atomically only once the new one is complete; a file of
// several names is rewritten in place instead, its room taken before its bytes
// change. Throws FileSystemError.
void save_register(const Register& register_file, const std::filesystem::path& path);

// The file a register path reaches: absolute, with every symbolic link followed, also
// the last one when what it names does not exist yet. Throws FileSystemError for a
// loop of links.
std::filesystem::path register_target(const std::filesystem::path& path);

// Throws FileSystemError "The register {path} is one of the run's outputs" when
// writing one of `outputs` (report files, used_config.json, summaries) would replace
// the register, whether it exists yet or not.
void check_register_outputs(const std::filesystem::path& path,
                            const std::vector<std::filesystem::path>& outputs);

// The files a run may write into the report folder `folder` with `config`: its
// report set, used_config.json and a batch job's ERROR.txt, for
// check_register_outputs.
std::vector<std::filesystem::path> report_folder_outputs(const Config& config,
                                                         const std::filesystem::path& folder);

// Holds the register's lock while it lives, so that two runs never update one
// register at once, whatever names reach it: the file "{name}.lock" beside the file
// the path reaches (left in place beside a register; the register's folder is made
// when missing), or,
// for a file of several names, the file itself. Throws
// FileSystemError "The register {path} is in use by another run" when another
// holder has it, FileSystemError when the lock cannot be taken for another reason.
platform::FileLock lock_register(const std::filesystem::path& path);

// The register a rule file names ("register"), counted from the rule file's folder;
// absent when it names none.
std::optional<std::filesystem::path> rule_file_register(const Config& config,
                                                        const std::filesystem::path& rule_file);

// Reads and checks a rule file as load_config does, taking its fingerprint from the
// same bytes, and returns the rule set with the fingerprint (role "rules"). Throws
// NotFoundError, FileSystemError and the errors of config_from_dict.
std::pair<Config, Fingerprint> load_config_fingerprinted(const std::filesystem::path& path);

// ---------------------------------------------------------------- reviewing a run

// The review of one record: its status and, when EXPLAINED, the entry (an index
// into the register's entries) that explains it; for a record that is no MATCH, its
// age in days and the day it was first seen.
struct ReviewMark {
  ReviewStatus status = ReviewStatus::none;
  std::int32_t entry = -1;
  std::int32_t age_days = -1;
  Date first_seen;
};

// The review of a whole run.
struct Review {
  // One mark per result record, in the order for_each_result_record passes them.
  std::vector<ReviewMark> marks;
  // The differences of the last run that this run no longer has.
  std::vector<RunRecord> resolved;
  // NEW, RECURRING, EXPLAINED and RESOLVED, in that order (RESOLVED counts
  // `resolved`), always all four.
  Counts counts;
  // The records that are no MATCH by age, one count per ageing bucket (see
  // ageing_bucket_names), always all of them.
  Counts ageing;
  // This run as the register keeps it for the next one.
  RegisterRun run;
  // No NEW or RECURRING record: every difference left is explained.
  bool all_explained() const;
};

// The run of the register that a run of `owner` follows: the one of the same job
// (or of none) and files; else the only one of the same job (files renamed from one
// month to the next); else the only run of a version 1 register, which names no
// files; else none, and every difference is NEW.
const RegisterRun* previous_run(const Register& register_file, const RunOwner& owner);

// Every run a register keeps, the last first (then the other runs, newest first).
std::vector<const RegisterRun*> kept_runs(const Register& register_file);

// For each record, the entry (an index into the register's entries) that explains
// it on `today` (YYYY-MM-DD) as review_result finds it, or -1.
std::vector<std::int32_t> explaining_entries(const Register& register_file,
                                             const std::vector<RunRecord>& records,
                                             std::string_view today);

// Who runs a comparison of `result` for `job`: its files made absolute.
RunOwner run_owner(const ComparisonResult& result, const std::optional<std::string>& job);

// Keeps `run` as the register's last run, in place of the run it follows
// (previous_run), so that every other job keeps its own.
void keep_run(Register& register_file, RegisterRun run);

// Reviews a result against a register. A record other than MATCH is EXPLAINED when
// an entry in force on `today` (YYYY-MM-DD) has its status, key, field and both
// values (the latest such entry counts), else RECURRING when the previous run of
// the same job (previous_run) had a record of the same status, key and field
// (whatever its values), else NEW. A MATCH record is RESOLVED when a difference that
// run had for its key is gone (a key that still repeats keeps its difference).
// Values compare by their text as the reports write it, before the formula guard.
// The review's run names `job` and the result's files, is kept under the time `now`
// (as utc_timestamp writes it; empty for the present time) and carries the result's
// counts and the review's.
//
// Ages: a difference the previous run had (same status, key and field) keeps the
// day and run it was first seen in, one recurrence more; any other is first seen
// today, in this run (so a difference that returns after it was resolved starts
// again from 0, its earlier time kept in the history). A difference of the previous
// run that is gone joins the history with the day it was resolved. Ages count the
// days from the day first seen to `today`, and the ageing buckets of the result's
// rule set (AGEING_BUCKETS without) count them. Throws InvalidValueError when
// `today` is no date written YYYY-MM-DD.
Review review_result(const ComparisonResult& result, const Register& register_file,
                     std::string_view today, const std::optional<std::string>& job = std::nullopt,
                     std::string_view now = {});

// The day limits of a rule set's ageing buckets: its own, or AGEING_BUCKETS.
std::vector<std::int64_t> ageing_limits(const std::optional<Config>& config);
// The buckets' names: "0-30", "31-60", "61-90", "over 90" for 30, 60, 90.
std::vector<std::string> ageing_bucket_names(const std::vector<std::int64_t>& limits);

// The days from the day `from` to the day `to`, both written YYYY-MM-DD (negative
// when `to` comes first); absent when either is no such date.
std::optional<std::int64_t> days_between(std::string_view from, std::string_view to);

// The register text of a record, as review_result sees it.
RunRecord run_record(const ResultRecord& record);

// Today in UTC as YYYY-MM-DD.
std::string utc_today();

// A register held by one run from before its comparison to its end: locked and read
// when opened, so that a register in use or damaged stops the run before anything
// is written, and replaced once the run is recorded. A run that ends without a
// register file (it failed before its first keep) takes away the lock file and the
// folders it made for it.
class OpenRegister {
 public:
  // A run of the batch job `job` keeps its own last run; without one, the run is a
  // comparison on its own. Throws as lock_register and load_register do.
  explicit OpenRegister(const std::filesystem::path& path,
                        std::optional<std::string> job = std::nullopt);
  ~OpenRegister();
  OpenRegister(const OpenRegister&) = delete;
  OpenRegister& operator=(const OpenRegister&) = delete;
  const std::filesystem::path& path() const { return path_; }
  const Register& contents() const { return register_; }
  // The clock that reviews read: the present time in UTC as utc_timestamp writes it,
  // unless a test fixes it.
  void set_clock(std::function<std::string()> now) { now_ = std::move(now); }
  // Reviews a result against the register (entries in force today, UTC), keeps the
  // run as its job's last (`fingerprints` with it) and replaces the file
  // atomically. Throws as save_register does.
  Review record(const ComparisonResult& result, const std::vector<Fingerprint>& fingerprints);
  // The same in two steps, so that the reports can show the review: review() marks
  // the result (ComparisonResult::review: each record's status and the reason of the
  // entry that explains it) and writes nothing; keep() then keeps that review's run
  // as its job's last and replaces the file. Throws as save_register does.
  Review review(ComparisonResult& result) const;
  void keep(Review& review, const std::vector<Fingerprint>& fingerprints);
  // keep() together with other files, so that they and the register change together
  // or not at all: the register's new text is written out and synced beside it (or,
  // for a file of several names, its room is taken), then `commit` gets the writers
  // to commit in one burst with its own (AtomicFileWriter::commit_together), and
  // once it returns, a file of several names is rewritten in place. When `commit`
  // throws, the register stays as it was. Throws as save_register does and whatever
  // `commit` throws.
  using Commit = std::function<void(const std::vector<AtomicFileWriter*>& writers)>;
  void keep(Review& review, const std::vector<Fingerprint>& fingerprints, const Commit& commit);

 private:
  std::filesystem::path path_;
  std::optional<std::string> job_;
  std::vector<std::filesystem::path> made_folders_;  // for the register, innermost first
  platform::FileLock lock_;
  Register register_;
  std::function<std::string()> now_;
};

// "Review: NEW=1, RECURRING=0, EXPLAINED=2, RESOLVED=0": a run's review counts in
// one line, as the command line and the window show them.
std::string review_line(const Review& review);

// OpenRegister(path).record(result, fingerprints): nothing is written when the
// register cannot be locked or read.
Review review_and_record(const std::filesystem::path& path, const ComparisonResult& result,
                         const std::vector<Fingerprint>& fingerprints);

// ---------------------------------------------------------------- adding entries

// Why some differences are explained: the entries' common part.
struct Explanation {
  std::string reason;
  std::string who;
  std::string status = ENTRY_EXPLAINED;
  std::optional<std::string> expires;
  std::string when;  // empty: now
};

// Throws InvalidValueError when an explanation cannot be stored: an empty reason,
// a status other than "explained" or "accepted", an expiry that is no real date
// written YYYY-MM-DD.
void check_explanation(const Explanation& explanation);

// Adds one entry per record (MATCH records are skipped), each with the record's
// status, key, field and values. Returns how many were added. Throws as check_explanation does.
std::size_t explain_records(Register& register_file, const std::vector<ResultRecord>& records,
                            const Explanation& explanation);

// Changes the register at `path` under its lock: reads it (a missing file is an
// empty register), lets `add` add entries, and replaces the file as save_register
// does when `add` says it added any. Returns what `add` returns. Nothing is written
// when reading fails or `add` throws. Throws as lock_register, load_register and
// save_register do, and whatever `add` throws.
std::size_t update_register(const std::filesystem::path& path,
                            const std::function<std::size_t(Register&)>& add);

// One difference named by key and, optionally, field.
struct DifferenceName {
  std::string key;
  std::optional<std::string> field;  // absent: every record of the key
  // Read back from a report, through its formula guard: "'=x" may stand for "=x" as
  // well as for itself.
  bool from_report = false;
};

// Adds entries for the named differences of the register's last runs (of every job),
// with the values those runs saw; a difference two runs share is explained once. A
// key or field written with the reports' formula guard (an apostrophe before =, +,
// - or @) also finds the record without it. Either all are added or none: throws
// MissingEntryError "No difference with key "K" (field "F") in the last run of the
// register" for the first name that matches no record ("The register has no run
// yet" without one), InvalidValueError "The key "'=x" read from a report stands for
// both "=x" and "'=x" in the last run of the register; name the one meant with
// --key" (or the same for a field) for a name read back from a report (`from_report`)
// that the guard made ambiguous (a name typed by hand is taken as written when it
// matches), and
// as check_explanation does. Returns how many entries were added.
std::size_t explain_last_run(Register& register_file, const std::vector<DifferenceName>& names,
                             const Explanation& explanation);

// The names spelled as the register keeps them, for explain_last_run: a key that is
// not among the last run's keys is matched after trimming and case folding (keys of
// rules that ignore letter case are kept folded, while a person writes them as the
// files do), a field after case folding, and, with `rules` (the rule set of the run),
// by a rule's left or right column; the reports' formula guard is allowed as
// explain_last_run allows it. Names that match as given stay as they are. Without a
// last run the names are returned unchanged. Throws MissingEntryError with
// explain_last_run's message for a name that matches nothing, its detail listing what
// the last run holds instead: the keys most like it, the fields of its key, or the
// keys that differ only in letter case when the key matches several.
std::vector<DifferenceName> spelled_as_registered(const Register& register_file,
                                                  const std::vector<DifferenceName>& names,
                                                  const Config* rules = nullptr);

// The names in a CSV file such as differences.csv: the column KEY and, when present,
// FIELD (every record of the key otherwise), as written; rows whose STATUS column
// says MATCH are left out. The program's own differences.csv is read as the RFC 4180
// text it is (comma, double quote, a doubled quote for one); other files as the
// reader reads them. Each name is marked `from_report`. Throws DataFileError as the
// reader does, and InvalidValueError "The file {path} has no KEY column".
std::vector<DifferenceName> difference_names_from_csv(const std::filesystem::path& path);

}  // namespace quellbrook

#pragma once
// The review register: a JSON file that remembers, across runs of the same
// comparison, which differences someone explained or accepted (who, when, why, until
// when), and what the last run found. Each run marks its records as NEW, RECURRING,
// EXPLAINED or RESOLVED against it.
//
// The file is only ever replaced whole (atomically), and only after it was read
// without fault: a register that does not parse is reported, never overwritten.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quellbrook/base/json.h"
#include "quellbrook/model/model.h"
#include "quellbrook/platform/platform.h"
#include "quellbrook/reading/fingerprint.h"
#include "quellbrook/report/report.h"

namespace quellbrook {

// The statuses of an entry.
inline constexpr const char* ENTRY_EXPLAINED = "explained";
inline constexpr const char* ENTRY_ACCEPTED = "accepted";

// One explained difference: it explains a record with the same key, field and both
// values, while it is in force.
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
  friend bool operator==(const RegisterEntry&, const RegisterEntry&) = default;
};

// What one run found, kept until the next.
struct RegisterRun {
  std::string when;  // UTC, as utc_timestamp writes it
  // The "files" list of fingerprints_json for the files the run read; an empty list
  // when it took none.
  JsonArray fingerprints;
  std::vector<RunRecord> records;  // in record order
};

struct Register {
  std::vector<RegisterEntry> entries;  // in the order they were added
  std::optional<RegisterRun> last_run;
};

// Reads a register. A missing file is an empty register (the first run makes it).
// Throws InvalidValueError "The register {path} is not valid: {reason}" when the
// file is not a JSON object of the register's form, and InvalidValueError naming the
// entry ("Entry 3 of the register {path} (key "K-1", field "amount"): {problem}")
// or the record of the last run that is wrong; FileSystemError when it cannot be
// read. Members it does not know are ignored.
Register load_register(const std::filesystem::path& path);

// The register's JSON form, as save_register writes it.
JsonValue register_to_json(const Register& register_file);
// The reverse of register_to_json; `where` names the file in messages. Throws as
// load_register does.
Register register_from_json(const JsonValue& json, std::string_view where);

// Writes the register atomically (write_text_file), replacing any earlier file only
// once the new one is complete. Throws FileSystemError.
void save_register(const Register& register_file, const std::filesystem::path& path);

// Holds the register's lock (the file "{name}.lock" beside it, left in place beside
// a register; the register's folder is made when missing) while it lives, so that two
// runs never update one register at once. Throws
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
// into the register's entries) that explains it.
struct ReviewMark {
  ReviewStatus status = ReviewStatus::none;
  std::int32_t entry = -1;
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
  // This run as the register keeps it for the next one.
  RegisterRun run;
  // No NEW or RECURRING record: every difference left is explained.
  bool all_explained() const;
};

// Reviews a result against a register. A record other than MATCH is EXPLAINED when
// an entry in force on `today` (YYYY-MM-DD) has its key, field and both values (the
// latest such entry counts), else RECURRING when the last run had a record of the
// same status, key and field (whatever its values), else NEW. A MATCH record is
// RESOLVED when a difference the last run had for its key is gone (a key that still
// repeats keeps its difference). Values compare by their
// text as the reports write it, before the formula guard.
Review review_result(const ComparisonResult& result, const Register& register_file,
                     std::string_view today);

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
  // Throws as lock_register and load_register do.
  explicit OpenRegister(const std::filesystem::path& path);
  ~OpenRegister();
  OpenRegister(const OpenRegister&) = delete;
  OpenRegister& operator=(const OpenRegister&) = delete;
  const std::filesystem::path& path() const { return path_; }
  const Register& contents() const { return register_; }
  // Reviews a result against the register (entries in force today, UTC), keeps the
  // run as the register's last (`fingerprints` with it) and replaces the file
  // atomically. Throws as save_register does.
  Review record(const ComparisonResult& result, const std::vector<Fingerprint>& fingerprints);
  // The same in two steps, so that the reports can show the review: review() marks
  // the result (ComparisonResult::review: each record's status and the reason of the
  // entry that explains it) and writes nothing; keep() then keeps that review's run
  // as the register's last and replaces the file. Throws as save_register does.
  Review review(ComparisonResult& result) const;
  void keep(Review& review, const std::vector<Fingerprint>& fingerprints);

 private:
  std::filesystem::path path_;
  std::vector<std::filesystem::path> made_folders_;  // for the register, innermost first
  platform::FileLock lock_;
  Register register_;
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

// Adds one entry per record (MATCH records are skipped), each with the record's key,
// field and values. Returns how many were added. Throws as check_explanation does.
std::size_t explain_records(Register& register_file, const std::vector<ResultRecord>& records,
                            const Explanation& explanation);

// Changes the register at `path` under its lock: reads it (a missing file is an
// empty register), lets `add` add entries, and replaces the file atomically when
// `add` says it added any. Returns what `add` returns. Nothing is written when
// reading fails or `add` throws. Throws as lock_register, load_register and
// save_register do, and whatever `add` throws.
std::size_t update_register(const std::filesystem::path& path,
                            const std::function<std::size_t(Register&)>& add);

// One difference named by key and, optionally, field.
struct DifferenceName {
  std::string key;
  std::optional<std::string> field;  // absent: every record of the key
};

// Adds entries for the named differences of the register's last run, with the
// values that run saw. A key or field written with the reports' formula guard (an
// apostrophe before =, +, - or @) also finds the record without it. Either all are
// added or none: throws MissingEntryError "No difference with key "K" (field "F") in the
// last run of the register" for the first name that matches no record ("The
// register has no run yet" without one), and as check_explanation does. Returns how
// many entries were added.
std::size_t explain_last_run(Register& register_file, const std::vector<DifferenceName>& names,
                             const Explanation& explanation);

// The names in a CSV file such as differences.csv: the column KEY and, when present,
// FIELD (every record of the key otherwise), as written; rows whose STATUS column
// says MATCH are left out. Throws DataFileError as the
// reader does, and InvalidValueError "The file {path} has no KEY column".
std::vector<DifferenceName> difference_names_from_csv(const std::filesystem::path& path);

}  // namespace quellbrook

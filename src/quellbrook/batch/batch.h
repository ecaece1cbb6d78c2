#pragma once
// Batch runs: a manifest names one rule file and many file pairs; every pair is
// compared in turn into its own numbered folder, a failing pair is recorded as ERROR
// without ending the batch, and a summary of all jobs is written in four formats.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/base/json.h"
#include "quellbrook/base/progress.h"
#include "quellbrook/model/model.h"

namespace quellbrook {

inline constexpr int BATCH_SCHEMA_VERSION = 1;

// One job as the manifest names it; paths are resolved.
struct BatchJob {
  std::string name;
  std::filesystem::path left;
  std::filesystem::path right;
  // The job's "left_options" and "right_options" objects, checked; null when absent.
  // Their read-option members replace the rule file's for this job (see
  // read_options_from_json), and so does a "where" (a side's scope, as a rule file
  // gives it; null compares every row).
  JsonValue left_options;
  JsonValue right_options;
  // The job's "register": the review register its runs are marked against and kept
  // in; absent for none.
  std::optional<std::filesystem::path> register_path;
  // A side the job names as {"database": {...}} instead of a path; `left` or `right`
  // then holds its description. A job's side replaces the rule file's.
  std::optional<DatabaseSide> left_database;
  std::optional<DatabaseSide> right_database;
  // When a job's "left" or "right" is a list of paths (files or folders) whose rows
  // are compared as one table, every one of them, `left` and `right` first; empty
  // for a side given as one path.
  std::vector<std::filesystem::path> left_files;
  std::vector<std::filesystem::path> right_files;
};

// How one job ended: its comparison passed or failed, or the job could not run.
enum class JobStatus : std::uint8_t { pass, fail, error };
// "PASS", "FAIL" or "ERROR".
std::string_view to_text(JobStatus status);

// The outcome of one job.
struct BatchJobResult {
  std::string name;
  std::filesystem::path left;
  std::filesystem::path right;
  std::filesystem::path output_dir;
  JobStatus status = JobStatus::error;
  Counts counts;      // the comparison's counts in their own order; empty for ERROR
  std::string error;  // "Kind: message" for ERROR, else empty
  // The error's further facts for screens and terminals (where in a file it arose);
  // never written into ERROR.txt or the summary.
  std::string error_detail;
  // The comparison's notices on how its files were read, for screens and terminals;
  // never written into the reports or the summary.
  std::vector<std::string> notices;

  bool passed() const { return status == JobStatus::pass; }
};

// The outcome of a batch.
struct BatchResult {
  std::string name;
  std::filesystem::path manifest;
  std::filesystem::path config_path;
  std::filesystem::path output_root;
  std::vector<BatchJobResult> jobs;
  std::string generated_utc;

  // At least one job, and every job PASS.
  bool passed() const;
  // At least one job ERROR.
  bool has_errors() const;
  // "PASS", "FAIL" and "ERROR", always all three in this order, with job counts.
  Counts counts() const;
};

// The status line after a batch: "Batch {PASS|FAIL} — PASS={p}, FAIL={f}, ERROR={e}".
std::string batch_status_text(const BatchResult& result);

// What a manifest says, every path resolved against the manifest's folder.
struct BatchManifest {
  std::string name;
  std::filesystem::path config_path;
  std::filesystem::path output_root;
  std::vector<BatchJob> jobs;
};

// Reads and checks a whole manifest (a relative manifest path counts from the
// working folder; the files it names are not tested for existence). Writes nothing.
// Throws NotFoundError / FileSystemError when the file cannot be read,
// InvalidValueError for bad UTF-8, malformed JSON (a byte-order mark included), an
// unusable "schema_version" text and every manifest rule ("Unsupported batch
// schema_version {n}; expected 1", "Batch manifest requires 'config' or 'profile'",
// "Batch manifest requires at least one job", "Batch job #{n} must be an object",
// "Batch job #{n} requires left and right files", "Duplicate batch job name:
// {name}", "Batch job #{n} left_options must be an object", "Batch job #{n}
// left_options: {read option or scope message}" and the same for right_options),
// WrongTypeError for a scope of the wrong shape and for a top
// level that is not an object and for a null, array or object "schema_version". A
// job's "register" path counts from the manifest's folder too.
BatchManifest load_batch_manifest(const std::filesystem::path& manifest);

// Told about each job as it finishes: its number (from 1), the number of jobs and
// its result.
using BatchJobCallback =
    std::function<void(std::size_t number, std::size_t total, const BatchJobResult& job)>;

// Runs a manifest: loads the rule file once, compares every job in order (with the
// job's read options over the rule file's) into
// "{output_root}/{nnn}_{slug}" (folders created; nothing in them removed), writes
// ERROR.txt into the folder of a job that fails, then the batch summary, and returns
// the result. A job's own failure never ends the batch.
// With `progress`, each job reports the phases of its comparison as "job {n} of
// {total}: {phase}" (PHASE_READING_LEFT, PHASE_READING_RIGHT, PHASE_COMPARING,
// PHASE_WRITING_REPORTS) with the fraction of the whole batch done: every job counts
// alike, and within a job reading left, reading right, comparing and writing take a
// quarter, a quarter, two fifths and a tenth. A cancel request stops the batch
// before the next job, inside a job's comparison, or before a job's reports are
// written; the batch then ends with CancelledError "Cancelled", the jobs finished so
// far keep their reports and no summary is written.
// A job with a register holds it (see OpenRegister) from before its comparison until
// its reports are written, then keeps its run there with the fingerprints of its
// files and the rule file; a register that cannot be used makes the job ERROR.
// Throws, with nothing written: the errors of load_batch_manifest and of loading
// the rule file. Throws, keeping what was written so far: FileSystemError when the
// output root, a job folder, an ERROR.txt or a summary file cannot be written.
BatchResult run_batch(const std::filesystem::path& manifest,
                      const BatchJobCallback& on_job_done = {}, Progress* progress = nullptr);

// Writes batch_summary.csv, .json, .html and .xlsx, in that order, into the
// result's output root, which must exist (no folder is created), replacing files of
// these names. Returns the paths in the order html, csv, json, xlsx.
// Throws FileSystemError (NotFoundError when the output root is missing); summary
// files written before a failure stay.
std::vector<std::filesystem::path> write_batch_summary(const BatchResult& result);

// The folder-name part for a job name: trimmed, each run of characters other than
// ASCII letters, digits, "_", "." and "-" turned into one "_", then "_", "." and
// "-" stripped from both ends, cut to 80 characters; "job" when nothing is left.
std::string slug(std::string_view job_name);

// A manifest path text as a path: a leading ~ or ~user is expanded, a relative
// path joins `base`, and the result is made absolute and canonical (links followed;
// it need not exist). Throws FileSystemError when it cannot be resolved.
std::filesystem::path resolve(const std::filesystem::path& base, std::string_view text);

}  // namespace quellbrook

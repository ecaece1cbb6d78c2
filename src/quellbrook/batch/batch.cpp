#include "quellbrook/batch/batch.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <unordered_set>
#include <utility>

#include "quellbrook/app/diagnostics.h"
#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/text.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/model/read_options.h"
#include "quellbrook/platform/platform.h"
#include "quellbrook/reading/database.h"
#include "quellbrook/reading/fingerprint.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/report/report.h"
#include "quellbrook/review/register.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/rules/where.h"

namespace quellbrook {
namespace fs = std::filesystem;

namespace {

// Absent, null, false, zero and empty texts, arrays and objects all count as empty.
bool is_empty_member(const JsonValue* value) { return value == nullptr || !json_truth(*value); }

// A member's trimmed text, or `fallback` when the member is empty or only blanks.
std::string name_or(const JsonValue* value, const std::string& fallback) {
  if (is_empty_member(value)) return fallback;
  std::string name = trim(json_value_text(*value));
  return name.empty() ? fallback : name;
}

// The job number as at least three digits: 007, 012, 1000.
std::string job_number(std::size_t n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%03zu", n);
  return buffer;
}

// Records a failure inside a job: its "Kind: message" and its detail. Running out
// of memory outside the readers (which say what was too large) is put in the
// program's own words; errors of other origins are named after their type so the
// text still says what went wrong.
void record_failure(const std::exception_ptr& failure, const BatchJob& job,
                    BatchJobResult& outcome) {
  try {
    std::rethrow_exception(failure);
  } catch (const Error& error) {
    outcome.error = error_text(error);
    outcome.error_detail = error.detail();
  } catch (const std::bad_alloc&) {
    outcome.error = error_text(DataFileError("Not enough memory to compare " + path_text(job.left) +
                                             " with " + path_text(job.right)));
  } catch (...) {
    ErrorDescription description = describe_error(failure);
    outcome.error = description.type + ": " + description.message;
  }
}

// A job's "left_options"/"right_options": null when empty, else an object whose
// read options are valid on their own.
JsonValue job_read_options(const JsonValue& job, const std::string& number, const char* side) {
  const std::string member = std::string(side) + "_options";
  const JsonValue* given = job.find(member);
  if (is_empty_member(given)) return nullptr;
  if (!given->is_object()) {
    throw InvalidValueError("Batch job #" + number + " " + member + " must be an object");
  }
  try {
    check_read_options(read_options_from_json(*given, {}, side), side);
    if (const JsonValue* where = given->find("where")) scope_from_json(*where, side);
  } catch (const InvalidValueError& error) {
    throw InvalidValueError("Batch job #" + number + " " + member + ": " + error.what());
  } catch (const WrongTypeError& error) {
    throw WrongTypeError("Batch job #" + number + " " + member + ": " + error.what());
  }
  return *given;
}

// A job's "left" or "right" given as a list of paths (files or folders) read as one
// table, each counted from the manifest's folder; empty for one path.
std::vector<fs::path> job_files(const JsonValue& side, const fs::path& base,
                                const std::string& number, const char* name) {
  if (!side.is_array()) return {};
  std::vector<fs::path> files;
  for (const JsonValue& entry : side.as_array()) {
    if (!entry.is_string() || entry.as_string().empty()) {
      throw InvalidValueError("Batch job #" + number + " " + name +
                              " must list its files as non-empty paths");
    }
    files.push_back(resolve(base, entry.as_string()));
  }
  return files;
}

// A job's side named as {"database": {...}}: that database; absent for a path.
std::optional<DatabaseSide> job_database(const JsonValue& side, const std::string& number,
                                         const char* name, const fs::path& base) {
  if (!side.is_object()) return std::nullopt;
  const JsonValue* database = side.find("database");
  if (database == nullptr || database->is_null()) {
    throw InvalidValueError("Batch job #" + number + " " + name +
                            " must be a file path or an object with \"database\"");
  }
  try {
    return database_file_from(database_side_from_json(*database, name), base);
  } catch (const Error& error) {
    throw InvalidValueError("Batch job #" + number + " " + name + ": " + error.what());
  }
}

// The rule set of one job: the rule file's, with the job's read options over it,
// and the job's sides over the rule file's (a job's file replaces a database side).
// Throws InvalidValueError when the two together are contradictory.
Config job_config(const Config& config, const BatchJob& job) {
  Config result = config;
  result.left_database = job.left_database;
  result.right_database = job.right_database;
  if (!job.left_options.is_null()) {
    result.left_read_options =
        read_options_from_json(job.left_options, config.left_read_options, "left");
    check_read_options(result.left_read_options, "left");
    // A job's scope replaces the rule file's; null there compares every row.
    if (const JsonValue* where = job.left_options.find("where")) {
      result.left_scope = scope_from_json(*where, "left");
    }
  }
  if (!job.right_options.is_null()) {
    result.right_read_options =
        read_options_from_json(job.right_options, config.right_read_options, "right");
    check_read_options(result.right_read_options, "right");
    if (const JsonValue* where = job.right_options.find("where")) {
      result.right_scope = scope_from_json(*where, "right");
    }
  }
  return result;
}

// Where a phase of one job's comparison starts within the job, and its share of it.
double job_share(std::string_view phase, double fraction) {
  if (phase == PHASE_READING_LEFT) return 0.25 * fraction;
  if (phase == PHASE_READING_RIGHT) return 0.25 + 0.25 * fraction;
  if (phase == PHASE_COMPARING) return 0.5 + 0.4 * fraction;
  // A comparison too large for memory sorts, then merges, in place of comparing.
  if (phase == PHASE_SPILLING) return 0.5 + 0.1 * fraction;
  if (phase == PHASE_MERGING) return 0.6 + 0.3 * fraction;
  return 0.9 + 0.1 * fraction;
}

// The progress of one job, passed on to the batch's. A job's comparison checks its
// own Progress, so a cancel of the batch is handed down to it from the listener;
// the listener itself never throws.
class JobProgress {
 public:
  JobProgress(Progress& batch, std::size_t number, std::size_t total)
      : batch_(batch),
        label_("job " + std::to_string(number) + " of " + std::to_string(total) + ": "),
        done_before_(static_cast<double>(number - 1)),
        total_(static_cast<double>(total)),
        job_([this](std::string_view phase, double fraction) { pass_on(phase, fraction); }) {}

  Progress& job() { return job_; }
  void report(std::string_view phase, double fraction) {
    batch_.check();
    job_.report(phase, fraction);
  }

 private:
  void pass_on(std::string_view phase, double fraction) {
    try {
      batch_.report(label_ + std::string(phase),
                    (done_before_ + job_share(phase, fraction)) / total_);
    } catch (const CancelledError&) {
      job_.cancel();
    }
  }

  Progress& batch_;
  std::string label_;
  double done_before_;
  double total_;
  Progress job_;
};

// Left in the output root: an empty file whose lock a running batch holds.
constexpr const char* LOCK_FILE_NAME = ".quellbrook.lock";

// Two batches writing into one output root would mix their job folders: a batch
// holds the root's lock until it ends, and a second one gives up at once.
platform::FileLock lock_output_root(const fs::path& root) {
  std::error_code error;
  std::optional<platform::FileLock> lock =
      platform::FileLock::try_acquire(root / LOCK_FILE_NAME, error);
  if (lock) return std::move(*lock);
  if (error) {
    throw FileSystemError("Could not lock the output folder " + path_text(root) + ": " +
                          error.message());
  }
  throw FileSystemError("Another batch is writing to the output folder " + path_text(root));
}

// Every file the batch reads, which none of its outputs may replace.
InputFiles batch_inputs(const fs::path& manifest, const BatchManifest& plan) {
  std::vector<InputFile> inputs = {{"batch manifest", manifest}, {"rule file", plan.config_path}};
  for (const BatchJob& job : plan.jobs) {
    for (const auto& [side, files] :
         {std::pair{"left", &job.left_files}, std::pair{"right", &job.right_files}}) {
      const bool left = side == std::string_view("left");
      const std::string role = std::string(side) + " input file of job " + job.name;
      if (files->empty()) {
        const std::optional<DatabaseSide>& database = left ? job.left_database : job.right_database;
        inputs.push_back(
            {role, database ? database_input_file(*database) : (left ? job.left : job.right)});
        continue;
      }
      for (const fs::path& file : *files) {
        // A folder stands for its files; one that cannot be listed is the job's error.
        try {
          for (const fs::path& found : source_files({file})) inputs.push_back({role, found});
        } catch (const Error&) {
          inputs.push_back({role, file});
        }
      }
    }
  }
  return InputFiles(std::move(inputs));
}

// The folder of job `n` (from 1).
fs::path job_folder(const BatchManifest& plan, std::size_t n) {
  return plan.output_root / path_from_text(job_number(n) + "_" + slug(plan.jobs[n - 1].name));
}

// The files a job may write into its folder: its report set and ERROR.txt.
std::vector<fs::path> job_outputs(const Config& config, const fs::path& folder) {
  ComparisonResult planned;
  planned.config = config;
  std::vector<fs::path> outputs;
  for (const std::string& name : report_set_file_names(planned)) outputs.push_back(folder / name);
  outputs.push_back(folder / "ERROR.txt");
  return outputs;
}

}  // namespace

bool BatchResult::passed() const {
  if (jobs.empty()) return false;
  for (const BatchJobResult& job : jobs) {
    if (!job.passed()) return false;
  }
  return true;
}

std::string_view to_text(JobStatus status) {
  switch (status) {
    case JobStatus::pass:
      return "PASS";
    case JobStatus::fail:
      return "FAIL";
    case JobStatus::error:
      return "ERROR";
  }
  return "";
}

bool BatchResult::has_errors() const {
  for (const BatchJobResult& job : jobs) {
    if (job.status == JobStatus::error) return true;
  }
  return false;
}

Counts BatchResult::counts() const {
  std::int64_t per_status[3] = {0, 0, 0};
  for (const BatchJobResult& job : jobs) ++per_status[static_cast<std::size_t>(job.status)];
  Counts counts;
  for (JobStatus status : {JobStatus::pass, JobStatus::fail, JobStatus::error}) {
    counts.emplace_back(to_text(status), per_status[static_cast<std::size_t>(status)]);
  }
  return counts;
}

std::string batch_status_text(const BatchResult& result) {
  std::string text = std::string("Batch ") + (result.passed() ? "PASS" : "FAIL") + " \u2014 ";
  bool first = true;
  for (const auto& [status, count] : result.counts()) {
    if (!first) text += ", ";
    first = false;
    text += status + "=" + std::to_string(count);
  }
  return text;
}

std::string slug(std::string_view job_name) {
  std::string trimmed = trim(job_name);
  std::string replaced;
  bool in_run = false;
  for (char c : trimmed) {
    bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '.' || c == '-';
    if (kept) {
      replaced += c;
    } else if (!in_run) {
      // Every byte of a multi-byte character is outside the kept set, so a run of
      // bytes here is a run of characters.
      replaced += '_';
    }
    in_run = !kept;
  }
  std::size_t first = replaced.find_first_not_of("_.-");
  if (first == std::string::npos) return "job";
  std::size_t last = replaced.find_last_not_of("_.-");
  return replaced.substr(first, last - first + 1).substr(0, 80);
}

fs::path resolve(const fs::path& base, std::string_view text) {
  fs::path path = expand_home(path_from_text(text));
  return resolve_path(path.is_absolute() ? path : base / path);
}

BatchManifest load_batch_manifest(const fs::path& manifest_path) {
  const fs::path manifest = resolve_path(manifest_path);
  const fs::path base = manifest.parent_path();
  const std::string stem = path_text(manifest.stem());

  JsonValue data = parse_json(read_file_bytes(manifest), /*skip_bom=*/false);
  if (!data.is_object()) throw WrongTypeError("Batch manifest must be a JSON object");

  if (const JsonValue* schema = data.find("schema_version")) {
    mpz_class version = json_whole_number(*schema);
    if (version != BATCH_SCHEMA_VERSION) {
      throw InvalidValueError("Unsupported batch schema_version " + version.get_str() +
                              "; expected 1");
    }
  }

  BatchManifest result;
  result.name = name_or(data.find("name"), stem);

  const JsonValue* rule_file = data.find("config");
  if (is_empty_member(rule_file)) rule_file = data.find("profile");
  if (is_empty_member(rule_file)) {
    throw InvalidValueError("Batch manifest requires 'config' or 'profile'");
  }
  result.config_path = resolve(base, json_value_text(*rule_file));

  const JsonValue* output_root = data.find("output_root");
  if (is_empty_member(output_root)) {
    // From the name's own bytes: the folder sits beside the manifest even when its
    // name is not UTF-8 (the batch name above shows such bytes as U+FFFD).
    fs::path folder = manifest.stem();
    folder += "_output";
    result.output_root = resolve_path(base / folder);
  } else {
    result.output_root = resolve(base, json_value_text(*output_root));
  }

  const JsonValue* jobs = data.find("jobs");
  if (jobs == nullptr || !jobs->is_array() || jobs->as_array().empty()) {
    throw InvalidValueError("Batch manifest requires at least one job");
  }
  std::unordered_set<std::string> folded_names;
  std::size_t n = 0;
  for (const JsonValue& job : jobs->as_array()) {
    ++n;
    const std::string number = std::to_string(n);
    if (!job.is_object()) throw InvalidValueError("Batch job #" + number + " must be an object");
    const JsonValue* left = job.find("left");
    const JsonValue* right = job.find("right");
    if (is_empty_member(left) || is_empty_member(right)) {
      throw InvalidValueError("Batch job #" + number + " requires left and right files");
    }
    std::vector<fs::path> left_files = job_files(*left, base, number, "left");
    std::vector<fs::path> right_files = job_files(*right, base, number, "right");
    std::string name = name_or(job.find("name"), "job_" + job_number(n));
    if (!folded_names.insert(case_fold(name)).second) {
      throw InvalidValueError("Duplicate batch job name: " + name);
    }
    JsonValue left_options = job_read_options(job, number, "left");
    JsonValue right_options = job_read_options(job, number, "right");
    std::optional<DatabaseSide> left_database =
        left_files.empty() ? job_database(*left, number, "left", base) : std::nullopt;
    std::optional<DatabaseSide> right_database =
        right_files.empty() ? job_database(*right, number, "right", base) : std::nullopt;
    // A database side is known by its description where a file side shows its path,
    // and a side of several files by its first.
    auto side_path = [&](const JsonValue& side, const std::optional<DatabaseSide>& database,
                         const std::vector<fs::path>& files) {
      if (!files.empty()) return files.front();
      return database ? path_from_text(database_side_text(*database))
                      : resolve(base, json_value_text(side));
    };
    BatchJob planned{name, side_path(*left, left_database, left_files),
                     side_path(*right, right_database, right_files), std::move(left_options),
                     std::move(right_options)};
    planned.left_database = std::move(left_database);
    planned.right_database = std::move(right_database);
    planned.left_files = std::move(left_files);
    planned.right_files = std::move(right_files);
    result.jobs.push_back(std::move(planned));
    const JsonValue* register_file = job.find("register");
    if (!is_empty_member(register_file)) {
      result.jobs.back().register_path = resolve(base, json_value_text(*register_file));
    }
  }
  return result;
}

BatchResult run_batch(const fs::path& manifest_path, const BatchJobCallback& on_job_done,
                      Progress* progress) {
  const fs::path manifest = resolve_path(manifest_path);
  BatchManifest plan = load_batch_manifest(manifest);
  // One rule set for every job, loaded before anything is written; fingerprinted as it
  // is read when a job keeps its runs in a register (its own, or the rule file's) or
  // the rule set asks for fingerprints.
  const bool any_register = std::any_of(plan.jobs.begin(), plan.jobs.end(),
                                        [](const BatchJob& job) { return job.register_path; });
  std::vector<Fingerprint> rule_fingerprint;
  Config config = any_register ? Config{} : load_config(plan.config_path);
  if (any_register || config.register_file || config.fingerprints) {
    auto [loaded, fingerprint] = load_config_fingerprinted(plan.config_path);
    config = std::move(loaded);
    rule_fingerprint.push_back(std::move(fingerprint));
  }
  database_files_from(config, plan.config_path.parent_path());
  const std::optional<fs::path> rules_register = rule_file_register(config, plan.config_path);
  const InputFiles inputs = batch_inputs(manifest, plan);
  std::vector<fs::path> summary_files;
  for (const char* name :
       {"batch_summary.csv", "batch_summary.json", "batch_summary.html", "batch_summary.xlsx"}) {
    summary_files.push_back(plan.output_root / name);
  }
  inputs.check(summary_files);
  // Everything the batch may write, which no job's register may be.
  std::vector<fs::path> outputs = summary_files;
  Config with_register = config;
  with_register.fingerprints = true;
  for (std::size_t n = 1; n <= plan.jobs.size(); ++n) {
    for (fs::path& output : report_folder_outputs(with_register, job_folder(plan, n))) {
      outputs.push_back(std::move(output));
    }
  }
  make_folders(plan.output_root);
  const platform::FileLock lock = lock_output_root(plan.output_root);

  BatchResult result{plan.name, manifest, plan.config_path, plan.output_root, {}, {}};
  result.jobs.reserve(plan.jobs.size());
  const std::size_t total = plan.jobs.size();
  for (std::size_t n = 1; n <= total; ++n) {
    check_cancelled(progress);
    const BatchJob& job = plan.jobs[n - 1];
    fs::path folder = job_folder(plan, n);
    // The job folders are the batch's own: a link standing at one's name would send
    // the job's files elsewhere, so nothing is written through it.
    const bool linked = platform::is_link(folder);
    if (!linked) make_folders(folder);
    BatchJobResult outcome{job.name, job.left, job.right, folder, JobStatus::error, {}, ""};
    std::optional<JobProgress> job_progress;
    if (progress) job_progress.emplace(*progress, n, total);
    try {
      if (linked) throw FileSystemError("Job folder is a symbolic link: " + path_text(folder));
      Config used = job_config(config, job);
      // The job's register wins over the rule file's.
      const std::optional<fs::path> register_path =
          job.register_path ? job.register_path : rules_register;
      if (register_path) used.fingerprints = true;
      inputs.check(job_outputs(used, folder));
      std::optional<OpenRegister> review_register;
      if (register_path) {
        inputs.check({*register_path});
        check_register_outputs(*register_path, outputs);
        // Jobs sharing a register each keep their own last run in it.
        review_register.emplace(*register_path, job.name);
      }
      Progress* job_watch = job_progress ? &job_progress->job() : nullptr;
      ComparisonResult comparison =
          job.left_files.empty() && job.right_files.empty()
              ? compare_files(used.left_database ? fs::path() : job.left,
                              used.right_database ? fs::path() : job.right, used, job_watch,
                              outcome.output_dir)
              : compare_files(
                    job.left_files.empty() ? std::vector<fs::path>{job.left} : job.left_files,
                    job.right_files.empty() ? std::vector<fs::path>{job.right} : job.right_files,
                    used, job_watch);
      if (!rule_fingerprint.empty()) {
        comparison.rule_file = rule_fingerprint[0].path;
        comparison.rule_input = rule_fingerprint[0].input;
      }
      std::optional<Review> review;
      if (review_register) review = review_register->review(comparison);
      if (job_progress) job_progress->report(PHASE_WRITING_REPORTS, 0.0);
      if (review_register) {
        // The reports and the register's run change together, or neither does.
        review_register->keep(*review, comparison_fingerprints(comparison, rule_fingerprint),
                              [&](const std::vector<AtomicFileWriter*>& along) {
                                write_report_set(comparison, outcome.output_dir, nullptr, along);
                              });
      } else {
        write_report_set(comparison, outcome.output_dir);
      }
      outcome.status = comparison.passed() ? JobStatus::pass : JobStatus::fail;
      outcome.counts = comparison.counts();
      outcome.notices = comparison.notices;
    } catch (const CancelledError&) {
      // A stop the user asked for ends the whole batch, not just this job.
      throw;
    } catch (...) {
      // A job's failure is its own outcome; the batch goes on with the next job.
      outcome.status = JobStatus::error;
      outcome.counts.clear();
      record_failure(std::current_exception(), job, outcome);
    }
    const fs::path error_file = outcome.output_dir / "ERROR.txt";
    if (outcome.status == JobStatus::error && !linked && !inputs.replaced_by(error_file)) {
      try {
        write_text_file(error_file, outcome.error + "\n");
      } catch (const FileSystemError& failure) {
        // A read-only or full folder ends the batch; the job's own error must not
        // be lost with it.
        FileSystemError both(std::string(failure.what()) + "; job " + job.name +
                             " had failed with " + outcome.error);
        both.set_detail(outcome.error_detail);
        throw both;
      }
    }
    if (on_job_done) on_job_done(n, total, outcome);
    result.jobs.push_back(std::move(outcome));
  }
  result.generated_utc = utc_timestamp();
  write_batch_summary(result);
  return result;
}

}  // namespace quellbrook

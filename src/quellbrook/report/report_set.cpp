// The report set of one comparison: every report written at once, each into its own
// temporary file beside its target, then all renamed into place together.

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/progress.h"
#include "quellbrook/reading/database.h"
#include "quellbrook/reading/fingerprint.h"
#include "quellbrook/report/report.h"
#include "quellbrook/report/report_detail.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;
using report_detail::WriterTick;

using ContentWriter = void (*)(const ComparisonResult&, AtomicFileWriter&, const WriterTick&);

// One file of the set.
struct ReportFile {
  const char* name;
  AtomicFileWriter::Mode mode;
  double weight;  // its rough share of the writing time: for progress, and to start big ones first
  ContentWriter write;
};

void write_audit_workbook(const ComparisonResult& result, AtomicFileWriter& file,
                          const WriterTick& tick) {
  report_detail::write_xlsx_content(result, file, SHEET_ROW_LIMIT, tick);
}

// The inputs' (and the rule file's) size, time and SHA-256, as the reader saw them.
void write_fingerprints(const ComparisonResult& result, AtomicFileWriter& file, const WriterTick&) {
  std::vector<Fingerprint> rules;
  if (result.rule_input) rules.push_back({"rules", result.rule_file, *result.rule_input});
  file.write(to_pretty_json(fingerprints_json(comparison_fingerprints(result, rules))));
}

// The files of a report set, in the order write_report_set returns them. A file of
// an extension joins the set by one more entry here, added when its switch is on in
// the result's rule set; it is then written, replaced and cleaned up with the rest.
std::vector<ReportFile> report_files(const ComparisonResult& result) {
  using Mode = AtomicFileWriter::Mode;
  std::vector<ReportFile> files = {
      {"report.html", Mode::Text, 1, report_detail::write_html_content},
      {"differences.csv", Mode::Binary, 1, report_detail::write_csv_content},
      {"evidence.json", Mode::Text, 1, report_detail::write_json_content},
      {"audit_report.xlsx", Mode::Binary, 3, write_audit_workbook},
  };
  if (result.config && result.config->field_statistics) {
    files.push_back({"field_statistics.csv", Mode::Binary, 0.01,
                     report_detail::write_field_statistics_content});
  }
  if (result.config && result.config->fingerprints) {
    files.push_back({"fingerprints.json", Mode::Text, 0.01, write_fingerprints});
  }
  if (result.config && result.config->groups) {
    files.push_back({"groups.csv", Mode::Binary, 0.05, report_detail::write_groups_content});
  }
  return files;
}

// Thrown into a writer to stop it once another writer of the set has failed.
struct StopWriting {};

// The writers' common state: how far each has come, and the first failure.
class SetWriting {
 public:
  SetWriting(const std::vector<ReportFile>& files, Progress* progress)
      : files_(files), progress_(progress), done_(files.size(), 0.0) {
    for (const ReportFile& file : files) total_weight_ += file.weight;
  }

  void tick(std::size_t index, double fraction) {
    if (failed_.load()) throw StopWriting{};
    if (!progress_) return;
    // Reported under the lock, so the fractions the caller sees never go back.
    std::lock_guard<std::mutex> lock(mutex_);
    done_[index] = files_[index].weight * std::min(fraction, 1.0);
    double overall = 0;
    for (double share : done_) overall += share;
    // Throws CancelledError on a cancel request.
    progress_->report(PHASE_WRITING_REPORTS, overall / total_weight_);
  }

  void fail(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!first_error_) first_error_ = std::move(error);
    failed_.store(true);
  }

  void rethrow_first_error() {
    if (first_error_) std::rethrow_exception(first_error_);
  }

 private:
  const std::vector<ReportFile>& files_;
  Progress* progress_;
  std::vector<double> done_;
  double total_weight_ = 0;
  std::mutex mutex_;
  std::atomic<bool> failed_{false};
  std::exception_ptr first_error_;
};

// Runs every writer, the largest first, on the calling thread and on up to one
// more thread per writer the machine has a core for; returns when all have ended.
void write_all(const ComparisonResult& result, const std::vector<ReportFile>& files,
               std::vector<std::unique_ptr<AtomicFileWriter>>& targets, SetWriting& writing) {
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&files](std::size_t a, std::size_t b) {
    return files[a].weight > files[b].weight;
  });
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t taken = next++; taken < order.size(); taken = next++) {
      std::size_t index = order[taken];
      try {
        WriterTick tick = [&writing, index](double fraction) { writing.tick(index, fraction); };
        files[index].write(result, *targets[index], tick);
        // Each file goes to disk on its own thread; the renames wait for all.
        targets[index]->finish();
        writing.tick(index, 1.0);
      } catch (const StopWriting&) {
        // Another writer failed first; its error is the one reported.
      } catch (...) {
        writing.fail(std::current_exception());
      }
    }
  };

  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::size_t helpers = std::min(cores, files.size()) - 1;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the calling thread does the rest
    }
  }
  work();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

std::vector<std::string> report_set_file_names(const ComparisonResult& result) {
  std::vector<std::string> names;
  for (const ReportFile& file : report_files(result)) names.emplace_back(file.name);
  return names;
}

namespace {

std::vector<fs::path> write_set(const ComparisonResult& result, const fs::path& folder,
                                Progress* progress, const std::vector<AtomicFileWriter*>& along) {
  check_cancelled(progress);
  make_folders(folder);
  const std::vector<ReportFile> files = report_files(result);
  std::vector<fs::path> paths;
  for (const ReportFile& file : files) paths.push_back(folder / file.name);
  InputFiles(
      {{"left input file",
        result.left_database ? database_input_file(*result.left_database) : result.left_file},
       {"right input file",
        result.right_database ? database_input_file(*result.right_database) : result.right_file}})
      .check(paths);

  // Every temporary file exists before any writing starts; whatever happens next,
  // the writers' ends remove the ones not committed.
  std::vector<std::unique_ptr<AtomicFileWriter>> targets;
  for (std::size_t i = 0; i < files.size(); ++i) {
    targets.push_back(std::make_unique<AtomicFileWriter>(paths[i], files[i].mode));
  }
  report_progress(progress, PHASE_WRITING_REPORTS, 0.0);
  SetWriting writing(files, progress);
  write_all(result, files, targets, writing);
  writing.rethrow_first_error();
  check_cancelled(progress);

  std::vector<AtomicFileWriter*> set;
  for (auto& target : targets) set.push_back(target.get());
  set.insert(set.end(), along.begin(), along.end());
  AtomicFileWriter::commit_together(set);
  return paths;
}

}  // namespace

std::vector<fs::path> write_report_set(const ComparisonResult& result, const fs::path& folder,
                                       Progress* progress,
                                       const std::vector<AtomicFileWriter*>& along) {
  try {
    return write_set(result, folder, progress, along);
  } catch (const std::bad_alloc&) {
    // The writers have removed their temporary files by now; nothing was replaced.
    throw InvalidValueError("Not enough memory to write the reports into " + path_text(folder));
  }
}

std::vector<fs::path> write_report_set(const ComparisonResult& result, const fs::path& folder,
                                       Progress* progress) {
  return write_report_set(result, folder, progress, {});
}

std::vector<fs::path> write_report_set(const ComparisonResult& result, const fs::path& folder) {
  return write_report_set(result, folder, nullptr, {});
}

}  // namespace quellbrook

// The comparison run from the window: the work on the worker thread, from the
// register's checks to the reports written together, and what the window shows
// when it is done or has failed.

#include <QTabWidget>
#include <algorithm>
#include <utility>

#include "quellbrook/app/diagnostics.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/gui/groups_view.h"
#include "quellbrook/gui/gui.h"
#include "quellbrook/gui/gui_internal.h"
#include "quellbrook/gui/gui_results.h"
#include "quellbrook/model/row_log.h"
#include "quellbrook/reading/fingerprint.h"
#include "quellbrook/report/report.h"
#include "quellbrook/review/register.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/window_model/error_hints.h"
#include "quellbrook/window_model/read_options_texts.h"
#include "quellbrook/window_model/row_detail.h"
#include "quellbrook/window_model/sign_off_texts.h"

namespace quellbrook {

using gui_detail::APP_TITLE;
using gui_detail::message_of;
using gui_detail::with_hint;
using gui_detail::with_report;

namespace {

// A side's file and its further files or folders, as the comparison takes them.
std::vector<std::filesystem::path> side_paths(const std::filesystem::path& path,
                                              const std::vector<std::string>& more) {
  std::vector<std::filesystem::path> paths = {path};
  for (const std::string& file : more) paths.push_back(path_from_text(file));
  return paths;
}

// One of the program's own errors, which describe what the user gave it.
bool is_program_error(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void App::run() {
  // One action at a time, also when called other than through its disabled button.
  if (busy()) return;
  // The path texts are used as typed, not trimmed.
  const std::string left_path = left(), right_path = right();
  Config config;
  std::optional<std::filesystem::path> register_file;
  RecentComparison comparison{file_texts(), rows(), {}};
  try {
    config = build_config_from_grid();
    register_file = register_path();
    comparison.base = remembered_rule_set(comparison.rules, base_);
  } catch (...) {
    run_failed(std::current_exception(), left_path, right_path, "", false);
    return;
  }
  std::vector<std::string> folder_notices;
  std::optional<std::filesystem::path> chosen_folder = report_folder_for_run(folder_notices);
  if (!chosen_folder) return;
  const std::filesystem::path folder = *chosen_folder;
  const std::uint64_t rows_at_once_limit = rows_at_once_limit_;
  const std::vector<std::string> more_left = more_files_[0], more_right = more_files_[1];
  // The result shown stays until this run has one: a run that fails or is cancelled
  // leaves it on screen, at the cost of holding two results while the new one is made.
  if (results_->has_result()) {
    results_->set_note("Running comparison... The results below are from the run before.");
  } else {
    results_->clear("Running comparison...");
  }
  start_work(
      "Running comparison...", CancelMode::at_check_point,
      [=, this](Progress& progress) -> Finish {
        try {
          // A register in use or damaged stops the run before anything is read or
          // written, and it may replace none of the files read.
          std::optional<OpenRegister> review_register;
          // A side that reads a database has no path; its field shows the database.
          const std::filesystem::path left_file =
              config.left_database ? std::filesystem::path() : path_from_text(left_path);
          const std::filesystem::path right_file =
              config.right_database ? std::filesystem::path() : path_from_text(right_path);
          if (register_file) {
            std::vector<InputFile> inputs;
            for (const auto& path : side_paths(left_file, more_left)) {
              inputs.push_back({"left input file", path});
            }
            for (const auto& path : side_paths(right_file, more_right)) {
              inputs.push_back({"right input file", path});
            }
            InputFiles(std::move(inputs)).check({*register_file});
            check_register_outputs(*register_file, report_folder_outputs(config, folder));
            review_register.emplace(*register_file);
          }
          auto compared = std::make_shared<ComparisonResult>(
              more_left.empty() && more_right.empty()
                  ? compare_files(left_file, right_file, config, &progress, folder)
                  : compare_files(side_paths(left_file, more_left),
                                  side_paths(right_file, more_right), config, &progress));
          std::optional<Review> review;
          if (review_register) review = review_register->review(*compared);
          // The last point where a cancel stops the run: the reports from before
          // stay as they were, and so does the register.
          progress.report(PHASE_WRITING_REPORTS, 0.0);
          // The rule file saved beside the reports may not replace a data file either.
          std::vector<InputFile> read = {{"left input file", left_file},
                                         {"right input file", right_file}};
          for (const SourceFacts& source : compared->left_sources) {
            read.push_back({"left input file", source.path});
          }
          for (const SourceFacts& source : compared->right_sources) {
            read.push_back({"right input file", source.path});
          }
          InputFiles(std::move(read)).check({folder / "used_config.json"});
          // The reports, the rules beside them and the register's run change
          // together, or none of them does.
          AtomicFileWriter used_config(folder / "used_config.json", AtomicFileWriter::Mode::Text);
          used_config.write(to_pretty_json(config_to_dict(config)));
          std::vector<std::filesystem::path> written;
          auto write_reports = [&](std::vector<AtomicFileWriter*> along) {
            along.insert(along.begin(), &used_config);
            written = write_report_set(*compared, folder, nullptr, along);
          };
          if (review_register) {
            review_register->keep(*review, comparison_fingerprints(*compared), write_reports);
          } else {
            write_reports({});
          }
          // A result too large for memory is shown by its counts: its rows stay in the
          // reports, and its work files go now.
          if (compared->spilled) compared->spilled = compared->spilled->counts_only();
          std::shared_ptr<ComparisonResult> result = std::move(compared);
          std::string review_text = review ? review_line(*review) : "";
          if (review_register) {
            const std::string last = last_sign_off_line(review_register->contents());
            if (!last.empty()) review_text += "; " + last;
          }
          // Small files are read again at once, so that keys show as they are spelled
          // there; larger ones when the row detail asks.
          std::shared_ptr<const RowSources> sources;
          if (read_rows_at_once(*result, rows_at_once_limit)) {
            try {
              sources = std::make_shared<RowSources>(result);
            } catch (const Error&) {
              // The row detail says why when it asks again.
            }
          }
          return [=, this] {
            auto report = std::find_if(written.begin(), written.end(), [](const auto& path) {
              return path.filename() == "report.html";
            });
            // A page too large for a browser is not opened: the status says so.
            std::vector<std::string> notices = folder_notices;
            std::optional<std::filesystem::path> page;
            if (report != written.end()) {
              if (std::optional<std::string> large = too_large_to_open(*report)) {
                notices.push_back(*large);
              } else {
                page = *report;
              }
            }
            run_finished(result, folder, comparison, review_text, register_file, notices);
            if (sources) results_->set_row_sources(sources);
            try {
              if (page) open_path(*page);
            } catch (...) {
              run_failed(std::current_exception(), left_path, right_path, "", false);
            }
          };
        } catch (const CancelledError&) {
          throw;
        } catch (...) {
          std::exception_ptr error = std::current_exception();
          std::string hint = remedy_hint(error, left_path, right_path);
          return [=, this] { run_failed(error, left_path, right_path, hint, true); };
        }
      },
      [this] {
        const std::string unchanged = "Cancelled: the reports from before are unchanged.";
        if (results_->has_result()) {
          results_->set_note(unchanged + " The results below are theirs.");
        } else {
          results_->clear(unchanged);
        }
      });
}

void App::run_finished(const std::shared_ptr<ComparisonResult>& result,
                       const std::filesystem::path& folder, const RecentComparison& comparison,
                       const std::string& review,
                       const std::optional<std::filesystem::path>& register_path,
                       const std::vector<std::string>& notices) {
  if (std::optional<ReportSetStamp> stamp = report_set_stamp(folder)) {
    written_sets_[folder] = *stamp;
  }
  std::string verdict = verdict_line(*result);
  if (!review.empty()) verdict += "; " + review;
  for (const std::string& scope : scope_lines(*result)) verdict += "; " + scope;
  if (std::string balance = balance_line(*result); !balance.empty()) verdict += "; " + balance;
  std::vector<std::string> all = result->notices;
  all.insert(all.end(), notices.begin(), notices.end());
  set_status(with_notices(verdict, all));
  show_readings(result->left_text_format, result->right_text_format);
  shown_result_ = result;
  ++shown_number_;
  reading_rows_ = false;
  results_->show_result(result, folder, register_path);
  groups_view_->show_groups(*result);
  tabs_->setTabVisible(tabs_->indexOf(groups_view_), result->config && result->config->groups);
  tabs_->setCurrentWidget(results_);
  settings_.files = comparison.files;
  settings_.rules = comparison.rules;
  settings_.base = comparison.base;
  settings_ = with_recent(std::move(settings_), comparison);
  refresh_recent_menu();
  save_settings();
}

void App::run_failed(const std::exception_ptr& error, const std::string& left_path,
                     const std::string& right_path, const std::string& hint, bool ran) {
  std::optional<std::filesystem::path> crash;
  // A file, a column, a sheet or a rule the user can put right is no crash: only a
  // failure outside the program's own errors is reported for a developer.
  if (!is_program_error(error)) {
    try {
      JsonObject context = {
          {"phase", "single_compare"}, {"left", left_path}, {"right", right_path}};
      crash = write_crash_report(in_program_terms(error), context);
    } catch (...) {
      // The box then shows the message alone.
    }
  }
  const std::string message = message_of(in_program_terms(error));
  set_status("ERROR");
  if (ran) {
    const std::string first_line = message.substr(0, message.find('\n'));
    if (results_->has_result()) {
      results_->set_note("The last run failed: " + first_line +
                         " The results below are from the run before.");
    } else {
      results_->clear("The last run failed: " + first_line);
    }
  }
  show_error(APP_TITLE, with_report(with_hint(message, hint), crash));
}

}  // namespace quellbrook

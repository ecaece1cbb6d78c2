// The main window's actions on the reports of a run and the records it shows: where
// a run writes its reports, opening them (a page too large for a browser only when
// asked for by name), differences-only reports, the export of the records shown and
// the rows behind them read again for the row detail.

#include <QMetaObject>
#include <algorithm>
#include <thread>
#include <utility>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/gui/gui.h"
#include "quellbrook/gui/gui_internal.h"
#include "quellbrook/gui/gui_results.h"
#include "quellbrook/platform/platform.h"
#include "quellbrook/reading/fingerprint.h"
#include "quellbrook/report/report.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/window_model/read_options_texts.h"
#include "quellbrook/window_model/report_folder.h"
#include "quellbrook/window_model/result_export.h"
#include "quellbrook/window_model/result_table.h"
#include "quellbrook/window_model/row_detail.h"

namespace quellbrook {

using gui_detail::message_of;

std::optional<std::filesystem::path> App::report_folder_for_run(std::vector<std::string>& notices) {
  const std::filesystem::path folder = path_from_text(out());
  std::optional<ReportSetStamp> stamp = report_set_stamp(folder);
  auto mine = written_sets_.find(folder);
  // A set this window wrote is its own to replace, as the rules are tried again.
  if (!stamp || (mine != written_sets_.end() && mine->second == *stamp)) return folder;
  const std::filesystem::path numbered = numbered_folder(folder);
  const int choice =
      desktop_->ask_choice(window_, "Run comparison", replace_question(folder, *stamp, numbered),
                           {"Replace", "Write into " + path_text(numbered.filename()), "Cancel"});
  if (choice == 0) return folder;
  if (choice != 1) return std::nullopt;
  notices.push_back("reports written into " + path_text(numbered) + "; " + path_text(folder) +
                    " keeps the earlier ones");
  return numbered;
}

// ---- Opening the reports and records of a result ----

bool App::open_with_desktop(const std::filesystem::path& path) {
  std::filesystem::path absolute = std::filesystem::absolute(path);
  std::string opener = platform::desktop_opener();
  if (opener.empty()) return desktop_->open_url(path_text(absolute), true);
  // The path is one argument of the program, never part of a shell command.
  return desktop_->start_detached(opener, {path_text(absolute)});
}

void App::open_path(const std::filesystem::path& path) {
  // Where the system opens the file itself its refusal fails the action; an opening
  // program that fails to start does not.
  if (!open_with_desktop(path) && platform::desktop_opener().empty()) {
    throw FileSystemError("Cannot open " + path_text(std::filesystem::absolute(path)));
  }
}

std::optional<std::string> App::too_large_to_open(const std::filesystem::path& report) const {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(report, error);
  if (error || size <= report_open_limit_) return std::nullopt;
  return report_not_opened(size);
}

void App::open_report() {
  std::filesystem::path report = results_->folder() / "report.html";
  // Asked for by name, a large page is opened once the user knows what it costs.
  if (std::optional<std::string> large = too_large_to_open(report)) {
    if (!desktop_->ask_yes_no(window_, "Open report", *large + "\n\nOpen it all the same?")) return;
  }
  if (!open_with_desktop(report)) {
    show_error("Open report", "Cannot open " + path_text(std::filesystem::absolute(report)));
  }
}

void App::open_workbook() {
  std::filesystem::path workbook = results_->folder() / "audit_report.xlsx";
  if (!open_with_desktop(workbook)) {
    show_error("Open workbook", "Cannot open " + path_text(std::filesystem::absolute(workbook)));
  }
}

void App::export_view() {
  if (busy() || !results_->has_result()) return;
  std::string chosen = desktop_->save_file(window_, {{"CSV", "*.csv"}, {"Workbook", "*.xlsx"}},
                                           ".csv", "records.csv");
  if (chosen.empty()) return;
  const std::filesystem::path path = path_from_text(chosen);
  // The worker writes from a copy of what is shown, which the view may change meanwhile.
  auto table = std::make_shared<const ResultTable>(*results_->model()->table());
  const std::shared_ptr<const ComparisonResult> result = shown_result_;
  start_work("Exporting the records shown...", CancelMode::abandon, [=, this](Progress&) -> Finish {
    try {
      InputFiles({{"left input file", result->left_file}, {"right input file", result->right_file}})
          .check({path});
      std::filesystem::path written = quellbrook::export_view(*table, path, export_format_of(path));
      return [=, this] {
        set_status("Exported " + std::to_string(table->size()) + " records: " + path_text(written));
      };
    } catch (...) {
      std::exception_ptr error = std::current_exception();
      return [=, this] { show_error("Export view", message_of(error)); };
    }
  });
}

void App::load_row_sources() {
  if (!shown_result_ || reading_rows_ || results_->has_row_sources()) return;
  reading_rows_ = true;
  const std::uint64_t number = shown_number_;
  const std::shared_ptr<const ComparisonResult> result = shown_result_;
  row_readers_.emplace_back(
      number, std::thread([this, number, result] {
        std::shared_ptr<const RowSources> sources;
        std::string failure;
        try {
          sources = std::make_shared<RowSources>(result);
        } catch (...) {
          failure = "The rows could not be read: " + message_of(std::current_exception());
        }
        QMetaObject::invokeMethod(
            this,
            [this, number, sources, failure] {
              auto reader =
                  std::find_if(row_readers_.begin(), row_readers_.end(),
                               [number](const auto& entry) { return entry.first == number; });
              if (reader != row_readers_.end()) {
                reader->second.join();
                row_readers_.erase(reader);
              }
              // Rows of a result no longer shown are dropped.
              if (number != shown_number_) return;
              if (sources) {
                results_->set_row_sources(sources);
              } else {
                results_->set_detail_note(failure);
              }
            },
            Qt::QueuedConnection);
      }));
}

void App::write_differences_only() {
  if (busy() || !shown_result_ || !shown_result_->config) return;
  const std::shared_ptr<ComparisonResult> result = shown_result_;
  const std::filesystem::path folder = results_->folder();
  // Set before the worker starts, and read by nobody on this thread meanwhile: the
  // Results view lists every record whatever the reports leave out.
  result->config->report_matches = false;
  auto restore = [this, result] {
    result->config->report_matches = true;
    results_->refresh_actions();
  };
  start_work(
      "Writing differences-only reports...", CancelMode::at_check_point,
      [=, this](Progress& progress) -> Finish {
        try {
          InputFiles(
              {{"left input file", result->left_file}, {"right input file", result->right_file}})
              .check({folder / "used_config.json"});
          // The rules beside the reports change with them, or neither does.
          AtomicFileWriter used_config(folder / "used_config.json", AtomicFileWriter::Mode::Text);
          used_config.write(to_pretty_json(config_to_dict(*result->config)));
          std::vector<std::filesystem::path> written =
              write_report_set(*result, folder, &progress, {&used_config});
          return [=, this] {
            if (std::optional<ReportSetStamp> stamp = report_set_stamp(folder)) {
              written_sets_[folder] = *stamp;
            }
            std::vector<std::string> notices;
            const std::filesystem::path page = folder / "report.html";
            std::optional<std::string> large = too_large_to_open(page);
            if (large) notices.push_back(*large);
            set_status(with_notices("Differences-only reports written into " + path_text(folder),
                                    notices));
            results_->refresh_actions();
            if (!large) open_path(page);
          };
        } catch (const CancelledError&) {
          throw;
        } catch (...) {
          std::exception_ptr error = std::current_exception();
          return [=, this] {
            restore();
            set_status("ERROR");
            show_error("Write differences-only reports", message_of(error));
          };
        }
      },
      restore);
}

void App::open_folder() {
  std::filesystem::path folder = results_->folder();
  if (!open_with_desktop(folder)) {
    show_error("Open folder", "Cannot open " + path_text(std::filesystem::absolute(folder)));
  }
}

}  // namespace quellbrook

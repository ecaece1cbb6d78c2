// The actions of the main window: the pickers, the analysis, rule files, profiles,
// batches and the update check, the worker thread that runs the long ones, and the
// window settings (the comparison run is in gui_run.cpp, the actions on a run's
// reports and records in gui_reports.cpp).

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>
#include <utility>

#include "quellbrook/app/diagnostics.h"
#include "quellbrook/app/paths.h"
#include "quellbrook/app/update_check.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/batch/batch.h"
#include "quellbrook/gui/gui.h"
#include "quellbrook/gui/gui_batch.h"
#include "quellbrook/gui/gui_internal.h"
#include "quellbrook/gui/gui_results.h"
#include "quellbrook/gui/sources_dialog.h"
#include "quellbrook/platform/platform.h"
#include "quellbrook/reading/database.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/window_model/error_hints.h"
#include "quellbrook/window_model/read_options_texts.h"
#include "quellbrook/window_model/result_table.h"

namespace quellbrook {

using gui_detail::APP_TITLE;
using gui_detail::DASH;
using gui_detail::message_of;
using gui_detail::UNEXPECTED_TITLE;
using gui_detail::with_hint;
using gui_detail::with_report;

namespace gui_detail {

// An exception_ptr can only be examined by throwing it again, so the handlers sort the error by
// type. Error is matched first, which keeps its detail in the text. The pointer must not be null,
// as rethrow_exception requires one that holds an exception.
std::string message_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return message_with_detail(e);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

// Without a report the message comes back unchanged; otherwise the report's path follows after a
// blank line.
std::string with_report(const std::string& message,
                        const std::optional<std::filesystem::path>& report) {
  if (!report) return message;
  return message + "\n\nDiagnostic report: " + path_text(*report);
}

}  // namespace gui_detail

namespace {

const std::vector<FileFilter> DATA_FILTERS = {{"Data files", "*.csv *.tsv *.xlsx *.xlsm"},
                                              {"All files", "*.*"}};

const std::vector<FileFilter> RULE_FILTERS = {{"JSON", "*.json"}, {"All files", "*.*"}};
const std::vector<FileFilter> RULE_SAVE_FILTERS = {{"JSON", "*.json"}};
const std::vector<FileFilter> PROFILE_FILTERS = {{"Profile JSON", "*.json"}, {"All files", "*.*"}};
const std::vector<FileFilter> BATCH_FILTERS = {{"Batch manifest JSON", "*.json"},
                                               {"All files", "*.*"}};

// Shared by cancel() and work_done(), so both ways of stopping an action end with the same status
// text.
const char* const CANCELLED = "Cancelled";

// Tells a wanted stop from a failure. As in message_of, the pointer must not be null; work_done
// tests it before asking.
bool is_cancelled(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CancelledError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// A file name the reader takes as delimited text (.csv, .tsv in any letter case).
bool is_delimited_name(const std::string& path) {
  std::string extension = path_text(path_from_text(path).extension());
  // Only A to Z are changed, whatever the locale: 'C' (67) becomes 'c' (99), so "Data.CSV" yields
  // ".csv", while bytes of other letters pass through. Taking the byte as unsigned char keeps
  // values above 127 from turning negative.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return extension == ".csv" || extension == ".tsv";
}

}  // namespace

std::function<void()> guarded(const ErrorHook& hook, std::function<void()> callback) {
  // Hook and callback are both held by value, so the returned function may outlive the arguments
  // it was made from.
  return [hook, callback = std::move(callback)] {
    try {
      callback();
    } catch (...) {
      // With an empty hook the exception is swallowed; it still does not reach the event loop.
      if (hook) hook(std::current_exception());
    }
  };
}

App::~App() {
  // Saving reads the Files panel's fields, which still exist here: child widgets are destroyed by
  // the base class only after this body has ended.
  save_settings();
  // A worker must not outlive the window it reports to.
  if (running_) {
    // cancel() only asks. The join then lasts until the work reaches a check point, or its end if
    // it has none. The completion it posts never runs, because Qt discards queued calls to a
    // destroyed object.
    running_->progress->cancel();
    if (running_->worker.joinable()) running_->worker.join();
  }
  // Abandoned workers still hold a pointer to this window, so they are waited for as well.
  // Destroying a std::thread that is still joinable would end the program.
  for (auto& [id, worker] : abandoned_) {
    if (worker.joinable()) worker.join();
  }
  for (auto& [number, reader] : row_readers_) {
    if (reader.joinable()) reader.join();
  }
}

ErrorHook App::error_hook() {
  // The hook holds a plain pointer to the window, so it must not be called once the window is
  // gone.
  return [this](std::exception_ptr error) { report_unexpected(std::move(error)); };
}

void App::report_unexpected(std::exception_ptr error) {
  std::string text;
  // Each step here has a fallback, since describing an error can fail too: a failed description
  // becomes "UnknownError: " with the plain message.
  try {
    ErrorDescription description = describe_error(error);
    text = description.type + ": " + description.message;
  } catch (...) {
    text = "UnknownError: " + message_of(error);
  }
  // If the crash report cannot be written, or the box naming it fails, the same text is shown once
  // more without a report path.
  try {
    JsonObject context = {{"phase", "ui_callback"}};
    std::filesystem::path report = write_crash_report(error, context);
    desktop_->show_error(window_, UNEXPECTED_TITLE, with_report(text, report));
  } catch (...) {
    try {
      desktop_->show_error(window_, UNEXPECTED_TITLE, text);
    } catch (...) {
      // Nothing is left to tell the user with; the window keeps running.
    }
  }
}

void App::show_error(const std::string& title, const std::string& text) {
  desktop_->show_error(window_, title, text);
}

// ---- Work on the worker thread ----

void App::start_work(const std::string& busy_status, CancelMode mode, Work work, Finish cancelled) {
  // Every action is disabled while one runs, so nothing can be queued behind it.
  if (running_) return;
  // The number tells calls of this action from late ones of an earlier action. If analysis 1 is
  // abandoned and run 2 starts, a progress step still queued from 1 no longer matches the running
  // id and is ignored.
  const std::uint64_t id = next_work_id_++;
  // The worker gets a copy of the probe, so it never reads the member while the window's thread
  // may be replacing it.
  auto probe = probe_;
  // The engine reports from the worker: the values travel to the window's thread.
  auto progress = std::make_shared<Progress>([this, id, probe](std::string_view phase,
                                                               double fraction) {
    // Widgets may only be touched on the window's thread, so the step is queued there. The phase
    // is copied into a string because a view may no longer point at valid text by the time the
    // queued call runs.
    QMetaObject::invokeMethod(
        this,
        [this, id, phase = std::string(phase), fraction] { show_progress(id, phase, fraction); },
        Qt::QueuedConnection);
    if (probe) probe(phase);
  });
  set_status(busy_status);
  running_.emplace(
      Running{.id = id, .progress = progress, .mode = mode, .cancelled = std::move(cancelled)});
  set_busy(true);
  // The worker keeps its own share of the Progress and does not read running_. That lets cancel()
  // drop running_ while an abandoned worker carries on with a Progress that is still alive.
  running_->worker = std::thread([this, id, progress, probe, work = std::move(work)] {
    if (probe) probe("");
    Finish finish;
    std::exception_ptr error;
    try {
      finish = work(*progress);
    } catch (...) {
      error = std::current_exception();
    }
    // Completion is queued behind the progress steps this worker already posted, and Qt delivers
    // them in that order. When the work threw, finish is empty and error is set; otherwise error
    // is null.
    QMetaObject::invokeMethod(
        this, [this, id, finish = std::move(finish), error] { work_done(id, finish, error); },
        Qt::QueuedConnection);
  });
}

void App::show_progress(std::uint64_t id, const std::string& phase, double fraction) {
  if (!running_ || running_->id != id) return;
  progress_bar_->setRange(0, 1000);
  // The bar counts thousandths: a fraction of 0.25 becomes 250 of 1000 and is shown as 25%.
  // Setting the range from 0 to 1000 also ends the to-and-fro movement set_busy started. A value
  // outside the range would leave the bar where it is.
  progress_bar_->setValue(static_cast<int>(fraction * 1000.0));
  progress_bar_->setFormat(QString::fromStdString(phase) + " %p%");
  // Reports once begun are written to the end: the earlier set is replaced whole.
  if (phase == PHASE_WRITING_REPORTS) cancel_->setEnabled(false);
}

void App::work_done(std::uint64_t id, const Finish& finish, const std::exception_ptr& error) {
  // Abandoned work is looked for first, since another action may be running by now and must not be
  // disturbed by this call.
  auto abandoned = std::find_if(abandoned_.begin(), abandoned_.end(),
                                [id](const auto& entry) { return entry.first == id; });
  if (abandoned != abandoned_.end()) {
    // A cancelled analysis or update check ended after all: its result is dropped.
    abandoned->second.join();
    abandoned_.erase(abandoned);
    return;
  }
  if (!running_ || running_->id != id) return;
  // The worker posts this call as its last act, so the join is short. It has to come before the
  // reset below, because a joinable std::thread must not be destroyed.
  running_->worker.join();
  // Moved out first, as the reset destroys the record it is kept in.
  Finish cancelled = std::move(running_->cancelled);
  running_.reset();
  // The window is idle again before any follow-up step runs, so such a step can start new work and
  // its status changes are not held back by busy().
  set_busy(false);
  try {
    // Only a CancelledError counts as cancelled. If Cancel was pressed but the work completed
    // before noticing, there is no error and the result is shown as usual.
    if (error && is_cancelled(error)) {
      set_status(CANCELLED);
      if (cancelled) cancelled();
    } else if (error) {
      report_unexpected(error);
    } else if (finish) {
      finish();
    }
  } catch (...) {
    report_unexpected(std::current_exception());
  }
}

void App::cancel() {
  if (!running_) return;
  running_->progress->cancel();
  if (running_->mode == CancelMode::abandon) {
    // The thread moves to abandoned_ under its id before running_ is reset, as destroying it while
    // joinable would end the program. work_done later finds it by that id and joins it.
    abandoned_.emplace_back(running_->id, std::move(running_->worker));
    running_.reset();
    set_busy(false);
    set_status(CANCELLED);
    return;
  }
  // In this mode running_ stays set and the window stays busy until work_done arrives. The button
  // goes off because the request has already been made.
  cancel_->setEnabled(false);
  set_status("Cancelling...");
}

void App::set_busy(bool busy) {
  for (QWidget* area : action_areas_) area->setEnabled(!busy);
  results_->set_actions_enabled(!busy);
  progress_bar_->setVisible(busy);
  cancel_->setVisible(busy);
  // Enabled anew at every start, since cancel() and the report-writing phase switch it off.
  cancel_->setEnabled(busy);
  if (busy) {
    // Moving to and fro until the first report says how far the work is.
    progress_bar_->setRange(0, 0);
    // Clears the text, so the last phase of the previous action is not shown for this one.
    progress_bar_->setFormat(QString());
  }
}

// ---- Files panel ----

void App::pick_file(QLineEdit* target, const char* dialog, const std::string& title) {
  // The dialog starts in the folder last used for this side; failing that, in the folder of the
  // file the field names now.
  std::string start = last_folder(settings_, dialog);
  if (start.empty() && !target->text().isEmpty()) {
    start = path_text(path_from_text(target->text().toStdString()).parent_path());
  }
  std::string path = desktop_->open_file(window_, title, DATA_FILTERS, start);
  if (path.empty()) return;
  // A file picked for a side that read a database makes it read the file.
  if (target == left_ && left_database()) set_database(true, std::nullopt);
  if (target == right_ && right_database()) set_database(false, std::nullopt);
  target->setText(QString::fromStdString(path));
  remember_folder(dialog, path, false);
  // A delimited file has no sheets: the sheet an analysis filled in for the workbook
  // picked before goes with it, so that it is not saved into rule files.
  const bool left_side = target == left_;
  QComboBox* sheet = left_side ? left_sheet_ : right_sheet_;
  std::string& analysed = analysed_sheets_[left_side ? 0 : 1];
  // The sheet goes only if it is still the text the analysis filled in. After "Sheet1" was filled
  // in for a workbook, picking data.csv clears it; had the user typed "March" instead, the two
  // texts would differ and "March" would stay.
  if (is_delimited_name(path) && !analysed.empty() &&
      sheet->currentText().toStdString() == analysed) {
    sheet->clear();
    sheet->setEditText(QString());
    analysed.clear();
  }
}

void App::edit_sources(bool left) {
  const char* side = left ? "left" : "right";
  SideSourceChoice choice{more_files_[left ? 0 : 1], left ? base_.left_sheets : base_.right_sheets,
                          left ? base_.left_source_column : base_.right_source_column};
  QComboBox* sheet_field = left ? left_sheet_ : right_sheet_;
  // The dialog offers the names listed in this side's sheet field, so the list is empty until an
  // analysis has found some.
  std::vector<std::string> sheets;
  for (int i = 0; i < sheet_field->count(); ++i) {
    sheets.push_back(sheet_field->itemText(i).toStdString());
  }
  const std::string start = last_folder(settings_, side);
  auto pick_file = [this, side, start] {
    return desktop_->open_file(window_, "Add a " + std::string(side) + " file", DATA_FILTERS,
                               start);
  };
  auto pick_folder = [this, side, start] {
    return desktop_->choose_folder(window_, "Add a " + std::string(side) + " folder", start);
  };
  SourcesDialog dialog(window_, side, choice, sheets, pick_file, pick_folder);
  // Up to here nothing of the window has changed, so closing the dialog any other way leaves the
  // side as it was.
  if (dialog.exec() != QDialog::Accepted) return;
  // The further files belong to the Files panel's texts, while the sheets and the source column
  // belong to the rule set in base_, so the choice is stored in two places.
  more_files_[left ? 0 : 1] = dialog.choice().more_files;
  (left ? base_.left_sheets : base_.right_sheets) = dialog.choice().sheets;
  (left ? base_.left_source_column : base_.right_source_column) = dialog.choice().source_column;
  // Several sheets replace the one sheet of the Files panel.
  if (dialog.choice().sheets) (left ? left_sheet_ : right_sheet_)->setEditText(QString());
}

void App::pick_left() { pick_file(left_, "left", "Open left / source file"); }
void App::pick_right() { pick_file(right_, "right", "Open right / target file"); }

void App::pick_out() {
  std::string start = last_folder(settings_, "out");
  if (start.empty()) start = out();
  std::string folder = desktop_->choose_folder(window_, "Output folder", start);
  if (folder.empty()) return;
  out_->setText(QString::fromStdString(folder));
  remember_folder("out", folder, true);
}

void App::analyze() {
  if (busy()) return;
  // The fields are read here, on the window's thread, because the worker may not touch widgets.
  const std::string left_path = left(), right_path = right();
  const std::string left_sheet_text = left_sheet(), right_sheet_text = right_sheet();
  const AnalysisSide left_side{left_path,         more_files_[0],           left_sheet_text,
                               base_.left_sheets, base_.left_source_column, left_read_options(),
                               left_database()};
  const AnalysisSide right_side{right_path,
                                more_files_[1],
                                right_sheet_text,
                                base_.right_sheets,
                                base_.right_source_column,
                                right_read_options(),
                                right_database()};
  // This work never looks at its Progress, so it cannot be stopped midway; that is why Cancel
  // abandons it. A failed analysis is returned as a finish step showing an error box and so does
  // not reach the error hook.
  start_work("Analyzing columns...", CancelMode::abandon, [=, this](Progress&) -> Finish {
    try {
      ColumnAnalysis analysis = analyze_sides(left_side, right_side);
      return [this, analysis = std::move(analysis)] { apply_analysis(analysis); };
    } catch (...) {
      std::exception_ptr error = std::current_exception();
      std::string hint = remedy_hint(error, left_path, right_path);
      return [this, error, hint] {
        set_status("ERROR during column analysis");
        show_error(APP_TITLE, with_hint(message_of(error), hint));
      };
    }
  });
}

void App::apply_analysis(const ColumnAnalysis& analysis) {
  left_headers_ = analysis.left.headers;
  right_headers_ = analysis.right.headers;
  left_col_->set_choices(left_headers_);
  right_col_->set_choices(right_headers_);
  // The field's text is kept aside because clear() below empties it together with the list. Which
  // text goes back depends on the file: a workbook's selected sheet wins, a delimited file keeps
  // what the user typed, and a side with several sheets ends up empty.
  auto offer_sheets = [](QComboBox* field, const DataFileInfo& info, std::string& analysed,
                         bool several) {
    QString kept = field->currentText();
    // A sheet an earlier analysis filled in for a workbook no longer applies to a
    // delimited file; a sheet name the user typed stays.
    if (info.text_format && !analysed.empty() && kept.toStdString() == analysed) kept.clear();
    // A side of several sheets names no one sheet here.
    if (several) kept.clear();
    field->clear();
    for (const std::string& sheet : info.sheets) field->addItem(QString::fromStdString(sheet));
    const bool selected = info.selected_sheet && !several;
    field->setEditText(selected ? QString::fromStdString(*info.selected_sheet) : kept);
    // Remembered for the next analysis or file pick, which compares the field with it to tell a
    // filled-in name from a typed one.
    analysed = selected ? *info.selected_sheet : "";
  };
  offer_sheets(left_sheet_, analysis.left, analysed_sheets_[0], base_.left_sheets.has_value());
  offer_sheets(right_sheet_, analysis.right, analysed_sheets_[1], base_.right_sheets.has_value());
  // What the user set in the grid stays: the analysis of next month's files keeps it.
  MergedAnalysis merged =
      merge_analysis(analysis.mapped, rows(), analysis.left.headers, analysis.right.headers);
  // The merge above has already read the old rows; clearing the grid before it would lose what the
  // user set there.
  clear_tree();
  append_rows(merged.rows);
  show_readings(analysis.left.text_format, analysis.right.text_format);
  std::vector<std::string> notices;
  auto tell = [&notices](const DataFileInfo& info, std::string_view side) {
    // Only delimited text carries a text format, so a workbook adds no notice.
    if (!info.text_format) return;
    if (std::optional<std::string> notice = fallback_notice(*info.text_format, side))
      notices.push_back(*notice);
  };
  tell(analysis.left, "left");
  tell(analysis.right, "right");
  // Result and notices go out as one text, since a second set_status would replace the first.
  set_status(with_notices(analysis_status(analysis, merged), notices));
}

// ---- Rule files and profiles ----

void App::load_rule_file() {
  std::string path =
      desktop_->open_file(window_, "Load rule JSON", RULE_FILTERS, last_folder(settings_, "rules"));
  if (path.empty()) return;
  // Remembered before loading, so the next dialog opens in this folder even if the file turns out
  // to be unusable.
  remember_folder("rules", path, false);
  try {
    // Loading comes before any change to the window: if it throws, the grid and the register stay
    // as they were.
    Config config = load_config(path_from_text(path));
    // A database file the rule file names counts from the rule file's folder.
    database_files_from(config, path_from_text(path).parent_path());
    load_config_into_tree(config, SAVED_MARKER);
    take_register(config, path_from_text(path));
    set_status("Loaded rule JSON: " + path);
  } catch (...) {
    show_error("Load rule JSON", message_of(std::current_exception()));
  }
}

void App::save_rule_file() {
  try {
    // The grid is checked before any dialog appears.
    Config config = build_config_from_grid();
    std::string path =
        desktop_->save_file(window_, RULE_SAVE_FILTERS, ".json", "quellbrook_rules.json");
    if (path.empty()) return;
    std::filesystem::path saved = save_config(config, path_from_text(path));
    set_status("Rule JSON saved: " + path_text(saved));
  } catch (...) {
    show_error("Save rule JSON", message_of(std::current_exception()));
  }
}

void App::save_managed_profile() {
  const std::string title = "Save profile";
  try {
    Config config = build_config_from_grid();
    std::optional<std::string> name = desktop_->ask_text(window_, title, "Profile name:");
    // Cancel and an empty name both end the save here.
    if (!name || name->empty()) return;
    // Cancelling this second prompt does not stop the save; the description is then empty.
    std::string description =
        desktop_->ask_text(window_, title, "Description (optional):").value_or("");
    std::optional<ProfilePaths> paths;
    if (save_paths_->isChecked()) paths = ProfilePaths{left(), right()};
    ProfileInfo info;
    // The first attempt refuses to overwrite, so the question appears only when the name is really
    // taken.
    try {
      info = save_profile(profile_dir_, *name, config, description, false, paths);
    } catch (const AlreadyExistsError&) {
      if (!desktop_->ask_yes_no(window_, title,
                                "Profile '" + *name + "' already exists. Overwrite?")) {
        return;
      }
      // An error thrown here, inside the handler, is caught by the outer try and shown like any
      // other.
      info = save_profile(profile_dir_, *name, config, description, true, paths);
    }
    set_status("Profile saved: " + info.name + DASH + path_text(info.path));
  } catch (...) {
    show_error(title, message_of(std::current_exception()));
  }
}

void App::load_managed_profile() {
  std::vector<ProfileInfo> profiles;
  try {
    profiles = list_profiles(profile_dir_);
  } catch (const Error&) {
    // An unlistable folder offers no profiles; the file dialog still works.
  }
  std::string path =
      desktop_->choose_profile(window_, profiles, PROFILE_FILTERS, path_text(profile_dir_));
  if (path.empty()) return;
  try {
    auto [config, info] = load_profile_file(path_from_text(path));
    load_config_into_tree(config, PROFILE_MARKER);
    take_register(config, path_from_text(path));
    if (info.paths) {
      // A side the profile saved without a path keeps what its field holds now.
      if (!info.paths->left.empty()) set_left(info.paths->left);
      if (!info.paths->right.empty()) set_right(info.paths->right);
    }
    set_status("Profile loaded: " + info.name);
  } catch (...) {
    show_error("Load profile", message_of(std::current_exception()));
  }
}

// ---- Batch and update check ----

void App::run_batch_manifest() {
  if (busy()) return;
  std::string path = desktop_->open_file(window_, "Run batch manifest", BATCH_FILTERS,
                                         last_folder(settings_, "batch"));
  if (path.empty()) return;
  remember_folder("batch", path, false);
  // The batch gets the Progress itself, which is how Cancel reaches it at a check point.
  start_work("Running batch...", CancelMode::at_check_point,
             [=, this](Progress& progress) -> Finish {
               try {
                 BatchResult result = run_batch(path_from_text(path), {}, &progress);
                 return [this, result] {
                   // This step runs later on the window's thread, outside the try around
                   // run_batch. Without its own try, a failure here would be reported as an
                   // unexpected error instead of a batch error.
                   try {
                     set_status(batch_status_text(result));
                     // Where the summary and the job folders went, and each job's outcome.
                     batch_view_->show_batch(result);
                     tabs_->setTabVisible(tabs_->indexOf(batch_view_), true);
                     tabs_->setCurrentWidget(batch_view_);
                     std::filesystem::path summary = result.output_root / "batch_summary.html";
                     if (std::filesystem::exists(summary)) open_path(summary);
                   } catch (...) {
                     set_status("BATCH ERROR");
                     show_error("Run batch", message_of(std::current_exception()));
                   }
                 };
               } catch (const CancelledError&) {
                 // Passed on so that work_done shows "Cancelled"; the handler below would turn the
                 // stop into a batch error.
                 throw;
               } catch (...) {
                 std::exception_ptr error = std::current_exception();
                 return [this, error] {
                   set_status("BATCH ERROR");
                   show_error("Run batch", message_of(error));
                 };
               }
             });
}

void App::check_update() {
  if (busy()) return;
  // Nothing is caught here: errors, such as an invalid product configuration, go to
  // the error hook. The check cannot be interrupted, so Cancel leaves it behind.
  start_work("Checking for update...", CancelMode::abandon, [this](Progress&) -> Finish {
    UpdateStatus update = check_for_update();
    return [this, update] { show_update(update); };
  });
}

void App::show_update(const UpdateStatus& update) {
  const std::string title = "Quellbrook update";
  set_status(update.message);
  // The question is asked only when there is an address to open. An available update without one
  // is merely announced, like a result with no update.
  if (!update.valid) {
    desktop_->show_information(window_, title, update.message);
  } else if (update.update_available && !update.download_url.empty()) {
    if (desktop_->ask_yes_no(window_, title, update.message + "\n\nOpen the download page now?")) {
      desktop_->open_url(update.download_url, false);
    }
  } else {
    desktop_->show_information(window_, title, update.message);
  }
}

// ---- Guidance ----

void App::rules_changed() {
  // The button is null until the panel that holds it has been built; before that there is nothing
  // to update.
  if (run_button_ == nullptr) return;
  // An empty text means that the run can start. Otherwise it is the reason, which disables the
  // button and becomes its tooltip.
  std::string blocker = run_blocker(rows());
  // A rule mistake is explained before the run instead of failing it.
  run_button_->setEnabled(blocker.empty());
  run_button_->setToolTip(QString::fromStdString(blocker));
  texts_changed();
}

void App::texts_changed() {
  update_files_line();
  if (status_ == nullptr || busy()) return;
  // Only an error gives way to the next step; a text such as "Loaded rule JSON" stays. The grid is
  // read only in that case, which matters because each read costs every row.
  if (is_error_status(status())) set_status(next_step(rows(), left(), right()));
}

// ---- Settings ----

FileTexts App::file_texts() const {
  // The values are matched to the struct's members by position, so this order must follow its
  // declaration.
  return FileTexts{left(), right(),         left_sheet(),   right_sheet(),
                   out(),  register_text(), more_files_[0], more_files_[1]};
}

void App::apply_files(const FileTexts& files) {
  set_left(files.left);
  set_right(files.right);
  more_files_[0] = files.left_files;
  more_files_[1] = files.right_files;
  set_left_sheet(files.left_sheet);
  set_right_sheet(files.right_sheet);
  // An entry without an output folder leaves the present one in place.
  if (!files.out.empty()) set_out(files.out);
  // A comparison without a register clears the row: a register keeps one rule set's
  // runs, and another comparison's run would mark its differences wrongly.
  set_register_text(files.register_file);
}

void App::restore_comparison(const RecentComparison& comparison) {
  apply_files(comparison.files);
  clear_tree();
  // Set before show_database_sides, which needs the databases of the restored rule set and not
  // those of the previous one.
  base_ = comparison.base;
  show_database_sides();
  // What was found under other read options no longer says how the files are read.
  left_reading_->clear();
  right_reading_->clear();
  append_rows(comparison.rules);
}

void App::open_recent(std::size_t position) {
  if (position >= settings_.recent.size()) return;
  // Taken as a copy, so it stays valid whatever happens to the list while the window is being
  // restored.
  const RecentComparison comparison = settings_.recent[position];
  restore_comparison(comparison);
  set_status("Recent comparison: " + recent_label(comparison));
}

void App::refresh_recent_menu() {
  QMenu* menu = recent_->menu();
  menu->clear();
  for (std::size_t i = 0; i < settings_.recent.size(); ++i) {
    const RecentComparison& comparison = settings_.recent[i];
    QAction* action = menu->addAction(QString::fromStdString(recent_label(comparison)));
    std::string tip =
        comparison.files.left + "\n" + comparison.files.right + "\n" + comparison.files.out;
    if (!comparison.files.register_file.empty()) {
      tip += "\nRegister: " + comparison.files.register_file;
    }
    action->setToolTip(QString::fromStdString(tip));
    // The action keeps only the entry's position, so the menu has to be rebuilt whenever the list
    // changes. A position past the end is ignored by open_recent.
    connect(action, &QAction::triggered, this,
            guarded(error_hook(), [this, i] { open_recent(i); }));
  }
  recent_->setEnabled(!settings_.recent.empty());
}

void App::remember_folder(const char* dialog, const std::string& chosen, bool is_folder) {
  // For a file its parent folder is stored: "/data/in/a.csv" gives "/data/in". A chosen folder is
  // stored as it is.
  std::string folder = is_folder ? chosen : path_text(path_from_text(chosen).parent_path());
  settings_ = with_folder(std::move(settings_), dialog, folder);
  save_settings();
}

void App::save_settings() {
  // Every save takes the Files panel as it stands, including the saves made just to remember a
  // dialog's folder.
  settings_.files = file_texts();
  try {
    write_window_settings(settings_, settings_file_);
  } catch (const Error&) {
    // Remembering is a convenience: a data folder that cannot take the file costs
    // the next start its defaults, nothing more.
  }
}

bool App::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    // Sizes set before the window is visible are ignored, so building it does not overwrite the
    // remembered size. The new size stays in memory until the next save.
    if (event->type() == QEvent::Resize && window_->isVisible()) {
      settings_.width = window_->width();
      settings_.height = window_->height();
    } else if (event->type() == QEvent::Close) {
      save_settings();
    }
  }
  // The event is only observed: the base class does not filter it out, so the window still handles
  // its own resize and close.
  return QWidget::eventFilter(watched, event);
}

}  // namespace quellbrook

#pragma once
// The main window: the Files panel, the rule builder grid with its editor, the
// Results view, the action bar and the status line with its progress bar. Long
// actions (analysis, comparison, batch, update check) run on a worker thread while
// the window stays responsive and offers Cancel; every rule decision is made by the
// rule grid unit, every record decision by the result table and all file work by the
// engine, so the window only moves texts around.

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "quellbrook/app/product_config.h"
#include "quellbrook/base/progress.h"
#include "quellbrook/cli/cli.h"
#include "quellbrook/model/model.h"
#include "quellbrook/rules/profiles.h"
#include "quellbrook/rules/rule_grid.h"
#include "quellbrook/window_model/report_folder.h"
#include "quellbrook/window_model/row_detail.h"
#include "quellbrook/window_model/window_settings.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quellbrook {

// One type filter of a file dialog: its label and its patterns ("*.csv *.tsv").
struct FileFilter {
  std::string label;
  std::string patterns;
};

// Everything the window asks of the desktop beyond its own widgets: file dialogs,
// message boxes, prompts, starting a program and opening a web address. Each call
// is modal over `parent` where it shows something. Tests answer and record these.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // The chosen path, or "" when cancelled. `start_folder` may be empty.
  virtual std::string open_file(QWidget* parent, const std::string& title,
                                const std::vector<FileFilter>& filters,
                                const std::string& start_folder) = 0;
  virtual std::string save_file(QWidget* parent, const std::vector<FileFilter>& filters,
                                const std::string& default_suffix,
                                const std::string& suggested_name) = 0;
  virtual std::string choose_folder(QWidget* parent, const std::string& title,
                                    const std::string& start_folder) = 0;
  // Lets the user pick one of `profiles`, shown with their descriptions, or any other
  // file through the open-file dialog. The chosen path, or "" when cancelled. Without
  // a list of its own, this is the open-file dialog titled "Load profile".
  virtual std::string choose_profile(QWidget* parent, const std::vector<ProfileInfo>& profiles,
                                     const std::vector<FileFilter>& filters,
                                     const std::string& start_folder) {
    (void)profiles;
    return open_file(parent, "Load profile", filters, start_folder);
  }
  // Lets the user pick a review register: an existing file, or the name of one the
  // first run makes. The chosen path, or "" when cancelled. Without a dialog of its
  // own, this is the open-file dialog titled "Choose register".
  virtual std::string choose_register(QWidget* parent, const std::vector<FileFilter>& filters,
                                      const std::string& start_folder) {
    return open_file(parent, "Choose register", filters, start_folder);
  }
  virtual void show_error(QWidget* parent, const std::string& title, const std::string& text) = 0;
  virtual void show_information(QWidget* parent, const std::string& title,
                                const std::string& text) = 0;
  // True for Yes.
  virtual bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text) = 0;
  // A question with answers of its own (`choices`, at least two): the index of the
  // one chosen, or -1 when the box was closed without one. Without a box of its own,
  // the yes/no question, Yes standing for the first choice and No for the second.
  virtual int ask_choice(QWidget* parent, const std::string& title, const std::string& text,
                         const std::vector<std::string>& choices) {
    (void)choices;
    return ask_yes_no(parent, title, text) ? 0 : 1;
  }
  // The typed text, or nullopt for Cancel.
  virtual std::optional<std::string> ask_text(QWidget* parent, const std::string& title,
                                              const std::string& label) = 0;
  // Starts a program without waiting for it and without a shell; false when it
  // could not be started.
  virtual bool start_detached(const std::string& program,
                              const std::vector<std::string>& arguments) = 0;
  // Opens a local file or a web address with the desktop's default application;
  // false when that failed.
  virtual bool open_url(const std::string& url, bool local_file) = 0;
};

// The real dialogs and message boxes of the widget toolkit.
std::shared_ptr<Desktop> make_qt_desktop();

// Called with every error that escapes a window callback.
using ErrorHook = std::function<void(std::exception_ptr)>;

// Runs a callback and hands anything it throws to the hook: an exception must never
// cross the toolkit's event loop.
std::function<void()> guarded(const ErrorHook& hook, std::function<void()> callback);

class BatchView;
class ChoiceList;
class ElidedLabel;
class ResultsView;
struct UpdateStatus;

// The frame that fills the main window. Building it reads the product configuration
// and the window settings and creates the profiles and output folders; it throws
// ConfigurationError or FileSystemError when that fails, and then no window is shown.
class App : public QWidget {
 public:
  App(QWidget* window, std::shared_ptr<Desktop> desktop);
  // Cancels a running action, waits for its worker and saves the window settings.
  ~App() override;

  // The error hook: writes a crash report (phase "ui_callback") and shows "Quellbrook
  // unexpected error"; never throws. Every callback of the window ends here.
  void report_unexpected(std::exception_ptr error);
  ErrorHook error_hook();

  // Actions of the Files panel and the action bar. analyze, run, run_batch_manifest
  // and check_update start their work on a worker thread and return; the outcome
  // arrives later through the event loop.
  void pick_left();
  void pick_right();
  void pick_out();
  void pick_register();
  void analyze();
  void run();
  void load_rule_file();
  void save_rule_file();
  void load_managed_profile();
  void save_managed_profile();
  void run_batch_manifest();
  void check_update();
  // Opens the "Read options…" dialog of one side; OK puts its options into the rule
  // set the window runs and saves.
  void edit_read_options(bool left);
  // Opens the "Database…" dialog of one side; OK makes the side read that database
  // (its file field then shows the database), "Use a file" makes it read a file again.
  void edit_database(bool left);
  // The "Options…" and "Context…" dialogs; OK changes the rule set's settings.
  void edit_options();
  void edit_context();
  // The "Scope…" dialog of one side; OK replaces that side's scope.
  void edit_scope(bool left);
  // The "Sources…" dialog of one side; OK replaces its further files, its sheets and
  // its source column.
  void edit_sources(bool left);
  // The Results view's "Explain…": a dialog for the reason, then one entry per
  // selected difference in the register the shown result used; the view then shows
  // them EXPLAINED. A register in use or damaged is an error box and changes nothing.
  void explain();
  // The Results view's "Sign off…": a dialog for the name, a note and a key file;
  // OK records the sign-off of the shown run in the register it used (under its
  // lock) and the status line shows it. Whatever stops it (a key file others may
  // read, the four-eyes rule, a register in use) is shown in the dialog, which stays
  // open, and changes nothing.
  void sign_off();
  // Stops the running action: a comparison or a batch at the engine's next check
  // point, an analysis or an update check at once (its result is dropped).
  void cancel();
  // Fills the Files panel (its Register row included), the grid and what the grid does
  // not show (read options, options, context, case rules) from the recent comparison
  // at `position`, so that its next run uses the rule set it ran with.
  void open_recent(std::size_t position);
  void open_report();
  void open_folder();
  void open_workbook();
  // "Export view…": the records the Results view shows, as filtered and sorted, to a
  // CSV file or a workbook chosen in the save dialog (its extension says which),
  // written on the worker thread.
  void export_view();
  // Reads the rows of the shown result's files again on a thread of their own, for
  // the row detail and the keys as the files spell them; the view gets them when
  // they are read. Does nothing while they are being read or are there.
  void load_row_sources();
  // Folds the Files panel away (a line of its files in its place) or back.
  void set_files_folded(bool folded);
  bool files_folded() const { return settings_.files_folded; }
  // Writes the report set of the result shown again into its folder, without the
  // matching rows (the rule set's "report_matches" off, as used_config.json then
  // says), on the worker thread; the page is opened when a browser can show it.
  void write_differences_only();
  // For tests: the largest report.html a run opens by itself, and the largest pair
  // of files whose rows a run reads again at once.
  void set_report_open_limit(std::uint64_t bytes) { report_open_limit_ = bytes; }
  void set_rows_at_once_limit(std::uint64_t bytes) { rows_at_once_limit_ = bytes; }

  // True while an action runs on the worker thread.
  bool busy() const { return running_.has_value(); }
  // Workers of cancelled actions that have not ended yet.
  std::size_t abandoned() const { return abandoned_.size(); }
  // For tests: called on the worker thread with "" when a worker starts and with the
  // phase of each progress step, after the window was told of it.
  void set_work_probe(std::function<void(std::string_view phase)> probe) {
    probe_ = std::move(probe);
  }
  // For tests: how often the whole grid has been read (each read costs every row).
  std::size_t grid_reads() const { return grid_reads_; }

  // The rule builder's operations.
  void on_select();
  void new_editor();
  void apply_editor();
  void quick_role(const std::string& role);
  void delete_selected();
  void clear_tree();
  void load_config_into_tree(const Config& config, std::string_view marker);
  // Throws InvalidValueError with the rule grid's messages; never changes the grid.
  // What the grid does not show (options, read options, case rules) comes from the
  // rule set loaded last; the register is the Files panel's, as an absolute path
  // (with fingerprints on), or none when its field is empty. Throws FileSystemError
  // when the register's path cannot be made absolute.
  Config build_config_from_grid() const;
  // The read options the window reads each side's file with.
  const ReadOptions& left_read_options() const { return base_.left_read_options; }
  const ReadOptions& right_read_options() const { return base_.right_read_options; }
  void set_read_options(bool left, const ReadOptions& options);
  // The database a side reads instead of a file; absent for a file side.
  const std::optional<DatabaseSide>& left_database() const { return base_.left_database; }
  const std::optional<DatabaseSide>& right_database() const { return base_.right_database; }
  void set_database(bool left, const std::optional<DatabaseSide>& database);
  // How each file was read by the last analysis or comparison, in words; "" before.
  std::string left_reading() const;
  std::string right_reading() const;

  // The window's bound texts.
  std::string left() const;
  std::string right() const;
  std::string left_sheet() const;
  std::string right_sheet() const;
  std::string out() const;
  // The Register field of the Files panel: a path, "" for none.
  std::string register_text() const;
  // The whole status text, also when the line shows it shortened.
  std::string status() const;
  void set_left(const std::string& text);
  void set_right(const std::string& text);
  void set_left_sheet(const std::string& text);
  void set_right_sheet(const std::string& text);
  void set_out(const std::string& text);
  void set_register_text(const std::string& text);
  void set_status(const std::string& text);

  const std::filesystem::path& profile_dir() const { return profile_dir_; }
  const ProductConfig& product_config() const { return product_config_; }
  const WindowSettings& settings() const { return settings_; }
  ResultsView* results() const { return results_; }
  BatchView* batch_view() const { return batch_view_; }

  // The editor's texts, the grid's rows and its selection.
  EditorTexts editor() const;
  void set_editor(const EditorTexts& texts);
  std::vector<RuleRow> rows() const;
  // The selected row's position, or -1.
  int selected_row() const;
  void select_row(int position);
  // The row the editor edits, or -1 while it prepares a new row.
  int edited_row() const;
  std::vector<std::string> left_headers() const { return left_headers_; }
  std::vector<std::string> right_headers() const { return right_headers_; }
  std::vector<std::string> left_choices() const;
  std::vector<std::string> right_choices() const;
  // The sheet names the last analysis found, offered by the sheet fields.
  std::vector<std::string> left_sheet_choices() const;
  std::vector<std::string> right_sheet_choices() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What a worker hands back: the rest of the action, run on the window's thread.
  using Finish = std::function<void()>;
  using Work = std::function<Finish(Progress& progress)>;
  // How Cancel stops an action: at the engine's next check point, or at once by
  // leaving the worker to end on its own.
  enum class CancelMode { at_check_point, abandon };
  struct Running {
    std::uint64_t id = 0;
    std::thread worker;
    std::shared_ptr<Progress> progress;
    CancelMode mode = CancelMode::at_check_point;
    // Run on the window's thread once a cancel has stopped the work.
    Finish cancelled;
  };

  void build_files_panel(QGridLayout* layout);
  void add_shortcuts();
  void run_if_ready();
  void update_files_line();
  QWidget* build_rules();
  QWidget* build_action_bar();
  QWidget* build_status_row();
  void file_row(QGridLayout* layout, int row, const QString& caption, QLineEdit* entry,
                void (App::*action)(), bool left_side = false, bool right_side = false);
  // Makes each side's file field show its database, or the field a file's again.
  void show_database_sides();
  void reading_row(QGridLayout* layout, int row, const QString& caption, QLabel* reading,
                   bool left);
  void show_readings(const std::optional<TextFormat>& left, const std::optional<TextFormat>& right);
  QPushButton* action_button(const QString& text, void (App::*action)());
  void pick_file(QLineEdit* target, const char* dialog, const std::string& title);

  // Runs `work` on a worker thread under `busy_status`; errors escaping it reach the
  // error hook, a CancelledError shows "Cancelled" and runs `cancelled`.
  void start_work(const std::string& busy_status, CancelMode mode, Work work,
                  Finish cancelled = {});
  void show_progress(std::uint64_t id, const std::string& phase, double fraction);
  void work_done(std::uint64_t id, const Finish& finish, const std::exception_ptr& error);
  void set_busy(bool busy);

  void apply_analysis(const ColumnAnalysis& analysis);
  // `review` is the review line of a run with a register, else ""; `notices` go
  // into the status line after the result's own.
  void run_finished(const std::shared_ptr<ComparisonResult>& result,
                    const std::filesystem::path& folder, const RecentComparison& comparison,
                    const std::string& review,
                    const std::optional<std::filesystem::path>& register_path,
                    const std::vector<std::string>& notices);
  // Where a run writes its reports: the Output folder, or, when that holds the reports
  // of a run this window did not write and the user keeps them, the next numbered
  // folder (with a notice saying so). Nothing when the user cancels.
  std::optional<std::filesystem::path> report_folder_for_run(std::vector<std::string>& notices);
  // A failed run: the program's own errors (a file that cannot be read, a missing
  // column or sheet, a rule problem) are shown with what to do; anything else also
  // writes a crash report. `ran` says whether the comparison had started, so that
  // the Results view says what became of it.
  void run_failed(const std::exception_ptr& error, const std::string& left_path,
                  const std::string& right_path, const std::string& hint, bool ran);
  void show_update(const UpdateStatus& update);
  // The Register field as an absolute path, or none when it is empty. Throws
  // FileSystemError.
  std::optional<std::filesystem::path> register_path() const;
  // Fills the Register field from a rule set read from `file`: the register it names
  // counted from the file's folder, or nothing.
  void take_register(const Config& config, const std::filesystem::path& file);

  void append_row(const RuleRow& row);
  // Appends every row, then checks the grid once.
  void append_rows(const std::vector<RuleRow>& rows);
  void set_row(QTreeWidgetItem* item, const RuleRow& row);
  RuleRow row_of(const QTreeWidgetItem* item) const;
  // After any change of the grid or the Files panel: "Run comparison" says whether it
  // can run, and an error status gives way to the next step.
  void rules_changed();
  void texts_changed();

  FileTexts file_texts() const;
  void apply_files(const FileTexts& files);
  // The Files panel, the grid and the loaded rule set as a comparison left them.
  void restore_comparison(const RecentComparison& comparison);
  void refresh_recent_menu();
  void remember_folder(const char* dialog, const std::string& chosen, bool is_folder);
  void save_settings();

  void open_path(const std::filesystem::path& path);
  // What the status says of a report.html too large for a browser to show, or
  // nothing when it is small enough to open (or cannot be measured).
  std::optional<std::string> too_large_to_open(const std::filesystem::path& report) const;
  bool open_with_desktop(const std::filesystem::path& path);
  void show_error(const std::string& title, const std::string& text);

  QWidget* window_;
  std::shared_ptr<Desktop> desktop_;
  std::filesystem::path profile_dir_;
  ProductConfig product_config_;
  std::filesystem::path settings_file_;
  WindowSettings settings_;
  QLineEdit* left_ = nullptr;
  QLineEdit* right_ = nullptr;
  QComboBox* left_sheet_ = nullptr;
  QComboBox* right_sheet_ = nullptr;
  QLineEdit* out_ = nullptr;
  QLineEdit* register_ = nullptr;
  QWidget* files_panel_ = nullptr;
  ElidedLabel* files_line_ = nullptr;
  QToolButton* fold_files_ = nullptr;
  QLabel* left_reading_ = nullptr;
  QLabel* right_reading_ = nullptr;
  QToolButton* recent_ = nullptr;
  ElidedLabel* status_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* run_button_ = nullptr;
  QCheckBox* save_paths_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  ResultsView* results_ = nullptr;
  BatchView* batch_view_ = nullptr;
  // Everything an action may not touch while another runs.
  std::vector<QWidget*> action_areas_;

  ChoiceList* role_ = nullptr;
  QLineEdit* rule_name_ = nullptr;
  ChoiceList* left_col_ = nullptr;
  ChoiceList* right_col_ = nullptr;
  ChoiceList* rule_type_ = nullptr;
  QLineEdit* tolerance_ = nullptr;
  QLineEdit* relative_tolerance_ = nullptr;
  QLineEdit* date_tolerance_ = nullptr;
  ChoiceList* date_direction_ = nullptr;
  std::vector<std::string> left_headers_;
  std::vector<std::string> right_headers_;
  // Each side's further files or folders ("Sources…"), read after its file.
  std::vector<std::string> more_files_[2];
  QTreeWidgetItem* selected_item_ = nullptr;
  // The sheet each side's last analysis filled in for a workbook ("" for none), so
  // that a later delimited file lets it go while a typed sheet name stays.
  std::array<std::string, 2> analysed_sheets_;
  QTreeWidget* tree_ = nullptr;
  // The rule set the grid was loaded from (or remembered with a comparison): what the
  // grid does not show (the read options the dialog sets included) is taken from it;
  // its rules stay as loaded.
  Config base_;
  // Who explained differences last, offered by the next "Explain…".
  std::string last_who_;
  // Who signed off last, offered by the next "Sign off…".
  std::string last_by_;

  // The report sets this window wrote, by folder, as they looked once written: such a
  // set is replaced without a question.
  std::map<std::filesystem::path, ReportSetStamp> written_sets_;
  // The result the Results view shows, as the window may write its reports again.
  std::shared_ptr<ComparisonResult> shown_result_;
  std::uint64_t report_open_limit_ = BROWSER_REPORT_LIMIT;
  std::uint64_t rows_at_once_limit_ = EAGER_ROW_SOURCES_LIMIT;
  // Threads reading a shown result's rows again, by the number of the result they
  // were started for; the rows of a result no longer shown are dropped.
  std::vector<std::pair<std::uint64_t, std::thread>> row_readers_;
  std::uint64_t shown_number_ = 0;
  bool reading_rows_ = false;

  std::optional<Running> running_;
  std::vector<std::pair<std::uint64_t, std::thread>> abandoned_;
  std::uint64_t next_work_id_ = 1;
  std::function<void(std::string_view)> probe_;
  mutable std::size_t grid_reads_ = 0;
};

// "Quellbrook {VERSION} — Rule Builder".
std::string window_title();

// The top-level window with its title and sizes, and the App frame filling it. Throws
// the errors of building App.
struct MainWindow {
  std::unique_ptr<QWidget> window;
  App* app = nullptr;
};
MainWindow make_main_window(std::shared_ptr<Desktop> desktop);

// Runs the first-run check once, 150 ms from now, over `window`; its errors go to
// the hook.
void schedule_first_run(QWidget* window, const ErrorHook& hook);

// Builds the main window, schedules the quick start 150 ms after it opens and runs
// the event loop until the window is closed. Throws ConfigurationError when no
// desktop display is usable, and the errors of building App; errors inside the
// window's callbacks go to its error hook instead.
void gui_main();

// The window's libraries for the version command: Qt, with the version it runs with.
std::vector<cli::LibraryVersion> window_libraries();

}  // namespace quellbrook

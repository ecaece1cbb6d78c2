#pragma once
// The Results view of the main window: the verdict and counts of the last comparison,
// a table of its result records with a filter by status, field and key (and by review
// status, with the review columns, when the run used a register), sorting, steps
// between differences, "Explain…" for the selected differences, and buttons that
// open the report and its folder. The
// table is a model over the result table unit's compact index, so it scrolls through
// a million records without a widget or a copy per record. A reviewed result also
// shows each difference's "Ageing" with a filter by ageing bucket, and "Sign off…".

#include <QAbstractTableModel>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quellbrook/model/model.h"
#include "quellbrook/window_model/result_table.h"
#include "quellbrook/window_model/row_detail.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTableWidget;
class QTimer;
class QToolButton;

namespace quellbrook {

class FrozenColumnTable;

// The records of a ResultTable for a view; texts are made as rows are painted.
class ResultsModel : public QAbstractTableModel {
 public:
  explicit ResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

  // Shows `table` (or nothing when null).
  void set_table(std::unique_ptr<ResultTable> table);
  ResultTable* table() const { return table_.get(); }
  void set_filter(ResultFilter filter);
  // ResultTable::mark_explained, shown at once.
  std::size_t mark_explained(const std::vector<std::size_t>& rows, const std::string& reason);
  // The table spells keys with `speller` from now on (ResultTable::set_key_speller).
  void set_key_speller(ResultTable::KeySpeller speller);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  // A column of -1 restores record order.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 private:
  const ResultRecord& record(int row) const;

  std::unique_ptr<ResultTable> table_;
  // A view asks for every column and several roles of a row in turn: the row's
  // record is made once.
  mutable int cached_row_ = -1;
  mutable ResultRecord cached_;
};

// What the Results view's buttons run, and what it asks of the window.
struct ResultsActions {
  std::function<void()> open_report;
  std::function<void()> open_folder;
  std::function<void()> explain;
  std::function<void()> open_workbook;
  std::function<void()> differences_only;
  std::function<void()> export_view;
  // The row detail needs the files' rows, which the view has not been given yet.
  std::function<void()> wants_rows;
  // "Sign off…" for a result reviewed against a register.
  std::function<void()> sign_off;
};

class ResultsView : public QWidget {
 public:
  ResultsView(QWidget* parent, ResultsActions actions);

  // Shows a finished comparison whose reports went into `folder`; `register_path`
  // is the register the run was reviewed against, if any.
  void show_result(std::shared_ptr<const ComparisonResult> result,
                   const std::filesystem::path& folder,
                   const std::optional<std::filesystem::path>& register_path = std::nullopt);
  // Shows nothing, with `note` in place of the verdict.
  void clear(const std::string& note);
  // A line above the verdict on what became of the last run while the result shown
  // stays from the run before (running, failed, cancelled); "" hides it. Showing a
  // new result or clearing hides it too.
  void set_note(const std::string& note);
  std::string note() const;
  // While a run is under way nothing may change the register or the reports of the
  // result shown: its actions are disabled; browsing stays.
  void set_actions_enabled(bool enabled);
  // Enables the actions that fit the result shown, after its rule set changed.
  void refresh_actions();
  bool has_result() const { return model_->table() != nullptr; }
  const std::filesystem::path& folder() const { return folder_; }
  const std::optional<std::filesystem::path>& register_path() const { return register_path_; }

  // The filter controls.
  void set_status_shown(RecordStatus status, bool shown);
  void set_field(const std::string& field);
  void set_key_search(const std::string& text);
  // The review status drop-down (shown only for a reviewed result): one of
  // REVIEW_STATUSES, or absent for every record.
  void set_review_status(std::optional<ReviewStatus> status);
  // The ageing drop-down (shown only for a reviewed result): one of the table's
  // age_buckets by its place, or absent for every record.
  void set_age_bucket(std::optional<std::size_t> bucket);
  // The selected rows that are differences (not MATCH), in order.
  std::vector<std::size_t> selected_differences() const;
  // Shows the records at `rows` EXPLAINED by `reason`.
  void mark_explained(const std::vector<std::size_t>& rows, const std::string& reason);
  // Selects the next (previous) difference after (before) the current row; false when
  // there is none.
  bool step_difference(bool forward);

  // The rows behind the records, read again from the files: the row detail shows
  // them and the KEY column spells keys as the files do. Null lets them go.
  void set_row_sources(std::shared_ptr<const RowSources> sources);
  bool has_row_sources() const { return sources_ != nullptr; }
  // What the row detail says instead of rows (reading them, or why they cannot be).
  void set_detail_note(const std::string& note);
  // The row detail: shown or hidden, and what it shows for the current record.
  void set_detail_shown(bool shown);
  bool detail_shown() const;
  const RowDetail& detail() const { return detail_; }
  // The selected records as text a spreadsheet pastes as cells, onto the clipboard.
  void copy_selection();
  // Shows or hides the records of one status, as its toggle does (the n-th of
  // RECORD_STATUSES).
  void toggle_status(std::size_t n);
  // Puts the focus into the key search, its text selected.
  void focus_search();

  ResultsModel* model() const { return model_; }
  QTableView* view() const;
  FrozenColumnTable* table_view() const { return view_; }
  // The current row, or -1.
  int current_row() const;
  std::string summary() const;
  std::string shown_text() const;

 private:
  void apply_filter();
  void update_counts();
  void update_detail();
  void update_review_choices();
  void update_age_choices();
  void update_explain();

  ResultsModel* model_;
  FrozenColumnTable* view_ = nullptr;
  ResultsActions actions_;
  std::shared_ptr<const RowSources> sources_;
  RowDetail detail_;
  QWidget* detail_panel_ = nullptr;
  QLabel* detail_title_ = nullptr;
  QTableWidget* detail_table_ = nullptr;
  QToolButton* detail_toggle_ = nullptr;
  QPushButton* export_ = nullptr;
  QLabel* note_ = nullptr;
  QLabel* summary_ = nullptr;
  bool actions_enabled_ = true;
  QLabel* shown_ = nullptr;
  QLabel* folder_label_ = nullptr;
  std::vector<QToolButton*> status_buttons_;  // in RECORD_STATUSES order
  // "All review statuses", then REVIEW_STATUSES with their counts.
  QComboBox* review_ = nullptr;
  // "All ages", then the ageing buckets with their counts.
  QComboBox* ageing_ = nullptr;
  QComboBox* field_ = nullptr;
  QLineEdit* key_ = nullptr;
  QTimer* search_delay_ = nullptr;
  QPushButton* open_report_ = nullptr;
  QPushButton* open_folder_ = nullptr;
  QPushButton* open_workbook_ = nullptr;
  QPushButton* differences_only_ = nullptr;
  QPushButton* explain_ = nullptr;
  QPushButton* sign_off_ = nullptr;
  std::filesystem::path folder_;
  std::optional<std::filesystem::path> register_path_;
};

}  // namespace quellbrook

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

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;
class QToolButton;

namespace quellbrook {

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

class ResultsView : public QWidget {
 public:
  // `open_report`, `open_folder`, `explain` and `sign_off` run when their buttons are
  // pressed.
  ResultsView(QWidget* parent, std::function<void()> open_report, std::function<void()> open_folder,
              std::function<void()> explain, std::function<void()> sign_off = {});

  // Shows a finished comparison whose reports went into `folder`; `register_path`
  // is the register the run was reviewed against, if any.
  void show_result(std::shared_ptr<const ComparisonResult> result,
                   const std::filesystem::path& folder,
                   const std::optional<std::filesystem::path>& register_path = std::nullopt);
  // Shows nothing, with `note` in place of the verdict.
  void clear(const std::string& note);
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

  ResultsModel* model() const { return model_; }
  QTableView* view() const { return view_; }
  // The current row, or -1.
  int current_row() const;
  std::string summary() const;
  std::string shown_text() const;

 private:
  void apply_filter();
  void update_counts();
  void update_review_choices();
  void update_age_choices();
  void update_explain();

  ResultsModel* model_;
  QTableView* view_ = nullptr;
  QLabel* summary_ = nullptr;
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
  QPushButton* explain_ = nullptr;
  QPushButton* sign_off_ = nullptr;
  std::filesystem::path folder_;
  std::optional<std::filesystem::path> register_path_;
};

}  // namespace quellbrook

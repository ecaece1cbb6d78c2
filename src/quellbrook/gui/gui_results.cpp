/*
 * Shows the records of one comparison result in a table that can be filtered, sorted, searched and
 * copied, with both source rows of the current record beside it. A new result becomes a table
 * owned by the model. The filter controls are then read together into one filter, which goes to
 * the model, and the count of records shown follows. Changes of selection decide whether
 * differences can be explained, and changes of the current row refill the row detail, which asks
 * its owner for the source rows and is filled once they are handed back. Work outside the view
 * goes through callbacks given at construction. Signals are blocked while controls are refilled,
 * since a half-filled control would otherwise start a filter run.
 */
#include "quellbrook/gui/gui_results.h"

#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "quellbrook/app/paths.h"
#include "quellbrook/gui/frozen_table.h"
#include "quellbrook/report/report.h"
#include "quellbrook/window_model/result_export.h"

namespace quellbrook {
namespace {

QString qt_text(const std::string& text) { return QString::fromStdString(text); }

// "1,080,000": counts of large results read at a glance.
std::string grouped(std::int64_t number) {
  // Commas go in from the right, so the positions still to come do not shift: "1080000" has 7
  // digits, gets a comma at 4, then at 1, and ends as "1,080,000". Three digits or fewer start the
  // loop at 0 or below and stay as they are.
  std::string digits = std::to_string(number);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, 1, ',');
  return digits;
}

// In column order, review columns last. The view stretches its last visible column, so that width
// is a starting value at most.
const int COLUMN_WIDTHS[RESULT_COLUMN_COUNT] = {160, 150, 80, 80, 120, 170, 170, 200, 110, 220, 70};
const char* const ALL_FIELDS = "All fields";
const char* const ALL_REVIEWS = "All review statuses";
const char* const ALL_AGES = "All ages";

}  // namespace

// ---- The model ----

void ResultsModel::set_table(std::unique_ptr<ResultTable> table) {
  // A null table is allowed and empties the model. The cached row must go with the old table, as
  // the same row number now stands for another record.
  beginResetModel();
  table_ = std::move(table);
  cached_row_ = -1;
  endResetModel();
}

// A filter changes which record each row number means, so the views are told to start over. This
// also drops the selection and the current row, which is why callers avoid setting a filter that
// has not changed.
void ResultsModel::set_filter(ResultFilter filter) {
  if (!table_) return;
  beginResetModel();
  table_->set_filter(std::move(filter));
  cached_row_ = -1;
  endResetModel();
}

// Records have no children, and Qt asks for those through a valid parent, so the answer there is
// 0.
int ResultsModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !table_) return 0;
  return static_cast<int>(table_->size());
}

// Without a table the columns before the review ones are offered: columns count from 0, so the
// index of the first review column is also the number of columns before it.
int ResultsModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return table_ ? table_->column_count() : REVIEW_STATUS_COLUMN;
}

// The rows are positions in the table as now filtered and sorted, so they must be taken before
// anything reorders it. The result is the table's own count of records marked.
std::size_t ResultsModel::mark_explained(const std::vector<std::size_t>& rows,
                                         const std::string& reason) {
  if (!table_) return 0;
  beginResetModel();
  std::size_t marked = table_->mark_explained(rows, reason);
  cached_row_ = -1;
  endResetModel();
  return marked;
}

void ResultsModel::set_key_speller(ResultTable::KeySpeller speller) {
  if (!table_) return;
  // A sort by key may change its order; otherwise only the key texts change.
  const bool reorders = table_->sort_column() == KEY_COLUMN;
  if (reorders) beginResetModel();
  table_->set_key_speller(std::move(speller));
  cached_row_ = -1;
  if (reorders) {
    endResetModel();
  } else if (rowCount() > 0) {
    // Unlike a reset, this keeps the selection and the current row, so key texts can change while
    // a record is being looked at. The check for rows before it is needed because an empty table
    // has no first or last index to name.
    emit dataChanged(index(0, KEY_COLUMN), index(rowCount() - 1, KEY_COLUMN));
  }
}

// Keeps the last record fetched, since a view asks for the cells of one row one after another. The
// reference is good until a call for another row overwrites it, and a table must be set. Whatever
// changes rows or their content has to put cached_row_ back to -1.
const ResultRecord& ResultsModel::record(int row) const {
  if (row != cached_row_) {
    cached_ = table_->record(static_cast<std::size_t>(row));
    cached_row_ = row;
  }
  return cached_;
}

// Answers for one cell and one role. An empty value leaves the view its default look, and rows
// beyond the table get the same answer.
QVariant ResultsModel::data(const QModelIndex& index, int role) const {
  if (!table_ || !index.isValid() || index.row() >= rowCount()) return {};
  const int row = index.row();
  const int column = index.column();
  switch (role) {
    case Qt::ToolTipRole:
      if (column == AGEING_COLUMN) {
        const RecordReview review = table_->review(static_cast<std::size_t>(row));
        // A negative age marks a record without one, so there is no tooltip instead of a count of
        // days that means nothing.
        if (review.age_days < 0) return {};
        return qt_text("Open " + std::to_string(review.age_days) + " days, first seen " +
                       cell_text(review.first_seen));
      }
      // Other columns show their own text as the tooltip, because the table cuts long values in
      // the middle.
      [[fallthrough]];
    case Qt::DisplayRole:
      // The review columns come from the table, which knows what was explained here,
      // and so does the key as the files spell it.
      if (column >= REVIEW_STATUS_COLUMN || column == KEY_COLUMN) {
        return qt_text(table_->text(static_cast<std::size_t>(row), column));
      }
      // The remaining columns can be read from the cached record, without fetching it again for
      // each cell.
      return qt_text(ResultTable::text(record(row), column));
    case Qt::BackgroundRole:
      // The two values of a differing field stand out side by side.
      if (table_->differs(static_cast<std::size_t>(row), column)) {
        // The row detail uses the same two colours for its left and right values, so a change here
        // belongs there too.
        return QBrush(QColor(column == LEFT_VALUE_COLUMN ? 0xFDE2E1 : 0xFFF1D6));
      }
      return {};
    case Qt::FontRole:
      if (column == STATUS_COLUMN && table_->is_difference(static_cast<std::size_t>(row))) {
        QFont font;
        font.setBold(true);
        return font;
      }
      return {};
    default:
      return {};
  }
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return QString::fromUtf8(result_column_heading(section));
}

// Reached through the view when a heading is clicked. Row numbers mean other records afterwards,
// hence the reset and the dropped cache.
void ResultsModel::sort(int column, Qt::SortOrder order) {
  if (!table_) return;
  beginResetModel();
  table_->sort_by(column, order == Qt::DescendingOrder);
  cached_row_ = -1;
  endResetModel();
}

// ---- The view ----

ResultsView::ResultsView(QWidget* parent, ResultsActions actions)
    : QWidget(parent), model_(new ResultsModel(this)), actions_(std::move(actions)) {
  // The widgets are children of this view or of its parts, so Qt deletes them with it. Signals are
  // connected while the view is being built; apply_filter returns at once as long as the model has
  // no table.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(6);

  note_ = new QLabel(this);
  note_->setObjectName("results_note");
  note_->setWordWrap(true);
  note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  note_->setStyleSheet("QLabel { background: #FFF4CE; padding: 4px; }");
  note_->hide();
  layout->addWidget(note_);
  summary_ = new QLabel(this);
  summary_->setObjectName("results_summary");
  summary_->setWordWrap(true);
  QFont bold = summary_->font();
  bold.setBold(true);
  summary_->setFont(bold);
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(summary_);

  // Two filter rows: one toggle per status; the field list, the key search and the
  // steps between differences.
  auto* statuses = new QHBoxLayout;
  statuses->setSpacing(4);
  statuses->addWidget(new QLabel("Show records:", this));
  for (RecordStatus status : RECORD_STATUSES) {
    auto* button = new QToolButton(this);
    button->setObjectName(qt_text("status_" + std::string(to_text(status))));
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(button, &QToolButton::toggled, this, [this] { apply_filter(); });
    statuses->addWidget(button);
    // The buttons stand in the order of RECORD_STATUSES, and the rest of the view relies on it:
    // button i filters by status i.
    status_buttons_.push_back(button);
  }
  statuses->addStretch(1);
  layout->addLayout(statuses);
  auto* filters = new QHBoxLayout;
  filters->setSpacing(6);
  field_ = new QComboBox(this);
  field_->setObjectName("results_field");
  field_->setMinimumContentsLength(12);
  field_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  connect(field_, &QComboBox::currentIndexChanged, this, [this] { apply_filter(); });
  filters->addWidget(field_);
  // Only a run with a register has review statuses to choose from.
  review_ = new QComboBox(this);
  review_->setObjectName("results_review");
  review_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  review_->setToolTip("Show the records of one review status");
  connect(review_, &QComboBox::currentIndexChanged, this, [this] { apply_filter(); });
  filters->addWidget(review_);
  ageing_ = new QComboBox(this);
  ageing_->setObjectName("results_ageing");
  ageing_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  ageing_->setToolTip("Show the differences of one ageing bucket: days since first seen");
  connect(ageing_, &QComboBox::currentIndexChanged, this, [this] { apply_filter(); });
  filters->addWidget(ageing_);
  key_ = new QLineEdit(this);
  key_->setObjectName("results_key");
  key_->setPlaceholderText("Search key");
  key_->setClearButtonEnabled(true);
  // Searching a million keys takes a moment: wait until typing pauses.
  search_delay_ = new QTimer(this);
  search_delay_->setSingleShot(true);
  // Each edit starts the 300 ms again, so a word typed quickly is searched once, after its last
  // letter.
  search_delay_->setInterval(300);
  connect(search_delay_, &QTimer::timeout, this, [this] { apply_filter(); });
  // textEdited reports edits by the user, not setText or clear called from code, so loading a
  // result or setting a search from outside starts no delayed search.
  connect(key_, &QLineEdit::textEdited, search_delay_, qOverload<>(&QTimer::start));
  connect(key_, &QLineEdit::returnPressed, this, [this] {
    // Enter searches at once; the waiting timer is stopped so that the same search does not come
    // round again.
    search_delay_->stop();
    apply_filter();
  });
  filters->addWidget(key_, 1);
  // The key names go into the tooltip and bind nothing. The helper captures by reference and may
  // be used inside this constructor alone, while the click handler keeps its own copy of the
  // direction.
  auto add_step = [&](const char* text, bool forward, const char* keys) {
    auto* button = new QPushButton(text, this);
    button->setToolTip(QString::fromUtf8(keys));
    connect(button, &QPushButton::clicked, this, [this, forward] { step_difference(forward); });
    filters->addWidget(button);
  };
  add_step("Previous difference", false, "Shift+F8");
  add_step("Next difference", true, "F8");
  detail_toggle_ = new QToolButton(this);
  detail_toggle_->setObjectName("detail_toggle");
  detail_toggle_->setText("Row detail");
  detail_toggle_->setCheckable(true);
  // Checked before the signal is connected, because the handler would reach for detail_panel_,
  // which is made further down.
  detail_toggle_->setChecked(true);
  detail_toggle_->setToolTip("Both whole rows of the current record, side by side (Ctrl+D)");
  connect(detail_toggle_, &QToolButton::toggled, this, [this](bool on) { set_detail_shown(on); });
  filters->addWidget(detail_toggle_);
  layout->addLayout(filters);

  // The records on the left, the row detail of the current one on the right.
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setObjectName("results_split");
  view_ = new FrozenColumnTable(split);
  view_->setObjectName("results_table");
  view_->setModel(model_);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Several differences may be explained at once.
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setWordWrap(false);
  view_->setTextElideMode(Qt::ElideMiddle);
  view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Fixed row heights and widths: nothing is measured over a million rows.
  view_->verticalHeader()->hide();
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 8);
  view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  view_->horizontalHeader()->setStretchLastSection(true);
  // Widths take effect for columns the model already has. Without a table it stops before the
  // review columns, so show_result sets those again.
  for (int column = 0; column < RESULT_COLUMN_COUNT; ++column) {
    view_->setColumnWidth(column, COLUMN_WIDTHS[column]);
  }
  // Record order until a heading is clicked.
  view_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  // Turning sorting on sorts at once by the column of the indicator, so the indicator has to be
  // cleared to -1 first.
  view_->setSortingEnabled(true);
  view_->sync_frozen();
  // The selection model comes into being with setModel, so these connections have to follow that
  // call.
  connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { update_explain(); });
  connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { update_detail(); });
  // Ctrl+C copies whole records, not the one cell under the cursor.
  auto* copy = new QAction("Copy records", view_);
  copy->setShortcut(QKeySequence::Copy);
  // The shortcut works while the table or a widget inside it has the focus, and leaves Ctrl+C in
  // the key search and the labels alone.
  copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(copy, &QAction::triggered, this, [this] { copy_selection(); });
  view_->addAction(copy);
  split->addWidget(view_);

  detail_panel_ = new QWidget(split);
  detail_panel_->setObjectName("row_detail");
  auto* detail_layout = new QVBoxLayout(detail_panel_);
  detail_layout->setContentsMargins(0, 0, 0, 0);
  detail_layout->setSpacing(4);
  detail_title_ = new QLabel(detail_panel_);
  detail_title_->setWordWrap(true);
  detail_title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  detail_layout->addWidget(detail_title_);
  // Three columns: the name, the left value and the right value. Rows and headings are filled in
  // by update_detail.
  detail_table_ = new QTableWidget(0, 3, detail_panel_);
  detail_table_->setObjectName("detail_table");
  detail_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  detail_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  detail_table_->verticalHeader()->hide();
  detail_table_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 8);
  detail_table_->horizontalHeader()->setStretchLastSection(true);
  detail_table_->setWordWrap(false);
  detail_table_->setTextElideMode(Qt::ElideMiddle);
  detail_layout->addWidget(detail_table_, 1);
  split->addWidget(detail_panel_);
  split->setStretchFactor(0, 2);
  split->setStretchFactor(1, 1);
  // The records cannot be dragged shut, while the detail pane can.
  split->setCollapsible(0, false);
  layout->addWidget(split, 1);

  auto* bottom = new QHBoxLayout;
  shown_ = new QLabel(this);
  shown_->setObjectName("results_shown");
  bottom->addWidget(shown_);
  bottom->addSpacing(12);
  folder_label_ = new QLabel(this);
  folder_label_->setObjectName("results_folder");
  folder_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The width of the path is ignored, so a long folder name cannot force the window wider; the
  // tooltip holds the whole path.
  folder_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  bottom->addWidget(folder_label_, 1);
  explain_ = new QPushButton("Explain\u2026", this);
  explain_->setObjectName("explain");
  explain_->setToolTip(
      "Add the selected differences to the register with a reason: the next run shows them "
      "EXPLAINED");
  // The callbacks are taken from the member, as the constructor's parameter has already been moved
  // from.
  connect(explain_, &QPushButton::clicked, this, actions_.explain);
  bottom->addWidget(explain_);
  sign_off_ = new QPushButton("Sign off\u2026", this);
  sign_off_->setObjectName("sign_off");
  sign_off_->setToolTip(
      "Record in the register that this run was reviewed and closed, optionally signed with "
      "a key");
  connect(sign_off_, &QPushButton::clicked, this, actions_.sign_off);
  bottom->addWidget(sign_off_);
  differences_only_ = new QPushButton("Write differences-only reports", this);
  differences_only_->setObjectName("differences_only");
  differences_only_->setToolTip(
      "Write the reports of this result again without the matching rows, in place of the set "
      "in its folder: a page a browser shows however large the files");
  connect(differences_only_, &QPushButton::clicked, this, actions_.differences_only);
  bottom->addWidget(differences_only_);
  open_report_ = new QPushButton("Open report", this);
  open_workbook_ = new QPushButton("Open workbook", this);
  open_folder_ = new QPushButton("Open folder", this);
  connect(open_report_, &QPushButton::clicked, this, actions_.open_report);
  connect(open_workbook_, &QPushButton::clicked, this, actions_.open_workbook);
  connect(open_folder_, &QPushButton::clicked, this, actions_.open_folder);
  export_ = new QPushButton("Export view\u2026", this);
  export_->setObjectName("export_view");
  export_->setToolTip(
      "Write the records shown, as filtered and sorted, to a CSV file or a workbook (Ctrl+E)");
  connect(export_, &QPushButton::clicked, this, actions_.export_view);
  bottom->addWidget(export_);
  bottom->addWidget(open_report_);
  bottom->addWidget(open_workbook_);
  bottom->addWidget(open_folder_);
  layout->addLayout(bottom);

  // Comes last because it touches nearly every widget made above; it puts the view into the same
  // state as after a result is removed.
  clear("No comparison yet: click Run comparison.");
}

// Replaces whatever was shown. Texts, toggles and the field list are read from the new table
// before it is moved into the model, and the review and ageing lists are filled after that, since
// their helpers read the model's table.
void ResultsView::show_result(std::shared_ptr<const ComparisonResult> result,
                              const std::filesystem::path& folder,
                              const std::optional<std::filesystem::path>& register_path) {
  auto table = std::make_unique<ResultTable>(std::move(result));
  set_note("");
  folder_ = folder;
  // A register path is kept for a reviewed result alone. Without one, Explain and Sign off stay
  // disabled, whatever the caller passed.
  register_path_ = table->reviewed() ? register_path : std::nullopt;
  const ComparisonResult& r = table->result();
  // The verdict counts keys and the toggles below count records (one per differing
  // field of a key): each says which.
  std::string summary = verdict_line(r) + " (keys)\n" + path_text(r.left_file.filename()) +
                        " \u2194 " + path_text(r.right_file.filename());
  for (const std::string& scope : scope_lines(r)) summary += "\n" + scope;
  if (std::string balance = balance_line(r); !balance.empty()) summary += "\n" + balance;
  summary_->setText(qt_text(summary));
  if (r.spilled) {
    // Set after the empty note above, so it replaces that one and does not get wiped by it.
    set_note("Too many records to list here: the reports in " + path_text(folder) + " hold all " +
             grouped(table->total()) + ".");
  }

  // The toggles take over the filter the new table starts with, so controls and rows agree without
  // a filter run.
  const ResultFilter& filter = table->filter();
  for (std::size_t i = 0; i < RECORD_STATUSES.size(); ++i) {
    QToolButton* button = status_buttons_[i];
    // The model still holds the previous table here. An unblocked setChecked would run
    // apply_filter on it with half of the toggles changed.
    QSignalBlocker quiet(button);
    button->setText(qt_text(std::string(to_text(RECORD_STATUSES[i])) + " " +
                            grouped(table->status_counts()[i])));
    button->setToolTip(qt_text(grouped(table->status_counts()[i]) +
                               (table->status_counts()[i] == 1 ? " record" : " records") +
                               (RECORD_STATUSES[i] == RecordStatus::different
                                    ? ": one per differing field of a key"
                                    : "")));
    button->setChecked(std::find(filter.statuses.begin(), filter.statuses.end(),
                                 RECORD_STATUSES[i]) != filter.statuses.end());
    button->setEnabled(true);
  }
  {
    QSignalBlocker quiet(field_);
    field_->clear();
    // The first entry means no restriction; apply_filter tests for a position above 0, so it has
    // to stay first.
    field_->addItem(ALL_FIELDS);
    for (const std::string& field : table->fields()) field_->addItem(qt_text(field));
    field_->setEnabled(true);
  }
  key_->clear();
  key_->setEnabled(true);
  // Cleared before the new table goes in: with sorting on, a change of the indicator makes the
  // view sort, and this way it sorts the outgoing table and leaves the new one in its starting
  // order.
  view_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  // Read now, because the pointer is empty once the table has been moved into the model.
  const bool reviewed = table->reviewed();
  model_->set_table(std::move(table));
  {
    QSignalBlocker quiet(review_);
    // An emptied list has position -1, which fill_choices turns into 0. A new result therefore
    // starts with "All review statuses" and does not inherit the choice made for the last one.
    review_->clear();
    review_->setVisible(reviewed);
    update_review_choices();
  }
  {
    QSignalBlocker quiet(ageing_);
    ageing_->clear();
    ageing_->setVisible(reviewed);
    update_age_choices();
  }
  for (int column = REVIEW_STATUS_COLUMN; reviewed && column < RESULT_COLUMN_COUNT; ++column) {
    view_->setColumnWidth(column, COLUMN_WIDTHS[column]);
  }
  folder_label_->setText(qt_text("Reports in " + path_text(folder)));
  folder_label_->setToolTip(qt_text(path_text(folder)));
  open_report_->setEnabled(true);
  open_folder_->setEnabled(true);
  open_workbook_->setEnabled(true);
  export_->setEnabled(true);
  // The rows belong to the previous result. They are dropped before update_detail runs, so the
  // detail cannot mix old rows with new records.
  sources_.reset();
  update_counts();
  update_explain();
  update_detail();
}

// An empty text hides the coloured strip as well, so it takes up no space.
void ResultsView::set_note(const std::string& note) {
  note_->setText(qt_text(note));
  note_->setVisible(!note.empty());
}

std::string ResultsView::note() const { return note_->text().toStdString(); }

// Covers Explain, the differences-only reports and Sign off, since update_explain ends in
// refresh_actions. Each still has its own conditions, so enabling here does not by itself make a
// button usable.
void ResultsView::set_actions_enabled(bool enabled) {
  actions_enabled_ = enabled;
  update_explain();
}

// The note takes the place of the verdict line. The table goes first, so a filter run started by a
// later change finds nothing to work on.
void ResultsView::clear(const std::string& note) {
  set_note("");
  model_->set_table(nullptr);
  folder_.clear();
  register_path_.reset();
  {
    QSignalBlocker quiet(review_);
    review_->clear();
    review_->hide();
  }
  {
    QSignalBlocker quiet(ageing_);
    ageing_->clear();
    ageing_->hide();
  }
  summary_->setText(qt_text(note));
  for (std::size_t i = 0; i < status_buttons_.size(); ++i) {
    QSignalBlocker quiet(status_buttons_[i]);
    status_buttons_[i]->setText(qt_text(std::string(to_text(RECORD_STATUSES[i]))));
    status_buttons_[i]->setChecked(false);
    status_buttons_[i]->setEnabled(false);
  }
  {
    QSignalBlocker quiet(field_);
    field_->clear();
    field_->setEnabled(false);
  }
  key_->clear();
  key_->setEnabled(false);
  folder_label_->clear();
  folder_label_->setToolTip({});
  open_report_->setEnabled(false);
  open_folder_->setEnabled(false);
  open_workbook_->setEnabled(false);
  export_->setEnabled(false);
  sources_.reset();
  shown_->clear();
  // With no table this disables Explain, the differences-only reports and Sign off, which are not
  // switched off one by one above.
  update_explain();
  update_detail();
}

// Builds the filter anew from every control, so it does not matter which of them changed or in
// which order. With no status button checked the list of statuses is empty and goes to the table
// like that.
void ResultsView::apply_filter() {
  if (!model_->table()) return;
  ResultFilter filter;
  for (std::size_t i = 0; i < status_buttons_.size(); ++i) {
    if (status_buttons_[i]->isChecked()) filter.statuses.push_back(RECORD_STATUSES[i]);
  }
  filter.field = field_->currentIndex() > 0 ? field_->currentText().toStdString() : "";
  filter.key_search = key_->text().toStdString();
  // Position 0 is the "All" entry and an empty list gives -1; neither restricts anything. Position
  // 2 stands for REVIEW_STATUSES[1].
  if (review_->currentIndex() > 0) {
    filter.review_statuses = {
        REVIEW_STATUSES[static_cast<std::size_t>(review_->currentIndex() - 1)]};
  }
  const auto& buckets = model_->table()->age_buckets();
  const int age = ageing_->currentIndex();
  // The upper bound keeps a position without a bucket from reading past the end. With three
  // buckets, position 3 takes buckets[2] and a fourth would be ignored.
  if (age > 0 && static_cast<std::size_t>(age) <= buckets.size()) {
    filter.age = buckets[static_cast<std::size_t>(age - 1)].ages;
  }
  // An unchanged filter stops here: passing it on would reset the model and lose the selection and
  // current row for nothing.
  if (filter == model_->table()->filter()) return;
  model_->set_filter(std::move(filter));
  update_counts();
}

void ResultsView::update_counts() {
  const ResultTable* table = model_->table();
  if (!table) return;
  // The first number counts the records that pass the filter, the second those of the whole
  // result, as in "Showing 1,200 of 1,080,000 records".
  shown_->setText(qt_text("Showing " + grouped(static_cast<std::int64_t>(table->size())) + " of " +
                          grouped(table->total()) + " records"));
}

namespace {

// Fills a filter drop-down with "All ..." and `choices`, keeping the choice made.
void fill_choices(QComboBox* box, const char* all, const std::vector<std::string>& choices) {
  // Without the blocker, clear and addItem would start filter runs on a half-filled list. The
  // choice is kept by position and not by text, because the counts in the texts change: an entry
  // ending in 12 may come back ending in 11.
  QSignalBlocker quiet(box);
  const int current = std::max(0, box->currentIndex());
  box->clear();
  box->addItem(all);
  for (const std::string& choice : choices) box->addItem(qt_text(choice));
  box->setCurrentIndex(current);
}

}  // namespace

// The entries follow REVIEW_STATUSES one for one, shifted by the "All" entry, which is how
// apply_filter finds the status again from a position.
void ResultsView::update_review_choices() {
  const ResultTable* table = model_->table();
  if (!table || !table->reviewed()) return;
  std::vector<std::string> choices;
  for (std::size_t i = 0; i < REVIEW_STATUSES.size(); ++i) {
    choices.push_back(std::string(to_text(REVIEW_STATUSES[i])) + " " +
                      grouped(table->review_counts()[i]));
  }
  fill_choices(review_, ALL_REVIEWS, choices);
}

// The entries follow the order of age_buckets, which apply_filter relies on to turn a position
// back into a bucket.
void ResultsView::update_age_choices() {
  const ResultTable* table = model_->table();
  if (!table || !table->reviewed()) return;
  std::vector<std::string> choices;
  for (const ResultTable::AgeBucket& bucket : table->age_buckets()) {
    choices.push_back(bucket.name + " days " + grouped(bucket.count));
  }
  fill_choices(ageing_, ALL_AGES, choices);
}

// Buckets count from 0 and the list has "All ages" in front, so bucket 0 is position 1 and no
// bucket is position 0. A change of position runs the filter through the list's signal.
void ResultsView::set_age_bucket(std::optional<std::size_t> bucket) {
  ageing_->setCurrentIndex(bucket ? static_cast<int>(*bucket) + 1 : 0);
}

void ResultsView::set_review_status(std::optional<ReviewStatus> status) {
  int index = 0;
  for (std::size_t i = 0; i < REVIEW_STATUSES.size(); ++i) {
    // An empty status equals none of these, so the position stays 0 and the restriction is lifted.
    if (status == REVIEW_STATUSES[i]) index = static_cast<int>(i) + 1;
  }
  review_->setCurrentIndex(index);
}

// Returns row positions in the table as shown, in ascending order and without repeats, leaving out
// selected rows that are not differences. The positions hold until the next sort or filter.
std::vector<std::size_t> ResultsView::selected_differences() const {
  std::vector<std::size_t> rows;
  const ResultTable* table = model_->table();
  if (!table) return rows;
  // Rows are read from the selection's ranges: selecting a million rows stays cheap.
  for (const QItemSelectionRange& range : view_->selectionModel()->selection()) {
    for (int row = range.top(); row <= range.bottom(); ++row) {
      if (table->is_difference(static_cast<std::size_t>(row))) rows.push_back(row);
    }
  }
  // Ranges come in the order they were selected and may overlap. Rows 8 and 9 selected before row
  // 3 come back as 3, 8, 9.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

void ResultsView::update_explain() {
  bool any = false;
  const ResultTable* table = model_->table();
  if (table && register_path_) {
    for (const QItemSelectionRange& range : view_->selectionModel()->selection()) {
      // Stops at the first difference found, so a large selection is walked to its end only when
      // it holds none.
      for (int row = range.top(); !any && row <= range.bottom(); ++row) {
        any = table->is_difference(static_cast<std::size_t>(row));
      }
      if (any) break;
    }
  }
  explain_->setEnabled(any && actions_enabled_);
  refresh_actions();
}

// The conditions are read afresh from the result on every call, because a differences-only run
// changes the config of the very result shown here and then calls this to bring the buttons into
// line.
void ResultsView::refresh_actions() {
  // Worth it only while the reports list matching rows there are.
  const ResultTable* table = model_->table();
  const bool lists_matches =
      table && table->result().config && table->result().config->lists_matches() &&
      table->status_counts()[static_cast<std::size_t>(RecordStatus::match)] > 0;
  differences_only_->setEnabled(lists_matches && actions_enabled_);
  sign_off_->setEnabled(table && register_path_ && actions_enabled_);
}

// The reset in the model drops the selection without a signal from the selection model, so Explain
// is updated by hand. The review counts in the drop-down change with the marking and are written
// again.
void ResultsView::mark_explained(const std::vector<std::size_t>& rows, const std::string& reason) {
  model_->mark_explained(rows, reason);
  update_review_choices();
  update_counts();
  update_explain();
}

void ResultsView::set_status_shown(RecordStatus status, bool shown) {
  for (std::size_t i = 0; i < RECORD_STATUSES.size(); ++i) {
    // A button whose state changes runs the filter through its signal; one that already has the
    // wanted state does nothing.
    if (status == RECORD_STATUSES[i]) status_buttons_[i]->setChecked(shown);
  }
}

void ResultsView::set_field(const std::string& field) {
  // A field the result does not have is found at -1 and leaves the current choice alone; an empty
  // name selects "All fields".
  int found = field.empty() ? 0 : field_->findText(qt_text(field), Qt::MatchExactly);
  if (found >= 0) field_->setCurrentIndex(found);
}

// setText does not start the delayed search, so the filter is applied here directly, and a search
// still waiting from typing is dropped.
void ResultsView::set_key_search(const std::string& text) {
  key_->setText(qt_text(text));
  search_delay_->stop();
  apply_filter();
}

int ResultsView::current_row() const {
  QModelIndex index = view_->currentIndex();
  return index.isValid() ? index.row() : -1;
}

// Starts from the current row, or with no position when there is none, and leaves it to the table
// to find the next difference among the rows shown. Returns false and moves nothing if there is no
// such row.
bool ResultsView::step_difference(bool forward) {
  const ResultTable* table = model_->table();
  if (!table) return false;
  int row = current_row();
  std::optional<std::size_t> from;
  if (row >= 0) from = static_cast<std::size_t>(row);
  std::optional<std::size_t> next = table->next_difference(from, forward);
  if (!next) return false;
  QModelIndex index = model_->index(static_cast<int>(*next), 0);
  // Making the row current also brings the row detail up to date, through currentRowChanged.
  view_->setCurrentIndex(index);
  view_->scrollTo(index, QAbstractItemView::PositionAtCenter);
  return true;
}

QTableView* ResultsView::view() const { return view_; }

void ResultsView::set_row_sources(std::shared_ptr<const RowSources> sources) {
  sources_ = std::move(sources);
  if (sources_) {
    // The speller keeps its own share of the rows, so they stay alive as long as the table can ask
    // for key texts, even after sources_ has been let go.
    std::shared_ptr<const RowSources> held = sources_;
    model_->set_key_speller(
        [held](const RecordSource& source) { return held->spelled_key(source); });
  }
  update_detail();
}

// Puts a message where the rows would be: the stored detail and the table lines are emptied too,
// so no values of an earlier record stay beside it.
void ResultsView::set_detail_note(const std::string& note) {
  detail_ = RowDetail{};
  detail_.note = note;
  detail_title_->setText(qt_text(note));
  detail_table_->setRowCount(0);
}

void ResultsView::set_detail_shown(bool shown) {
  // The change goes through the button, so that its state and the pane cannot disagree. The second
  // call finds them equal and goes on to show or hide the pane.
  if (detail_toggle_->isChecked() != shown) {
    detail_toggle_->setChecked(shown);  // comes back here through its signal
    return;
  }
  detail_panel_->setVisible(shown);
  // Nothing is kept up to date while the pane is hidden, so showing it has to catch up with the
  // current record.
  update_detail();
}

bool ResultsView::detail_shown() const { return detail_toggle_->isChecked(); }

// Goes as far as it can: nothing while the pane is hidden, a hint without a current record, a
// waiting note without the source rows, and otherwise both rows. The files are thus not read
// before someone looks at a record's detail.
void ResultsView::update_detail() {
  if (!detail_shown()) return;
  const ResultTable* table = model_->table();
  const int row = current_row();
  if (!table || row < 0) {
    set_detail_note(table ? "Select a record to see both of its rows." : "");
    return;
  }
  if (!sources_) {
    set_detail_note("Reading the rows of both files\u2026");
    // Called after the note is set, so an answer given straight away is not overwritten. It is
    // called again for each record chosen while the rows are missing, so the callback has to put
    // up with repeats.
    if (actions_.wants_rows) actions_.wants_rows();
    return;
  }
  detail_ = sources_->detail(table->source(static_cast<std::size_t>(row)));
  std::string title = table->text(static_cast<std::size_t>(row), KEY_COLUMN);
  if (!detail_.note.empty()) title += "\n" + detail_.note;
  detail_title_->setText(qt_text(title));
  // The sources may leave a heading empty, in which case plain "Left" and "Right" stand in.
  detail_table_->setHorizontalHeaderLabels(
      {"Column", qt_text(detail_.left_heading.empty() ? "Left" : detail_.left_heading),
       qt_text(detail_.right_heading.empty() ? "Right" : detail_.right_heading)});
  detail_table_->setRowCount(static_cast<int>(detail_.lines.size()));
  for (int i = 0; i < static_cast<int>(detail_.lines.size()); ++i) {
    const DetailLine& line = detail_.lines[static_cast<std::size_t>(i)];
    // One name for a column both files call alike, both names otherwise.
    std::string name = line.left_column.empty()    ? line.right_column
                       : line.right_column.empty() ? line.left_column
                       : line.left_column == line.right_column
                           ? line.left_column
                           : line.left_column + " / " + line.right_column;
    QTableWidgetItem* cells[3] = {new QTableWidgetItem(qt_text(name)),
                                  new QTableWidgetItem(qt_text(line.left_value)),
                                  new QTableWidgetItem(qt_text(line.right_value))};
    for (int column = 0; column < 3; ++column) {
      // Long values are cut in the middle here too, so the tooltip carries the whole text.
      cells[column]->setToolTip(cells[column]->text());
      if (line.key) {
        QFont font = cells[column]->font();
        font.setBold(true);
        cells[column]->setFont(font);
      }
      // The table takes ownership of the item and deletes the one that was in that cell, so
      // refilling for another record leaks nothing.
      detail_table_->setItem(i, column, cells[column]);
    }
    // The values of a differing field stand out as in the records beside.
    if (line.differs) {
      cells[1]->setBackground(QBrush(QColor(0xFDE2E1)));
      cells[2]->setBackground(QBrush(QColor(0xFFF1D6)));
    }
  }
  // The name column alone is fitted to its content; fitting the values as well could let one long
  // value push the other out of sight.
  detail_table_->resizeColumnToContents(0);
}

// Copies whole records in the order shown, whatever order they were selected in.
void ResultsView::copy_selection() {
  const ResultTable* table = model_->table();
  if (!table) return;
  std::vector<std::size_t> rows;
  for (const QItemSelectionRange& range : view_->selectionModel()->selection()) {
    for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
  }
  // With nothing selected the current record is copied; with no current one either, the clipboard
  // keeps what it has.
  if (rows.empty() && current_row() >= 0) rows.push_back(static_cast<std::size_t>(current_row()));
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (rows.empty()) return;
  QApplication::clipboard()->setText(qt_text(records_as_text(*table, rows)));
}

// Takes the position of the button counted from 0. Positions beyond the last button are ignored,
// and so are disabled buttons, which is their state while no result is shown.
void ResultsView::toggle_status(std::size_t n) {
  if (n < status_buttons_.size() && status_buttons_[n]->isEnabled()) status_buttons_[n]->toggle();
}

void ResultsView::focus_search() {
  key_->setFocus(Qt::ShortcutFocusReason);
  // The old search is selected, so typing replaces it instead of adding to it.
  key_->selectAll();
}

std::string ResultsView::summary() const { return summary_->text().toStdString(); }
std::string ResultsView::shown_text() const { return shown_->text().toStdString(); }

}  // namespace quellbrook

/*
 * Builds the main window's content and ties its fields, buttons and shortcuts to the App's
 * actions. The grid and the text fields hold what the user sees; base_ holds the rest of the rule
 * set, such as read options, scopes, context and database sides, which the dialogs here edit and
 * replace only on acceptance. The constructor makes the widgets first, then restores the last
 * session into them, and adds shortcuts and the event filter last. Actions are connected through
 * guarded with the shared error hook. make_main_window creates the outer window that owns the App.
 */
#include "quellbrook/gui/gui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "quellbrook/app/paths.h"
#include "quellbrook/base/version.h"
#include "quellbrook/gui/database_dialog.h"
#include "quellbrook/gui/groups_view.h"
#include "quellbrook/gui/gui_batch.h"
#include "quellbrook/gui/gui_internal.h"
#include "quellbrook/gui/gui_results.h"
#include "quellbrook/gui/read_options_dialog.h"
#include "quellbrook/gui/reconciliation_dialogs.h"
#include "quellbrook/window_model/database_texts.h"
#include "quellbrook/window_model/read_options_texts.h"
#include "quellbrook/window_model/result_table.h"

namespace quellbrook {

namespace {

// A widget with extra space around it, for the paddings of grid cells.
QWidget* padded(QWidget* inner, int left, int top, int right, int bottom) {
  // Made without a parent: the layout the box is added to gives it one, and the box in turn
  // becomes the parent of inner.
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(left, top, right, bottom);
  layout->setSpacing(0);
  layout->addWidget(inner);
  return box;
}

}  // namespace

// The order of the steps matters: panels are built before the session is restored, because
// restoring writes into their widgets, and the settings are read before anything uses them.
App::App(QWidget* window, std::shared_ptr<Desktop> desktop)
    : QWidget(window), window_(window), desktop_(std::move(desktop)) {
  profile_dir_ = default_profile_dir();
  product_config_ = load_product_config();
  settings_file_ = window_settings_path();
  settings_ = read_window_settings(settings_file_);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 12, 12, 12);
  outer->setSpacing(0);

  auto* files = new QGroupBox("Files", this);
  files_panel_ = files;
  auto* files_layout = new QGridLayout(files);
  build_files_panel(files_layout);
  outer->addWidget(files);
  // In place of the folded Files panel: its files on one line.
  files_line_ = new ElidedLabel(this);
  files_line_->setObjectName("files_line");
  // The width hint is ignored, so long file names are shortened instead of widening the window.
  files_line_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  files_line_->hide();
  outer->addWidget(files_line_);
  outer->addSpacing(10);
  // The rule builder and the results of the last comparison share the middle of the
  // window; further panels (options, say) become further tabs.
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("tabs");
  QWidget* rules = build_rules();
  tabs_->addTab(rules, "Rules");
  results_ = new ResultsView(
      tabs_, ResultsActions{guarded(error_hook(), [this] { open_report(); }),
                            guarded(error_hook(), [this] { open_folder(); }),
                            guarded(error_hook(), [this] { explain(); }),
                            guarded(error_hook(), [this] { open_workbook(); }),
                            guarded(error_hook(), [this] { write_differences_only(); }),
                            guarded(error_hook(), [this] { export_view(); }),
                            guarded(error_hook(), [this] { load_row_sources(); }),
                            guarded(error_hook(), [this] { sign_off(); })});
  results_->setObjectName("results");
  tabs_->addTab(results_, "Results");
  // The last batch's jobs, shown once a batch ran.
  batch_view_ = new BatchView(tabs_, [this](const std::filesystem::path& path) {
    guarded(error_hook(), [this, path] {
      if (!open_with_desktop(path)) show_error("Run batch", "Cannot open " + path_text(path));
    })();
  });
  batch_view_->setObjectName("batch");
  tabs_->addTab(batch_view_, "Batch");
  // The tab exists from the start, so batch_view_ can be used at any time; only its tab is hidden.
  // The Groups tab below works the same way.
  tabs_->setTabVisible(tabs_->indexOf(batch_view_), false);
  // The group records of the last comparison, shown once a run had groups.
  groups_view_ = new GroupsView(tabs_);
  groups_view_->setObjectName("groups");
  tabs_->addTab(groups_view_, "Groups");
  tabs_->setTabVisible(tabs_->indexOf(groups_view_), false);
  outer->addWidget(tabs_, 1);
  // The Files panel folds away for more rows of rules and results.
  fold_files_ = new QToolButton(tabs_);
  fold_files_->setObjectName("fold_files");
  fold_files_->setText("Hide files");
  fold_files_->setCheckable(true);
  fold_files_->setToolTip("Fold the Files panel away for more room (Ctrl+Shift+F)");
  connect(fold_files_, &QToolButton::toggled, this,
          guarded(error_hook(), [this] { set_files_folded(fold_files_->isChecked()); }));
  tabs_->setCornerWidget(fold_files_, Qt::TopRightCorner);
  outer->addSpacing(10);
  QWidget* bar = build_action_bar();
  outer->addWidget(bar);
  outer->addSpacing(8);
  outer->addWidget(build_status_row());
  // The status row is left out of this list, and with it the Cancel button.
  action_areas_ = {files, rules, bar};

  // Comes before the session is restored, so the default folder does not overwrite a restored one.
  out_->setText(QString::fromStdString(path_text(default_output_dir())));

  // What the last session left: its files, its last run's rules with what the grid
  // does not show of them, and the window size.
  restore_comparison({settings_.files, settings_.rules, settings_.base});
  // A width of 0 means that no size was saved, and the window keeps the one it has. Otherwise each
  // dimension is raised to the minimum: a saved width of 900 becomes 980. That works because
  // make_main_window sets the minimum size before it creates the App.
  if (settings_.width > 0) {
    window_->resize(std::max(settings_.width, window_->minimumWidth()),
                    std::max(settings_.height, window_->minimumHeight()));
  }
  refresh_recent_menu();
  rules_changed();
  // Called for an unfolded panel too, so that panel, summary line and button text agree from the
  // start.
  set_files_folded(settings_.files_folded);
  add_shortcuts();
  // From here on the window's events pass through this object's event filter first; the steps
  // above run without it.
  window_->installEventFilter(this);
}

// Collects the keys and their actions in one table and then makes a QShortcut of each entry. An
// action that concerns the results is wrapped in on_results; running, exporting the view and
// folding the files leave the current tab as it is.
void App::add_shortcuts() {
  struct Shortcut {
    QKeySequence keys;
    std::function<void()> action;
  };
  // Switches to the Results tab before the action runs, so that a step to the next difference or a
  // jump to the search field happens in view. The action is captured by value because the returned
  // function outlives this call.
  auto on_results = [this](std::function<void()> then) {
    return [this, then] {
      tabs_->setCurrentWidget(results_);
      then();
    };
  };
  std::vector<Shortcut> shortcuts = {
      {QKeySequence(Qt::CTRL | Qt::Key_R), [this] { run_if_ready(); }},
      {QKeySequence(Qt::Key_F5), [this] { run_if_ready(); }},
      {QKeySequence(Qt::Key_F8), on_results([this] { results_->step_difference(true); })},
      {QKeySequence(Qt::SHIFT | Qt::Key_F8),
       on_results([this] { results_->step_difference(false); })},
      {QKeySequence(Qt::CTRL | Qt::Key_F), on_results([this] { results_->focus_search(); })},
      {QKeySequence(Qt::CTRL | Qt::Key_E), [this] { export_view(); }},
      {QKeySequence(Qt::CTRL | Qt::Key_D),
       on_results([this] { results_->set_detail_shown(!results_->detail_shown()); })},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), [this] { fold_files_->toggle(); }},
  };
  // Alt+1 to Alt+7 show or hide the records of each status, in the toggles' order.
  for (std::size_t n = 0; n < RECORD_STATUSES.size(); ++n) {
    // The digit keys have consecutive codes, so n = 0 gives Alt+1 and n = 6 gives Alt+7. More than
    // nine statuses would run past the digit 9.
    shortcuts.push_back({QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_1 + n)),
                         on_results([this, n] { results_->toggle_status(n); })});
  }
  for (Shortcut& shortcut : shortcuts) {
    auto* made = new QShortcut(shortcut.keys, window_);
    // The keys work whichever field of the window has the focus, but not while another window is
    // active.
    made->setContext(Qt::WindowShortcut);
    // The table is local to this method, so the action is moved into the connection, which lives
    // as long as the shortcut. The window owns the shortcut.
    connect(made, &QShortcut::activated, this, guarded(error_hook(), std::move(shortcut.action)));
  }
}

void App::run_if_ready() {
  // As the button: only when the grid forms a rule set and nothing else runs.
  if (!busy() && run_button_->isEnabled()) run();
}

// The button's checked state leads. Called with true while the button is unchecked, this checks
// the button and returns; the toggled signal then calls it again with true, the states match, and
// the steps below run once. A click on the button enters directly at that second stage.
void App::set_files_folded(bool folded) {
  if (fold_files_->isChecked() != folded) {
    fold_files_->setChecked(folded);  // comes back here through its signal
    return;
  }
  files_panel_->setVisible(!folded);
  files_line_->setVisible(folded);
  fold_files_->setText(folded ? "Show files" : "Hide files");
  settings_.files_folded = folded;
  // Needed after the line is shown, since update_files_line does nothing for a hidden line.
  update_files_line();
}

void App::update_files_line() {
  // The Files panel and its text signals are made before this line is, hence the null test.
  if (files_line_ == nullptr || !files_line_->isVisible()) return;
  const FileTexts files = file_texts();
  // Shortens a path to its last part: /data/in/old.csv becomes old.csv, and an empty field becomes
  // "(no file)". The output folder below is shown in full instead.
  auto name = [](const std::string& path) {
    return path.empty() ? std::string("(no file)") : path_text(path_from_text(path).filename());
  };
  std::string line =
      "Files: " + name(files.left) + " \u2194 " + name(files.right) + " \u2192 " + files.out;
  // The register is optional, so an empty one is left out rather than shown as a missing file.
  if (!files.register_file.empty()) line += "; register " + name(files.register_file);
  files_line_->set_full_text(QString::fromStdString(line));
}

// Lays the panel out as a grid: captions in column 0, fields over columns 1 and 2, buttons in
// column 3. Rows 0 and 1 are the two sides, 2 the sheets, 3 the output folder, 4 the register, 5
// the analysis buttons with the hint, 6 and 7 the readings. The row numbers are written out in the
// calls, so inserting a row means renumbering those after it.
void App::build_files_panel(QGridLayout* layout) {
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setHorizontalSpacing(6);
  layout->setVerticalSpacing(0);
  layout->setColumnStretch(1, 1);
  left_ = new QLineEdit(this);
  right_ = new QLineEdit(this);
  // The sheet fields offer the sheets the last analysis found and take any text.
  auto sheet_field = [this] {
    auto* field = new QComboBox(this);
    field->setEditable(true);
    // Typed text is not added to the list on Enter, so left_sheet_choices and right_sheet_choices
    // do not pick up what the user typed.
    field->setInsertPolicy(QComboBox::NoInsert);
    // Follows the font: with a zero 7 pixels wide the field becomes 7 * 24 + 36 = 204 pixels.
    int width = field->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 24;
    field->setFixedWidth(width + 36);
    connect(field, &QComboBox::editTextChanged, this,
            guarded(error_hook(), [this] { texts_changed(); }));
    return field;
  };
  left_sheet_ = sheet_field();
  right_sheet_ = sheet_field();
  out_ = new QLineEdit(this);
  register_ = new QLineEdit(this);
  register_->setObjectName("register");
  register_->setPlaceholderText("None");
  register_->setToolTip(
      "Review register: remembers explained differences from run to run; empty for none. "
      "A file that does not exist yet is made by the first run.");
  left_->setObjectName("left");
  right_->setObjectName("right");
  left_sheet_->setObjectName("left_sheet");
  right_sheet_->setObjectName("right_sheet");
  out_->setObjectName("out");
  // textChanged also fires when code sets a text, so restoring a session or showing a database
  // reaches texts_changed just as typing does.
  for (QLineEdit* entry : {left_, right_, out_, register_}) {
    connect(entry, &QLineEdit::textChanged, this,
            guarded(error_hook(), [this] { texts_changed(); }));
  }

  // The two flags at the end mark the row as a side of the comparison, which gives it a Database
  // button; the output and register rows leave both at their defaults.
  file_row(layout, 0, "Left / source", left_, &App::pick_left, true);
  file_row(layout, 1, "Right / target", right_, &App::pick_right, false, true);

  layout->addWidget(padded(new QLabel("Left sheet (optional)"), 0, 4, 0, 4), 2, 0, Qt::AlignLeft);
  layout->addWidget(padded(left_sheet_, 0, 4, 0, 4), 2, 1, Qt::AlignLeft);
  layout->addWidget(padded(new QLabel("Right sheet (optional)"), 16, 4, 6, 4), 2, 2,
                    Qt::AlignRight);
  layout->addWidget(padded(right_sheet_, 0, 4, 0, 4), 2, 3, Qt::AlignLeft);

  file_row(layout, 3, "Output folder", out_, &App::pick_out);
  file_row(layout, 4, "Register", register_, &App::pick_register);

  auto* buttons = new QWidget;
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(0, 8, 0, 0);
  row->setSpacing(6);
  row->addWidget(action_button("Analyze columns", &App::analyze));
  recent_ = new QToolButton(this);
  recent_->setObjectName("recent");
  recent_->setText("Recent");
  recent_->setToolTip("Files and rules of the recent comparisons");
  recent_->setPopupMode(QToolButton::InstantPopup);
  // The menu starts out empty; the constructor calls refresh_recent_menu once the session is
  // restored. With InstantPopup a click on the button opens the menu at once.
  recent_->setMenu(new QMenu(recent_));
  row->addWidget(recent_);
  layout->addWidget(buttons, 5, 1, Qt::AlignLeft);
  auto* hint = new QLabel(
      "Exact normalized header matches are enabled as COMPARE. Alias/fuzzy matches remain "
      "candidates until confirmed.");
  // The hint wraps rather than widening the window beyond its minimum size.
  hint->setWordWrap(true);
  hint->setContentsMargins(12, 8, 0, 0);
  // Allows about three lines of text: a hint 900 pixels long on one line gets a minimum width of
  // 340.
  hint->setMinimumWidth(hint->fontMetrics().horizontalAdvance(hint->text()) / 3 + 40);
  layout->addWidget(hint, 5, 2, 1, 2);

  // How each file was read, and the dialog that changes it.
  left_reading_ = new QLabel(this);
  right_reading_ = new QLabel(this);
  left_reading_->setObjectName("left_reading");
  right_reading_->setObjectName("right_reading");
  reading_row(layout, 6, "Left reading", left_reading_, true);
  reading_row(layout, 7, "Right reading", right_reading_, false);
}

// Serves both sides with one body. The flag left picks the object names and tooltips and is
// captured by value in each connection, so the button still knows its side after this method has
// returned.
void App::reading_row(QGridLayout* layout, int row, const QString& caption, QLabel* reading,
                      bool left) {
  reading->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(padded(new QLabel(caption), 0, 4, 0, 4), row, 0, Qt::AlignLeft);
  layout->addWidget(padded(reading, 0, 4, 0, 4), row, 1, 1, 2);
  auto* buttons = new QWidget;
  auto* line = new QHBoxLayout(buttons);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  auto* sources = new QPushButton("Sources\u2026", this);
  sources->setObjectName(left ? "left_sources" : "right_sources");
  sources->setToolTip(left ? "Further left files, several sheets, a source column"
                           : "Further right files, several sheets, a source column");
  connect(sources, &QPushButton::clicked, this,
          guarded(error_hook(), [this, left] { edit_sources(left); }));
  line->addWidget(sources);
  auto* scope = new QPushButton("Scope\u2026", this);
  scope->setObjectName(left ? "left_scope" : "right_scope");
  scope->setToolTip(left ? "Which rows of the left file are compared"
                         : "Which rows of the right file are compared");
  connect(scope, &QPushButton::clicked, this,
          guarded(error_hook(), [this, left] { edit_scope(left); }));
  line->addWidget(scope);
  auto* button = new QPushButton("Read options\u2026", this);
  button->setObjectName(left ? "left_read_options" : "right_read_options");
  button->setToolTip(left ? "How the left file is read" : "How the right file is read");
  connect(button, &QPushButton::clicked, this,
          guarded(error_hook(), [this, left] { edit_read_options(left); }));
  line->addWidget(button);
  layout->addWidget(padded(buttons, 0, 4, 0, 4), row, 3, Qt::AlignRight);
}

void App::edit_read_options(bool left) {
  // The parameter left hides the method of that name, hence this->left() beside a plain right().
  // The dialog works on what it is given here, and nothing changes unless it is accepted.
  ReadOptionsDialog dialog(window_, left ? "left" : "right",
                           left ? left_read_options() : right_read_options(),
                           left ? this->left() : right());
  if (dialog.exec() != QDialog::Accepted) return;
  // Goes through set_read_options rather than writing to base_, so that the displayed reading is
  // cleared when the options differ.
  set_read_options(left, dialog.options());
}

void App::edit_options() {
  // The dialog receives the whole of base_ and its config() replaces the whole of it, so settings
  // that the dialog does not show must come back from it unchanged.
  OptionsDialog dialog(window_, base_);
  if (dialog.exec() == QDialog::Accepted) base_ = dialog.config();
}

void App::edit_context() {
  // Unlike edit_options this replaces one member only, and the rest of base_ stays as it was. The
  // column names of both sides go along as input.
  ContextDialog dialog(window_, base_, left_headers_, right_headers_);
  if (dialog.exec() == QDialog::Accepted) base_.context = dialog.context();
}

void App::edit_scope(bool left) {
  // Each side has its own scope and its own headers; both have to be picked by the same flag, or
  // the scope would be edited against the other file's columns.
  ScopeDialog dialog(window_, left ? "left" : "right", left ? base_.left_scope : base_.right_scope,
                     left ? left_headers_ : right_headers_);
  if (dialog.exec() != QDialog::Accepted) return;
  (left ? base_.left_scope : base_.right_scope) = dialog.scope();
}

void App::set_read_options(bool left, const ReadOptions& options) {
  ReadOptions& target = left ? base_.left_read_options : base_.right_read_options;
  // Accepting the dialog without a change ends here and keeps the displayed reading, which still
  // holds for the same options.
  if (target == options) return;
  target = options;
  // What was found under other options no longer says how the file will be read.
  (left ? left_reading_ : right_reading_)->clear();
}

void App::show_readings(const std::optional<TextFormat>& left,
                        const std::optional<TextFormat>& right) {
  // The texts stay until the next analysis or run replaces them, or until the options or the
  // database of that side change.
  left_reading_->setText(QString::fromStdString(reading_in_words(left)));
  right_reading_->setText(QString::fromStdString(reading_in_words(right)));
}

std::string App::left_reading() const { return left_reading_->text().toStdString(); }
std::string App::right_reading() const { return right_reading_->text().toStdString(); }

void App::file_row(QGridLayout* layout, int row, const QString& caption, QLineEdit* entry,
                   void (App::*action)(), bool left_side, bool right_side) {
  layout->addWidget(padded(new QLabel(caption), 0, 4, 0, 4), row, 0, Qt::AlignLeft);
  layout->addWidget(padded(entry, 0, 4, 0, 4), row, 1, 1, 2);
  // Rows that are no side of the comparison get the Browse button alone.
  if (!left_side && !right_side) {
    layout->addWidget(padded(action_button("Browse", action), 0, 4, 0, 4), row, 3, Qt::AlignRight);
    return;
  }
  // A side reads a file or, through "Database…", a table or a query.
  auto* buttons = new QWidget(this);
  auto* line = new QHBoxLayout(buttons);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(4);
  line->addWidget(action_button("Browse", action));
  auto* database = new QPushButton("Database\u2026", this);
  database->setObjectName(left_side ? "left_database" : "right_database");
  database->setToolTip(left_side ? "Read the left side from a database table or query"
                                 : "Read the right side from a database table or query");
  // Only left_side is captured: past the return above, a false value can only mean the right side.
  connect(database, &QPushButton::clicked, this,
          guarded(error_hook(), [this, left_side] { edit_database(left_side); }));
  line->addWidget(database);
  layout->addWidget(padded(buttons, 0, 4, 0, 4), row, 3, Qt::AlignRight);
}

void App::edit_database(bool left) {
  DatabaseDialog dialog(window_, left ? "left" : "right",
                        left ? left_database() : right_database());
  if (dialog.exec() != QDialog::Accepted) return;
  set_database(left, dialog.database());
}

// An empty optional turns the side back to reading a file. base_ is written first because
// show_database_sides reads it, and the reading is cleared at the end because it described the
// previous source.
void App::set_database(bool left, const std::optional<DatabaseSide>& database) {
  (left ? base_.left_database : base_.right_database) = database;
  QLineEdit* entry = left ? left_ : right_;
  // A field that showed a database is emptied when the side reads a file again.
  if (!database && entry->isReadOnly()) entry->clear();
  // Brings both fields in line with base_: the read-only state that was tested above is set or
  // lifted here.
  show_database_sides();
  (left ? left_reading_ : right_reading_)->clear();
}

// A field's read-only state doubles as the mark that it shows a database. A side with a database
// gets its text and the mark; a side without one is emptied only if it carries the mark, so a file
// path the user typed is left alone.
void App::show_database_sides() {
  // Pairs each field with a pointer into base_, so the loop sees the current values without
  // copying them.
  const std::pair<QLineEdit*, const std::optional<DatabaseSide>*> sides[] = {
      {left_, &base_.left_database}, {right_, &base_.right_database}};
  for (const auto& [entry, database] : sides) {
    if (*database) {
      // Read-only blocks the user's typing, not setText, so the text can be replaced when the side
      // changes from one database to another.
      entry->setText(QString::fromStdString(database_field_text(**database)));
      entry->setReadOnly(true);
    } else if (entry->isReadOnly()) {
      entry->clear();
      entry->setReadOnly(false);
    }
  }
}

// Takes the action as a pointer to a member function, so that tables such as the one in
// build_action_bar can list actions as plain data. The caller puts the button into a layout.
QPushButton* App::action_button(const QString& text, void (App::*action)()) {
  auto* button = new QPushButton(text, this);
  connect(button, &QPushButton::clicked, this,
          guarded(error_hook(), [this, action] { (this->*action)(); }));
  return button;
}

QWidget* App::build_action_bar() {
  auto* bar = new QWidget(this);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The gap is the space in front of the button, and the order of the entries is their order in
  // the bar.
  struct Entry {
    int gap;
    const char* text;
    void (App::*action)();
  };
  const Entry entries[] = {
      {0, "Load rule JSON", &App::load_rule_file},
      {6, "Save rule JSON", &App::save_rule_file},
      {14, "Load profile", &App::load_managed_profile},
      {6, "Save profile", &App::save_managed_profile},
      {14, "Run batch manifest", &App::run_batch_manifest},
      {8, "Check for update", &App::check_update},
  };
  for (const Entry& entry : entries) {
    layout->addSpacing(entry.gap);
    layout->addWidget(action_button(entry.text, entry.action));
    // Recognised by its action rather than by its text or position, so the check box stays beside
    // the save button if the entries are renamed or reordered.
    if (entry.action == &App::save_managed_profile) {
      save_paths_ = new QCheckBox("Save file paths", bar);
      save_paths_->setObjectName("save_paths");
      save_paths_->setToolTip("Save profiles with the left and right file paths");
      layout->addSpacing(6);
      layout->addWidget(save_paths_);
    }
  }
  // Takes up the free width and so pushes the run button to the right edge.
  layout->addStretch(1);
  // Kept as a member because run_if_ready asks whether it is enabled, which makes the shortcuts
  // obey the same condition as the button.
  run_button_ = action_button("Run comparison", &App::run);
  layout->addWidget(run_button_);
  return bar;
}

// Builds the row with the progress bar and the Cancel button hidden. Hidden widgets take no space
// in the layout, so the status text has the full width until they are shown.
QWidget* App::build_status_row() {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  status_ = new ElidedLabel(row);
  status_->setObjectName("status");
  // A long status text must not widen the window: it is shortened, whole in its tooltip.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  status_->set_full_text(QString::fromUtf8(gui_detail::INITIAL_STATUS));
  layout->addWidget(status_, 1);
  progress_bar_ = new QProgressBar(row);
  progress_bar_->setObjectName("progress");
  progress_bar_->setFixedWidth(320);
  progress_bar_->setTextVisible(true);
  progress_bar_->hide();
  layout->addWidget(progress_bar_);
  cancel_ = new QPushButton("Cancel", row);
  cancel_->setObjectName("cancel");
  connect(cancel_, &QPushButton::clicked, this, guarded(error_hook(), [this] { cancel(); }));
  cancel_->hide();
  layout->addWidget(cancel_);
  return row;
}

// ---- Bound texts ----

std::string App::left() const { return left_->text().toStdString(); }
std::string App::right() const { return right_->text().toStdString(); }
std::string App::left_sheet() const { return left_sheet_->currentText().toStdString(); }
std::string App::right_sheet() const { return right_sheet_->currentText().toStdString(); }
std::string App::out() const { return out_->text().toStdString(); }
std::string App::register_text() const { return register_->text().toStdString(); }
// Returns the whole text, not the shortened one the label may be displaying.
std::string App::status() const { return status_->full_text().toStdString(); }
void App::set_left(const std::string& text) { left_->setText(QString::fromStdString(text)); }
void App::set_right(const std::string& text) { right_->setText(QString::fromStdString(text)); }
void App::set_left_sheet(const std::string& text) {
  // Changes the field's text without adding an entry, so a sheet name that is not in the list is
  // accepted as well.
  left_sheet_->setEditText(QString::fromStdString(text));
}
void App::set_right_sheet(const std::string& text) {
  right_sheet_->setEditText(QString::fromStdString(text));
}
void App::set_out(const std::string& text) { out_->setText(QString::fromStdString(text)); }
void App::set_register_text(const std::string& text) {
  register_->setText(QString::fromStdString(text));
}
void App::set_status(const std::string& text) {
  status_->set_full_text(QString::fromStdString(text));
}

namespace {

// Reads the list entries, not the text in the edit field; a box without entries gives an empty
// vector.
std::vector<std::string> items_of(const QComboBox* box) {
  std::vector<std::string> items;
  for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i).toStdString());
  return items;
}

}  // namespace

std::vector<std::string> App::left_sheet_choices() const { return items_of(left_sheet_); }
std::vector<std::string> App::right_sheet_choices() const { return items_of(right_sheet_); }

// ---- Small widgets ----

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  // A new width can need more or less shortening, so the text is fitted again each time.
  QLabel::resizeEvent(event);
  refit();
}

// Works from full_ every time, so a label that was narrowed and then widened gets its whole text
// back. Shortening in the middle keeps both the beginning and the end readable.
void ElidedLabel::refit() {
  QString shown =
      fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, contentsRect().width()));
  // Before the first layout the label has no width: show everything until it has one.
  if (contentsRect().width() <= 0) shown = full_;
  // Writes the fitted text through the base class and leaves full_ as it is. The tooltip appears
  // only when something was cut.
  QLabel::setText(shown);
  setToolTip(shown == full_ ? QString() : full_);
}

// ---- The window ----

std::string window_title() { return std::string("Quellbrook ") + VERSION + " \u2014 Rule Builder"; }

// The returned struct owns the window, and the window owns the App as its child. main.app is
// therefore not to be deleted separately and is valid only as long as the window.
MainWindow make_main_window(std::shared_ptr<Desktop> desktop) {
  MainWindow main;
  main.window = std::make_unique<QWidget>();
  main.window->setWindowTitle(QString::fromStdString(window_title()));
  // The size for a first start; the App's constructor replaces it when the settings hold a saved
  // one.
  main.window->resize(1160, 760);
  main.window->setMinimumSize(980, 620);
  auto* layout = new QVBoxLayout(main.window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  // Comes after the size calls, because the constructor reads the window's minimum size.
  main.app = new App(main.window.get(), std::move(desktop));
  layout->addWidget(main.app);
  return main;
}

}  // namespace quellbrook

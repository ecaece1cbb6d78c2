#include "quellbrook/gui/gui.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "quellbrook/batch.h"
#include "quellbrook/compare.h"
#include "quellbrook/config.h"
#include "quellbrook/diagnostics.h"
#include "quellbrook/errors.h"
#include "quellbrook/gui/first_run_gui.h"
#include "quellbrook/paths.h"
#include "quellbrook/profiles.h"
#include "quellbrook/report.h"
#include "quellbrook/update_check.h"
#include "quellbrook/version.h"

namespace quellbrook {

// A read-only drop-down list bound to a text: the user picks one of its choices,
// while the program may set any text, which is then shown as an extra entry.
class ChoiceList : public QComboBox {
 public:
  explicit ChoiceList(QWidget* parent) : QComboBox(parent) { setEditable(false); }

  void set_choices(const std::vector<std::string>& choices) {
    std::string kept = text();
    clear();
    extra_ = -1;
    for (const std::string& choice : choices) addItem(QString::fromStdString(choice));
    set_text(kept);
  }

  std::vector<std::string> choices() const {
    std::vector<std::string> out;
    for (int i = 0; i < count(); ++i) {
      if (i != extra_) out.push_back(itemText(i).toStdString());
    }
    return out;
  }

  void set_text(const std::string& text) {
    if (extra_ >= 0) {
      removeItem(extra_);
      extra_ = -1;
    }
    if (text.empty()) {
      setCurrentIndex(-1);
      return;
    }
    int found = findText(QString::fromStdString(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found < 0) {
      addItem(QString::fromStdString(text));
      found = extra_ = count() - 1;
    }
    setCurrentIndex(found);
  }

  std::string text() const { return currentIndex() < 0 ? "" : currentText().toStdString(); }

 private:
  int extra_ = -1;  // the entry holding a text that is not one of the choices
};

namespace {

const char* const UNEXPECTED_TITLE = "Quellbrook unexpected error";
const char* const APP_TITLE = "Quellbrook";
const char* const INITIAL_STATUS = "Select two files, then click Analyze columns.";
const char* const DASH = " \u2014 ";

const std::vector<FileFilter> DATA_FILTERS = {{"Data files", "*.csv *.tsv *.xlsx *.xlsm"},
                                              {"All files", "*.*"}};
const std::vector<FileFilter> RULE_FILTERS = {{"JSON", "*.json"}, {"All files", "*.*"}};
const std::vector<FileFilter> RULE_SAVE_FILTERS = {{"JSON", "*.json"}};
const std::vector<FileFilter> PROFILE_FILTERS = {{"Profile JSON", "*.json"}, {"All files", "*.*"}};
const std::vector<FileFilter> BATCH_FILTERS = {{"Batch manifest JSON", "*.json"},
                                               {"All files", "*.*"}};

struct Column {
  const char* heading;
  int width;
};
const Column COLUMNS[] = {{"Role", 82},          {"Logical name", 150}, {"Left column", 180},
                          {"Right column", 180}, {"Type", 88},          {"Tolerance", 82},
                          {"Mapping", 140}};

// The message of an error as boxes show it: without the kind name.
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

std::string with_report(const std::string& message,
                        const std::optional<std::filesystem::path>& report) {
  if (!report) return message;
  return message + "\n\nDiagnostic report: " + path_text(*report);
}

// "PASS — DIFFERENT=1, MATCH=2": the verdict and the counts sorted by name.
std::string verdict_status(bool passed, Counts counts) {
  std::sort(counts.begin(), counts.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text = std::string(passed ? "PASS" : "FAIL") + DASH;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) text += ", ";
    text += counts[i].first + "=" + std::to_string(counts[i].second);
  }
  return text;
}

QLineEdit* fixed_entry(QWidget* parent, int characters) {
  auto* entry = new QLineEdit(parent);
  int width = entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * characters;
  entry->setFixedWidth(width + 12);
  return entry;
}

// A widget with extra space around it, for the paddings of grid cells.
QWidget* padded(QWidget* inner, int left, int top, int right, int bottom) {
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(left, top, right, bottom);
  layout->setSpacing(0);
  layout->addWidget(inner);
  return box;
}

// Shows the wait cursor and paints a status text at once, before the work of a long
// action blocks the window; the cursor is restored however the action ends.
class BusyScope {
 public:
  BusyScope(App* app, QLabel* status, const std::string& text) {
    app->set_status(text);
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    status->repaint();
  }
  ~BusyScope() { QApplication::restoreOverrideCursor(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

// The grid, 15 rows high by default.
class RuleTree : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;
  QSize sizeHint() const override {
    QSize size = QTreeWidget::sizeHint();
    int row = fontMetrics().height() + 8;
    size.setHeight(header()->sizeHint().height() + 15 * row + 2 * frameWidth());
    return size;
  }
};

}  // namespace

std::function<void()> guarded(const ErrorHook& hook, std::function<void()> callback) {
  return [hook, callback = std::move(callback)] {
    try {
      callback();
    } catch (...) {
      if (hook) hook(std::current_exception());
    }
  };
}

App::App(QWidget* window, std::shared_ptr<Desktop> desktop)
    : QWidget(window), window_(window), desktop_(std::move(desktop)) {
  profile_dir_ = default_profile_dir();
  product_config_ = load_product_config();

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 12, 12, 12);
  outer->setSpacing(0);

  auto* files = new QGroupBox("Files", this);
  auto* files_layout = new QGridLayout(files);
  build_files_panel(files_layout);
  outer->addWidget(files);
  outer->addSpacing(10);
  outer->addWidget(build_rules(), 1);
  outer->addSpacing(10);
  outer->addWidget(build_action_bar());
  outer->addSpacing(8);
  status_ = new QLabel(QString::fromUtf8(INITIAL_STATUS), this);
  status_->setObjectName("status");
  // A long status text must not widen the window.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  outer->addWidget(status_);

  out_->setText(QString::fromStdString(path_text(default_output_dir())));
}

App::~App() = default;

void App::build_files_panel(QGridLayout* layout) {
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setHorizontalSpacing(6);
  layout->setVerticalSpacing(0);
  layout->setColumnStretch(1, 1);
  left_ = new QLineEdit(this);
  right_ = new QLineEdit(this);
  left_sheet_ = fixed_entry(this, 24);
  right_sheet_ = fixed_entry(this, 24);
  out_ = new QLineEdit(this);
  left_->setObjectName("left");
  right_->setObjectName("right");
  left_sheet_->setObjectName("left_sheet");
  right_sheet_->setObjectName("right_sheet");
  out_->setObjectName("out");

  file_row(layout, 0, "Left / source", left_, &App::pick_left);
  file_row(layout, 1, "Right / target", right_, &App::pick_right);

  layout->addWidget(padded(new QLabel("Left sheet (optional)"), 0, 4, 0, 4), 2, 0, Qt::AlignLeft);
  layout->addWidget(padded(left_sheet_, 0, 4, 0, 4), 2, 1, Qt::AlignLeft);
  layout->addWidget(padded(new QLabel("Right sheet (optional)"), 16, 4, 6, 4), 2, 2,
                    Qt::AlignRight);
  layout->addWidget(padded(right_sheet_, 0, 4, 0, 4), 2, 3, Qt::AlignLeft);

  file_row(layout, 3, "Output folder", out_, &App::pick_out);

  auto* analyze_button = action_button("Analyze columns", &App::analyze);
  layout->addWidget(padded(analyze_button, 0, 8, 0, 0), 4, 1, Qt::AlignLeft);
  auto* hint = new QLabel(
      "Exact normalized header matches are enabled as COMPARE. Alias/fuzzy matches remain "
      "candidates until confirmed.");
  // The hint wraps rather than widening the window beyond its minimum size, but
  // never into more than two lines.
  hint->setWordWrap(true);
  hint->setContentsMargins(12, 8, 0, 0);
  hint->setMinimumWidth(hint->fontMetrics().horizontalAdvance(hint->text()) / 2 + 40);
  layout->addWidget(hint, 4, 2, 1, 2);
}

void App::file_row(QGridLayout* layout, int row, const QString& caption, QLineEdit* entry,
                   void (App::*action)()) {
  layout->addWidget(padded(new QLabel(caption), 0, 4, 0, 4), row, 0, Qt::AlignLeft);
  layout->addWidget(padded(entry, 0, 4, 0, 4), row, 1, 1, 2);
  layout->addWidget(padded(action_button("Browse", action), 0, 4, 0, 4), row, 3, Qt::AlignRight);
}

QWidget* App::action_button(const QString& text, void (App::*action)()) {
  auto* button = new QPushButton(text, this);
  connect(button, &QPushButton::clicked, this,
          guarded(error_hook(), [this, action] { (this->*action)(); }));
  return button;
}

QWidget* App::build_rules() {
  auto* group = new QGroupBox("Rule builder", this);
  auto* layout = new QVBoxLayout(group);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(0);

  tree_ = new RuleTree(group);
  tree_->setObjectName("rules");
  tree_->setColumnCount(7);
  QStringList headings;
  for (const Column& column : COLUMNS) headings << column.heading;
  tree_->setHeaderLabels(headings);
  tree_->header()->setMinimumSectionSize(60);
  // The marker column takes the width left over, so long markers stay readable.
  tree_->header()->setStretchLastSection(true);
  for (int i = 0; i < 7; ++i) tree_->setColumnWidth(i, COLUMNS[i].width);
  tree_->setRootIsDecorated(false);
  tree_->setItemsExpandable(false);
  tree_->setUniformRowHeights(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  connect(tree_, &QTreeWidget::itemSelectionChanged, this,
          guarded(error_hook(), [this] { on_select(); }));
  layout->addWidget(tree_, 1);

  // The editor row: captions over the lists and entries of one rule row.
  layout->addSpacing(10);
  auto* editor = new QGridLayout;
  editor->setHorizontalSpacing(6);
  editor->setVerticalSpacing(2);
  editor->setColumnStretch(1, 1);
  editor->setColumnStretch(3, 1);
  const char* captions[] = {"Role",         "Logical name", "Left column",
                            "Right column", "Type",         "Tolerance"};
  for (int i = 0; i < 6; ++i) editor->addWidget(new QLabel(captions[i]), 0, i, Qt::AlignLeft);
  role_ = new ChoiceList(group);
  role_->setObjectName("role");
  std::vector<std::string> roles(ROLES.begin(), ROLES.end());
  role_->set_choices(roles);
  rule_name_ = new QLineEdit(group);
  rule_name_->setObjectName("rule_name");
  left_col_ = new ChoiceList(group);
  left_col_->setObjectName("left_col");
  right_col_ = new ChoiceList(group);
  right_col_->setObjectName("right_col");
  rule_type_ = new ChoiceList(group);
  rule_type_->setObjectName("rule_type");
  rule_type_->set_choices(std::vector<std::string>(DATA_TYPES.begin(), DATA_TYPES.end()));
  tolerance_ = fixed_entry(group, 10);
  tolerance_->setObjectName("tolerance");
  int list_width = role_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10 + 36;
  role_->setFixedWidth(list_width);
  rule_type_->setFixedWidth(list_width);
  left_col_->setMinimumWidth(list_width);
  left_col_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  right_col_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  QWidget* fields[] = {role_, rule_name_, left_col_, right_col_, rule_type_, tolerance_};
  for (int i = 0; i < 6; ++i) editor->addWidget(fields[i], 1, i);
  auto* apply = new QPushButton("Apply / Add", group);
  connect(apply, &QPushButton::clicked, this, guarded(error_hook(), [this] { apply_editor(); }));
  editor->addWidget(apply, 1, 6);
  auto* fresh = new QPushButton("New", group);
  connect(fresh, &QPushButton::clicked, this, guarded(error_hook(), [this] { new_editor(); }));
  editor->addWidget(fresh, 1, 7);
  layout->addLayout(editor);

  // The quick buttons.
  layout->addSpacing(8);
  auto* quick = new QHBoxLayout;
  quick->setSpacing(6);
  auto add_quick = [&](const char* text, std::function<void()> action) {
    auto* button = new QPushButton(text, group);
    connect(button, &QPushButton::clicked, this, guarded(error_hook(), std::move(action)));
    quick->addWidget(button);
  };
  add_quick("Set selected as KEY", [this] { quick_role("KEY"); });
  add_quick("Set selected as COMPARE", [this] { quick_role("COMPARE"); });
  add_quick("Ignore selected", [this] { quick_role("IGNORE"); });
  add_quick("Delete selected", [this] { delete_selected(); });
  quick->addStretch(1);
  layout->addLayout(quick);

  new_editor();
  return group;
}

QWidget* App::build_action_bar() {
  auto* bar = new QWidget(this);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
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
  }
  layout->addStretch(1);
  layout->addWidget(action_button("Run comparison", &App::run));
  return bar;
}

ErrorHook App::error_hook() {
  return [this](std::exception_ptr error) { report_unexpected(std::move(error)); };
}

void App::report_unexpected(std::exception_ptr error) {
  std::string text;
  try {
    ErrorDescription description = describe_error(error);
    text = description.type + ": " + description.message;
  } catch (...) {
    text = "UnknownError: " + message_of(error);
  }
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

// ---- Files panel and action bar ----

void App::pick_file(QLineEdit* target) {
  std::string path = desktop_->open_file(window_, DATA_FILTERS, "");
  if (!path.empty()) target->setText(QString::fromStdString(path));
}

void App::pick_left() { pick_file(left_); }
void App::pick_right() { pick_file(right_); }

void App::pick_out() {
  std::string folder = desktop_->choose_folder(window_);
  if (!folder.empty()) out_->setText(QString::fromStdString(folder));
}

void App::analyze() {
  try {
    ColumnAnalysis analysis = [&] {
      BusyScope busy(this, status_, "Analyzing columns...");
      return analyze_columns(left(), left_sheet(), right(), right_sheet());
    }();
    left_headers_ = analysis.left.headers;
    right_headers_ = analysis.right.headers;
    left_col_->set_choices(left_headers_);
    right_col_->set_choices(right_headers_);
    if (analysis.left.selected_sheet) set_left_sheet(*analysis.left.selected_sheet);
    if (analysis.right.selected_sheet) set_right_sheet(*analysis.right.selected_sheet);
    clear_tree();
    for (const RuleRow& row : analysis.mapped.rows) append_row(row);
    set_status(analysis.status);
  } catch (...) {
    set_status("ERROR during column analysis");
    show_error(APP_TITLE, message_of(std::current_exception()));
  }
}

void App::run() {
  // The path texts are used as typed, not trimmed.
  std::string left_path = left();
  std::string right_path = right();
  try {
    BusyScope busy(this, status_, "Running comparison...");
    Config config = build_config_from_grid();
    ComparisonResult result = compare_files(left_path, right_path, config);
    std::filesystem::path folder = out();
    std::vector<std::filesystem::path> written = write_report_set(result, folder);
    save_config(config, folder / "used_config.json");
    set_status(verdict_status(result.passed(), result.counts()));
    auto report = std::find_if(written.begin(), written.end(),
                               [](const auto& path) { return path.filename() == "report.html"; });
    if (report != written.end()) open_path(*report);
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    std::optional<std::filesystem::path> crash;
    try {
      JsonObject context = {
          {"phase", "single_compare"}, {"left", left_path}, {"right", right_path}};
      crash = write_crash_report(error, context);
    } catch (...) {
      // The box then shows the message alone.
    }
    set_status("ERROR");
    show_error(APP_TITLE, with_report(message_of(error), crash));
  }
}

void App::load_rule_file() {
  std::string path = desktop_->open_file(window_, RULE_FILTERS, "");
  if (path.empty()) return;
  try {
    Config config = load_config(path);
    load_config_into_tree(config, SAVED_MARKER);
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
    std::filesystem::path saved = save_config(config, path);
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
    if (!name || name->empty()) return;
    std::string description =
        desktop_->ask_text(window_, title, "Description (optional):").value_or("");
    ProfileInfo info;
    try {
      info = save_profile(profile_dir_, *name, config, description, false);
    } catch (const AlreadyExistsError&) {
      if (!desktop_->ask_yes_no(window_, title,
                                "Profile '" + *name + "' already exists. Overwrite?")) {
        return;
      }
      info = save_profile(profile_dir_, *name, config, description, true);
    }
    set_status("Profile saved: " + info.name + DASH + path_text(info.path));
  } catch (...) {
    show_error(title, message_of(std::current_exception()));
  }
}

void App::load_managed_profile() {
  std::string path = desktop_->open_file(window_, PROFILE_FILTERS, path_text(profile_dir_));
  if (path.empty()) return;
  try {
    auto [config, info] = load_profile_file(path);
    load_config_into_tree(config, PROFILE_MARKER);
    set_status("Profile loaded: " + info.name);
  } catch (...) {
    show_error("Load profile", message_of(std::current_exception()));
  }
}

void App::run_batch_manifest() {
  std::string path = desktop_->open_file(window_, BATCH_FILTERS, "");
  if (path.empty()) return;
  try {
    BatchResult result = [&] {
      BusyScope busy(this, status_, "Running batch...");
      return run_batch(path);
    }();
    set_status(batch_status_text(result));
    std::filesystem::path summary = result.output_root / "batch_summary.html";
    if (std::filesystem::exists(summary)) open_path(summary);
  } catch (...) {
    set_status("BATCH ERROR");
    show_error("Run batch", message_of(std::current_exception()));
  }
}

void App::check_update() {
  // Nothing is caught here: errors, such as an invalid product configuration, go to
  // the error hook.
  const std::string title = "Quellbrook update";
  UpdateStatus update = [&] {
    BusyScope busy(this, status_, "Checking for update...");
    return check_for_update();
  }();
  set_status(update.message);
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

void App::open_path(const std::filesystem::path& path) {
  std::filesystem::path absolute = std::filesystem::absolute(path);
#ifdef _WIN32
  if (!desktop_->open_url(path_text(absolute), true)) {
    throw FileSystemError("Cannot open " + path_text(absolute));
  }
#else
  // The path is one argument of the program, never part of a shell command; a
  // failure to start it is not the action's failure.
  desktop_->start_detached("xdg-open", {path_text(absolute)});
#endif
}

// ---- Rule builder ----

void App::on_select() {
  QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  if (selected.isEmpty()) return;
  QTreeWidgetItem* item = selected.front();
  RuleRow row = row_of(item);
  if (row == RuleRow{}) return;
  selected_item_ = item;
  set_editor(editor_from_row(row));
}

void App::new_editor() {
  selected_item_ = nullptr;
  tree_->clearSelection();
  set_editor(EditorTexts{});
}

void App::apply_editor() {
  RuleRow row;
  try {
    row = row_from_editor(editor());
  } catch (...) {
    show_error("Rule editor", message_of(std::current_exception()));
    return;
  }
  if (selected_item_ != nullptr) {
    set_row(selected_item_, row);
    return;
  }
  append_row(row);
  QTreeWidgetItem* added = tree_->topLevelItem(tree_->topLevelItemCount() - 1);
  selected_item_ = added;
  // Selecting the new row fills the editor with the stored texts.
  tree_->setCurrentItem(added);
  added->setSelected(true);
}

void App::quick_role(const std::string& role) {
  QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  if (selected.isEmpty()) return;
  QTreeWidgetItem* item = selected.front();
  RuleRow row;
  try {
    row = with_role(row_of(item), role);
  } catch (...) {
    show_error("Rule editor", message_of(std::current_exception()));
    return;
  }
  set_row(item, row);
  on_select();
}

void App::delete_selected() {
  QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  if (selected.isEmpty()) return;
  selected_item_ = nullptr;
  delete selected.front();
  new_editor();
}

void App::clear_tree() {
  selected_item_ = nullptr;
  tree_->clear();
  new_editor();
}

void App::load_config_into_tree(const Config& config, std::string_view marker) {
  clear_tree();
  set_left_sheet(sheet_text(config.left_sheet));
  set_right_sheet(sheet_text(config.right_sheet));
  for (const RuleRow& row : rows_from_config(config, marker)) append_row(row);
}

Config App::build_config_from_grid() const {
  return build_config(rows(), left_sheet(), right_sheet());
}

void App::append_row(const RuleRow& row) {
  auto* item = new QTreeWidgetItem(tree_);
  set_row(item, row);
}

void App::set_row(QTreeWidgetItem* item, const RuleRow& row) {
  const std::string* texts[] = {&row.role, &row.name,      &row.left,  &row.right,
                                &row.type, &row.tolerance, &row.method};
  for (int i = 0; i < 7; ++i) item->setText(i, QString::fromStdString(*texts[i]));
}

RuleRow App::row_of(const QTreeWidgetItem* item) const {
  auto text = [item](int column) { return item->text(column).toStdString(); };
  return RuleRow{text(0), text(1), text(2), text(3), text(4), text(5), text(6)};
}

// ---- Bound texts ----

std::string App::left() const { return left_->text().toStdString(); }
std::string App::right() const { return right_->text().toStdString(); }
std::string App::left_sheet() const { return left_sheet_->text().toStdString(); }
std::string App::right_sheet() const { return right_sheet_->text().toStdString(); }
std::string App::out() const { return out_->text().toStdString(); }
std::string App::status() const { return status_->text().toStdString(); }
void App::set_left(const std::string& text) { left_->setText(QString::fromStdString(text)); }
void App::set_right(const std::string& text) { right_->setText(QString::fromStdString(text)); }
void App::set_left_sheet(const std::string& text) {
  left_sheet_->setText(QString::fromStdString(text));
}
void App::set_right_sheet(const std::string& text) {
  right_sheet_->setText(QString::fromStdString(text));
}
void App::set_out(const std::string& text) { out_->setText(QString::fromStdString(text)); }
void App::set_status(const std::string& text) { status_->setText(QString::fromStdString(text)); }

EditorTexts App::editor() const {
  return EditorTexts{role_->text(),      rule_name_->text().toStdString(),
                     left_col_->text(),  right_col_->text(),
                     rule_type_->text(), tolerance_->text().toStdString()};
}

void App::set_editor(const EditorTexts& texts) {
  role_->set_text(texts.role);
  rule_name_->setText(QString::fromStdString(texts.name));
  left_col_->set_text(texts.left);
  right_col_->set_text(texts.right);
  rule_type_->set_text(texts.type);
  tolerance_->setText(QString::fromStdString(texts.tolerance));
}

std::vector<RuleRow> App::rows() const {
  std::vector<RuleRow> out;
  for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    out.push_back(row_of(tree_->topLevelItem(i)));
  return out;
}

int App::selected_row() const {
  QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  return selected.isEmpty() ? -1 : tree_->indexOfTopLevelItem(selected.front());
}

void App::select_row(int position) {
  QTreeWidgetItem* item = tree_->topLevelItem(position);
  tree_->clearSelection();
  if (item != nullptr) {
    tree_->setCurrentItem(item);
    item->setSelected(true);
  }
}

int App::edited_row() const {
  return selected_item_ == nullptr ? -1 : tree_->indexOfTopLevelItem(selected_item_);
}

std::vector<std::string> App::left_choices() const { return left_col_->choices(); }
std::vector<std::string> App::right_choices() const { return right_col_->choices(); }

// ---- The window ----

std::string window_title() { return std::string("Quellbrook ") + VERSION + " \u2014 Rule Builder"; }

MainWindow make_main_window(std::shared_ptr<Desktop> desktop) {
  MainWindow main;
  main.window = std::make_unique<QWidget>();
  main.window->setWindowTitle(QString::fromStdString(window_title()));
  main.window->resize(1160, 760);
  main.window->setMinimumSize(980, 620);
  auto* layout = new QVBoxLayout(main.window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  main.app = new App(main.window.get(), std::move(desktop));
  layout->addWidget(main.app);
  return main;
}

}  // namespace quellbrook

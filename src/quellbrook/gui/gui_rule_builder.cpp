// The window's rule builder: the grid of rule rows, the editor line under it with
// its quick buttons, and the texts the tests read from and set on them.

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <iterator>
#include <utility>

#include "quellbrook/gui/gui.h"
#include "quellbrook/gui/gui_internal.h"

namespace quellbrook {

namespace {

// Builds the rule grid with its editor line and turns both into a rule set and back. The grid's
// items are the only store of the rules, as texts: set_row writes a RuleRow into an item and
// row_of reads it back. selected_item_ ties the editor to the row it was filled from, so Apply
// overwrites that row, or appends one when the pointer is null. Since it points into the tree, it
// must be cleared before its item is deleted. Each change to the rows ends in rules_changed(), and
// build_config_from_grid() merges the rows with base_, the rule set last loaded.
struct Column {
  const char* heading;
  int width;
};
// The order here fixes the column numbers that set_row and row_of use. set_row walks COLUMN_COUNT
// entries of its own list of texts, so a column added here needs an entry there too, or the loop
// runs past the end of that list.
const Column COLUMNS[] = {
    {"Role", 82},    {"Logical name", 150}, {"Left column", 180},        {"Right column", 180},
    {"Type", 88},    {"Tolerance", 82},     {"Relative tolerance", 120}, {"Date window", 100},
    {"Mapping", 140}};
constexpr int COLUMN_COUNT = static_cast<int>(std::size(COLUMNS));
// The place of "Date window" in COLUMNS, counted from 0; it has to move along if a column is put
// in before it.
constexpr int DATE_WINDOW_COLUMN = 7;

// The width follows the font: with a digit 7 pixels wide, 10 characters give 7 * 10 + 12 = 82
// pixels. The parent owns the entry.
QLineEdit* fixed_entry(QWidget* parent, int characters) {
  auto* entry = new QLineEdit(parent);
  int width = entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * characters;
  entry->setFixedWidth(width + 12);
  return entry;
}

// The grid, 15 rows high by default.
class RuleTree : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;
  QSize sizeHint() const override {
    QSize size = QTreeWidget::sizeHint();
    // With a font 16 pixels high a row counts as 24, so the 15 rows take 360 pixels, to which the
    // header and the frame's top and bottom edges are added. It is only a hint: the layout may
    // still stretch the grid.
    int row = fontMetrics().height() + 8;
    size.setHeight(header()->sizeHint().height() + 15 * row + 2 * frameWidth());
    return size;
  }
};

}  // namespace

QWidget* App::build_rules() {
  auto* group = new QGroupBox("Rule builder", this);
  auto* layout = new QVBoxLayout(group);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(0);

  tree_ = new RuleTree(group);
  tree_->setObjectName("rules");
  tree_->setColumnCount(COLUMN_COUNT);
  QStringList headings;
  for (const Column& column : COLUMNS) headings << column.heading;
  tree_->setHeaderLabels(headings);
  tree_->header()->setMinimumSectionSize(60);
  // The marker column takes the width left over, so long markers stay readable.
  tree_->header()->setStretchLastSection(true);
  for (int i = 0; i < COLUMN_COUNT; ++i) tree_->setColumnWidth(i, COLUMNS[i].width);
  tree_->setRootIsDecorated(false);
  tree_->setItemsExpandable(false);
  tree_->setUniformRowHeights(true);
  // The handlers below look only at the first selected item, which is enough because no more than
  // one can be selected.
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The signal also comes when code changes the selection, not just on a click; apply_editor and
  // select_row rely on that to get the editor filled.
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
  const char* captions[] = {"Role", "Logical name", "Left column",       "Right column",
                            "Type", "Tolerance",    "Relative tolerance"};
  // Captions and fields share one order and one count of 7, so that each caption lands over its
  // own field. A field added to one list must be added to the other, and the buttons in columns 7
  // and 8 moved.
  for (int i = 0; i < 7; ++i) editor->addWidget(new QLabel(captions[i]), 0, i, Qt::AlignLeft);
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
  relative_tolerance_ = fixed_entry(group, 10);
  relative_tolerance_->setObjectName("relative_tolerance");
  relative_tolerance_->setToolTip(
      "Number rules: a share of the larger value that still counts as equal (0.01 is 1%); "
      "blank for none");
  date_tolerance_ = fixed_entry(group, 5);
  date_tolerance_->setObjectName("date_tolerance");
  date_tolerance_->setToolTip(
      "Date rules: dates at most this many days apart still count as equal (date-times to "
      "the second: 0.5 is twelve hours); blank for none");
  date_direction_ = new ChoiceList(group);
  date_direction_->setObjectName("date_tolerance_direction");
  std::vector<std::string> directions;
  for (const DateDirectionChoice& choice : DATE_WINDOW_DIRECTIONS)
    directions.push_back(choice.label);
  date_direction_->set_choices(directions);
  date_direction_->setToolTip(
      "either: the right date may lie before or after the left one; later: on or after it, "
      "never before; earlier: on or before it");
  int list_width = role_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10 + 36;
  role_->setFixedWidth(list_width);
  rule_type_->setFixedWidth(list_width);
  left_col_->setMinimumWidth(list_width);
  // With this policy the width a list asks for does not depend on its entries, so a file with long
  // column names cannot push the window wider.
  left_col_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  right_col_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  QWidget* fields[] = {role_,      rule_name_, left_col_,          right_col_,
                       rule_type_, tolerance_, relative_tolerance_};
  for (int i = 0; i < 7; ++i) editor->addWidget(fields[i], 1, i);
  auto* apply = new QPushButton("Apply / Add", group);
  connect(apply, &QPushButton::clicked, this, guarded(error_hook(), [this] { apply_editor(); }));
  editor->addWidget(apply, 1, 7);
  auto* fresh = new QPushButton("New", group);
  connect(fresh, &QPushButton::clicked, this, guarded(error_hook(), [this] { new_editor(); }));
  editor->addWidget(fresh, 1, 8);
  layout->addLayout(editor);

  // The quick buttons.
  layout->addSpacing(8);
  auto* quick = new QHBoxLayout;
  quick->setSpacing(6);
  // This lambda captures by reference but is called only while build_rules runs. The action itself
  // is moved into the connection, which outlives it.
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
  // A date rule's window belongs to the editor's row; it sits here, under the
  // tolerances, where the editor's line has no room left.
  quick->addWidget(new QLabel("Date window", group));
  quick->addWidget(date_tolerance_);
  quick->addWidget(date_direction_);
  quick->addSpacing(12);
  // Settings of the whole rule set, kept with the rule set the grid was loaded from.
  auto add_setting = [&](const char* text, const char* name, const char* tip,
                         void (App::*action)()) {
    auto* button = new QPushButton(text, group);
    button->setObjectName(name);
    button->setToolTip(tip);
    // action is captured by value, since the parameter is gone by the time the button is clicked.
    connect(button, &QPushButton::clicked, this,
            guarded(error_hook(), [this, action] { (this->*action)(); }));
    quick->addWidget(button);
  };
  add_setting("Options\u2026", "options",
              "Field statistics, matching rows in the reports, allowed differences",
              &App::edit_options);
  add_setting("Context\u2026", "context", "Columns carried into every result record",
              &App::edit_context);
  layout->addLayout(quick);

  // Has to come after all the widgets are made, because it clears the tree's selection and writes
  // to every field of the editor, the date window's included.
  new_editor();
  return group;
}

// ---- Rule builder ----

void App::on_select() {
  QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  if (selected.isEmpty()) return;
  QTreeWidgetItem* item = selected.front();
  RuleRow row = row_of(item);
  // An item whose texts are all blank leaves the editor and the edited row as they were.
  if (row == RuleRow{}) return;
  // From here on Apply overwrites this row instead of adding one.
  selected_item_ = item;
  set_editor(editor_from_row(row));
}

// Clearing the selection triggers on_select, which returns at once when nothing is selected, so it
// cannot set selected_item_ again.
void App::new_editor() {
  selected_item_ = nullptr;
  tree_->clearSelection();
  set_editor(EditorTexts{});
}

void App::apply_editor() {
  RuleRow row;
  try {
    // Texts that cannot be made into a row throw here, before the grid is touched; the editor
    // keeps what was typed so it can be corrected.
    row = row_from_editor(editor());
  } catch (...) {
    show_error("Rule editor", gui_detail::message_of(std::current_exception()));
    return;
  }
  if (selected_item_ != nullptr) {
    set_row(selected_item_, row);
    // set_row does not report the change itself. The path below needs no such call, since
    // append_row reports it through append_rows.
    rules_changed();
    return;
  }
  append_row(row);
  QTreeWidgetItem* added = tree_->topLevelItem(tree_->topLevelItemCount() - 1);
  // The new row becomes the edited one: pressing Apply twice adds one row and then overwrites it,
  // rather than adding two.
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
    // Starts from the texts stored in the grid, not from those in the editor, so edits not yet
    // applied are not taken along.
    row = with_role(row_of(item), role);
  } catch (...) {
    show_error("Rule editor", gui_detail::message_of(std::current_exception()));
    return;
  }
  set_row(item, row);
  rules_changed();
  // The selection has not changed, so no signal comes; the direct call reloads the editor with the
  // new role and replaces whatever was typed there.
  on_select();
}

void App::delete_selected() {
  QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  if (selected.isEmpty()) return;
  // Cleared first, so that nothing run by the deletion finds a pointer to the deleted item.
  // Deleting an item takes it out of the tree and can move the selection to a neighbour, which
  // on_select would load; new_editor then clears that again.
  selected_item_ = nullptr;
  delete selected.front();
  new_editor();
  rules_changed();
}

void App::clear_tree() {
  // tree_->clear() deletes every item, so the pointer to one of them has to go first.
  selected_item_ = nullptr;
  tree_->clear();
  new_editor();
  rules_changed();
}

void App::load_config_into_tree(const Config& config, std::string_view marker) {
  clear_tree();
  // The grid is emptied first and filled last: append_rows ends in rules_changed(), which by then
  // finds the new base_ and the new sheets in place. clear_tree has already called it once for the
  // empty grid.
  base_ = config;
  show_database_sides();
  left_reading_->clear();
  right_reading_->clear();
  set_left_sheet(sheet_text(config.left_sheet));
  set_right_sheet(sheet_text(config.right_sheet));
  append_rows(rows_from_config(config, marker));
}

Config App::build_config_from_grid() const {
  // base_ supplies the settings that have no column in the grid, such as those edited through the
  // Options and Context buttons.
  Config config = build_config(rows(), left_sheet(), right_sheet(), base_);
  // A side of several sheets reads those, not the Files panel's one.
  if (config.left_sheets) config.left_sheet.reset();
  if (config.right_sheets) config.right_sheet.reset();
  // The Files panel's register, not the one the rule set was loaded with, is what a
  // run uses and a saved rule file names, wherever that file is saved.
  config.register_file.reset();
  if (std::optional<std::filesystem::path> path = register_path()) {
    config.register_file = path_text(*path);
    // A run with a register always gets fingerprints, whatever the rule set said. Without a
    // register the setting stays as build_config returned it.
    config.fingerprints = true;
  }
  return config;
}

// Every call sets off a check of the whole grid, so several rows belong in one call of
// append_rows.
void App::append_row(const RuleRow& row) { append_rows({row}); }

void App::append_rows(const std::vector<RuleRow>& rows) {
  // Checking the grid reads every row, so a grid filled row by row and checked after
  // each would cost the square of its rows.
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows.size()));
  for (const RuleRow& row : rows) {
    // Made without a parent and filled while outside the tree; addTopLevelItems then hands them
    // all to the tree, which owns them from there on.
    auto* item = new QTreeWidgetItem();
    set_row(item, row);
    items.push_back(item);
  }
  tree_->addTopLevelItems(items);
  rules_changed();
}

void App::set_row(QTreeWidgetItem* item, const RuleRow& row) {
  // In the order of COLUMNS. The null entry holds the place of the date window, which is written
  // separately below; without it the method would land in column 7 instead of 8.
  const std::string* texts[] = {&row.role,
                                &row.name,
                                &row.left,
                                &row.right,
                                &row.type,
                                &row.tolerance,
                                &row.relative_tolerance,
                                nullptr,
                                &row.method};
  for (int i = 0; i < COLUMN_COUNT; ++i) {
    if (texts[i]) item->setText(i, QString::fromStdString(*texts[i]));
  }
  // The date window's column shows both its texts in words; the texts themselves
  // ride along for row_of.
  item->setText(DATE_WINDOW_COLUMN, QString::fromStdString(date_window_label(row)));
  // row_of reads these two roles and never the label, so the label's wording can change without
  // altering a rule.
  item->setData(DATE_WINDOW_COLUMN, Qt::UserRole, QString::fromStdString(row.date_tolerance));
  item->setData(DATE_WINDOW_COLUMN, Qt::UserRole + 1,
                QString::fromStdString(row.date_tolerance_direction));
}

RuleRow App::row_of(const QTreeWidgetItem* item) const {
  auto text = [item](int column) { return item->text(column).toStdString(); };
  auto data = [item](int role) {
    return item->data(DATE_WINDOW_COLUMN, role).toString().toStdString();
  };
  // Filled by position, and RuleRow's order is not the grid's: the method from column 8 comes
  // before the relative tolerance from column 6. All of them are strings, so a swap would compile
  // and silently mix up the two.
  return RuleRow{text(0),
                 text(1),
                 text(2),
                 text(3),
                 text(4),
                 text(5),
                 text(8),
                 text(6),
                 data(Qt::UserRole),
                 data(Qt::UserRole + 1)};
}

// ---- Editor texts ----

EditorTexts App::editor() const {
  // Also filled by position. The list shows a label for the direction, which is turned into its
  // name here and back into the label in set_editor.
  return EditorTexts{role_->text(),
                     rule_name_->text().toStdString(),
                     left_col_->text(),
                     right_col_->text(),
                     rule_type_->text(),
                     tolerance_->text().toStdString(),
                     relative_tolerance_->text().toStdString(),
                     date_tolerance_->text().toStdString(),
                     date_direction_name(date_direction_->text())};
}

void App::set_editor(const EditorTexts& texts) {
  role_->set_text(texts.role);
  rule_name_->setText(QString::fromStdString(texts.name));
  left_col_->set_text(texts.left);
  right_col_->set_text(texts.right);
  rule_type_->set_text(texts.type);
  tolerance_->setText(QString::fromStdString(texts.tolerance));
  relative_tolerance_->setText(QString::fromStdString(texts.relative_tolerance));
  date_tolerance_->setText(QString::fromStdString(texts.date_tolerance));
  date_direction_->set_text(date_direction_label(texts.date_tolerance_direction));
}

std::vector<RuleRow> App::rows() const {
  // Counts full reads of the grid, each of which visits every row, so the number of reads a change
  // causes can be observed.
  ++grid_reads_;
  std::vector<RuleRow> out;
  out.reserve(static_cast<std::size_t>(tree_->topLevelItemCount()));
  for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    out.push_back(row_of(tree_->topLevelItem(i)));
  return out;
}

int App::selected_row() const {
  QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  return selected.isEmpty() ? -1 : tree_->indexOfTopLevelItem(selected.front());
}

void App::select_row(int position) {
  // A position outside the grid gives null, so select_row(-1) only clears the selection.
  QTreeWidgetItem* item = tree_->topLevelItem(position);
  tree_->clearSelection();
  if (item != nullptr) {
    tree_->setCurrentItem(item);
    item->setSelected(true);
  }
}

int App::edited_row() const {
  // Can differ from selected_row(): after select_row(2) and then select_row(-1) nothing is
  // selected, but on_select ignores an empty selection, so a filled row 2 is still the one Apply
  // overwrites.
  return selected_item_ == nullptr ? -1 : tree_->indexOfTopLevelItem(selected_item_);
}

std::vector<std::string> App::left_choices() const { return left_col_->choices(); }
std::vector<std::string> App::right_choices() const { return right_col_->choices(); }

}  // namespace quellbrook

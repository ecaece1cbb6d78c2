/*
 * Shows the group part of a comparison result as a verdict line above a read-only table. The texts
 * come ready made from the report functions, so this view only places them in cells. show_groups
 * replaces the whole content on each call and keeps nothing of the previous result.
 */
#include "quellbrook/gui/groups_view.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "quellbrook/report/report.h"

namespace quellbrook {

GroupsView::GroupsView(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  heading_ = new QLabel(this);
  heading_->setObjectName("groups_heading");
  layout->addWidget(heading_);
  table_ = new QTableWidget(this);
  table_->setObjectName("groups_table");
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(table_, 1);
}

void GroupsView::show_groups(const ComparisonResult& result) {
  heading_->setText(QString::fromStdString(group_verdict_line(result)));
  const std::vector<std::string> headings = group_headings(result);
  const std::vector<std::vector<std::string>> lines = group_lines(result);
  // Drops the old items and headings but keeps the table's dimensions, so both counts are set
  // afresh below.
  table_->clear();
  // A result without a rule set, or whose rule set has no groups, gets 0 columns, and the heading
  // loop then does nothing.
  table_->setColumnCount(result.config && result.config->groups ? static_cast<int>(headings.size())
                                                                : 0);
  table_->setRowCount(static_cast<int>(lines.size()));
  for (int column = 0; column < table_->columnCount(); ++column) {
    table_->setHorizontalHeaderItem(column,
                                    new QTableWidgetItem(QString::fromStdString(headings[column])));
  }
  for (int row = 0; row < static_cast<int>(lines.size()); ++row) {
    // Bounded by the line's own length, so a shorter line leaves its last cells empty.
    for (int column = 0; column < static_cast<int>(lines[row].size()); ++column) {
      table_->setItem(row, column,
                      new QTableWidgetItem(QString::fromStdString(lines[row][column])));
    }
  }
}

std::string GroupsView::heading() const { return heading_->text().toStdString(); }

}  // namespace quellbrook

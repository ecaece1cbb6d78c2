/*
 * Shows the outcome of a batch as a heading and a table of jobs, and opens the folders and summary
 * that belong to it. The constructor builds an empty table and ties the buttons and the double
 * click to open_; show_batch later fills lines_, output_root_ and the table from one result. Table
 * row n shows lines_[n], and selected_folder depends on that match to turn the current row into a
 * path. The click handlers read the members when they run, so they follow the latest batch.
 */
#include "quellbrook/gui/gui_batch.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <utility>

#include "quellbrook/base/fileio.h"

namespace quellbrook {

BatchView::BatchView(QWidget* parent, std::function<void(const std::filesystem::path&)> open)
    : QWidget(parent), open_(std::move(open)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(6);
  heading_ = new QLabel(this);
  heading_->setObjectName("batch_heading");
  heading_->setWordWrap(true);
  heading_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont bold = heading_->font();
  bold.setBold(true);
  heading_->setFont(bold);
  layout->addWidget(heading_);
  jobs_ = new QTableWidget(0, 4, this);
  jobs_->setObjectName("batch_jobs");
  jobs_->setHorizontalHeaderLabels({"Job", "Status", "Outcome", "Folder"});
  jobs_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  jobs_->setSelectionBehavior(QAbstractItemView::SelectRows);
  jobs_->setSelectionMode(QAbstractItemView::SingleSelection);
  jobs_->verticalHeader()->hide();
  jobs_->horizontalHeader()->setStretchLastSection(true);
  jobs_->setColumnWidth(0, 200);
  jobs_->setColumnWidth(1, 70);
  jobs_->setColumnWidth(2, 420);
  // A job's folder opens with a double click, as in a file manager.
  connect(jobs_, &QTableWidget::cellDoubleClicked, this, [this] { open_(selected_folder()); });
  layout->addWidget(jobs_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  // Capturing the locals by reference works because add is called only inside this constructor;
  // the actions that outlive it capture just this.
  auto add = [&](const char* text, std::function<void()> action) {
    auto* button = new QPushButton(text, this);
    connect(button, &QPushButton::clicked, this, std::move(action));
    buttons->addWidget(button);
  };
  add("Open job folder", [this] { open_(selected_folder()); });
  add("Open batch summary", [this] { open_(output_root_ / "batch_summary.html"); });
  add("Open batch folder", [this] { open_(output_root_); });
  layout->addLayout(buttons);
}

void BatchView::show_batch(const BatchResult& result) {
  lines_ = batch_job_lines(result);
  output_root_ = result.output_root;
  heading_->setText(QString::fromStdString(batch_heading(result)));
  // Shrinking the count deletes surplus rows of a longer earlier batch, and setItem below deletes
  // the item it replaces, since the table owns its items.
  jobs_->setRowCount(static_cast<int>(lines_.size()));
  for (int row = 0; row < static_cast<int>(lines_.size()); ++row) {
    const BatchJobLine& line = lines_[static_cast<std::size_t>(row)];
    const std::string texts[] = {line.name, line.status, line.outcome, line.folder};
    for (int column = 0; column < 4; ++column) {
      auto* item = new QTableWidgetItem(QString::fromStdString(texts[column]));
      item->setToolTip(item->text());
      jobs_->setItem(row, column, item);
    }
    // The colour follows line.passed, not the status text, and must come after the loop that
    // creates the item.
    jobs_->item(row, 1)->setBackground(QBrush(QColor(line.passed ? 0xE6F4EA : 0xFCE8E6)));
  }
}

std::string BatchView::heading() const { return heading_->text().toStdString(); }

// currentRow is -1 while no cell is current, which leads to the batch folder; before the first
// show_batch that path is empty.
std::filesystem::path BatchView::selected_folder() const {
  const int row = jobs_->currentRow();
  if (row < 0 || row >= static_cast<int>(lines_.size())) return output_root_;
  return path_from_text(lines_[static_cast<std::size_t>(row)].folder);
}

}  // namespace quellbrook

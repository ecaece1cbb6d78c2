/*
 * Keeps column 0 in place by laying a second table view over the left edge of the main one. Both
 * views share one model and one selection model, so a click or selection in either shows in both.
 * Signals carry vertical scrolling, the width of column 0 and the sort indicator between them,
 * while sync_frozen and fit_frozen copy settings and geometry. sync_frozen has to be called again
 * after the main view's settings change.
 */
#include "quellbrook/gui/frozen_table.h"

#include <QHeaderView>
#include <QScrollBar>

namespace quellbrook {

FrozenColumnTable::FrozenColumnTable(QWidget* parent)
    : QTableView(parent), frozen_(new QTableView(this)) {
  frozen_->setObjectName("frozen_keys");
  frozen_->setFocusPolicy(Qt::NoFocus);
  frozen_->verticalHeader()->hide();
  frozen_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  frozen_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frozen_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frozen_->setVerticalScrollMode(ScrollPerPixel);
  frozen_->setStyleSheet("QTableView { border: none; }");
  // Both widgets are children of this view; without this order the main viewport could cover the
  // frozen column.
  viewport()->stackUnder(frozen_);
  // Both views scroll up and down together; the frozen one never sideways.
  connect(frozen_->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
          &QAbstractSlider::setValue);
  // The two connections form a circle that ends by itself, since a slider emits valueChanged only
  // when its value really changes.
  connect(verticalScrollBar(), &QAbstractSlider::valueChanged, frozen_->verticalScrollBar(),
          &QAbstractSlider::setValue);
  connect(horizontalHeader(), &QHeaderView::sectionResized, this,
          [this](int section, int, int size) {
            if (section != 0) return;
            frozen_->setColumnWidth(0, size);
            fit_frozen();
          });
  // A click on the frozen heading sorts as one on the heading beneath it would.
  connect(frozen_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
    if (section != 0 || !isSortingEnabled()) return;
    QHeaderView* header = horizontalHeader();
    // A click gives ascending order unless column 0 is already sorted ascending. Sorted by column
    // 2, a click gives column 0 ascending; a second click gives descending.
    const bool ascending =
        header->sortIndicatorSection() != 0 || header->sortIndicatorOrder() == Qt::DescendingOrder;
    header->setSortIndicator(0, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  });
  connect(horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
          [this](int section, Qt::SortOrder order) {
            frozen_->horizontalHeader()->setSortIndicatorShown(section == 0);
            // Section -1 means no sorted column, so the frozen heading loses its arrow when
            // another column is sorted.
            frozen_->horizontalHeader()->setSortIndicator(section == 0 ? 0 : -1, order);
          });
}

void FrozenColumnTable::setModel(QAbstractItemModel* model) {
  QTableView::setModel(model);
  frozen_->setModel(model);
  // Follows both setModel calls, because setModel gives a view a new selection model and a shared
  // one must belong to the same model.
  frozen_->setSelectionModel(selectionModel());
  frozen_->setSelectionBehavior(selectionBehavior());
  frozen_->setSelectionMode(selectionMode());
  frozen_->setEditTriggers(NoEditTriggers);
  connect(model, &QAbstractItemModel::modelReset, this, [this] { sync_frozen(); });
  connect(model, &QAbstractItemModel::columnsInserted, this, [this] { sync_frozen(); });
  sync_frozen();
}

void FrozenColumnTable::sync_frozen() {
  if (model() == nullptr) return;
  // Starts at 1 so that column 0 alone stays visible; columns added later need hiding too, hence
  // the calls on reset and insertion.
  for (int column = 1; column < model()->columnCount(); ++column)
    frozen_->setColumnHidden(column, true);
  frozen_->setColumnWidth(0, columnWidth(0));
  frozen_->verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize());
  frozen_->setSelectionBehavior(selectionBehavior());
  frozen_->setSelectionMode(selectionMode());
  frozen_->setWordWrap(wordWrap());
  frozen_->setTextElideMode(textElideMode());
  fit_frozen();
}

void FrozenColumnTable::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  fit_frozen();
}

void FrozenColumnTable::fit_frozen() {
  frozen_->verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize());
  // Starts right of the row headings and inside the frame, and covers heading and rows. With row
  // headings 30 wide, a frame of 1 and column 0 at 120, it spans x from 31 for 120 pixels.
  frozen_->setGeometry(verticalHeader()->width() + frameWidth(), frameWidth(), columnWidth(0),
                       viewport()->height() + horizontalHeader()->height());
}

QModelIndex FrozenColumnTable::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  QModelIndex current = QTableView::moveCursor(action, modifiers);
  // Moving left onto a column under the frozen one scrolls it out from beneath.
  if (action == MoveLeft && current.column() > 0 &&
      visualRect(current).topLeft().x() < frozen_->columnWidth(0)) {
    // Negative here: a cell whose left edge is at 90 under a frozen width of 120 gives -30, which
    // moves the bar back.
    const int offset = visualRect(current).topLeft().x() - frozen_->columnWidth(0);
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + offset);
  }
  return current;
}

void FrozenColumnTable::scrollTo(const QModelIndex& index, ScrollHint hint) {
  // The first column is always in view: a cell of it scrolls the rows only.
  const int sideways = horizontalScrollBar()->value();
  QTableView::scrollTo(index, hint);
  if (index.column() == 0) horizontalScrollBar()->setValue(sideways);
}

}  // namespace quellbrook

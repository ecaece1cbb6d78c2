#pragma once
// A table view whose first column stays in view while the others scroll sideways: a
// second view over the same model shows that column alone, laid over the first one's
// left edge and moving with it up and down.

#include <QTableView>

namespace quellbrook {

class FrozenColumnTable : public QTableView {
 public:
  explicit FrozenColumnTable(QWidget* parent);
  // Also gives the frozen column's view the model and the selection.
  void setModel(QAbstractItemModel* model) override;
  // The view that shows the first column.
  QTableView* frozen() const { return frozen_; }
  // Takes over the main view's selection, row and text settings and shows the first
  // column alone; after the view's settings change.
  void sync_frozen();
  // A cell of the first column scrolls the rows only: that column is always in view.
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

 private:
  void fit_frozen();

  QTableView* frozen_;
};

}  // namespace quellbrook

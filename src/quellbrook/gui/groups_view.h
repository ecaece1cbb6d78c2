#pragma once
// The Groups tab of the main window: the group records of the last comparison whose
// rule set has groups, one line per group and measure as groups.csv has them.

#include <QWidget>
#include <string>

#include "quellbrook/model/model.h"

class QLabel;
class QTableWidget;

namespace quellbrook {

class GroupsView : public QWidget {
 public:
  explicit GroupsView(QWidget* parent);

  // Shows the result's group records and their verdict line; empties the view for a
  // result without groups.
  void show_groups(const ComparisonResult& result);
  std::string heading() const;
  QTableWidget* table() const { return table_; }

 private:
  QLabel* heading_ = nullptr;
  QTableWidget* table_ = nullptr;
};

}  // namespace quellbrook

#pragma once
// Pieces the window's dialogs share: the line that shows why OK was refused, the OK
// and Cancel buttons, and the check that fills that line.

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>

#include "quellbrook/base/errors.h"

namespace quellbrook::gui_detail {

// A hidden, wrapping line for the message of a refused OK.
inline QLabel* problem_label(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName("problem");
  label->setWordWrap(true);
  label->hide();
  return label;
}

inline QDialogButtonBox* ok_cancel(QDialog* dialog) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

// Runs `check`; on one of the program's errors shows its message and returns false.
template <typename Check>
bool checked(QLabel* problem, Check check) {
  try {
    check();
  } catch (const Error& error) {
    problem->setText(QString::fromStdString(error.message()));
    problem->show();
    return false;
  }
  problem->clear();
  problem->hide();
  return true;
}

}  // namespace quellbrook::gui_detail

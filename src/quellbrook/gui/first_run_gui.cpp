/*
 * Shows a modal introduction window while the onboarding state is unset. show_first_run_if_needed
 * checks the state, opens the dialog and returns; the dialog then lives on by itself and deletes
 * itself when closed. Both ways of closing it pass through record(), which must succeed before the
 * base class may close the window.
 */
#include "quellbrook/gui/first_run_gui.h"

#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "quellbrook/app/onboarding.h"

namespace quellbrook {
namespace {

const char* const QUICK_START_TITLE = "Quellbrook \u2014 Quick start";
const char* const QUICK_START_BODY =
    "1. Select the left/source file and the right/target file.\n"
    "\n"
    "2. Click Analyze columns. Check the proposed KEY row, or select a row and click Set "
    "selected as KEY; keep at least one COMPARE row. Exact header matches can be proposed "
    "automatically; authoritative business keys are never inferred automatically.\n"
    "\n"
    "3. Click Run comparison. Quellbrook reads the selected files and writes reports to the "
    "output folder.\n"
    "\n"
    "Data handling: file comparison is local. No source-file contents are uploaded by the "
    "application. Update checks occur only when you explicitly click Check for update.";

// Continue, the close control and Escape all end in reject() or accept(); both record
// the state first and keep the window open when that fails.
class QuickStart : public QDialog {
 public:
  QuickStart(QWidget* parent, std::function<void(std::exception_ptr)> on_error)
      : QDialog(parent), on_error_(std::move(on_error)) {
    setWindowTitle(QString::fromUtf8(QUICK_START_TITLE));
    setWindowModality(Qt::ApplicationModal);
    // show_first_run_if_needed keeps no pointer to the window, so the window has to free itself
    // once it closes.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(650, 420);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);
    auto* heading = new QLabel(QString::fromUtf8(QUICK_START_TITLE), this);
    QFont font("Segoe UI", 13);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading, 0, Qt::AlignLeft);
    layout->addSpacing(16);
    auto* body = new QLabel(QString::fromUtf8(QUICK_START_BODY), this);
    body->setObjectName("quick_start_body");
    body->setWordWrap(true);
    body->setFixedWidth(600);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(body, 0, Qt::AlignLeft);
    layout->addStretch(1);
    layout->addSpacing(18);
    auto* button = new QPushButton("Continue", this);
    layout->addWidget(button, 0, Qt::AlignRight);
    connect(button, &QPushButton::clicked, this, [this] { accept(); });
  }

  // The base call comes last: it hides the dialog, and with delete-on-close set the object is then
  // on its way out.
  void accept() override {
    if (record()) QDialog::accept();
  }
  // QDialog routes Escape and the close control here. When the base call is skipped the dialog
  // stays visible, so the close event is refused as well.
  void reject() override {
    if (record()) QDialog::reject();
  }

 private:
  // Turns an exception into false, so that none leaves accept() or reject(), which run inside Qt's
  // event handling.
  bool record() {
    try {
      mark_onboarding_completed();
      return true;
    } catch (...) {
      // An empty callback is allowed: the error is then dropped, and the window still stays open.
      if (on_error_) on_error_(std::current_exception());
      return false;
    }
  }

  std::function<void(std::exception_ptr)> on_error_;
};

}  // namespace

void show_first_run_if_needed(QWidget* parent,
                              const std::function<void(std::exception_ptr)>& on_error) {
  if (onboarding_completed()) return;
  // The dialog takes its own copy of on_error, because it outlives this call.
  auto* window = new QuickStart(parent, on_error);
  window->setObjectName("quick_start");
  window->show();
}

}  // namespace quellbrook

// The window's review register: the Register field of the Files panel, the Results
// view's "Explain…" that adds entries for the selected differences, and its
// "Sign off…" that closes the shown run.

#include <QLineEdit>
#include <utility>

#include "quellbrook/app/paths.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/gui/gui.h"
#include "quellbrook/gui/gui_internal.h"
#include "quellbrook/gui/gui_results.h"
#include "quellbrook/gui/reconciliation_dialogs.h"
#include "quellbrook/review/register.h"
#include "quellbrook/review/sign_off.h"
#include "quellbrook/window_model/reconciliation_texts.h"
#include "quellbrook/window_model/result_table.h"
#include "quellbrook/window_model/sign_off_texts.h"

namespace quellbrook {

namespace {

// Connects the register field and two of the Results view's actions to the review register. A
// chosen or loaded path goes into the field and is read back through register_path(), whereas
// explaining and signing off use the register the shown result was reviewed against, which may
// differ from the field by then. Both take their input from a modal dialog, act on the register
// first and change what the window shows only once that has succeeded.
const std::vector<FileFilter> REGISTER_FILTERS = {{"Register JSON", "*.json"},
                                                  {"All files", "*.*"}};
const std::vector<FileFilter> KEY_FILTERS = {{"PEM key", "*.pem"}, {"All files", "*.*"}};

}  // namespace

void App::pick_register() {
  std::string start = last_folder(settings_, "register");
  // The folder remembered from an earlier pick wins over the folder of the path now in the field.
  if (start.empty() && !register_->text().isEmpty()) {
    start = path_text(path_from_text(register_text()).parent_path());
  }
  std::string path = desktop_->choose_register(window_, REGISTER_FILTERS, start);
  if (path.empty()) return;
  set_register_text(path);
  remember_folder("register", path, false);
}

// A blank field gives nullopt, so callers need no test of their own for an empty path.
std::optional<std::filesystem::path> App::register_path() const {
  const std::string text = register_text();
  if (text.empty()) return std::nullopt;
  return resolve_path(path_from_text(text));
}

void App::take_register(const Config& config, const std::filesystem::path& file) {
  // A rule set naming no register clears the field: a register keeps one rule set's
  // runs, and another rule set's run would mark its differences wrongly.
  std::optional<std::filesystem::path> path = rule_file_register(config, file);
  set_register_text(path ? path_text(*path) : "");
}

void App::explain() {
  const std::optional<std::filesystem::path> path = results_->register_path();
  const std::vector<std::size_t> rows = results_->selected_differences();
  if (!path || rows.empty()) return;
  ExplainDialog dialog(window_, rows.size(), last_who_);
  if (dialog.exec() != QDialog::Accepted) return;
  const Explanation& explanation = dialog.explanation();
  // Kept before the register is touched, so the name is still there for the next dialog when the
  // update below fails.
  last_who_ = explanation.who;
  std::vector<ResultRecord> records;
  records.reserve(rows.size());
  for (std::size_t row : rows) records.push_back(results_->model()->table()->record(row));
  std::size_t added = 0;
  try {
    added = update_register(*path, [&](Register& register_file) {
      return explain_records(register_file, records, explanation);
    });
  } catch (const Error&) {
    show_error("Explain", gui_detail::message_of(std::current_exception()));
    return;
  }
  // Reached only after update_register has returned: a failed update leaves the rows with the
  // status they had.
  results_->mark_explained(rows, explanation.reason);
  set_status("Explained " + std::to_string(added) + (added == 1 ? " difference" : " differences") +
             " in " + path_text(*path) + "; the reports of the next run show them EXPLAINED");
}

void App::sign_off() {
  const std::optional<std::filesystem::path> path = results_->register_path();
  if (!path) return;
  // Filled by the dialog's callback while exec() runs. The callback holds references to this and
  // to path, so both are declared before the dialog. It stays empty when sign_off_register throws,
  // and then no sign-off is reported.
  std::optional<SignOff> made;
  auto browse_key = [this] {
    const std::string path =
        desktop_->open_file(window_, "Choose key", KEY_FILTERS, last_folder(settings_, "key"));
    if (!path.empty()) remember_folder("key", path, false);
    return path;
  };
  SignOffDialog dialog(window_, last_by_, browse_key, [&](const SignOffTexts& texts) {
    made = sign_off_register(*path, sign_off_request(texts));
  });
  if (dialog.exec() != QDialog::Accepted || !made) return;
  last_by_ = made->by();
  set_status(signed_off_line(*made, *path));
}

}  // namespace quellbrook

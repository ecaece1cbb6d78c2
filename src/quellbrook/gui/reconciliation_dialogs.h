#pragma once
// The "Options…" and "Context…" dialogs of the rule builder, the Files panel's
// "Scope…" dialog of each side, and the Results view's "Explain…" and "Sign off…"
// dialogs. The texts are read and checked by the reconciliation texts unit, with the
// rule file's and the register's messages; the dialogs only show them and the problem
// found.

#include <QDialog>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "quellbrook/model/model.h"
#include "quellbrook/window_model/reconciliation_texts.h"
#include "quellbrook/window_model/scope_texts.h"
#include "quellbrook/window_model/sign_off_texts.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace quellbrook {

class OptionsDialog : public QDialog {
 public:
  // The fields start with `base`'s options.
  OptionsDialog(QWidget* parent, const Config& base);

  ReconciliationOptionTexts texts() const;
  void set_texts(const ReconciliationOptionTexts& texts);
  // `base` with the options the dialog was closed with by OK.
  const Config& config() const { return config_; }
  // The message of the last check that failed, or "".
  std::string problem() const;
  // Closes the dialog only when its texts are valid; otherwise shows why.
  void accept() override;

 private:
  Config config_;
  QCheckBox* field_statistics_ = nullptr;
  QCheckBox* report_matches_ = nullptr;
  QCheckBox* fingerprints_ = nullptr;
  QCheckBox* pass_when_explained_ = nullptr;
  QLineEdit* allowed_differences_ = nullptr;
  QLineEdit* allowed_difference_rate_ = nullptr;
  QLineEdit* balance_amount_ = nullptr;
  QLineEdit* balance_max_set_ = nullptr;
  QLabel* problem_ = nullptr;
};

class ContextDialog : public QDialog {
 public:
  // A table row per context entry of `base`; the column fields offer the headers
  // of each side (those of the last analysis) and take any other text.
  ContextDialog(QWidget* parent, const Config& base, std::vector<std::string> left_headers,
                std::vector<std::string> right_headers);

  std::vector<ContextTexts> texts() const;
  void set_texts(const std::vector<ContextTexts>& rows);
  // Appends a blank row.
  void add_row();
  // The entries the dialog was closed with by OK.
  const std::vector<ContextColumn>& context() const { return context_; }
  std::string problem() const;
  void accept() override;

 private:
  std::vector<std::string> left_headers_;
  std::vector<std::string> right_headers_;
  std::vector<ContextColumn> context_;
  QTableWidget* table_ = nullptr;
  QLabel* problem_ = nullptr;
};

// Which rows of one side take part: all or any of a table of conditions, each a
// column (the side's headers of the last analysis are offered), a test, a type, a
// value and, for a range, its end.
class ScopeDialog : public QDialog {
 public:
  // `side` is "left" or "right"; the table starts with `scope`'s conditions.
  ScopeDialog(QWidget* parent, std::string side, const Scope& scope,
              std::vector<std::string> headers);

  ScopeTexts texts() const;
  void set_texts(const ScopeTexts& texts);
  // Appends a blank row.
  void add_row();
  // The scope the dialog was closed with by OK.
  const Scope& scope() const { return scope_; }
  std::string problem() const;
  void accept() override;

 private:
  std::string side_;
  Scope base_;
  Scope scope_;
  std::vector<std::string> headers_;
  QComboBox* combine_ = nullptr;
  QTableWidget* table_ = nullptr;
  QLabel* problem_ = nullptr;
};

// Why `count` selected differences are explained: a reason (required), who (free
// text, starting as `who`), a status ("explained" or "accepted") and an optional
// expiry date.
class ExplainDialog : public QDialog {
 public:
  ExplainDialog(QWidget* parent, std::size_t count, const std::string& who);

  ExplanationTexts texts() const;
  void set_texts(const ExplanationTexts& texts);
  // The explanation the dialog was closed with by OK.
  const Explanation& explanation() const { return explanation_; }
  std::string problem() const;
  void accept() override;

 private:
  Explanation explanation_;
  QLineEdit* reason_ = nullptr;
  QLineEdit* who_ = nullptr;
  QComboBox* status_ = nullptr;
  QLineEdit* expires_ = nullptr;
  QLabel* problem_ = nullptr;
};

// Who signs the shown run off (required, starting as `by`), a note, and an optional
// key file with "Browse…" (which asks `browse_key` for a path, "" for none chosen),
// and whether one's own explanations may be signed off. OK hands the texts to
// `sign_off`, and the dialog closes only when that succeeds; otherwise it stays open
// with the message (a missing name, a key file others may read, the four-eyes rule).
class SignOffDialog : public QDialog {
 public:
  SignOffDialog(QWidget* parent, const std::string& by, std::function<std::string()> browse_key,
                std::function<void(const SignOffTexts&)> sign_off);

  SignOffTexts texts() const;
  void set_texts(const SignOffTexts& texts);
  std::string problem() const;
  void accept() override;

 private:
  std::function<void(const SignOffTexts&)> sign_off_;
  QLineEdit* by_ = nullptr;
  QLineEdit* note_ = nullptr;
  QLineEdit* key_file_ = nullptr;
  QCheckBox* allow_own_ = nullptr;
  QLabel* problem_ = nullptr;
};

}  // namespace quellbrook

#pragma once
// The widget-free half of the window's "Options…", "Context…" and "Explain…"
// dialogs: a rule set's reconciliation options and context columns as the texts the
// dialogs show, and those texts read back with the rule file's checks and messages;
// an explanation for the review register read from its texts.

#include <string>
#include <vector>

#include "quellbrook/model/model.h"
#include "quellbrook/review/register.h"

namespace quellbrook {

// The "Options…" dialog's fields. A blank allowance is not set.
struct ReconciliationOptionTexts {
  bool field_statistics = false;
  bool report_matches = true;
  std::string allowed_differences;
  std::string allowed_difference_rate;
  // The review register's options: fingerprints.json without a register, and PASS
  // once every difference left is explained.
  bool fingerprints = false;
  bool pass_when_explained = false;
  // The balancing match: the COMPARE rule whose sums match the rows of a key as one
  // set, and the most rows a side may bring to one (blank: the default); a blank
  // rule is no balancing match.
  std::string balance_amount;
  std::string balance_max_set;
  friend bool operator==(const ReconciliationOptionTexts&,
                         const ReconciliationOptionTexts&) = default;
};

// One row of the "Context…" dialog's table; a blank column is none.
struct ContextTexts {
  std::string name;
  std::string left;
  std::string right;
  friend bool operator==(const ContextTexts&, const ContextTexts&) = default;
};

// The texts of `config`'s options; a rate keeps every digit. Throws nothing.
ReconciliationOptionTexts reconciliation_option_texts(const Config& config);

// `base` with the options the texts state, read as the rule file's "options" are
// (texts trimmed). Throws InvalidValueError with the rule file's messages
// ("allowed_differences cannot be negative", "allowed_difference_rate must be
// between 0 and 1, not 2", "balance max_set must be at least 1", "balance needs an
// \"amount\": ..." for a bound without a rule, the conversions' errors). Whether the
// balance rule is one of the rules is checked when the comparison runs.
Config with_reconciliation_options(const Config& base, const ReconciliationOptionTexts& texts);

// One row per context entry of `config`, in order. Throws nothing.
std::vector<ContextTexts> context_texts(const Config& config);

// The context entries of the rows, texts trimmed; a row left wholly blank is
// skipped. Throws InvalidValueError with the rule file's messages: "context entry
// missing required key: name", "context entry 'x' names no left or right column",
// "context names must be unique: 'x'".
std::vector<ContextColumn> context_from_texts(const std::vector<ContextTexts>& rows);

// The "Explain…" dialog's fields; a blank expiry is none.
struct ExplanationTexts {
  std::string reason;
  std::string who;
  std::string status = ENTRY_EXPLAINED;  // ENTRY_EXPLAINED or ENTRY_ACCEPTED
  std::string expires;                   // YYYY-MM-DD, the last day the entries hold
  friend bool operator==(const ExplanationTexts&, const ExplanationTexts&) = default;
};

// The explanation the texts state, each text trimmed, to be stored now. Throws
// InvalidValueError as check_explanation does, with its messages ("An explanation
// needs a reason", "Cannot explain differences: the expiry "31.01.2027" is not a
// date written YYYY-MM-DD").
Explanation explanation_from_texts(const ExplanationTexts& texts);

}  // namespace quellbrook

#pragma once
// The widget-free half of the window's "Scope…" dialog: a side's scope as the texts
// the dialog shows, and those texts read back with the rule file's checks and
// messages.

#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/model/model.h"

namespace quellbrook {

// One row of the dialog's table. `value` holds equals' and starts_with's value,
// one_of's values separated by "|" (write "\|" for a bar and "\\" for a backslash
// inside a value), and between's "from"; `to` holds between's "to". A blank end of
// a range is open.
struct ScopeConditionTexts {
  std::string column;
  std::string op = "equals";
  std::string type = "text";
  std::string value;
  std::string to;
  bool case_sensitive = false;
  friend bool operator==(const ScopeConditionTexts&, const ScopeConditionTexts&) = default;
};

// The whole dialog: whether a row must meet all conditions or any, and the rows.
struct ScopeTexts {
  bool any = false;
  std::vector<ScopeConditionTexts> conditions;
  friend bool operator==(const ScopeTexts&, const ScopeTexts&) = default;
};

// The texts of a scope. Throws nothing.
ScopeTexts scope_texts(const Scope& scope);

// The scope the texts state, each text trimmed and rows left wholly blank skipped,
// read as a rule file's "where" is read, so with its messages ("Left scope, condition
// 2: between needs the type number, integer or date, not text"). Texts that are those
// of `base` give `base` itself, so a scope loaded from a rule file is saved as it was
// written. No conditions give no scope. Throws InvalidValueError and WrongTypeError
// as scope_from_json does.
Scope scope_from_texts(const ScopeTexts& texts, std::string_view side, const Scope& base = {});

}  // namespace quellbrook

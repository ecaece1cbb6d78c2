#pragma once
// A side's scope in words, as the reports, the command line and the window say which
// rows a side compares.

#include <string>

#include "quellbrook/model/model.h"

namespace quellbrook {

// One condition in words: "Status is 'OPEN'", "Status is one of 'OPEN', 'HELD'",
// "Posted is from 2024-03-01 to 2024-03-31", "Amount is at least 100", "Posted is
// 2024-03-31 or earlier", "Note is blank", "Entity starts with 'DE'". Values of text
// conditions are quoted as in error messages, others are written as given; a
// case-sensitive text condition ends in " (letter case counts)".
std::string condition_words(const ScopeCondition& condition);

// The conditions in words joined by " and " (all) or " or " (any); empty for a scope
// without conditions.
std::string scope_words(const Scope& scope);

}  // namespace quellbrook

#pragma once
// The "where" member of a rule file's "left" and "right" objects: a side's scope as
// JSON, read with its checks and written back member by member.

#include <string_view>

#include "quellbrook/base/json.h"
#include "quellbrook/model/model.h"

namespace quellbrook {

// Reads a "where" object: {"all": [conditions]} or {"any": [conditions]}, each
// condition {"column", "op", "type", "case_sensitive", and "value" (equals,
// starts_with), "values" (one_of) or "from" and "to" (between)}; null reads as no
// scope. `side` ("left" or "right") names the side in messages, which read
// "{Left|Right} scope: ..." or "{Left|Right} scope, condition {n}: ...". Values are
// texts or numbers, read as the condition's type reads a cell without read options,
// and may not be blank; between needs a number, integer or date type, from no later
// than to; starts_with and case_sensitive need the text type; a condition carries only
// the value members of its test. Throws WrongTypeError for a member of the wrong
// shape and InvalidValueError for a wrong value.
Scope scope_from_json(const JsonValue& where, std::string_view side);

// The "where" object of a scope, members in the order above: "type" only when not
// "text", "case_sensitive" only when true.
JsonValue scope_to_json(const Scope& scope);

}  // namespace quellbrook

#pragma once
// A rule file's "groups": the group columns of each side and the measures compared
// per group, read with their checks and written back in a fixed order.

#include "quellbrook/base/json.h"
#include "quellbrook/model/model.h"

namespace quellbrook {

// Reads a "groups" object: "left" and "right" lists of column names (the same
// number of each, at least one, none blank or repeated on its side) and "measures",
// a non-empty list of {"name", "measure", "left", "right", "tolerance"}: names
// unique, "measure" "sum" (the default) or "count", a sum naming a column on both
// sides, a tolerance a finite number >= 0. Throws WrongTypeError for a wrong shape
// and InvalidValueError for a wrong value, each naming the member ("groups
// \"left\"", "groups measure \"total\" ...").
GroupRule group_rule_from_json(const JsonValue& groups);

// The "groups" object of a rule set: "left", "right", then "measures", each measure
// with "name", "measure", the columns it names and "tolerance" when it is not 0.
JsonValue group_rule_json(const GroupRule& groups);

}  // namespace quellbrook

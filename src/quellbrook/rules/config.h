#pragma once
// Rule files: the JSON form of a Config, read with its defaults and checks, and
// written back member by member in a fixed order.

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "quellbrook/base/json.h"
#include "quellbrook/model/model.h"

namespace quellbrook {

inline constexpr int SCHEMA_VERSION = 1;
// The rule types, in code point order (the order messages list them in).
inline constexpr std::array<std::string_view, 4> VALID_TYPES = {"date", "integer", "number",
                                                                "text"};

// Builds a Config from a parsed rule file. Members it does not know are ignored.
// Throws WrongTypeError (top level, "keys"/"fields" elements, "left"/"right",
// "options" or a sheet of the wrong shape) and InvalidValueError (schema version,
// missing rule members, unknown type, bad tolerance, no KEY or COMPARE rule, rule
// names equal after case folding), checked in that order of the document. Then the
// reconciliation members: a rule's "relative_tolerance" (a finite number >= 0, none
// on KEY rules), the "options" "field_statistics", "report_matches",
// "allowed_differences" (a whole number >= 0) and "allowed_difference_rate" (0 to 1),
// and the top-level "context" list of {"name", "left", "right"} (names unique, at
// least one column each); InvalidValueError naming the member for a bad value,
// WrongTypeError for a bad shape. Then the review members: the "options"
// "fingerprints" and "pass_when_explained" (true or false), "ageing_buckets" (a
// non-empty list of whole numbers of days from 0, each above the one before), and the top-level
// "register" (a non-empty path text, kept as written: callers count it from the rule
// file's folder). Then a side's "database" object (see database_side_from_json),
// refused beside a sheet or read options that only files have; a SQLite database
// file is kept as written too (see database_file_from). Then the "options"
// "push_down" (true, false or "audit"), and last "balance" ({"amount": a number or
// integer COMPARE rule's name, "max_set": a whole number from 1, BALANCE_MAX_SET
// when absent}; see check_balance).
Config config_from_dict(const JsonValue& data);

// Reads the reconciliation members of an "options" object ("field_statistics",
// "report_matches", "allowed_differences", "allowed_difference_rate",
// "fingerprints", "pass_when_explained", "push_down", "ageing_buckets", "balance") into
// `config`, with config_from_dict's checks; absent members leave it as it is.
// Throws InvalidValueError naming the member, or the conversions' errors.
void read_reconciliation_options(const JsonValue& options, Config& config);

// Checks one context entry the way a rule file's are checked: it names a left or a
// right column, and its name is not among `names_so_far` (to which it is then added).
// Throws InvalidValueError naming the entry.
void check_context_entry(const ContextColumn& column, std::set<std::string>& names_so_far);

// A side's several sheets and its source column, as a rule file's "left" or "right"
// object gives them.
struct SideSources {
  std::optional<SheetChoice> sheets;
  std::optional<std::string> source_column;
};

// Reads "sheets" ("*" or a list of sheet names, each once; absent or null for none)
// and "source_column" (a column name without blanks around it) of a "left"/"right"
// object; `side` names it in messages. Throws WrongTypeError for a wrong shape and
// InvalidValueError for an empty list, a blank or repeated sheet, "sheets" beside a
// non-empty "sheet", and a blank source column, each naming the member and the side.
SideSources side_sources_from_json(const JsonValue& side_object, std::string_view side);

// The rule file object of a Config, members in their written order. No checks.
// Reconciliation members are written only when not at their defaults, after the
// members every rule file has: "relative_tolerance" last in its rule, the options
// after "ignore_blank_rows", "context" after "options" and "register" after
// "context". A side's "database" comes last in its "left" or "right" object.
JsonValue config_to_dict(const Config& config);

// Reads and checks a rule file. A leading byte-order mark makes it malformed.
// Throws NotFoundError, FileSystemError, InvalidValueError (malformed JSON) and the
// errors of config_from_dict.
Config load_config(const std::filesystem::path& path);

// Writes the Config as a pretty JSON rule file (parent folders created, an existing
// file replaced atomically) and returns `path` as given. Throws FileSystemError.
std::filesystem::path save_config(const Config& config, const std::filesystem::path& path);

}  // namespace quellbrook

#pragma once
// JSON values in document order, the reader, the pretty and canonical writers, and
// the conversions every JSON format of the program uses.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gmpxx.h>

namespace quellbrook {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
// Members in document order; a repeated name keeps its first position and last value.
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

class JsonValue {
 public:
  enum class Kind { Null, Boolean, Integer, Real, String, Array, Object };
  // Constructors, accessors (is_*/as_*), member lookup `find(name)` returning a
  // pointer or nullptr, and builders for writing are defined by the implementation.
  // Integers are exact at any width and distinct from reals (1 and 1.0 differ).
  // Destruction and writing are iterative: deep nesting never overflows the stack.
};

// Reads UTF-8 JSON. Accepts NaN, Infinity and -Infinity as reals. A leading
// byte-order mark is skipped only when skip_bom is true. Throws InvalidValueError
// on malformed or hostile input (bad UTF-8, excessive nesting).
JsonValue parse_json(std::string_view bytes, bool skip_bom);

// Two-space indented form with one line end at the end (or none when final_newline
// is false); reals as cell_text writes them, NaN/Infinity/-Infinity tokens.
std::string to_pretty_json(const JsonValue& value, bool final_newline = true);
// Sorted members, no whitespace: the bytes a signature covers.
std::string to_canonical_json(const JsonValue& value);

// null, false, 0, 0.0, "", [] and {} are false; everything else is true.
bool json_truth(const JsonValue& value);
// The whole-number conversion used for every "schema_version".
mpz_class json_whole_number(const JsonValue& value);
// The real-number conversion used for tolerances.
double json_real_number(const JsonValue& value);

}  // namespace quellbrook

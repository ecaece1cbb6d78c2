#pragma once
// JSON values in document order, the reader, the pretty and canonical writers, and
// the conversions every JSON format of the program uses.

#include <gmpxx.h>

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quellbrook {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
// Members in document order; a repeated name keeps its first position and last value.
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

// One JSON value. Integers are exact at any width and distinct from reals (1 and
// 1.0 differ). Copying, comparing and destroying are iterative: a document nested a
// million levels deep never overflows the stack.
class JsonValue {
 public:
  enum class Kind { Null, Boolean, Integer, Real, String, Array, Object };

  JsonValue() noexcept = default;  // null
  JsonValue(std::nullptr_t) noexcept {}
  JsonValue(bool value) noexcept : data_(value) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) JsonValue(T value)
      : data_(integer_from(value)) {}
  JsonValue(const mpz_class& value) : data_(value) {}
  JsonValue(mpz_class&& value) : data_(std::move(value)) {}
  JsonValue(double value) noexcept : data_(value) {}
  JsonValue(const char* value) : data_(std::string(value)) {}
  JsonValue(std::string_view value) : data_(std::string(value)) {}
  JsonValue(std::string value) : data_(std::move(value)) {}
  JsonValue(JsonArray value) : data_(std::move(value)) {}
  // Repeated names keep their first position and their last value.
  JsonValue(JsonObject members);

  // Builders: JsonValue::object({{"a", 1}, {"b", JsonValue::array({1.5, "x"})}}).
  static JsonValue array(std::initializer_list<JsonValue> elements = {});
  static JsonValue object(std::initializer_list<std::pair<std::string, JsonValue>> members = {});

  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Boolean; }
  bool is_integer() const noexcept { return kind() == Kind::Integer; }
  bool is_real() const noexcept { return kind() == Kind::Real; }
  bool is_number() const noexcept { return is_integer() || is_real(); }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // Each accessor throws WrongTypeError when the value is of another kind.
  bool as_bool() const;
  const mpz_class& as_integer() const;
  // A real as it is; an integer rounded to the nearest double (infinite when too
  // large for one).
  double as_real() const;
  const std::string& as_string() const;
  const JsonArray& as_array() const;
  JsonArray& as_array();
  // Members are changed only through set() so names stay unique.
  const JsonObject& as_object() const;

  // The member's value, or nullptr when the value is not an object or lacks it.
  const JsonValue* find(std::string_view name) const;
  JsonValue* find(std::string_view name);
  // Sets a member of an object: a present name keeps its position and takes the
  // new value, a new name goes last. Throws WrongTypeError on a non-object.
  JsonValue& set(std::string_view name, JsonValue value);
  // Appends to an array. Throws WrongTypeError on a non-array.
  JsonValue& push_back(JsonValue value);

  // Same kind and same content; members compare in order; a NaN equals a NaN.
  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  template <std::integral T>
  static mpz_class integer_from(T value) {
    if constexpr (std::signed_integral<T>) {
      if (value < 0) {
        mpz_class magnitude = integer_from(static_cast<unsigned long long>(-(value + 1)));
        return -(magnitude + 1);
      }
    }
    unsigned long long v = static_cast<unsigned long long>(value);
    mpz_class out(static_cast<unsigned long>(v >> 32));
    out <<= 32;
    out += static_cast<unsigned long>(v & 0xffffffffULL);
    return out;
  }
  void release_children() noexcept;

  std::variant<std::monostate, bool, mpz_class, double, std::string, JsonArray, JsonObject> data_;
};

// Reads UTF-8 JSON (RFC 8259) and also the tokens NaN, Infinity and -Infinity as
// reals. Integers keep every digit; reals beyond the double range become infinite
// (or zero when too small). A leading byte-order mark is skipped only when
// skip_bom is true. Throws InvalidValueError "Malformed JSON: {reason} at line {L}
// column {C}" on malformed input, bad UTF-8 and lone surrogates included, and
// InvalidValueError "JSON nested more than {max_depth} levels deep at line {L} column
// {C}" at the first array or object opened inside `max_depth` others: every file the
// program reads is far shallower, and a deep one would grow with the square of its
// depth when written back indented.
inline constexpr std::size_t JSON_MAX_DEPTH = 256;
JsonValue parse_json(std::string_view bytes, bool skip_bom, std::size_t max_depth = JSON_MAX_DEPTH);

// Two-space indented form with one LF at the end (or none when final_newline is
// false); reals as cell_text writes them, NaN/Infinity/-Infinity tokens.
std::string to_pretty_json(const JsonValue& value, bool final_newline = true);
// Sorted members, no whitespace: the bytes a signature covers.
std::string to_canonical_json(const JsonValue& value);
// Appends a JSON string literal with the escaping both writers use, for writers
// that stream JSON themselves.
void append_json_string(std::string& out, std::string_view text);
// The characters append_json_string writes between the quotes, escaped alike; a
// text may be escaped in pieces cut anywhere.
void append_json_escaped(std::string& out, std::string_view text);
// Appends a real as both writers write it: NaN, Infinity, -Infinity or its cell text.
void append_json_real(std::string& out, double value);

// null, false, 0, 0.0, "", [] and {} are false; everything else is true.
bool json_truth(const JsonValue& value);
// The whole-number conversion used for every "schema_version": numbers truncated
// toward zero, true/false as 1/0, texts of an optional sign and decimal digits
// (any script, single underscores between digits, surrounding whitespace allowed).
// Throws InvalidValueError for other texts and non-finite reals, WrongTypeError for
// null, arrays and objects.
mpz_class json_whole_number(const JsonValue& value);
// A JSON value where a text is expected: a string unchanged, a number in its cell
// text form, true/false as True/False, and null, arrays and objects in their
// compact JSON form.
std::string json_value_text(const JsonValue& value);
// A value of a JSON file inside a message: texts quoted (as quoted_value quotes them),
// numbers as their cell text, and null, true and false as written in JSON.
std::string value_in_message(const JsonValue& value);

// The real-number conversion used for tolerances: numbers as they are, true/false
// as 1.0/0.0, texts in decimal or exponent notation (any script's decimal digits,
// single underscores between digits, surrounding whitespace) or inf, infinity, nan
// in any letter case with an optional sign. Throws InvalidValueError for other
// texts, WrongTypeError for null, arrays and objects.
double json_real_number(const JsonValue& value);

}  // namespace quellbrook

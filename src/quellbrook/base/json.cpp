// The JSON value type: building, access, copying, comparing and releasing.

#include "quellbrook/base/json.h"

#include <cmath>
#include <string>
#include <unordered_map>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/json_number.h"

namespace quellbrook {

namespace {

// Every kind has its own return, so the fallback after the switch serves only a kind outside the
// enumerators. The article is part of each text because wrong_kind pastes it straight into its
// sentence.
const char* kind_name(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::Null:
      return "null";
    case JsonValue::Kind::Boolean:
      return "a boolean";
    case JsonValue::Kind::Integer:
      return "an integer";
    case JsonValue::Kind::Real:
      return "a real";
    case JsonValue::Kind::String:
      return "a string";
    case JsonValue::Kind::Array:
      return "an array";
    case JsonValue::Kind::Object:
      return "an object";
  }
  return "a value";
}

// Called by the accessors as a guard before std::get; being noreturn, it lets them carry on as
// though the kind were proven. as_array() on a string reports "Expected an array JSON value, got a
// string".
[[noreturn]] void wrong_kind(const char* wanted, JsonValue::Kind actual) {
  throw WrongTypeError(std::string("Expected ") + wanted + " JSON value, got " + kind_name(actual));
}

// An empty array or object counts as childless, like a scalar: destroying it cannot lead to
// another nested value. release_children relies on this both to return early and to choose which
// values to queue.
bool has_children(const JsonValue& value) {
  return (value.is_array() && !value.as_array().empty()) ||
         (value.is_object() && !value.as_object().empty());
}

}  // namespace

JsonValue::JsonValue(JsonObject members) {
  // The index views names in `members`, which keeps its names throughout; only
  // values are moved out of it. It keeps large objects (a parsed document's)
  // linear to build.
  std::unordered_map<std::string_view, std::size_t> position;
  bool repeated = false;
  // With up to eight members, comparing each name with the earlier ones takes at most 28
  // comparisons and needs no hash table. Both loops stop at the first repeat.
  if (members.size() <= 8) {
    for (std::size_t i = 0; i < members.size() && !repeated; ++i) {
      for (std::size_t j = 0; j < i && !repeated; ++j)
        repeated = members[i].first == members[j].first;
    }
  } else {
    position.reserve(members.size());
    // emplace reports false in its second result when the name is already there. The mapped 0 is a
    // placeholder, so the map is cleared before the merge below fills it with real positions.
    for (const auto& member : members) repeated |= !position.emplace(member.first, 0).second;
    position.clear();
  }
  if (!repeated) {
    data_ = std::move(members);
    return;
  }
  JsonObject target;
  for (auto& [name, value] : members) {
    // target.size() is the slot a new name would get; for a name already seen, emplace leaves the
    // stored slot alone. Members a:1, b:2, a:3 thus give a slot 0 and b slot 1, and the third
    // member overwrites slot 0, leaving a:3, b:2.
    auto [found, fresh] = position.emplace(name, target.size());
    if (fresh) {
      // The name is copied, not moved: the map's views point at the characters held in `members`,
      // and a moved-from string would leave them dangling or changed.
      target.emplace_back(name, std::move(value));
    } else {
      target[found->second].second = std::move(value);
    }
  }
  data_ = std::move(target);
}

JsonValue JsonValue::array(std::initializer_list<JsonValue> elements) {
  return JsonValue(JsonArray(elements));
}

JsonValue JsonValue::object(std::initializer_list<std::pair<std::string, JsonValue>> members) {
  // Starting from an empty JsonObject makes an empty list yield an object rather than null, and
  // gives set() the kind it requires. Going through set() also settles repeated names.
  JsonValue out{JsonObject{}};
  for (const auto& [name, value] : members) out.set(name, value);
  return out;
}

// Copies level by level with an explicit list of pending containers, so deep
// documents copy without recursion. Children are laid out in full before any of
// them is descended into, so the pointers kept in `pending` stay valid.
JsonValue::JsonValue(const JsonValue& other) {
  // Each pair is a source and the already constructed null value that receives its copy. The order
  // in which pairs are taken doesn't matter, since each target has its own fixed place.
  std::vector<std::pair<const JsonValue*, JsonValue*>> pending{{&other, this}};
  while (!pending.empty()) {
    auto [source, target] = pending.back();
    pending.pop_back();
    switch (source->kind()) {
      case Kind::Array: {
        const auto& from = std::get<JsonArray>(source->data_);
        auto& to = target->data_.emplace<JsonArray>();
        // The full size is set before the addresses of elements are taken; growing the vector
        // afterwards would move them and leave the pending pointers dangling.
        to.resize(from.size());
        for (std::size_t i = 0; i < from.size(); ++i) pending.emplace_back(&from[i], &to[i]);
        break;
      }
      case Kind::Object: {
        const auto& from = std::get<JsonObject>(source->data_);
        auto& to = target->data_.emplace<JsonObject>();
        to.resize(from.size());
        for (std::size_t i = 0; i < from.size(); ++i) {
          to[i].first = from[i].first;
          pending.emplace_back(&from[i].second, &to[i].second);
        }
        break;
      }
      default:
        // Only null and scalars arrive here, so the variant's own assignment cannot call this
        // constructor again.
        target->data_ = source->data_;
    }
  }
}

JsonValue::JsonValue(JsonValue&& other) noexcept : data_(std::move(other.data_)) {
  // A moved-from variant keeps its old alternative, so it is reset to make the source read as
  // null. release_children depends on this: values it has moved out must have no children left
  // when destroyed.
  other.data_.emplace<std::monostate>();
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  // The copy is complete before the old content is released, so assigning a value one of its own
  // descendants works, and a copy that throws leaves this value unchanged.
  if (this != &other) *this = JsonValue(other);
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    // `other` may live inside this value; take it out before releasing ours.
    JsonValue taken(std::move(other));
    // Releasing first leaves no nested content for the variant assignment to destroy recursively.
    release_children();
    data_ = std::move(taken.data_);
    taken.data_.emplace<std::monostate>();
  }
  return *this;
}

JsonValue::~JsonValue() { release_children(); }

// Moves every descendant into one flat list and destroys them there, each already
// emptied of its own children, so destruction never recurses.
void JsonValue::release_children() noexcept {
  // Scalars and empty containers leave here without touching the list, which also ends the
  // destructor calls made for values already emptied below.
  if (!has_children(*this)) return;
  std::vector<JsonValue> doomed;
  auto collect = [&doomed](JsonValue& value) {
    if (auto* array = std::get_if<JsonArray>(&value.data_)) {
      for (auto& element : *array) {
        // Only children with children of their own are moved out. The others stay behind and are
        // destroyed by clear(), where their destructors return at once.
        if (has_children(element)) doomed.push_back(std::move(element));
      }
      array->clear();
    } else if (auto* object = std::get_if<JsonObject>(&value.data_)) {
      for (auto& member : *object) {
        if (has_children(member.second)) doomed.push_back(std::move(member.second));
      }
      object->clear();
    }
  };
  collect(*this);
  while (!doomed.empty()) {
    // The value is taken off the list before collect runs, because collect appends to the same
    // vector and may reallocate it. For [[[1]]], the outer array hands over [[1]], which in turn
    // hands over [1], so the list never holds more than one entry.
    JsonValue last = std::move(doomed.back());
    doomed.pop_back();
    collect(last);
  }
}

bool JsonValue::as_bool() const {
  if (!is_bool()) wrong_kind("a boolean", kind());
  return std::get<bool>(data_);
}

const mpz_class& JsonValue::as_integer() const {
  if (!is_integer()) wrong_kind("an integer", kind());
  return std::get<mpz_class>(data_);
}

double JsonValue::as_real() const {
  if (is_real()) return std::get<double>(data_);
  // The message asks for a number, not a real, because integers are accepted too.
  if (!is_integer()) wrong_kind("a number", kind());
  // mpz_get_d truncates; going through the decimal text rounds to nearest and
  // gives infinity beyond the double range.
  return json_detail::decimal_to_double(std::get<mpz_class>(data_).get_str());
}

const std::string& JsonValue::as_string() const {
  if (!is_string()) wrong_kind("a string", kind());
  return std::get<std::string>(data_);
}

const JsonArray& JsonValue::as_array() const {
  if (!is_array()) wrong_kind("an array", kind());
  return std::get<JsonArray>(data_);
}

JsonArray& JsonValue::as_array() {
  if (!is_array()) wrong_kind("an array", kind());
  return std::get<JsonArray>(data_);
}

const JsonObject& JsonValue::as_object() const {
  if (!is_object()) wrong_kind("an object", kind());
  return std::get<JsonObject>(data_);
}

// A linear scan in document order; names are unique, so the first match is the only one. The
// pointer refers into the member vector and is no longer valid once a set() that adds a member
// reallocates it.
const JsonValue* JsonValue::find(std::string_view name) const {
  const auto* members = std::get_if<JsonObject>(&data_);
  if (!members) return nullptr;
  for (const auto& member : *members) {
    if (member.first == name) return &member.second;
  }
  return nullptr;
}

JsonValue* JsonValue::find(std::string_view name) {
  // Casting const away is sound because this overload runs only on a non-const value.
  return const_cast<JsonValue*>(std::as_const(*this).find(name));
}

// Returns the value itself so that calls can be chained. Each call scans the names, so building an
// object of n members this way takes time that grows with the square of n.
JsonValue& JsonValue::set(std::string_view name, JsonValue value) {
  auto* members = std::get_if<JsonObject>(&data_);
  if (!members) wrong_kind("an object", kind());
  if (JsonValue* present = find(name)) {
    *present = std::move(value);
  } else {
    members->emplace_back(std::string(name), std::move(value));
  }
  return *this;
}

JsonValue& JsonValue::push_back(JsonValue value) {
  // as_array() does the kind check. As the parameter is a separate value, an array can be appended
  // to itself: the copy is made before the vector grows.
  as_array().push_back(std::move(value));
  return *this;
}

// Pairs still to be compared wait in an explicit list, and the first difference ends the work.
// Running out of pairs means equal.
bool operator==(const JsonValue& a, const JsonValue& b) {
  std::vector<std::pair<const JsonValue*, const JsonValue*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    // Equal kinds are established here, so the accessors below cannot throw.
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case JsonValue::Kind::Null:
        break;
      case JsonValue::Kind::Boolean:
        if (x->as_bool() != y->as_bool()) return false;
        break;
      case JsonValue::Kind::Integer:
        if (x->as_integer() != y->as_integer()) return false;
        break;
      case JsonValue::Kind::Real: {
        double p = x->as_real(), q = y->as_real();
        // Zeros of either sign are equal, as == treats them; NaN needs its own test because it is
        // unequal even to itself.
        if (!(p == q || (std::isnan(p) && std::isnan(q)))) return false;
        break;
      }
      case JsonValue::Kind::String:
        if (x->as_string() != y->as_string()) return false;
        break;
      case JsonValue::Kind::Array: {
        const auto& p = x->as_array();
        const auto& q = y->as_array();
        // Equal sizes must be known before pairing, since q is indexed by p's range.
        if (p.size() != q.size()) return false;
        for (std::size_t i = 0; i < p.size(); ++i) pending.emplace_back(&p[i], &q[i]);
        break;
      }
      case JsonValue::Kind::Object: {
        const auto& p = x->as_object();
        const auto& q = y->as_object();
        if (p.size() != q.size()) return false;
        for (std::size_t i = 0; i < p.size(); ++i) {
          // Names are compared at once and values deferred. Position counts: {"a":1,"b":2} differs
          // from {"b":2,"a":1}.
          if (p[i].first != q[i].first) return false;
          pending.emplace_back(&p[i].second, &q[i].second);
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace quellbrook

// The pretty and canonical JSON writers. Both walk the tree with an explicit stack
// so deep documents never exhaust the call stack.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/json.h"

namespace quellbrook {

namespace {

using Member = std::pair<std::string, JsonValue>;

// One open container: where the walk stands in it, and for the canonical form
// its members in name order.
struct Frame {
  // Borrowed from the caller's tree, as are the pointers in sorted: the tree must not change while
  // it is being written.
  const JsonValue* container;
  std::size_t next = 0;
  // Filled for canonical objects only; arrays and pretty output go by the container's own order
  // and leave it empty.
  std::vector<const Member*> sorted;
};

// Expects an array or an object; only non-empty ones ever get a frame.
std::size_t size_of(const JsonValue& container) {
  return container.is_array() ? container.as_array().size() : container.as_object().size();
}

// Collects the text in out_ while open_ holds the path from the root to the current container.
// Meant for one write, which moves the result out.
class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  // Each round either closes the innermost container or writes its next child. A scalar or empty
  // root opens no frame, so the loop is skipped and begin has already written everything.
  std::string write(const JsonValue& root) {
    begin(root);
    while (!open_.empty()) {
      Frame& top = open_.back();
      if (top.next == size_of(*top.container)) {
        bool object = top.container->is_object();
        // Popped before new_line, so the closing bracket is indented like the line that opened the
        // container. The kind is read first because top is gone afterwards.
        open_.pop_back();
        new_line();
        out_ += object ? '}' : ']';
        continue;
      }
      // The comma goes in front of every child but the first, so none trails the last one.
      if (top.next > 0) out_ += ',';
      new_line();
      const JsonValue* child;
      if (top.container->is_array()) {
        child = &top.container->as_array()[top.next];
      } else {
        const Member& member =
            pretty_ ? top.container->as_object()[top.next] : *top.sorted[top.next];
        append_json_string(out_, member.first);
        out_ += pretty_ ? ": " : ":";
        child = &member.second;
      }
      ++top.next;
      begin(*child);  // may grow open_, so `top` is not used past this point
    }
    // out_ is a member, so without the explicit move the whole text would be copied.
    return std::move(out_);
  }

 private:
  void new_line() {
    if (!pretty_) return;
    out_ += '\n';
    // Two spaces per open container: a child of the root container gets two, a grandchild four,
    // and the root's closing bracket none.
    out_.append(2 * open_.size(), ' ');
  }

  // Writes a scalar or an empty container whole, or opens a container.
  void begin(const JsonValue& value) {
    switch (value.kind()) {
      case JsonValue::Kind::Null:
        out_ += "null";
        return;
      case JsonValue::Kind::Boolean:
        out_ += value.as_bool() ? "true" : "false";
        return;
      case JsonValue::Kind::Integer:
        out_ += value.as_integer().get_str();
        return;
      case JsonValue::Kind::Real:
        append_json_real(out_, value.as_real());
        return;
      case JsonValue::Kind::String:
        append_json_string(out_, value.as_string());
        return;
      case JsonValue::Kind::Array:
        // Empty containers are written whole and get no frame; with one, the pretty form would put
        // a line break between the brackets.
        if (value.as_array().empty()) {
          out_ += "[]";
        } else {
          out_ += '[';
          open_.push_back(Frame{&value, 0, {}});
        }
        return;
      case JsonValue::Kind::Object: {
        const JsonObject& members = value.as_object();
        if (members.empty()) {
          out_ += "{}";
          return;
        }
        out_ += '{';
        Frame frame{&value, 0, {}};
        // The members stay where they are and only pointers are sorted, so the caller's object
        // keeps its order. {"b":1,"a":[]} comes out as {"a":[],"b":1}.
        if (!pretty_) {
          // Byte order of UTF-8 names is their code point order.
          frame.sorted.reserve(members.size());
          for (const Member& member : members) frame.sorted.push_back(&member);
          std::sort(frame.sorted.begin(), frame.sorted.end(),
                    [](const Member* a, const Member* b) { return a->first < b->first; });
        }
        open_.push_back(std::move(frame));
        return;
      }
    }
  }

  bool pretty_;
  std::string out_;
  std::vector<Frame> open_;
};

}  // namespace

// Indented form with members in their stored order. The root ends without a line break unless one
// is asked for.
std::string to_pretty_json(const JsonValue& value, bool final_newline) {
  std::string out = Writer(true).write(value);
  if (final_newline) out += '\n';
  return out;
}

std::string to_canonical_json(const JsonValue& value) { return Writer(false).write(value); }

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  append_json_escaped(out, text);
  out += '"';
}

// Adds no surrounding quotes. Bytes from 80 up pass through unchanged, so UTF-8 text stays as it
// is and its validity is not checked here.
void append_json_escaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  for (char ch : text) {
    // Where char is signed, non-ASCII bytes are negative and would pass the test for control
    // characters below; the cast prevents that.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
}

// NaN and the infinities have no form in standard JSON; these spellings are the words the reader
// accepts as values.
void append_json_real(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
  } else {
    out += real_text(value);
  }
}

}  // namespace quellbrook

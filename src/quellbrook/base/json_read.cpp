// The JSON reader: an explicit stack instead of recursion, so that the call stack
// never limits the nesting; a cap on the depth keeps a small file from growing into
// an enormous one when it is written back indented.

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/json_number.h"
#include "quellbrook/base/text.h"

namespace quellbrook {

namespace {

// One open array or object. Its values so far (and an object's member names) sit
// at the end of the reader's shared lists, from these positions on.
struct Frame {
  // Selects which closing bracket ends the container and whether a comma must be followed by a
  // member name.
  bool is_object = false;
  // Both positions are list lengths taken before the container's first value or name is added, so
  // whatever lies behind them when its closing bracket comes belongs to this container alone:
  // inner containers have by then been folded into single values.
  std::size_t first_value = 0;
  std::size_t first_name = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The -1 for anything but a hex digit is what read_hex4 turns into its error.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence starting at `pos`, or 0 when it is
// malformed: overlong forms, surrogates and values beyond U+10FFFF are refused.
std::size_t utf8_length(std::string_view in, std::size_t pos) {
  // Reads 0 past the end of the input. No tail range includes 0, so a sequence cut off by the end
  // counts as malformed without separate length checks.
  auto byte = [&](std::size_t i) -> unsigned {
    return pos + i < in.size() ? static_cast<unsigned char>(in[pos + i]) : 0u;
  };
  auto tail = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(i) >= low && byte(i) <= high;
  };
  unsigned lead = byte(0);
  // Leads C0 and C1 are left out because they could only encode ASCII in two bytes, an overlong
  // form.
  if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
  // A second byte below A0 would give a value under U+0800, which fits in two bytes.
  if (lead == 0xE0) return tail(1, 0xA0) && tail(2) ? 3 : 0;
  // Must be tested before the general E1 to EF case, which would let surrogates through: ED A0 80
  // would decode to U+D800.
  if (lead == 0xED) return tail(1, 0x80, 0x9F) && tail(2) ? 3 : 0;
  if (lead >= 0xE1 && lead <= 0xEF) return tail(1) && tail(2) ? 3 : 0;
  // A second byte below 90 would give a value under U+10000, which fits in three bytes; for lead
  // F4 below, one above 8F would exceed U+10FFFF.
  if (lead == 0xF0) return tail(1, 0x90) && tail(2) && tail(3) ? 4 : 0;
  if (lead >= 0xF1 && lead <= 0xF3) return tail(1) && tail(2) && tail(3) ? 4 : 0;
  if (lead == 0xF4) return tail(1, 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
  // Reached by stray continuation bytes and by leads C0, C1 and F5 upward. ASCII ends here too, so
  // callers must handle bytes below 80 themselves, as read_string does.
  return 0;
}

// A single forward pass: pos_ only moves ahead, and each read function leaves it just behind what
// it consumed. The first error throws, so no partial document is ever returned. The input is only
// viewed and must outlive the reader.
class Reader {
 public:
  Reader(std::string_view in, bool skip_bom, std::size_t max_depth)
      : in_(in), max_depth_(max_depth) {
    // substr clamps to the input's length, so inputs shorter than three bytes simply fail the
    // comparison.
    if (in_.substr(0, 3) == "\xEF\xBB\xBF") {
      if (!skip_bom) fail("unexpected byte-order mark", 0);
      pos_ = 3;
    }
  }

  // The outer loop starts values, the inner loop finishes them. For [1,{"a":2}] the array's frame
  // starts at value 0 and 1 is stored; the object's frame starts at value 1, and 2 is stored
  // behind the name "a". The closing brace folds values from 1 on into one object, which the inner
  // loop then stores as the array's second value before the closing bracket folds from 0.
  JsonValue read_document() {
    std::vector<Frame> open;
    std::vector<JsonValue> values;
    std::vector<std::string> names;
    JsonValue value;
    for (;;) {
      // A value starts here: a scalar, an empty container, or an opening bracket.
      skip_whitespace();
      if (at_end()) fail("unexpected end of input");
      char c = in_[pos_];
      if (c == '[' || c == '{') {
        // Checked before looking for an immediate closing bracket, so empty containers count
        // towards the depth as well. With a limit of 0 only scalars are accepted.
        if (open.size() >= max_depth_) too_deep(pos_);
        ++pos_;
        skip_whitespace();
        bool object = c == '{';
        if (!at_end() && in_[pos_] == (object ? '}' : ']')) {
          ++pos_;
          value = object ? JsonValue(JsonObject{}) : JsonValue(JsonArray{});
        } else {
          // The frame has to be recorded before the first member name is read, or first_name would
          // already lie behind that name.
          open.push_back(Frame{object, values.size(), names.size()});
          if (object) names.push_back(read_member_name());
          continue;
        }
      } else {
        value = read_scalar();
      }

      // The value is complete: hand it to its container, closing every container
      // that ends right after it.
      for (;;) {
        // No container is open, so this was the outermost value; only whitespace may follow it.
        if (open.empty()) {
          skip_whitespace();
          if (!at_end()) fail("unexpected characters after the value");
          return value;
        }
        Frame top = open.back();
        values.push_back(std::move(value));
        skip_whitespace();
        if (at_end()) fail("unexpected end of input");
        char next = in_[pos_];
        if (next == ',') {
          ++pos_;
          if (top.is_object) names.push_back(read_member_name());
          // Back to the outer loop, which demands a value. A trailing comma is therefore refused:
          // in [1,] the bracket is no scalar, and in an object read_member_name has already failed
          // on the brace.
          break;
        }
        if (next != (top.is_object ? '}' : ']')) {
          fail(top.is_object ? "expected ',' or '}'" : "expected ',' or ']'");
        }
        ++pos_;
        // The closed container becomes the current value, and the next round of the inner loop
        // hands it to its parent or returns it.
        value = close(top, values, names);
        open.pop_back();
      }
    }
  }

 private:
  // Takes a closed container's values (and names) off the shared lists.
  static JsonValue close(const Frame& frame, std::vector<JsonValue>& values,
                         std::vector<std::string>& names) {
    auto first = values.begin() + static_cast<std::ptrdiff_t>(frame.first_value);
    JsonValue container;
    if (frame.is_object) {
      JsonObject members;
      members.reserve(values.size() - frame.first_value);
      // Names and values pair up by position because each member pushes exactly one name before
      // its value. Repeated names are not looked for: every member is kept, in document order.
      for (std::size_t i = frame.first_value, n = frame.first_name; i < values.size(); ++i, ++n) {
        members.emplace_back(std::move(names[n]), std::move(values[i]));
      }
      names.resize(frame.first_name);
      container = JsonValue(std::move(members));
    } else {
      // The elements are moved, not copied; the erase below then removes the emptied ones from the
      // shared list.
      container = JsonValue(
          JsonArray(std::make_move_iterator(first), std::make_move_iterator(values.end())));
    }
    values.erase(first, values.end());
    return container;
  }

  bool at_end() const { return pos_ >= in_.size(); }

  [[noreturn]] void fail(const std::string& reason) const { fail(reason, pos_); }

  // Takes its own position so that errors in numbers, strings and escapes can point at where the
  // token began instead of where reading stopped.
  [[noreturn]] void fail(const std::string& reason, std::size_t at) const {
    throw InvalidValueError("Malformed JSON: " + reason + " at " + position(at));
  }

  [[noreturn]] void too_deep(std::size_t at) const {
    throw InvalidValueError("JSON nested more than " + std::to_string(max_depth_) +
                            " levels deep at " + position(at));
  }

  // "line L column C": lines are counted by LF, columns in characters, both from 1.
  std::string position(std::size_t at) const {
    // Recounts from the start of the input, which is affordable because it runs just once, for the
    // error that ends the parse. Continuation bytes add no column, so a two-byte letter counts as
    // one character.
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at && i < in_.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(in_[i]);
      if (c == '\n') {
        ++line;
        column = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++column;
      }
    }
    return "line " + std::to_string(line) + " column " + std::to_string(column);
  }

  void skip_whitespace() {
    while (!at_end()) {
      char c = in_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  // A member name and its colon; leaves the position at the value.
  std::string read_member_name() {
    skip_whitespace();
    if (at_end()) fail("unexpected end of input");
    if (in_[pos_] != '"') fail("expected a member name");
    std::string name = read_string();
    skip_whitespace();
    if (at_end()) fail("unexpected end of input");
    if (in_[pos_] != ':') fail("expected ':'");
    ++pos_;
    return name;
  }

  // The caller has skipped whitespace and made sure that a character is left.
  JsonValue read_scalar() {
    char c = in_[pos_];
    if (c == '"') return JsonValue(read_string());
    if (c == '-' || is_digit(c)) return read_number();
    if (accept_word("true")) return JsonValue(true);
    if (accept_word("false")) return JsonValue(false);
    if (accept_word("null")) return JsonValue();
    if (accept_word("NaN")) return JsonValue(std::numeric_limits<double>::quiet_NaN());
    if (accept_word("Infinity")) return JsonValue(std::numeric_limits<double>::infinity());
    fail("expected a value");
  }

  // Compares a prefix only and moves on a match alone. In "truex" the word is accepted, and the
  // leftover x then fails in read_document as neither a separator, a closing bracket nor the end.
  bool accept_word(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Checks the number grammar by hand first, so the conversions at the end receive only
  // well-formed text.
  JsonValue read_number() {
    std::size_t start = pos_;
    if (in_[pos_] == '-') {
      ++pos_;
      if (accept_word("Infinity")) return JsonValue(-std::numeric_limits<double>::infinity());
    }
    if (at_end() || !is_digit(in_[pos_])) fail("invalid number", start);
    // A zero must stand alone before the point or exponent: 0, -0 and 0.5 pass, 01 does not.
    if (in_[pos_] == '0') {
      ++pos_;
      if (!at_end() && is_digit(in_[pos_])) fail("leading zero in number", start);
    } else {
      skip_digits();
    }
    // The spelling decides the kind, not the value: 100 becomes an integer, while 100.0 and 1e2
    // become reals.
    bool integer = true;
    if (!at_end() && in_[pos_] == '.') {
      integer = false;
      ++pos_;
      if (at_end() || !is_digit(in_[pos_])) fail("invalid number", start);
      skip_digits();
    }
    if (!at_end() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      integer = false;
      ++pos_;
      if (!at_end() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (at_end() || !is_digit(in_[pos_])) fail("invalid number", start);
      skip_digits();
    }
    std::string_view token = in_.substr(start, pos_ - start);
    if (!integer) return JsonValue(json_detail::decimal_to_double(token));
    // Arbitrary precision, so an integer of any length keeps all its digits. The token is an
    // optional minus and digits, which the base 10 constructor accepts.
    return JsonValue(mpz_class(std::string(token), 10));
  }

  void skip_digits() {
    while (!at_end() && is_digit(in_[pos_])) ++pos_;
  }

  // A string from its opening quote; escapes resolved, UTF-8 checked.
  std::string read_string() {
    std::size_t start = pos_++;
    std::string out;
    for (;;) {
      std::size_t run = pos_;
      // Finds the longest stretch of plain ASCII so that it is appended in one go; quotes,
      // backslashes, control characters and non-ASCII bytes end it and are handled one at a time
      // below.
      while (run < in_.size()) {
        unsigned char c = static_cast<unsigned char>(in_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(in_.substr(pos_, run - pos_));
      pos_ = run;
      if (at_end()) fail("unterminated string", start);
      unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        read_escape(out);
      } else if (c < 0x20) {
        fail("control character in string");
      } else {
        // pos_ still stands on the lead byte here, so the error names the malformed character
        // itself.
        std::size_t length = utf8_length(in_, pos_);
        if (length == 0) fail("invalid UTF-8");
        out.append(in_.substr(pos_, length));
        pos_ += length;
      }
    }
  }

  void read_escape(std::string& out) {
    // Remembers the backslash, the position reported for every error in this escape, including one
    // in the second half of a surrogate pair.
    std::size_t start = pos_++;
    if (at_end()) fail("unterminated string", start);
    char c = in_[pos_++];
    switch (c) {
      case '"':
        out += '"';
        return;
      case '\\':
        out += '\\';
        return;
      case '/':
        out += '/';
        return;
      case 'b':
        out += '\b';
        return;
      case 'f':
        out += '\f';
        return;
      case 'n':
        out += '\n';
        return;
      case 'r':
        out += '\r';
        return;
      case 't':
        out += '\t';
        return;
      case 'u':
        break;
      default:
        fail("invalid escape", start);
    }
    char32_t unit = read_hex4(start);
    // A low surrogate is valid only as the second half of a pair, and that half is consumed below,
    // so meeting one first is an error.
    if (unit >= 0xDC00 && unit <= 0xDFFF) fail("lone surrogate in \\u escape", start);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (in_.substr(pos_, 2) != "\\u") fail("lone surrogate in \\u escape", start);
      pos_ += 2;
      char32_t low = read_hex4(start);
      if (low < 0xDC00 || low > 0xDFFF) fail("lone surrogate in \\u escape", start);
      // Each half carries ten bits. For d83d followed by de00: 3d shifted left by ten is f400,
      // plus 200, plus 10000 gives U+1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, unit);
  }

  char32_t read_hex4(std::size_t escape_start) {
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      // The end of the input counts as a bad digit, so an escape with fewer than four digits
      // always fails.
      int digit = at_end() ? -1 : hex_value(in_[pos_]);
      if (digit < 0) fail("invalid \\u escape", escape_start);
      unit = unit * 16 + static_cast<char32_t>(digit);
      ++pos_;
    }
    return unit;
  }

  std::string_view in_;
  std::size_t max_depth_;
  std::size_t pos_ = 0;
};

}  // namespace

// The reader lives only for this call. Strings and numbers are copied out of the input on the way.
JsonValue parse_json(std::string_view bytes, bool skip_bom, std::size_t max_depth) {
  return Reader(bytes, skip_bom, max_depth).read_document();
}

}  // namespace quellbrook

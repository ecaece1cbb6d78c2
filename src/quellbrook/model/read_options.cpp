/*
 * Turns one side's JSON read options into a ReadOptions, writes them back as JSON, and derives the
 * number separators a reader needs. Reading merges onto a base: each JSON member goes through
 * apply_member to a reader of its own, which either returns a value or ends in unsupported, which
 * throws a message naming the member, the side and the accepted texts. The name tables serve both
 * directions and the messages, so what is accepted, written and listed stays in step. Conflicts
 * between members are not looked for while reading; check_read_options does that on a finished
 * ReadOptions.
 */
#include "quellbrook/model/read_options.h"

#include <algorithm>
#include <cmath>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/text.h"

namespace quellbrook {

namespace {

struct EncodingName {
  TextEncoding encoding;
  std::string_view name;
};
// The size must match the entries: with 11 declared and 10 given, the last would be
// value-initialized to utf_8 with an empty name, and the empty text would then be accepted as an
// encoding. The order matters only to the list in the error message.
constexpr std::array<EncodingName, 10> ENCODINGS = {{{TextEncoding::utf_8, "utf-8"},
                                                     {TextEncoding::cp932, "cp932"},
                                                     {TextEncoding::windows_1252, "windows-1252"},
                                                     {TextEncoding::latin_1, "latin-1"},
                                                     {TextEncoding::utf_16, "utf-16"},
                                                     {TextEncoding::windows_1250, "windows-1250"},
                                                     {TextEncoding::windows_1251, "windows-1251"},
                                                     {TextEncoding::cp850, "cp850"},
                                                     {TextEncoding::mac_roman, "mac-roman"},
                                                     {TextEncoding::gbk, "gbk"}}};

struct DateOrderName {
  DateOrder order;
  std::string_view name;
};
constexpr std::array<DateOrderName, 3> DATE_ORDERS = {
    {{DateOrder::YMD, "YMD"}, {DateOrder::DMY, "DMY"}, {DateOrder::MDY, "MDY"}}};

constexpr std::array<std::string_view, 2> DECIMAL_SEPARATORS = {".", ","};
constexpr std::array<std::string_view, 2> TRAILING_EMPTY_COLUMNS = {"keep", "drop"};
// The empty text is a real choice here, meaning that digits are not grouped; number_separators
// turns it into '\0'.
constexpr std::array<std::string_view, 5> THOUSANDS_SEPARATORS = {",", ".", " ", "'", ""};

// "['a', 'b']": accepted texts as a message lists them.
template <std::size_t N>
std::string listed(const std::array<std::string_view, N>& texts) {
  std::string out = "one of [";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += quoted_text(texts[i]);
  }
  return out + "]";
}

std::string encodings_listed() {
  // "auto" takes slot 0, so entry i of the table lands at i + 1, which is why the array is one
  // longer than ENCODINGS. It is no TextEncoding and has to be added by hand for the message to
  // offer it.
  std::array<std::string_view, ENCODINGS.size() + 1> names = {"auto"};
  for (std::size_t i = 0; i < ENCODINGS.size(); ++i) names[i + 1] = ENCODINGS[i].name;
  return listed(names);
}

std::string date_orders_listed() {
  std::array<std::string_view, DATE_ORDERS.size()> names;
  for (std::size_t i = 0; i < DATE_ORDERS.size(); ++i) names[i] = DATE_ORDERS[i].name;
  return listed(names);
}

// Being noreturn, it lets the value readers below end in a call to it without a return statement
// after their last check.
[[noreturn]] void unsupported(std::string_view member, const JsonValue& value,
                              std::string_view side, const std::string& accepted) {
  throw InvalidValueError("Unsupported " + std::string(member) + " " + value_in_message(value) +
                          " for the " + std::string(side) + " file; expected " + accepted);
}

// Line breaks would end a record before the character could be seen, and NUL
// marks text that is not what it was read as.
bool fits_dialect(char c) {
  // Compared as unsigned, because a plain char may be signed and a byte such as 0xE9 would then be
  // negative and pass the test against 0x80.
  auto byte = static_cast<unsigned char>(c);
  return byte != 0 && byte < 0x80 && !is_line_boundary(byte) && byte != '\r';
}

// The pointer refers into `value` and lasts no longer than it does. Null for a non-string sends
// numbers, booleans and the like to the caller's unsupported.
const std::string* text_of(const JsonValue& value) {
  return value.is_string() ? &value.as_string() : nullptr;
}

std::optional<TextEncoding> read_encoding(const JsonValue& value, std::string_view side) {
  if (const std::string* text = text_of(value)) {
    // Returning nothing makes apply_member leave the target unset, so "auto" can undo an encoding
    // set in the base.
    if (*text == "auto") return std::nullopt;
    for (const EncodingName& entry : ENCODINGS) {
      if (entry.name == *text) return entry.encoding;
    }
  }
  unsupported("encoding", value, side, encodings_listed());
}

char read_dialect_character(const JsonValue& value, std::string_view member, std::string_view side,
                            bool none_allowed) {
  const std::string* text = text_of(value);
  // '\0' records "no quote character", which differs from an unset quote, where the character is
  // detected. The two can't be confused with a given character, since fits_dialect refuses NUL.
  if (text && text->empty() && none_allowed) return '\0';
  if (text && text->size() == 1 && fits_dialect((*text)[0])) return (*text)[0];
  unsupported(member, value, side,
              std::string("one ASCII character other than a line break (\"\\t\" for tab)") +
                  (none_allowed ? ", or \"\" for none" : ""));
}

std::int64_t read_header_row(const JsonValue& value, std::string_view side) {
  static const std::string accepted = "a whole number of 1 or more";
  // A line is counted, never measured: 2.5 and true name no line.
  bool countable = !value.is_array() && !value.is_object() && !value.is_bool() &&
                   !(value.is_real() && std::trunc(value.as_real()) != value.as_real());
  if (!countable) unsupported("header_row", value, side, accepted);
  mpz_class row;
  try {
    // Its own error is caught so that the message names header_row and the side, as for the other
    // members.
    row = json_whole_number(value);
  } catch (const InvalidValueError&) {
    unsupported("header_row", value, side, accepted);
  }
  // The range is tested on the big integer before get_si, which would silently cut off a value too
  // large for a long.
  if (row < 1 || !row.fits_slong_p()) unsupported("header_row", value, side, accepted);
  return row.get_si();
}

std::string read_comment(const JsonValue& value, std::string_view side) {
  if (const std::string* text = text_of(value)) {
    std::size_t pos = 0;
    char32_t c = text->empty() ? U'\0' : next_code_point(*text, pos);
    bool one_character =
        pos == text->size() && c != U'\0' && c != 0xFFFD && !is_line_boundary(c) && c != U'\r';
    if (one_character) return *text;
  }
  unsupported("comment", value, side, "one character other than a line break");
}

template <std::size_t N>
std::string read_choice(const JsonValue& value, std::string_view member, std::string_view side,
                        const std::array<std::string_view, N>& choices) {
  if (const std::string* text = text_of(value)) {
    if (std::find(choices.begin(), choices.end(), *text) != choices.end()) return *text;
  }
  unsupported(member, value, side, listed(choices));
}

DateOrder read_date_order(const JsonValue& value, std::string_view side) {
  if (const std::string* text = text_of(value)) {
    for (const DateOrderName& entry : DATE_ORDERS) {
      if (entry.name == *text) return entry.order;
    }
  }
  unsupported("date_order", value, side, date_orders_listed());
}

// A member that is present replaces the target; null (or a reading that gives
// nothing, as "auto" does) leaves it unset.
template <class T, class Read>
void apply_member(const JsonValue& object, std::string_view member, std::optional<T>& target,
                  Read read) {
  const JsonValue* value = object.find(member);
  // An absent member keeps what the base holds, whereas an explicit null clears it.
  if (value == nullptr) return;
  target.reset();
  if (!value->is_null()) target = read(*value);
}

}  // namespace

std::string_view encoding_name(TextEncoding encoding) {
  for (const EncodingName& entry : ENCODINGS) {
    if (entry.encoding == encoding) return entry.name;
  }
  // Reached only for a value outside the table; read_encoding takes this text as no declared
  // encoding.
  return "auto";
}

std::string_view date_order_name(DateOrder order) {
  for (const DateOrderName& entry : DATE_ORDERS) {
    if (entry.order == order) return entry.name;
  }
  return "YMD";
}

// Members absent from `side_object` keep their value from `base`. The work is done on a local copy
// returned at the end, so a throw yields no half-merged options.
ReadOptions read_options_from_json(const JsonValue& side_object, ReadOptions base,
                                   std::string_view side) {
  if (!side_object.is_object()) {
    throw WrongTypeError("The read options of the " + std::string(side) +
                         " file must be a JSON object");
  }
  ReadOptions options = std::move(base);
  apply_member(side_object, "encoding", options.encoding,
               [&](const JsonValue& value) { return read_encoding(value, side); });
  apply_member(side_object, "delimiter", options.delimiter, [&](const JsonValue& value) {
    return read_dialect_character(value, "delimiter", side, false);
  });
  apply_member(side_object, "quote", options.quote, [&](const JsonValue& value) {
    return read_dialect_character(value, "quote", side, true);
  });
  apply_member(side_object, "header_row", options.header_row,
               [&](const JsonValue& value) { return read_header_row(value, side); });
  // Line 1 is where the header stands anyway.
  if (options.header_row == 1) options.header_row.reset();
  apply_member(side_object, "comment", options.comment,
               [&](const JsonValue& value) { return read_comment(value, side); });
  apply_member(side_object, "decimal_separator", options.decimal_separator,
               [&](const JsonValue& value) {
                 // Taking the first character is sound because each decimal choice is one
                 // character long; the thousands choice may be empty and so stays a string.
                 return read_choice(value, "decimal_separator", side, DECIMAL_SEPARATORS)[0];
               });
  apply_member(side_object, "thousands_separator", options.thousands_separator,
               [&](const JsonValue& value) {
                 return read_choice(value, "thousands_separator", side, THOUSANDS_SEPARATORS);
               });
  apply_member(side_object, "date_order", options.date_order,
               [&](const JsonValue& value) { return read_date_order(value, side); });
  // The target is a plain bool, so apply_member does not fit. Absent keeps the base, null and
  // "keep" give false, "drop" gives true.
  if (const JsonValue* value = side_object.find("trailing_empty_columns")) {
    options.drop_trailing_empty_columns =
        !value->is_null() &&
        read_choice(*value, "trailing_empty_columns", side, TRAILING_EMPTY_COLUMNS) == "drop";
  }
  return options;
}

// Compares declared values only: a member left unset never conflicts. It belongs after merging,
// since a delimiter from the base can clash with a quote from the JSON object.
void check_read_options(const ReadOptions& options, std::string_view side) {
  if (options.delimiter && options.quote && *options.delimiter == *options.quote) {
    throw InvalidValueError("The delimiter and quote of the " + std::string(side) +
                            " file must differ");
  }
  if (options.decimal_separator && options.thousands_separator &&
      *options.thousands_separator == std::string(1, *options.decimal_separator)) {
    throw InvalidValueError("The decimal_separator and thousands_separator of the " +
                            std::string(side) + " file must differ");
  }
}

// Unset members are left out, so the result read onto a default ReadOptions gives the same options
// again, while read onto another base it lets that base show through.
void append_read_options(JsonValue& side_object, const ReadOptions& options) {
  if (options.encoding) side_object.set("encoding", encoding_name(*options.encoding));
  if (options.delimiter) side_object.set("delimiter", std::string(1, *options.delimiter));
  if (options.quote) {
    // '\0' is written as the empty text, the form read_dialect_character takes for no quote; a
    // one-character string holding NUL would be refused on reading.
    side_object.set("quote", *options.quote ? std::string(1, *options.quote) : std::string());
  }
  if (options.header_row) side_object.set("header_row", *options.header_row);
  if (options.comment) side_object.set("comment", *options.comment);
  if (options.decimal_separator) {
    side_object.set("decimal_separator", std::string(1, *options.decimal_separator));
  }
  if (options.thousands_separator) {
    side_object.set("thousands_separator", *options.thousands_separator);
  }
  if (options.date_order) side_object.set("date_order", date_order_name(*options.date_order));
  if (options.drop_trailing_empty_columns) side_object.set("trailing_empty_columns", "drop");
}

// Fills in whichever separator was not declared so that the two differ. With only thousands "."
// declared, the decimal becomes ',' and 1.234,56 is the expected spelling; with only decimal ','
// declared, the thousands separator becomes '.'. The decimal must be settled first, because the
// thousands default depends on it.
NumberSeparators number_separators(const ReadOptions& options) {
  NumberSeparators separators;
  const std::optional<std::string>& thousands = options.thousands_separator;
  if (options.decimal_separator) {
    separators.decimal = *options.decimal_separator;
  } else if (thousands && *thousands == ".") {
    separators.decimal = ',';
  }
  if (thousands) {
    separators.thousands = thousands->empty() ? '\0' : (*thousands)[0];
  } else {
    separators.thousands = separators.decimal == ',' ? '.' : ',';
  }
  return separators;
}

}  // namespace quellbrook

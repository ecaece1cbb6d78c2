#pragma once
// Read options: how one side's file is read (encoding, delimiter, quote, header
// line, comment lines) and how its text values are understood by number, integer
// and date rules. Their names, their JSON form inside a rule file's "left" and
// "right" objects (also used by batch jobs and the command line), and their checks.

#include <array>
#include <string>
#include <string_view>

#include "quellbrook/base/json.h"
#include "quellbrook/model/model.h"

namespace quellbrook {

// The read-option members in the order a rule file writes them, after "sheet".
inline constexpr std::array<std::string_view, 9> READ_OPTION_MEMBERS = {"encoding",
                                                                        "delimiter",
                                                                        "quote",
                                                                        "header_row",
                                                                        "comment",
                                                                        "decimal_separator",
                                                                        "thousands_separator",
                                                                        "date_order",
                                                                        "trailing_empty_columns"};

// "utf-8", "cp932", "windows-1252", "latin-1", "utf-16", "windows-1250",
// "windows-1251", "cp850", "mac-roman" or "gbk".
std::string_view encoding_name(TextEncoding encoding);
// "YMD", "DMY" or "MDY".
std::string_view date_order_name(DateOrder order);

// `base` with the read-option members of a "left"/"right" object (or a batch job's
// "left_options"/"right_options") applied: a member that is present replaces the
// base's, null (and "auto" for the encoding) resets it to the automatic reading,
// and other members are ignored. `side` ("left" or "right") names the file in
// messages. The two separators are not checked against each other here (see
// check_read_options), so options may be applied one at a time.
// Throws InvalidValueError "Unsupported {option} {value} for the {side} file;
// expected {accepted values}" for a value outside the option's accepted values, and
// WrongTypeError when `side_object` is not an object.
ReadOptions read_options_from_json(const JsonValue& side_object, ReadOptions base,
                                   std::string_view side);

// Throws InvalidValueError when options that must differ do not: "The delimiter and
// quote of the {side} file must differ", "The decimal_separator and
// thousands_separator of the {side} file must differ" (the separator left out takes
// the value it is implied to have).
void check_read_options(const ReadOptions& options, std::string_view side);

// Appends the members that are set to a "left"/"right" object, in the order of
// READ_OPTION_MEMBERS; a default ReadOptions appends nothing.
void append_read_options(JsonValue& side_object, const ReadOptions& options);

// How number and integer rules read one side's text. Without either separator
// option this is today's rule: "." is the decimal point and "," a thousands
// separator. When only one is given the other is implied: a "," decimal separator
// implies "." for thousands, a "." thousands separator implies "," for decimals.
struct NumberSeparators {
  char decimal = '.';
  char thousands = ',';  // '\0' for none
};
NumberSeparators number_separators(const ReadOptions& options);

}  // namespace quellbrook

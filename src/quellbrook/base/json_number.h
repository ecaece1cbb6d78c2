#pragma once
// Number text helpers shared by the JSON reader and the JSON conversions.

#include <string_view>

namespace quellbrook::json_detail {

// The double nearest to an ASCII decimal number (optional "-", digits, optional
// fraction and exponent), independent of the locale; infinite beyond the double
// range and zero below it.
double decimal_to_double(std::string_view text);

}  // namespace quellbrook::json_detail

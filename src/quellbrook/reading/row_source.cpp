/*
 * Turns a cell value into a borrowed view and back into an owned copy; a view from of() must not
 * outlive its value.
 */
#include "quellbrook/reading/row_source.h"

namespace quellbrook {

RowCell RowCell::of(const CellValue& value) {
  if (std::holds_alternative<Empty>(value)) return RowCell{{}, nullptr, true};
  if (const auto* text = std::get_if<std::string>(&value)) return RowCell{*text, nullptr, false};
  return RowCell{{}, &value, false};
}

CellValue RowCell::to_value() const {
  if (empty) return Empty{};
  if (value) return *value;
  return std::string(text);
}

}  // namespace quellbrook

#pragma once
// The widget-free half of the window's "Sources…" dialog: a side read from several
// sheets or files, as the texts the dialog shows, read back with the rule file's
// checks and messages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/model/model.h"

namespace quellbrook {

// The dialog's fields for one side.
struct SourceTexts {
  // Further files or folders, read after the Files panel's file, in this order.
  std::vector<std::string> more_files;
  // Every sheet of each workbook, or the ticked ones; neither: the Files panel's sheet.
  bool all_sheets = false;
  std::vector<std::string> sheets;
  std::string source_column;  // blank: none
  friend bool operator==(const SourceTexts&, const SourceTexts&) = default;
};

// What the texts state for a side.
struct SideSourceChoice {
  std::vector<std::string> more_files;
  std::optional<SheetChoice> sheets;
  std::optional<std::string> source_column;
  friend bool operator==(const SideSourceChoice&, const SideSourceChoice&) = default;
};

// The texts of a side's choice. Throws nothing.
SourceTexts source_texts(const SideSourceChoice& choice);

// The choice the texts state: file texts trimmed and blank ones dropped, the sheets
// and the source column read as a rule file's "sheets" and "source_column" are, so
// with its messages ("\"sheets\" of the left file lists the sheet 'Jan' twice").
// Throws InvalidValueError and WrongTypeError as side_sources_from_json does.
SideSourceChoice source_choice_from_texts(const SourceTexts& texts, std::string_view side);

}  // namespace quellbrook

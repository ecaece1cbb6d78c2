/*
 * Converts a side's choice of sheets and files to the dialog's texts and back. The file list is
 * cleaned here, while the sheets and the source column go through a JSON object to
 * side_sources_from_json, which checks them.
 */
#include "quellbrook/window_model/sources_texts.h"

#include "quellbrook/base/json.h"
#include "quellbrook/base/text.h"
#include "quellbrook/rules/config.h"

namespace quellbrook {

SourceTexts source_texts(const SideSourceChoice& choice) {
  SourceTexts texts;
  texts.more_files = choice.more_files;
  // Without a sheet choice both fields keep their defaults, which stand for the Files panel's
  // sheet.
  if (choice.sheets) {
    texts.all_sheets = choice.sheets->all;
    texts.sheets = choice.sheets->names;
  }
  texts.source_column = choice.source_column.value_or("");
  return texts;
}

SideSourceChoice source_choice_from_texts(const SourceTexts& texts, std::string_view side) {
  SideSourceChoice choice;
  for (const std::string& file : texts.more_files) {
    std::string trimmed = trim(file);
    if (!trimmed.empty()) choice.more_files.push_back(std::move(trimmed));
  }
  JsonValue object = JsonValue::object();
  // Every sheet wins over ticked names; with neither, the member is left out.
  if (texts.all_sheets) {
    object.set("sheets", "*");
  } else if (!texts.sheets.empty()) {
    JsonArray names(texts.sheets.begin(), texts.sheets.end());
    object.set("sheets", JsonValue(std::move(names)));
  }
  // A column name typed with blanks around it is taken without them; one of blanks
  // alone is none.
  if (std::string column = trim(texts.source_column); !column.empty()) {
    object.set("source_column", column);
  }
  SideSources sources = side_sources_from_json(object, side);
  choice.sheets = std::move(sources.sheets);
  choice.source_column = std::move(sources.source_column);
  return choice;
}

}  // namespace quellbrook

#pragma once
// Fixtures shared by the report tests: a small reader of the workbook's own XML
// (enough to check cells, their kinds and styles, merges, panes, filters and widths
// as a spreadsheet program would see them), a result of every status, a rule set,
// and the golden report files.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/model/model.h"

namespace quellbrook::testing {

struct Style {
  std::string fill;  // RGB of a solid fill, empty for none
  bool bold = false;
  std::string font_size;
  std::string font_colour;
  std::string horizontal;
  std::string vertical;
  bool wrap = false;
  std::string number_format;
};

struct Cell {
  std::string kind;  // "s" text, "n" number, "b" boolean, "" blank
  std::string value;
  Style style;
};

struct Sheet {
  std::string name;
  std::map<std::string, Cell> cells;
  std::string filter;
  std::string pane;
  std::vector<std::string> merges;
  std::map<int, std::string> widths;
  int last_row = 0;
  const Cell& at(const std::string& ref) const {
    static const Cell blank;
    auto found = cells.find(ref);
    return found == cells.end() ? blank : found->second;
  }
  std::string text(const std::string& ref) const { return at(ref).value; }
};

struct Workbook {
  std::vector<Sheet> sheets;
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const Sheet& sheet : sheets) names.push_back(sheet.name);
    return names;
  }
  const Sheet& sheet(const std::string& name) const {
    for (const Sheet& sheet : sheets) {
      if (sheet.name == name) return sheet;
    }
    throw std::runtime_error("no sheet " + name);
  }
};

// The workbook's sheets with their cells, styles, merges, panes, filters and widths.
Workbook read_workbook(const std::filesystem::path& file);

Key key(std::initializer_list<NormalizedValue> components);
RowResult row(Key k, RowStatus status, std::optional<std::int64_t> left,
              std::optional<std::int64_t> right, std::vector<FieldDifference> differences = {},
              std::string note = {});
CellValue text(const char* t);

// One row of every status, with values of several kinds and texts that need
// quoting, escaping or the formula guard.
ComparisonResult mixed_result();
Config one_key_two_compare();

// The generation time is the one part of a report that changes between runs.
std::string without_timestamps(const std::string& text);
// A golden report file of tests/data/report.
std::string golden(const std::string& name);

}  // namespace quellbrook::testing

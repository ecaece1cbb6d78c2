/*
 * Reads an .xlsx workbook back into plain structs straight from its zipped XML parts, and builds
 * the fixed results and rules that report tests feed in. One expat wrapper drives the reading:
 * callers install lambdas that fill captured locals as elements arrive in document order.
 * read_workbook takes the sheet names first, then the style table, then the cells, because a cell
 * names its style only by index into that table. The remaining functions make keys, rows, a
 * comparison result, a rule set and report text that can be compared between runs.
 */
#include "support/report_support.h"

#include <expat.h>

#include <functional>
#include <regex>

#include "quellbrook/base/text.h"
#include "support/test_support.h"

namespace quellbrook::testing {
namespace {

using Attributes = std::map<std::string, std::string>;

// Calls back for every element start and end, with the character data collected
// since the last start.
class XmlWalker {
 public:
  std::function<void(const std::string&, const Attributes&)> on_start;
  std::function<void(const std::string&, const std::string&)> on_end;

  // Hands expat the whole document in one call (the final 1 marks the last piece), so the
  // callbacks have all run when this returns and may capture the caller's locals by reference.
  // Throws std::runtime_error on malformed XML.
  void parse(const std::string& xml) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &XmlWalker::start, &XmlWalker::end);
    XML_SetCharacterDataHandler(parser, &XmlWalker::characters);
    bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_ERROR;
    // The error code lives in the parser, so it is read before the free; the throw comes last so
    // that malformed XML releases the parser too.
    std::string message = ok ? "" : XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    if (!ok) throw std::runtime_error("malformed XML: " + message);
  }

 private:
  static void start(void* self, const char* name, const char** attributes) {
    auto* walker = static_cast<XmlWalker*>(self);
    Attributes map;
    // expat passes the attributes as a null-terminated array of alternating names and values,
    // hence the step of two.
    for (int i = 0; attributes[i]; i += 2) map[attributes[i]] = attributes[i + 1];
    // Clearing at each start, and not at an end, means that for <c><v>5</v></c> the end of v
    // reports "5" and the end of c reports "5" again. Callers therefore pick the element names
    // whose text they want.
    walker->text_.clear();
    if (walker->on_start) walker->on_start(name, map);
  }
  static void end(void* self, const char* name) {
    auto* walker = static_cast<XmlWalker*>(self);
    if (walker->on_end) walker->on_end(name, walker->text_);
  }
  // expat may deliver one stretch of text in several pieces, so they are appended; a piece is not
  // null-terminated, so its length must be used.
  static void characters(void* self, const char* text, int length) {
    static_cast<XmlWalker*>(self)->text_.append(text, length);
  }
  std::string text_;
};

// The file format's escapes: _xHHHH_ stands for that character.
std::string decode_escapes(const std::string& text) {
  static const std::regex escape("_x([0-9A-Fa-f]{4})_");
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), escape);
  std::size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    // For "a_x000A_b" the match starts at 1 and is 7 long: "a" is copied, a line feed is added and
    // last becomes 8, which leaves "b" for the return statement.
    out += text.substr(last, it->position() - last);
    append_utf8(out, static_cast<char32_t>(std::stoul((*it)[1].str(), nullptr, 16)));
    last = it->position() + it->length();
  }
  return out + text.substr(last);
}

// Returns the cell formats in file order, so that a position in the vector is the number a cell's
// s attribute carries. Fonts, fills and number formats must come before cellXfs in the file,
// because each xf looks them up as it is met; a font or fill index out of range throws from at().
std::vector<Style> read_styles(const std::filesystem::path& file) {
  std::map<std::string, std::string> number_formats;
  struct Font {
    bool bold = false;
    std::string size, colour;
  };
  std::vector<Font> fonts;
  std::vector<std::string> fills;
  std::vector<Style> styles;
  // Names such as color and xf also occur in other sections of a style sheet (borders,
  // cellStyleXfs), so these flags limit them to the section they are wanted from.
  bool in_cell_xfs = false, in_font = false, in_fill = false;
  XmlWalker walker;
  walker.on_start = [&](const std::string& name, const Attributes& a) {
    auto get = [&a](const char* key) {
      auto found = a.find(key);
      return found == a.end() ? std::string() : found->second;
    };
    if (name == "numFmt") number_formats[get("numFmtId")] = get("formatCode");
    if (name == "font") fonts.emplace_back(), in_font = true;
    if (in_font && name == "b") fonts.back().bold = true;
    if (in_font && name == "sz") fonts.back().size = get("val");
    if (in_font && name == "color") fonts.back().colour = get("rgb");
    if (name == "fill") fills.emplace_back(), in_fill = true;
    // The attribute is ARGB, and the two alpha digits are dropped: "FFFFC7CE" is kept as "FFC7CE".
    // Font colours above keep all eight digits. An fgColor without rgb makes substr throw.
    if (in_fill && name == "fgColor") fills.back() = get("rgb").substr(2);
    if (name == "cellXfs") in_cell_xfs = true;
    if (in_cell_xfs && name == "xf") {
      Style style;
      const Font& font = fonts.at(std::stoi(get("fontId")));
      style.bold = font.bold;
      style.font_size = font.size;
      style.font_colour = font.colour;
      style.fill = fills.at(std::stoi(get("fillId")));
      std::string number = get("numFmtId");
      // A format declared in the file is given as its code; one that is not declared keeps its id
      // as text, so id 0 reads "0".
      style.number_format = number_formats.count(number) ? number_formats[number] : number;
      styles.push_back(style);
    }
    if (in_cell_xfs && name == "alignment") {
      // An alignment is a child of the xf just pushed, so back() is the format it belongs to.
      styles.back().horizontal = get("horizontal");
      styles.back().vertical = get("vertical");
      styles.back().wrap = get("wrapText") == "1";
    }
  };
  walker.on_end = [&](const std::string& name, const std::string&) {
    if (name == "font") in_font = false;
    if (name == "fill") in_fill = false;
    if (name == "cellXfs") in_cell_xfs = false;
  };
  walker.parse(zip_entry(file, "xl/styles.xml"));
  return styles;
}

}  // namespace

Workbook read_workbook(const std::filesystem::path& file) {
  Workbook workbook;
  XmlWalker names;
  names.on_start = [&](const std::string& name, const Attributes& a) {
    if (name == "sheet") workbook.sheets.push_back(Sheet{a.at("name")});
  };
  names.parse(zip_entry(file, "xl/workbook.xml"));
  std::vector<Style> styles = read_styles(file);

  // Sheets are matched to parts by position, the first sheet to sheet1.xml, without consulting the
  // workbook's relationship ids.
  for (std::size_t i = 0; i < workbook.sheets.size(); ++i) {
    Sheet& sheet = workbook.sheets[i];
    // Carries the cell address from the start of c to the end of the v or t inside it, since those
    // elements do not name their cell.
    std::string ref;
    XmlWalker walker;
    walker.on_start = [&](const std::string& name, const Attributes& a) {
      if (name == "c") {
        ref = a.at("r");
        Cell& cell = sheet.cells[ref];
        auto type = a.find("t");
        // Without a type the kind starts empty and turns into "n" only when a value arrives, so a
        // cell that has only a style stays blank.
        cell.kind = type == a.end() ? "" : type->second == "inlineStr" ? "s" : type->second;
        auto style = a.find("s");
        cell.style = styles.at(style == a.end() ? 0 : std::stoi(style->second));
      }
      // Overwritten by each row element, so it ends as the number of the last one in the sheet.
      if (name == "row") sheet.last_row = std::stoi(a.at("r"));
      if (name == "autoFilter") sheet.filter = a.at("ref");
      if (name == "pane") sheet.pane = a.at("topLeftCell");
      if (name == "mergeCell") sheet.merges.push_back(a.at("ref"));
      // A col element can span several columns; the width is filed under the first of them only.
      if (name == "col") sheet.widths[std::stoi(a.at("min"))] = a.at("width");
    };
    walker.on_end = [&](const std::string& name, const std::string& text) {
      if (name == "v" || name == "t") {
        Cell& cell = sheet.cells[ref];
        if (cell.kind.empty()) cell.kind = "n";
        cell.value = decode_escapes(text);
      }
    };
    walker.parse(zip_entry(file, "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"));
  }
  return workbook;
}

Key key(std::initializer_list<NormalizedValue> components) { return Key(components); }

RowResult row(Key k, RowStatus status, std::optional<std::int64_t> left,
              std::optional<std::int64_t> right, std::vector<FieldDifference> differences,
              std::string note) {
  return RowResult{std::move(k), status, left, right, std::move(differences), std::move(note)};
}

CellValue text(const char* t) { return CellValue(std::string(t)); }

ComparisonResult mixed_result() {
  ComparisonResult result;
  result.left_file = "data/left & <1>.csv";
  result.right_file = "data/right's.xlsx";
  // Between them the rows leave out either side's number: missing_left has only a right row,
  // missing_right and invalid_key only a left one.
  result.rows = {
      row(key({"ROW_5"}), RowStatus::invalid_key, 5, std::nullopt, {}, "Key 'ID' is empty"),
      row(key({"A-1", mpz_class(7)}), RowStatus::different, 2, 3,
          {{"amount", text("-5"), CellValue(mpz_class(-5))},
           {"name", text("a<b"), text("a&b")},
           {"memo", text("line1\nline2"), CellValue(Empty{})}}),
      row(key({"B", mpz_class(8)}), RowStatus::match, 3, 4),
      row(key({" =A1", mpz_class(9)}), RowStatus::missing_left, std::nullopt, 6),
      row(key({"C,\"q\"", mpz_class(10)}), RowStatus::missing_right, 7, std::nullopt),
  };
  result.duplicate_left = {{key({"B", mpz_class(8)}), {2, 7, 9}}};
  result.duplicate_right = {{key({"A", mpz_class(1)}), {3, 4}}};
  return result;
}

Config one_key_two_compare() {
  Config config;
  config.keys = {ColumnRule{"id", "ID", "Id", "integer"}};
  config.fields = {ColumnRule{"=name", "Name", "NAME", "text", 0.0, true},
                   ColumnRule{"amount", "Amount", "AMT", "number", 0.01, false}};
  config.right_sheet = "Data";
  config.trim_strings = false;
  return config;
}

// Only UTC times with the offset +00:00 are replaced, with no fraction or exactly six digits of
// it; other forms stay and would show up as a difference.
std::string without_timestamps(const std::string& text) {
  static const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)");
  return std::regex_replace(text, stamp, "TIMESTAMP");
}

std::string golden(const std::string& name) {
  return read_file(std::filesystem::path(QUELLBROOK_TEST_DATA) / "report" / name);
}

}  // namespace quellbrook::testing

/*
 * Builds comparison results by hand, writes them as CSV, JSON, HTML and XLSX into a temporary
 * folder, and checks what lands on disk. The text reports are read back as bytes and compared with
 * literals or golden files, after timestamps have been replaced by a fixed word. Workbooks are
 * unzipped and parsed into Workbook, Sheet and Cell values: sheet names first, then the style
 * table, then each sheet, whose cells look up their style by index. Most tests share the result
 * from mixed_result, so its row, record and duplicate counts are built into many expectations. The
 * report set tests cover files as a group: replacement, failure, cancelling, links and inputs that
 * coincide with outputs.
 */
#include "quellbrook/report.h"

#include <expat.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "quellbrook/compare.h"
#include "quellbrook/config.h"
#include "quellbrook/errors.h"
#include "quellbrook/fileio.h"
#include "quellbrook/json.h"
#include "quellbrook/loader.h"
#include "quellbrook/progress.h"
#include "quellbrook/text.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using quellbrook::testing::read_file;
using quellbrook::testing::TempDir;
using quellbrook::testing::throws_error;
using quellbrook::testing::zip_entry;

// ---------------------------------------------------------------------------------
// A small reader of the workbook's own XML: enough to check cells, their kinds and
// styles, merges, panes, filters and widths as a spreadsheet program would see them.

using Attributes = std::map<std::string, std::string>;

// Calls back for every element start and end, with the character data collected
// since the last start.
class XmlWalker {
 public:
  // Either callback may stay unset, since start and end test it before the call. A caller that
  // needs nothing but element starts sets on_start alone, as the sheet name pass in read_workbook
  // does.
  std::function<void(const std::string&, const Attributes&)> on_start;
  std::function<void(const std::string&, const std::string&)> on_end;

  // Parses a whole document in one call. The walker passes itself as user data because expat takes
  // plain function pointers, and the static handlers cast that pointer back to reach the
  // callbacks.
  void parse(const std::string& xml) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &XmlWalker::start, &XmlWalker::end);
    XML_SetCharacterDataHandler(parser, &XmlWalker::characters);
    // The last argument marks this buffer as the end of the document, so XML that stops before its
    // root element is closed counts as malformed too.
    bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_ERROR;
    // The error code belongs to the parser, so the message is built before the parser is freed.
    // Throwing waits until after the free, so malformed input does not leak the parser.
    std::string message = ok ? "" : XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    if (!ok) throw std::runtime_error("malformed XML: " + message);
  }

 private:
  static void start(void* self, const char* name, const char** attributes) {
    auto* walker = static_cast<XmlWalker*>(self);
    Attributes map;
    // Expat hands attributes over as one array of alternating names and values that ends with a
    // null pointer, hence the step of two.
    for (int i = 0; attributes[i]; i += 2) map[attributes[i]] = attributes[i + 1];
    // Clearing here and not in end means that an end callback sees the text since the latest
    // start. For <is><t>ab</t></is> both ends receive "ab", so callers must pick the element they
    // want by name.
    walker->text_.clear();
    if (walker->on_start) walker->on_start(name, map);
  }
  static void end(void* self, const char* name) {
    auto* walker = static_cast<XmlWalker*>(self);
    if (walker->on_end) walker->on_end(name, walker->text_);
  }
  // Expat may deliver one run of text in several pieces, for example around an entity or a line
  // break, so the pieces are appended and not assigned.
  static void characters(void* self, const char* text, int length) {
    static_cast<XmlWalker*>(self)->text_.append(text, length);
  }
  std::string text_;
};

// The file format's escapes: _xHHHH_ stands for that character.
std::string decode_escapes(const std::string& text) {
  // Exactly four hexadecimal digits and a lower-case x make an escape. "_x12_" and "_X0041_" do
  // not match and pass through as they stand.
  static const std::regex escape("_x([0-9A-Fa-f]{4})_");
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), escape);
  std::size_t last = 0;
  // Matches do not overlap, which is what makes a protected literal work: in "_x005F_x0041_" the
  // first seven characters become "_", the search goes on at "x0041_", finds nothing, and the
  // result is "_x0041_".
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    out += text.substr(last, it->position() - last);
    append_utf8(out, static_cast<char32_t>(std::stoul((*it)[1].str(), nullptr, 16)));
    // Tracks the end of the last match, so the text between two escapes, and the tail after the
    // final one, is copied unchanged.
    last = it->position() + it->length();
  }
  return out + text.substr(last);
}

// A cell format with its font, fill and number format indexes already resolved to values. Two
// workbooks that order their style tables differently can therefore still be compared cell by
// cell.
struct Style {
  std::string fill;  // RGB of a solid fill, empty for none
  bool bold = false;
  std::string font_size;
  std::string font_colour;
  std::string horizontal;
  std::string vertical;
  bool wrap = false;
  // Holds the format code when the style sheet defines one for the id, such as "yyyy-mm-dd".
  // Otherwise it holds the id itself as text, which is why plain cells are expected to show "0".
  std::string number_format;
};

// The value is kept as text for every kind, so the number 5 is "5" and true is "1". The kind tells
// the number -5 from the text "-5".
struct Cell {
  std::string kind;  // "s" text, "n" number, "b" boolean, "" blank
  std::string value;
  Style style;
};

// One worksheet as read from its XML. Cells are keyed by references such as "B2", and filter and
// pane stay empty when the sheet has no such element.
struct Sheet {
  std::string name;
  std::map<std::string, Cell> cells;
  std::string filter;
  std::string pane;
  std::vector<std::string> merges;
  // Keyed by the first column number of each column element, so an element that spans several
  // columns gives one entry. The ordered map yields widths from left to right.
  std::map<int, std::string> widths;
  // Taken from the row elements and not from the cells, so a row that holds no values still
  // counts. It stays 0 for a sheet without rows.
  int last_row = 0;
  // A reference missing from the file yields a shared blank cell with an empty kind and a default
  // style. Checks for blankness thus hold whether a cell is absent or present without a value,
  // while checks on style tell the two apart.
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
  // The reference points into this workbook. Tests that call this on a temporary workbook copy the
  // result into a Sheet, because the temporary is gone at the end of that statement. An unknown
  // name throws, which fails the test with the missing name.
  const Sheet& sheet(const std::string& name) const {
    for (const Sheet& sheet : sheets) {
      if (sheet.name == name) return sheet;
    }
    throw std::runtime_error("no sheet " + name);
  }
};

// Flattens the style sheet into a list in which position n is the style of a cell whose "s"
// attribute is n. It works in one pass because fonts, fills and number formats precede cellXfs in
// the document and are complete when the cell formats refer to them.
std::vector<Style> read_styles(const std::filesystem::path& file) {
  std::map<std::string, std::string> number_formats;
  struct Font {
    bool bold = false;
    std::string size, colour;
  };
  std::vector<Font> fonts;
  std::vector<std::string> fills;
  std::vector<Style> styles;
  // Element names repeat in other parts of a style sheet: xf also occurs under cellStyleXfs and
  // color also occurs in borders. These flags limit each match to the section it is meant for, and
  // on_end clears them.
  bool in_cell_xfs = false, in_font = false, in_fill = false;
  XmlWalker walker;
  walker.on_start = [&](const std::string& name, const Attributes& a) {
    // An absent attribute reads as an empty string. That suits optional ones such as wrapText, but
    // fontId and fillId must be present because std::stoi throws on empty text.
    auto get = [&a](const char* key) {
      auto found = a.find(key);
      return found == a.end() ? std::string() : found->second;
    };
    if (name == "numFmt") number_formats[get("numFmtId")] = get("formatCode");
    // The comma joins both actions under the one condition: a new font is opened and the flag is
    // set, so the b, sz and color elements that follow fill in this font.
    if (name == "font") fonts.emplace_back(), in_font = true;
    if (in_font && name == "b") fonts.back().bold = true;
    if (in_font && name == "sz") fonts.back().size = get("val");
    if (in_font && name == "color") fonts.back().colour = get("rgb");
    if (name == "fill") fills.emplace_back(), in_fill = true;
    // Drops the two leading alpha digits, turning "FF1F4E78" into "1F4E78". Font colours keep
    // theirs, so the title's font colour is expected as "FFFFFFFF". A fill without fgColor keeps
    // its empty string.
    if (in_fill && name == "fgColor") fills.back() = get("rgb").substr(2);
    if (name == "cellXfs") in_cell_xfs = true;
    if (in_cell_xfs && name == "xf") {
      Style style;
      // Uses at() for the font and fill tables, so an index beyond the table throws instead of
      // reading stray memory.
      const Font& font = fonts.at(std::stoi(get("fontId")));
      style.bold = font.bold;
      style.font_size = font.size;
      style.font_colour = font.colour;
      style.fill = fills.at(std::stoi(get("fillId")));
      std::string number = get("numFmtId");
      style.number_format = number_formats.count(number) ? number_formats[number] : number;
      styles.push_back(style);
    }
    // The alignment element is a child of the xf just added, so it applies to the last style. A
    // format without one leaves the alignment fields empty and wrap false.
    if (in_cell_xfs && name == "alignment") {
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

// Reads a workbook in three steps that must keep this order: the sheet list fixes how many sheet
// files to open, and the style list has to exist before any cell can look up its style.
Workbook read_workbook(const std::filesystem::path& file) {
  Workbook workbook;
  XmlWalker names;
  names.on_start = [&](const std::string& name, const Attributes& a) {
    if (name == "sheet") workbook.sheets.push_back(Sheet{a.at("name")});
  };
  names.parse(zip_entry(file, "xl/workbook.xml"));
  std::vector<Style> styles = read_styles(file);

  for (std::size_t i = 0; i < workbook.sheets.size(); ++i) {
    Sheet& sheet = workbook.sheets[i];
    std::string ref;
    XmlWalker walker;
    walker.on_start = [&](const std::string& name, const Attributes& a) {
      if (name == "c") {
        ref = a.at("r");
        // The entry is made as soon as the cell element starts, so a blank cell that carries
        // nothing but a style is recorded as well and shows up in comparisons of whole sheets.
        Cell& cell = sheet.cells[ref];
        auto type = a.find("t");
        // Inline strings are renamed to "s" and other declared types are kept, such as "b". A cell
        // with no type stays empty for now, because it may be a number or a blank.
        cell.kind = type == a.end() ? "" : type->second == "inlineStr" ? "s" : type->second;
        auto style = a.find("s");
        // A cell without a style attribute uses style 0, the default format of the file format.
        cell.style = styles.at(style == a.end() ? 0 : std::stoi(style->second));
      }
      if (name == "row") sheet.last_row = std::stoi(a.at("r"));
      if (name == "autoFilter") sheet.filter = a.at("ref");
      if (name == "pane") sheet.pane = a.at("topLeftCell");
      if (name == "mergeCell") sheet.merges.push_back(a.at("ref"));
      if (name == "col") sheet.widths[std::stoi(a.at("min"))] = a.at("width");
    };
    walker.on_end = [&](const std::string& name, const std::string& text) {
      if (name == "v" || name == "t") {
        Cell& cell = sheet.cells[ref];
        // An untyped cell that turns out to have a value is a number. A blank never reaches this
        // line with a value, so its kind remains empty.
        if (cell.kind.empty()) cell.kind = "n";
        cell.value = decode_escapes(text);
      }
    };
    // Relies on the sheet listed at position i being stored as sheet number i + 1. With the order
    // Summary, Differences, Rules, the second file holds the differences.
    walker.parse(zip_entry(file, "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"));
  }
  return workbook;
}

// ---------------------------------------------------------------------------------
// Fixtures

Key key(std::initializer_list<NormalizedValue> components) { return Key(components); }

// Builds one result row. A side that has no such row is passed as std::nullopt, and most callers
// leave differences and note at their empty defaults.
RowResult row(Key k, const char* status, std::optional<std::int64_t> left,
              std::optional<std::int64_t> right, std::vector<FieldDifference> differences = {},
              std::string note = {}) {
  return RowResult{std::move(k), status, left, right, std::move(differences), std::move(note)};
}

// Takes a C string, so the text ends at its first NUL. Tests that need an embedded NUL build a
// std::string with an explicit length instead.
CellValue text(const char* t) { return CellValue(std::string(t)); }

// One row of every status, with values of several kinds and texts that need
// quoting, escaping or the formula guard.
ComparisonResult mixed_result() {
  // The five rows give seven records, since the DIFFERENT row yields one for each of its three
  // differences and the other four yield one each. The two duplicate keys bring the total to nine,
  // a number that the sheet ranges and sheet limits in later tests depend on.
  ComparisonResult result;
  result.left_file = "data/left & <1>.csv";
  result.right_file = "data/right's.xlsx";
  result.rows = {
      row(key({"ROW_5"}), INVALID_KEY, 5, std::nullopt, {}, "Key 'ID' is empty"),
      row(key({"A-1", mpz_class(7)}), DIFFERENT, 2, 3,
          {{"amount", text("-5"), CellValue(mpz_class(-5))},
           {"name", text("a<b"), text("a&b")},
           {"memo", text("line1\nline2"), CellValue(Empty{})}}),
      row(key({"B", mpz_class(8)}), MATCH, 3, 4),
      row(key({" =A1", mpz_class(9)}), MISSING_LEFT, std::nullopt, 6),
      row(key({"C,\"q\"", mpz_class(10)}), MISSING_RIGHT, 7, std::nullopt),
  };
  // Pairs a key with all the row numbers where it occurs. The key "B" is also a MATCH row above,
  // which shows that a key can appear both as a row and as a duplicate.
  result.duplicate_left = {{key({"B", mpz_class(8)}), {2, 7, 9}}};
  result.duplicate_right = {{key({"A", mpz_class(1)}), {3, 4}}};
  return result;
}

// Rules with one key and two compared columns. The differing spellings "ID" and "Id" let a test
// tell the left column from the right one, and left_sheet stays unset so that its option is
// written as a blank.
Config one_key_two_compare() {
  Config config;
  config.keys = {ColumnRule{"id", "ID", "Id", "integer"}};
  config.fields = {ColumnRule{"=name", "Name", "NAME", "text", 0.0, true},
                   ColumnRule{"amount", "Amount", "AMT", "number", 0.01, false}};
  config.right_sheet = "Data";
  config.trim_strings = false;
  return config;
}

// The generation time is the one part of a report that changes between runs.
std::string without_timestamps(const std::string& text) {
  // The fraction is optional, so times with and without microseconds both match, while the offset
  // must be +00:00. Comparing the outcome with exactly "TIMESTAMP" also proves that the whole text
  // was a single UTC time.
  static const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)");
  return std::regex_replace(text, stamp, "TIMESTAMP");
}

// QUELLBROOK_TEST_DATA is a macro supplied by the build, so golden files are found whatever the
// working directory is.
std::string golden(const std::string& name) {
  return read_file(std::filesystem::path(QUELLBROOK_TEST_DATA) / "report" / name);
}

// ---------------------------------------------------------------------------------
// Key text, formula guard, records

TEST(ReportKeyTextTest, JoinsComponentTextForms) {
  EXPECT_EQ(key_text(key({"A-1", mpz_class(7)})), "A-1 | 7");
  EXPECT_EQ(key_text(key({"solo"})), "solo");
  // The number is far beyond 64 bits, so this fails if a key component is ever narrowed on its way
  // to text.
  EXPECT_EQ(key_text(key({mpz_class("-123456789012345678901234567890")})),
            "-123456789012345678901234567890");
  // An empty component still gets its separator, so the position of the remaining components stays
  // visible.
  EXPECT_EQ(key_text(key({"", "x"})), " | x");
  // A separator inside a component is not escaped, so key text is for display and does not
  // identify a key uniquely.
  EXPECT_EQ(key_text(key({"2024-03-07", "a | b"})), "2024-03-07 | a | b");
  // Decimals keep the digits and exponent they were parsed with: "100.000" does not become 100 and
  // "1E+3" does not become 1000.
  EXPECT_EQ(key_text(key({Decimal::parse("100.000"), Decimal::parse("1E+3")})), "100.000 | 1E+3");
}

struct GuardCase {
  const char* name;
  CellValue value;
  CellValue expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GuardCase. It prints the case name in place of raw bytes, some of which are not valid text.
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class FormulaGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(FormulaGuardTest, GuardsFormulaLikeTextOnly) {
  EXPECT_EQ(safe_tabular(GetParam().value), GetParam().expected);
  // Text values also go through the text-only function, which must agree with the general one. For
  // other kinds get_if returns null and there is nothing more to check.
  if (const auto* t = std::get_if<std::string>(&GetParam().value)) {
    EXPECT_EQ(CellValue(safe_tabular_text(*t)), GetParam().expected);
  }
}

// The first character after leading whitespace decides, but the apostrophe goes in front of that
// whitespace: " =A1" becomes "' =A1". Text that already starts with an apostrophe is not guarded
// twice. The integer -5 stays as it is while the text "-5" becomes "'-5".
INSTANTIATE_TEST_SUITE_P(
    Report, FormulaGuardTest,
    ::testing::Values(GuardCase{"Equals", text("=A1"), text("'=A1")},
                      GuardCase{"Plus", text("+1"), text("'+1")},
                      GuardCase{"MinusText", text("-5"), text("'-5")},
                      GuardCase{"At", text("@SUM"), text("'@SUM")},
                      GuardCase{"LeadingBlankKept", text(" =A1"), text("' =A1")},
                      GuardCase{"LeadingTabAndNbsp", text("\t\u00A0-x"), text("'\t\u00A0-x")},
                      GuardCase{"UnitSeparatorIsWhitespace", text("\x1F=x"), text("'\x1F=x")},
                      GuardCase{"ApostropheFirst", text("'=A1"), text("'=A1")},
                      GuardCase{"FormulaCharLater", text("a=b"), text("a=b")},
                      GuardCase{"EmptyText", text(""), text("")},
                      GuardCase{"OnlyWhitespace", text("  "), text("  ")},
                      GuardCase{"MalformedUtf8", text("\xFF="), text("\xFF=")},
                      GuardCase{"NegativeInteger", CellValue(mpz_class(-5)),
                                CellValue(mpz_class(-5))},
                      GuardCase{"NegativeReal", CellValue(-1.5), CellValue(-1.5)},
                      GuardCase{"Boolean", CellValue(true), CellValue(true)},
                      GuardCase{"EmptyValue", CellValue(Empty{}), CellValue(Empty{})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportRecordsTest, RowRecordsThenLeftThenRightDuplicates) {
  std::vector<ResultRecord> records = result_records(mixed_result());
  // An ASSERT and not an EXPECT, because the checks below index records up to position 8 and would
  // read past the end of a shorter list.
  ASSERT_EQ(records.size(), 9u);
  EXPECT_EQ(result_record_count(mixed_result()), 9);

  std::vector<std::pair<std::string, std::string>> order;
  for (const ResultRecord& r : records) order.emplace_back(r.key, r.status);
  std::vector<std::pair<std::string, std::string>> expected = {
      {"ROW_5", "INVALID_KEY"},          {"A-1 | 7", "DIFFERENT"},    {"A-1 | 7", "DIFFERENT"},
      {"A-1 | 7", "DIFFERENT"},          {"B | 8", "MATCH"},          {" =A1 | 9", "MISSING_LEFT"},
      {"C,\"q\" | 10", "MISSING_RIGHT"}, {"B | 8", "DUPLICATE_LEFT"}, {"A | 1", "DUPLICATE_RIGHT"}};
  EXPECT_EQ(order, expected);

  // A difference row repeats its key, status, row numbers and note on every record.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(records[i].left_row, RecordRow(std::int64_t{2}));
    EXPECT_EQ(records[i].right_row, RecordRow(std::int64_t{3}));
  }
  EXPECT_EQ(records[1].field, "amount");
  EXPECT_EQ(records[1].left_value, text("-5"));
  // The left value is the text "-5" and the right one the integer -5. They look alike in print,
  // and the record must keep their kinds apart.
  EXPECT_EQ(records[1].right_value, CellValue(mpz_class(-5)));
  EXPECT_EQ(records[3].right_value, CellValue(Empty{}));

  // Absent row numbers stay absent; duplicates carry a row list and an empty text.
  EXPECT_EQ(records[0].right_row, RecordRow());
  EXPECT_EQ(records[0].note, "Key 'ID' is empty");
  EXPECT_EQ(records[5].left_row, RecordRow());
  EXPECT_EQ(records[7].left_row, RecordRow(std::string("2,7,9")));
  EXPECT_EQ(records[7].right_row, RecordRow(std::string()));
  EXPECT_EQ(records[8].left_row, RecordRow(std::string()));
  EXPECT_EQ(records[8].right_row, RecordRow(std::string("3,4")));
  EXPECT_EQ(records[8].field, "");
  EXPECT_EQ(records[8].note, "");
}

// Records addressed one by one are the records of the listing, field for field.
TEST(ReportRecordsTest, AddressedRecordsEqualTheListing) {
  using From = RecordSource::From;
  const ComparisonResult result = mixed_result();
  // Each address gives the list to look in, the position there and, for a row, which of its
  // differences is meant. Rows without differences and duplicates are addressed with a final 0.
  // The order here has to follow the listing, since both are walked with the same index.
  const RecordSource sources[] = {{From::row, 0, 0},
                                  {From::row, 1, 0},
                                  {From::row, 1, 1},
                                  {From::row, 1, 2},
                                  {From::row, 2, 0},
                                  {From::row, 3, 0},
                                  {From::row, 4, 0},
                                  {From::duplicate_left, 0, 0},
                                  {From::duplicate_right, 0, 0}};
  std::vector<ResultRecord> records = result_records(result);
  ASSERT_EQ(records.size(), std::size(sources));
  for (std::size_t i = 0; i < records.size(); ++i) {
    ResultRecord record = result_record(result, sources[i]);
    EXPECT_EQ(record.key, records[i].key) << i;
    EXPECT_EQ(record.status, records[i].status) << i;
    EXPECT_EQ(record.left_row, records[i].left_row) << i;
    EXPECT_EQ(record.right_row, records[i].right_row) << i;
    EXPECT_EQ(record.field, records[i].field) << i;
    EXPECT_EQ(record.left_value, records[i].left_value) << i;
    EXPECT_EQ(record.right_value, records[i].right_value) << i;
    EXPECT_EQ(record.note, records[i].note) << i;
  }
  // Each address is just past an edge: a sixth row of five, a fourth difference of three, a second
  // record of a row that has no differences, a second left duplicate of one, and a second record
  // of a duplicate.
  const RecordSource missing[] = {{From::row, 5, 0},
                                  {From::row, 1, 3},
                                  {From::row, 2, 1},
                                  {From::duplicate_left, 1, 0},
                                  {From::duplicate_right, 0, 1}};
  for (const RecordSource& source : missing) {
    EXPECT_THROW(result_record(result, source), InvalidValueError) << source.index;
  }
}

TEST(ReportRecordsTest, EmptyResultHasNoRecords) {
  EXPECT_TRUE(result_records(ComparisonResult{}).empty());
  EXPECT_EQ(result_record_count(ComparisonResult{}), 0);
}

// ---------------------------------------------------------------------------------
// differences.csv, evidence.json, report.html

TEST(ReportCsvTest, EmptyResultHasBomAndHeadingOnly) {
  TempDir dir;
  // The folder "sub" does not exist yet, so this also requires the writer to create missing parent
  // folders and to return the path it was given.
  auto path = write_csv(ComparisonResult{}, dir / "sub/differences.csv");
  EXPECT_EQ(path, dir / "sub/differences.csv");
  EXPECT_EQ(read_file(path),
            "\xEF\xBB\xBFKEY,STATUS,LEFT_ROW,RIGHT_ROW,FIELD,LEFT_VALUE,RIGHT_VALUE,NOTE\r\n");
}

TEST(ReportCsvTest, MatchesGoldenBytes) {
  TempDir dir;
  EXPECT_EQ(read_file(write_csv(mixed_result(), dir / "differences.csv")),
            golden("mixed_differences.csv"));
}

TEST(ReportCsvTest, ReplacesAnExistingFile) {
  TempDir dir;
  dir.write("differences.csv", "old content that is longer than the new one ........");
  write_csv(ComparisonResult{}, dir / "differences.csv");
  EXPECT_EQ(read_file(dir / "differences.csv").substr(0, 6), "\xEF\xBB\xBFKEY");
  // Counts the folder's entries, with {} as the end iterator. One entry means that no temporary
  // file is left next to the report.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ReportJsonTest, EmptyResult) {
  TempDir dir;
  std::string json = read_file(write_json(ComparisonResult{}, dir / "evidence.json"));
  // With no rows the verdict is still a pass, and both duplicate counts are present as zero
  // although other statuses are left out. The text ends at the closing brace without a line break.
  EXPECT_EQ(without_timestamps(json),
            "{\n"
            "  \"generated_utc\": \"TIMESTAMP\",\n"
            "  \"left_file\": \"\",\n"
            "  \"right_file\": \"\",\n"
            "  \"passed\": true,\n"
            "  \"counts\": {\n"
            "    \"DUPLICATE_LEFT_KEYS\": 0,\n"
            "    \"DUPLICATE_RIGHT_KEYS\": 0\n"
            "  },\n"
            "  \"config\": null,\n"
            "  \"duplicate_left\": {},\n"
            "  \"duplicate_right\": {},\n"
            "  \"rows\": []\n"
            "}");
}

TEST(ReportJsonTest, MatchesGoldenBytes) {
  TempDir dir;
  EXPECT_EQ(without_timestamps(read_file(write_json(mixed_result(), dir / "evidence.json"))),
            golden("mixed_evidence.json"));
}

// The rule set is nested as the rule file object; the file reads back as JSON.
TEST(ReportJsonTest, NestsTheRuleFileObject) {
  ComparisonResult result = mixed_result();
  result.config = one_key_two_compare();
  TempDir dir;
  std::string bytes = read_file(write_json(result, dir / "evidence.json"));
  // Checks the last byte before parsing, since a parser might accept trailing whitespace that the
  // format does not have.
  EXPECT_EQ(bytes.back(), '}');
  JsonValue evidence = parse_json(bytes, false);
  ASSERT_NE(evidence.find("config"), nullptr);
  // Compares parsed values, which proves the content. The two text searches after it prove the
  // indentation and what follows the object, which parsing would hide.
  EXPECT_EQ(*evidence.find("config"), config_to_dict(*result.config));
  EXPECT_NE(bytes.find("\n  \"config\": {\n    \""), std::string::npos);
  EXPECT_NE(bytes.find("\n  },\n  \"duplicate_left\": {\n"), std::string::npos);
}

TEST(ReportJsonTest, ValuesByKind) {
  ComparisonResult result;
  // The decimal key component is written as the string "100.000", keeping its zeros, while the
  // integer key stays a number. NaN and -Infinity are written as bare words, and the 30-digit
  // integer keeps all its digits.
  result.rows = {
      row(key({Decimal::parse("100.000"), mpz_class(7)}), DIFFERENT, 2, 2,
          {{"a", CellValue(0.1), CellValue(1e-05)},
           {"b", CellValue(std::numeric_limits<double>::quiet_NaN()),
            CellValue(-std::numeric_limits<double>::infinity())},
           {"c", CellValue(true), CellValue(DateTime{{2024, 5, 17}, {13, 45, 30, 250000}})},
           {"d", CellValue(Date{2024, 2, 29}), CellValue(TimeOfDay{8, 0, 0, 0})},
           {"e", CellValue(mpz_class("123456789012345678901234567890")),
            text("tab\tquote\"back\\slash\x01")}})};
  TempDir dir;
  std::string json = read_file(write_json(result, dir / "evidence.json"));
  // Each expected piece includes line breaks and indentation, so a value must sit at the right
  // depth as well as have the right form.
  for (const char* expected :
       {"\"key\": [\n        \"100.000\",\n        7\n      ],\n",
        "\"left_value\": 0.1,\n          \"right_value\": 1e-05\n",
        "\"left_value\": NaN,\n          \"right_value\": -Infinity\n",
        "\"left_value\": true,\n          \"right_value\": \"2024-05-17 13:45:30.250000\"\n",
        "\"left_value\": \"2024-02-29\",\n          \"right_value\": \"08:00:00\"\n",
        "\"left_value\": 123456789012345678901234567890,\n"
        "          \"right_value\": \"tab\\tquote\\\"back\\\\slash\\u0001\"\n"}) {
    EXPECT_NE(json.find(expected), std::string::npos) << expected;
  }
}

// Two keys whose texts agree (a text component holding " | ") stay two records;
// the evidence object can hold the text once: at the first key's position, with
// the last key's rows.
TEST(ReportJsonTest, EqualKeyTextsOfDifferentKeys) {
  ComparisonResult result;
  // Joining gives "a | b" and "c" on the first entry and "a" and "b | c" on the last, both "a | b
  // | c". In the evidence that name comes before "z" but lists rows 6 and 7, so rows 2 and 3 do
  // not appear there.
  result.duplicate_left = {
      {key({"a | b", "c"}), {2, 3}}, {key({"z"}), {4, 5}}, {key({"a", "b | c"}), {6, 7}}};
  std::vector<ResultRecord> records = result_records(result);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].key, "a | b | c");
  EXPECT_EQ(records[2].key, "a | b | c");

  TempDir dir;
  std::string json = read_file(write_json(result, dir / "evidence.json"));
  EXPECT_NE(json.find("  \"duplicate_left\": {\n"
                      "    \"a | b | c\": [\n      6,\n      7\n    ],\n"
                      "    \"z\": [\n      4,\n      5\n    ]\n  },\n"),
            std::string::npos)
      << json;
}

TEST(ReportHtmlTest, EmptyResultPage) {
  TempDir dir;
  std::string html = read_file(write_html(ComparisonResult{}, dir / "report.html"));
  EXPECT_EQ(without_timestamps(html), golden("empty_report.html"));
}

TEST(ReportHtmlTest, MatchesGoldenBytes) {
  TempDir dir;
  EXPECT_EQ(without_timestamps(read_file(write_html(mixed_result(), dir / "report.html"))),
            golden("mixed_report.html"));
}

TEST(ReportHtmlTest, VerdictClass) {
  TempDir dir;
  ComparisonResult passed;
  // One MATCH row without duplicates is enough for a pass, while mixed_result has every failing
  // status.
  passed.rows = {row(key({"k"}), MATCH, 2, 2)};
  EXPECT_NE(read_file(write_html(passed, dir / "p.html"))
                .find("<p>Overall: <span class='pass'>PASS</span></p>\n"),
            std::string::npos);
  EXPECT_NE(read_file(write_html(mixed_result(), dir / "f.html"))
                .find("<p>Overall: <span class='fail'>FAIL</span></p>\n"),
            std::string::npos);
}

// A value that could reorder the text around it is isolated in <bdi>; every other
// value keeps its bytes, so pages without such values stay exactly as they were.
TEST(ReportHtmlTest, IsolatesValuesThatCouldReorderTheirSurroundings) {
  struct Case {
    const char* name;
    const char* left;
    const char* right;
    std::string detail_cell;
  };
  // Wrapping is decided for each value on its own, so one side of the arrow may be isolated and
  // the other not. Hebrew letters, Arabic digits and invisible direction controls trigger it,
  // while accented Latin and Chinese characters do not. Escaping still applies inside the element:
  // "<" becomes "&lt;" within <bdi>.
  const Case cases[] = {
      {"override_in_the_left_value", "\u202E100", "250",
       "<td>QTY: <bdi>\u202E100</bdi> \u2192 250</td>"},
      {"hebrew_right_value", "100", "\u05E9\u05DC\u05D5\u05DD",
       "<td>QTY: 100 \u2192 <bdi>\u05E9\u05DC\u05D5\u05DD</bdi></td>"},
      {"arabic_digits_on_both_sides", "\u0661\u0660\u0660", "\u0662\u0665\u0660",
       "<td>QTY: <bdi>\u0661\u0660\u0660</bdi> \u2192 <bdi>\u0662\u0665\u0660</bdi></td>"},
      {"isolate_escaped_inside", "\u2067a<b", "\u200Fx",
       "<td>QTY: <bdi>\u2067a&lt;b</bdi> \u2192 <bdi>\u200Fx</bdi></td>"},
      {"latin_and_cjk_unchanged", "caf\u00E9", "\u6570\u91CF",
       "<td>QTY: caf\u00E9 \u2192 \u6570\u91CF</td>"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComparisonResult result;
    result.rows = {row(key({"k"}), DIFFERENT, 2, 2, {{"QTY", text(c.left), text(c.right)}})};
    std::string html = read_file(write_html(result, dir / "report.html"));
    EXPECT_NE(html.find(c.detail_cell), std::string::npos) << html;
  }

  ComparisonResult named;
  // The same rule has to hold outside the detail column, so this result puts such characters into
  // the left path, the key and the note. The plain right path must stay unwrapped.
  named.left_file = "\u05D0/left.csv";
  named.right_file = "right.csv";
  named.rows = {row(key({"\u202Ek"}), INVALID_KEY, 2, std::nullopt, {}, "\u202Enote")};
  std::string html = read_file(write_html(named, dir / "named.html"));
  for (const char* part :
       {"Left: <bdi>\u05D0/left.csv</bdi><br>Right: right.csv</p>",
        "<td><bdi>\u202Ek</bdi></td><td>INVALID_KEY</td>", "<td><bdi>\u202Enote</bdi></td>"}) {
    EXPECT_NE(html.find(part), std::string::npos) << part;
  }
}

// Paths whose names are not UTF-8 are shown with U+FFFD, so the evidence stays JSON.
TEST(ReportJsonTest, PathsThatAreNotUtf8AreWrittenAsValidText) {
  TempDir dir;
  ComparisonResult result;
  // The byte FF cannot occur in UTF-8, though a POSIX file name may contain it. It is replaced by
  // one U+FFFD and the characters around it are kept.
  result.left_file = "export\xFF/left.csv";
  result.right_file = "right.csv";
  // Parsing is part of the check: evidence that is not valid JSON fails here, before any field is
  // looked up.
  JsonValue evidence = parse_json(read_file(write_json(result, dir / "evidence.json")), false);
  EXPECT_EQ(evidence.find("left_file")->as_string(), "export\uFFFD/left.csv");
  EXPECT_EQ(evidence.find("right_file")->as_string(), "right.csv");
  std::string html = read_file(write_html(result, dir / "report.html"));
  EXPECT_TRUE(is_valid_utf8(html));
  EXPECT_NE(html.find("Left: export\uFFFD/left.csv<br>"), std::string::npos);
}

// ---------------------------------------------------------------------------------
// The report set

TEST(ReportSetTest, WritesFourReportsInOrderIntoANewFolder) {
  TempDir dir;
  // Makes "out" exist with an unrelated file in it, while "nested/run" below it has yet to be
  // created by the writer.
  dir.write("out/keep.txt", "kept");
  auto folder = dir / "out/nested/run";
  std::vector<std::filesystem::path> written = write_report_set(mixed_result(), folder);
  std::vector<std::filesystem::path> expected = {folder / "report.html", folder / "differences.csv",
                                                 folder / "evidence.json",
                                                 folder / "audit_report.xlsx"};
  // The returned order is part of the contract, so the vectors are compared as they are, without
  // sorting.
  EXPECT_EQ(written, expected);
  for (const auto& path : written) EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  // Exactly four entries means that no temporary files stay behind after a successful run.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 4);

  // Writing again into the same folder replaces the reports and keeps other files.
  write_report_set(ComparisonResult{}, dir / "out");
  EXPECT_EQ(read_file(dir / "out/keep.txt"), "kept");
}

TEST(ReportSetTest, FileWhereTheFolderMustBe) {
  TempDir dir;
  dir.write("blocked", "a file");
  // "blocked" is a file, so no folder can be made below it. The set reports this as
  // AlreadyExistsError, while the single workbook writer fails with a FileSystemError. In both
  // cases the file in the way keeps its content.
  EXPECT_THROW(write_report_set(ComparisonResult{}, dir / "blocked/run"), AlreadyExistsError);
  EXPECT_THROW(write_xlsx(ComparisonResult{}, dir / "blocked/audit_report.xlsx"), FileSystemError);
  EXPECT_EQ(read_file(dir / "blocked"), "a file");
}

// The names in a folder, below it too.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    names.push_back(std::filesystem::relative(entry.path(), folder).string());
  }
  // Directory iteration has no defined order, so the names are sorted to make comparisons stable.
  // Folders are listed as well as files.
  std::sort(names.begin(), names.end());
  return names;
}

// Kept in alphabetical order so that it equals the output of names_in directly. It is not the
// order in which write_report_set returns the paths.
const std::vector<std::string> REPORT_NAMES = {"audit_report.xlsx", "differences.csv",
                                               "evidence.json", "report.html"};

// An earlier set in `folder` whose every file says "earlier".
void write_earlier_set(const TempDir& dir, const std::string& folder) {
  for (const std::string& name : REPORT_NAMES) dir.write(folder + "/" + name, "earlier");
}

// A result with enough records for the writers to report progress along the way.
ComparisonResult many_rows(int count) {
  ComparisonResult result;
  for (int i = 0; i < count; ++i) {
    // Rows are numbered from 2, as if a heading were row 1. Every seventh row, starting with the
    // first, is DIFFERENT with a note, so both statuses occur throughout the run.
    result.rows.push_back(row(key({"K" + std::to_string(i)}), i % 7 ? MATCH : DIFFERENT, i + 2,
                              i + 2, {}, i % 7 ? "" : "note"));
  }
  return result;
}

TEST(ReportSetTest, AFailingReportReplacesNothing) {
  TempDir dir;
  write_earlier_set(dir, "out");
  dir.write("out/keep.txt", "kept");
  std::filesystem::remove(dir / "out/evidence.json");
  // A folder with something in it now has the name of one report, and a file cannot be renamed
  // over it. The other three reports could be written without trouble, which is what makes a
  // half-replaced set possible.
  std::filesystem::create_directories(dir / "out/evidence.json/in_the_way");
  EXPECT_THROW(write_report_set(mixed_result(), dir / "out"), FileSystemError);
  // The HTML and CSV reports precede evidence.json in the set, so their old content shows that a
  // late failure leaves the earlier reports in place too.
  for (const char* name : {"audit_report.xlsx", "differences.csv", "report.html"}) {
    EXPECT_EQ(read_file(dir / "out" / name), "earlier") << name;
  }
  // The full listing also proves that the failed run left no temporary files and did not remove
  // the folder in the way.
  EXPECT_EQ(names_in(dir / "out"),
            (std::vector<std::string>{"audit_report.xlsx", "differences.csv", "evidence.json",
                                      "evidence.json/in_the_way", "keep.txt", "report.html"}));
}

TEST(ReportSetTest, ReportsProgressAcrossTheWholeSet) {
  TempDir dir;
  std::vector<double> fractions;
  std::vector<std::string> phases;
  Progress progress([&](std::string_view phase, double fraction) {
    phases.emplace_back(phase);
    fractions.push_back(fraction);
  });
  write_report_set(many_rows(30000), dir / "out", &progress);
  // Must be an ASSERT, since front() and back() on an empty vector are undefined. More than four
  // calls also means that progress is reported within reports and not merely once for each.
  ASSERT_GT(fractions.size(), 4u);
  EXPECT_EQ(fractions.front(), 0.0);
  EXPECT_EQ(fractions.back(), 1.0);
  // A fraction that restarted for each report would break the order. Equal neighbours are allowed,
  // so repeating a value is fine.
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  for (const std::string& phase : phases) EXPECT_EQ(phase, PHASE_WRITING_REPORTS);
  EXPECT_EQ(names_in(dir / "out"), REPORT_NAMES);
}

TEST(ReportSetTest, CancelKeepsTheEarlierSetWhole) {
  // Cancels at the first report of progress, partway through, and close to the end, when most of
  // the new files have been produced.
  for (double at : {0.0, 0.3, 0.9}) {
    SCOPED_TRACE(at);
    TempDir dir;
    write_earlier_set(dir, "out");
    // The callback needs the object that is still being constructed around it, so it goes through
    // a pointer. The pointer is set before write_report_set makes the first call that could use
    // it.
    Progress* self = nullptr;
    Progress progress([&](std::string_view, double fraction) {
      if (fraction >= at) self->cancel();
    });
    self = &progress;
    EXPECT_TRUE(throws_error([&] { write_report_set(many_rows(30000), dir / "out", &progress); },
                             "CancelledError: Cancelled"));
    for (const std::string& name : REPORT_NAMES)
      EXPECT_EQ(read_file(dir / "out" / name), "earlier");
    EXPECT_EQ(names_in(dir / "out"), REPORT_NAMES);
  }
}

// A report may never replace the files it reports on, however they are named.
TEST(ReportSetTest, AnInputNamedAsAnOutputIsLeftUntouched) {
  TempDir dir;
  std::filesystem::path folder = dir / "out";
  // A first run creates the real outputs, because a hard link needs an existing file and the
  // checks below need known content.
  write_report_set(mixed_result(), folder);
  const std::string earlier_csv = read_file(folder / "differences.csv");
  std::filesystem::create_symlink(folder / "evidence.json", dir / "evidence_link.json");
  std::filesystem::create_hard_link(folder / "report.html", dir / "report_copy.html");
  const std::string earlier_html = read_file(folder / "report.html");
  // The expected message names the output path as the report set spells it, even when the input
  // was given through a link or another spelling. The hard link shares no path with the output, so
  // comparing path text alone would miss it.
  struct Case {
    const char* name;
    std::filesystem::path left;
    std::filesystem::path right;
    std::string message;
  } cases[] = {
      {"SamePath", folder / "differences.csv", dir / "r.csv",
       "Output would replace the left input file: " + (folder / "differences.csv").string()},
      {"OtherSpelling", dir / "out/../out/./differences.csv", dir / "r.csv",
       "Output would replace the left input file: " + (folder / "differences.csv").string()},
      {"ThroughALink", dir / "l.csv", dir / "evidence_link.json",
       "Output would replace the right input file: " + (folder / "evidence.json").string()},
      {"HardLink", dir / "report_copy.html", dir / "r.csv",
       "Output would replace the left input file: " + (folder / "report.html").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComparisonResult result = mixed_result();
    // Files such as "r.csv" do not exist on disk. The check has to cope with a missing input and
    // still complain about the one that collides.
    result.left_file = c.left;
    result.right_file = c.right;
    EXPECT_TRUE(
        throws_error([&] { write_report_set(result, folder); }, "FileSystemError: " + c.message));
    EXPECT_EQ(read_file(folder / "differences.csv"), earlier_csv);
    EXPECT_EQ(read_file(folder / "report.html"), earlier_html);
    EXPECT_EQ(names_in(folder), REPORT_NAMES);
  }
}

// Links planted at the reports' names are replaced; their targets stay as they were.
TEST(ReportSetTest, NeverWritesThroughAPlantedLink) {
  TempDir dir;
  std::filesystem::create_directories(dir / "out");
  for (const std::string& name : REPORT_NAMES) {
    // Each target lies outside the report folder with known text, so any write that follows the
    // link would change "precious".
    std::filesystem::path target = dir.write("elsewhere/" + name, "precious");
    std::filesystem::create_symlink(target, dir / "out" / name);
  }
  write_report_set(mixed_result(), dir / "out");
  for (const std::string& name : REPORT_NAMES) {
    EXPECT_EQ(read_file(dir / "elsewhere" / name), "precious") << name;
    // Unchanged targets are not enough, since the writer could have skipped the file. The name
    // must now hold a regular file, and reading the workbook below confirms that it is the new
    // report.
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "out" / name)) << name;
  }
  EXPECT_EQ(read_workbook(dir / "out/audit_report.xlsx").sheet("Summary").text("B2"), "FAIL");
}

// ---------------------------------------------------------------------------------
// audit_report.xlsx

TEST(ReportXlsxTest, SummarySheet) {
  TempDir dir;
  ComparisonResult result = mixed_result();
  // The file has five bytes, two letters, one digit and two line breaks, which is the "5" expected
  // in C6. The result carries no recorded input facts, so the size comes from the file on disk.
  result.left_file = dir.write("left.csv", "ID\n1\n");
  result.right_file = dir / "gone.csv";  // removed after the comparison
  Workbook book = read_workbook(write_xlsx(result, dir / "audit_report.xlsx"));
  EXPECT_EQ(book.names(), (std::vector<std::string>{"Summary", "Differences", "Rules"}));

  const Sheet& s = book.sheet("Summary");
  EXPECT_EQ(s.text("A1"), "Quellbrook Audit Report");
  EXPECT_EQ(s.at("A1").style.fill, "1F4E78");
  EXPECT_TRUE(s.at("A1").style.bold);
  EXPECT_EQ(s.at("A1").style.font_size, "14");
  EXPECT_EQ(s.at("A1").style.font_colour, "FFFFFFFF");
  EXPECT_EQ(s.merges, std::vector<std::string>{"A1:D1"});

  EXPECT_EQ(s.text("A2"), "Overall");
  EXPECT_EQ(s.text("B2"), "FAIL");
  EXPECT_EQ(s.at("B2").style.fill, "FCE8E6");
  EXPECT_TRUE(s.at("B2").style.bold);
  EXPECT_EQ(s.at("B2").style.horizontal, "left");
  EXPECT_EQ(s.text("A3"), "Generated UTC");
  EXPECT_EQ(without_timestamps(s.text("B3")), "TIMESTAMP");

  for (const char* ref : {"A5", "B5", "C5", "D5", "A9", "B9", "C9", "D9"}) {
    EXPECT_EQ(s.at(ref).style.fill, "D9EAF7") << ref;
    EXPECT_TRUE(s.at(ref).style.bold) << ref;
  }
  EXPECT_EQ(s.text("A5") + s.text("B5") + s.text("C5") + s.text("D5"),
            "SourcePathSize bytesModified UTC");
  EXPECT_EQ(s.text("A6"), "Left");
  EXPECT_EQ(s.text("B6"), result.left_file.string());
  EXPECT_EQ(s.at("C6").kind, "n");
  EXPECT_EQ(s.text("C6"), "5");
  EXPECT_EQ(without_timestamps(s.text("D6")), "TIMESTAMP");
  EXPECT_EQ(s.text("A7"), "Right");
  EXPECT_EQ(s.text("B7"), result.right_file.string());
  // A source that no longer exists leaves size and time blank and does not make the report fail.
  EXPECT_EQ(s.at("C7").kind, "");
  EXPECT_EQ(s.at("D7").kind, "");

  // Counts in name order, not in the order rows first show them.
  EXPECT_EQ(s.text("A9") + "/" + s.text("B9"), "Status/Count");
  std::vector<std::string> counts;
  // Runs to the last row of the sheet, so an unexpected extra count would show up in the list.
  // DIFFERENT counts 1 although that row gives three records, as counts are by row.
  for (int r = 10; r <= s.last_row; ++r) {
    std::string ref = std::to_string(r);
    counts.push_back(s.text("A" + ref) + "=" + s.text("B" + ref));
    EXPECT_EQ(s.at("B" + ref).kind, "n");
    EXPECT_EQ(s.at("B" + ref).style.horizontal, "left");
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"DIFFERENT=1", "DUPLICATE_LEFT_KEYS=1",
                                              "DUPLICATE_RIGHT_KEYS=1", "INVALID_KEY=1", "MATCH=1",
                                              "MISSING_LEFT=1", "MISSING_RIGHT=1"}));
  // The top left cell of the scrolling part is A5, so the four rows above it stay in view.
  EXPECT_EQ(s.pane, "A5");
  EXPECT_EQ(s.filter, "");
  EXPECT_EQ(s.widths.size(), 4u);
  // Stored widths can carry a fraction, so the prefix including the point is compared. This
  // accepts 60 with any fraction but not 600.
  EXPECT_EQ(s.widths.at(2).substr(0, 3), "60.");
}

// The sources' size and time are those the reader saw: a file that grows after the
// comparison is recorded as it was read, since the counts cover that content.
TEST(ReportXlsxTest, SourceFactsAreThoseOfReadingTime) {
  TempDir dir;
  auto left = dir.write("left.csv", "ID,QTY\n1,5\n");
  auto right = dir.write("right.csv", "ID,QTY\n1,5\n2,6\n");
  Config config;
  config.keys = {ColumnRule{"ID", "ID", "ID"}};
  config.fields = {ColumnRule{"QTY", "QTY", "QTY"}};
  ComparisonResult result = compare_files(left, right, config);
  ASSERT_TRUE(result.left_input.has_value());
  auto read_time = std::filesystem::last_write_time(left);
  // The heading takes seven bytes and the data row four, which makes 11. The right file has one
  // more row of four bytes, hence 15.
  EXPECT_EQ(*result.left_input, (InputFacts{11, read_time}));
  EXPECT_EQ(result.right_input->size, 15u);

  { std::ofstream(left, std::ios::app) << "3,7\n4,8\n"; }
  // Moves the time by a full hour, so a report that looked at the file again would differ clearly
  // even on a file system with coarse timestamps.
  std::filesystem::last_write_time(left, read_time + std::chrono::hours(1));
  const Sheet s = read_workbook(write_xlsx(result, dir / "audit_report.xlsx")).sheet("Summary");
  EXPECT_EQ(s.text("C6"), "11");
  EXPECT_EQ(s.text("D6"), utc_timestamp(std::chrono::file_clock::to_sys(read_time)));
  EXPECT_EQ(s.text("C7"), "15");
}

TEST(ReportXlsxTest, PassedVerdictHasPassFill) {
  TempDir dir;
  ComparisonResult result;
  result.rows = {row(key({"k"}), MATCH, 2, 2)};
  const Sheet s = read_workbook(write_xlsx(result, dir / "a.xlsx")).sheet("Summary");
  EXPECT_EQ(s.text("B2"), "PASS");
  EXPECT_EQ(s.at("B2").style.fill, "E6F4EA");
}

TEST(ReportXlsxTest, DifferencesSheet) {
  TempDir dir;
  Workbook book = read_workbook(write_xlsx(mixed_result(), dir / "audit_report.xlsx"));
  const Sheet& s = book.sheet("Differences");
  const char* headings[] = {"KEY",   "STATUS",     "LEFT_ROW",    "RIGHT_ROW",
                            "FIELD", "LEFT_VALUE", "RIGHT_VALUE", "NOTE"};
  for (int c = 0; c < 8; ++c) {
    // Turns the column index into a reference: 0 gives "A1" and 7 gives "H1".
    std::string ref = std::string(1, static_cast<char>('A' + c)) + "1";
    EXPECT_EQ(s.text(ref), headings[c]);
    EXPECT_EQ(s.at(ref).style.fill, "D9EAF7");
    EXPECT_TRUE(s.at(ref).style.bold);
    EXPECT_EQ(s.at(ref).style.vertical, "top");
    EXPECT_FALSE(s.at(ref).style.wrap);
  }
  EXPECT_EQ(s.pane, "A2");
  // One heading row and nine records make ten rows, and the filter must cover exactly those.
  EXPECT_EQ(s.filter, "A1:H10");
  EXPECT_EQ(s.last_row, 10);

  // Values keep their kind; texts go through the formula guard.
  EXPECT_EQ(s.text("A2"), "ROW_5");
  EXPECT_EQ(s.at("C2").kind, "n");
  EXPECT_EQ(s.text("C2"), "5");
  EXPECT_EQ(s.at("D2").kind, "");
  EXPECT_EQ(s.text("H2"), "Key 'ID' is empty");
  // The left value is text and gets the apostrophe, while the equal-looking number in G3 stays a
  // number without one.
  EXPECT_EQ(s.text("F3"), "'-5");
  EXPECT_EQ(s.at("F3").kind, "s");
  EXPECT_EQ(s.text("G3"), "-5");
  EXPECT_EQ(s.at("G3").kind, "n");
  EXPECT_EQ(s.text("F5"), "line1\nline2");
  EXPECT_EQ(s.at("G5").kind, "");
  EXPECT_EQ(s.text("A7"), "' =A1 | 9");
  EXPECT_EQ(s.at("C7").kind, "");
  EXPECT_EQ(s.text("C9"), "2,7,9");
  EXPECT_EQ(s.at("C9").kind, "s");
  // The record has an empty text for the other side of a duplicate, and the sheet shows it as a
  // blank cell and not as an empty string.
  EXPECT_EQ(s.at("D9").kind, "");
  EXPECT_EQ(s.text("D10"), "3,4");

  // Status fills; every data cell is top-aligned and wrapped, blanks included.
  std::map<std::string, std::string> fills;
  for (int r = 2; r <= 10; ++r) {
    std::string n = std::to_string(r);
    // The three DIFFERENT rows write to the same map entry, so nine rows give seven statuses and
    // the last row of a status supplies the fill.
    fills[s.text("B" + n)] = s.at("B" + n).style.fill;
    for (char c = 'A'; c <= 'H'; ++c) {
      // A cell missing from the file would come back with no alignment and no wrapping and so fail
      // here. Blank cells must therefore really be written with their style.
      const Cell& cell = s.at(std::string(1, c) + n);
      EXPECT_EQ(cell.style.vertical, "top") << c << n;
      EXPECT_TRUE(cell.style.wrap) << c << n;
    }
  }
  EXPECT_EQ(fills, (std::map<std::string, std::string>{{"MATCH", "E6F4EA"},
                                                       {"DIFFERENT", "FCE8E6"},
                                                       {"MISSING_LEFT", "FCE8E6"},
                                                       {"MISSING_RIGHT", "FCE8E6"},
                                                       {"INVALID_KEY", "FCE8E6"},
                                                       {"DUPLICATE_LEFT", "FCE8E6"},
                                                       {"DUPLICATE_RIGHT", "FCE8E6"}}));
  std::vector<std::string> widths;
  // Keeps the whole part of each width, since the stored number may have a fraction. The map is
  // ordered by column, so the list runs from A to H.
  for (const auto& [column, width] : s.widths) widths.push_back(width.substr(0, width.find('.')));
  EXPECT_EQ(widths, (std::vector<std::string>{"30", "20", "12", "12", "24", "30", "30", "44"}));
}

TEST(ReportXlsxTest, EmptyResultHasHeadingRowsOnly) {
  TempDir dir;
  Workbook book = read_workbook(write_xlsx(ComparisonResult{}, dir / "a.xlsx"));
  EXPECT_EQ(book.sheet("Differences").filter, "A1:H1");
  EXPECT_EQ(book.sheet("Differences").last_row, 1);
  EXPECT_EQ(book.sheet("Rules").filter, "A1:G1");
  EXPECT_EQ(book.sheet("Rules").last_row, 1);
  EXPECT_EQ(book.sheet("Rules").pane, "A2");
  const Sheet& summary = book.sheet("Summary");
  // Without rows the count table holds just the two duplicate totals. A12 is included to prove
  // that the table ends there, as an absent cell adds nothing to the joined text.
  EXPECT_EQ(summary.text("A10") + summary.text("A11") + summary.text("A12"),
            "DUPLICATE_LEFT_KEYSDUPLICATE_RIGHT_KEYS");
}

TEST(ReportXlsxTest, RulesSheet) {
  TempDir dir;
  ComparisonResult result = mixed_result();
  result.config = one_key_two_compare();
  const Sheet s = read_workbook(write_xlsx(result, dir / "a.xlsx")).sheet("Rules");
  std::vector<std::vector<std::string>> rows;
  for (int r = 1; r <= s.last_row; ++r) {
    std::vector<std::string> cells;
    for (char c = 'A'; c <= 'G'; ++c) {
      const Cell& cell = s.at(std::string(1, c) + std::to_string(r));
      // Kind and value are joined so that one comparison covers both. A blank is ":", the number
      // zero is "n:0" and false is "b:0".
      cells.push_back(cell.kind + ":" + cell.value);
    }
    rows.push_back(cells);
  }
  // The rule name "=name" appears without an apostrophe, so the formula guard of the Differences
  // sheet is not applied here; the cell is text by its kind. An unset sheet option has a blank
  // value, while options left at their defaults are still listed.
  std::vector<std::vector<std::string>> expected = {
      {"s:ROLE", "s:NAME", "s:LEFT_COLUMN", "s:RIGHT_COLUMN", "s:TYPE", "s:TOLERANCE",
       "s:CASE_SENSITIVE"},
      {"s:KEY", "s:id", "s:ID", "s:Id", "s:integer", "n:0", "b:0"},
      {"s:COMPARE", "s:=name", "s:Name", "s:NAME", "s:text", "n:0", "b:1"},
      {"s:COMPARE", "s:amount", "s:Amount", "s:AMT", "s:number", "n:0.01", "b:0"},
      {":", ":", ":", ":", ":", ":", ":"},
      {"s:OPTION", "s:VALUE", ":", ":", ":", ":", ":"},
      {"s:left_sheet", ":", ":", ":", ":", ":", ":"},
      {"s:right_sheet", "s:Data", ":", ":", ":", ":", ":"},
      {"s:trim_strings", "b:0", ":", ":", ":", ":", ":"},
      {"s:ignore_blank_rows", "b:1", ":", ":", ":", ":", ":"}};
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(s.at("G1").style.fill, "D9EAF7");
  EXPECT_EQ(s.at("G1").style.vertical, "");
  EXPECT_EQ(s.at("A6").style.fill, "");
  // The filter ends with the third rule, at row 4. The blank row and the option table below it
  // stay outside, so filtering the rules leaves the options out of its range.
  EXPECT_EQ(s.filter, "A1:G4");
  EXPECT_EQ(s.pane, "A2");
  EXPECT_EQ(s.widths.size(), 7u);
}

// More records than one sheet holds continue on numbered sheets after "Rules".
TEST(ReportXlsxTest, ContinuationSheets) {
  TempDir dir;
  // Nine records on sheets of four rows (a heading and three records).
  Workbook book = read_workbook(write_xlsx(mixed_result(), dir / "a.xlsx", 4));
  EXPECT_EQ(book.names(), (std::vector<std::string>{"Summary", "Differences", "Rules",
                                                    "Differences 2", "Differences 3"}));
  std::vector<std::string> keys;
  for (const char* name : {"Differences", "Differences 2", "Differences 3"}) {
    const Sheet& s = book.sheet(name);
    EXPECT_EQ(s.text("A1"), "KEY") << name;
    EXPECT_EQ(s.at("H1").style.fill, "D9EAF7") << name;
    EXPECT_EQ(s.pane, "A2") << name;
    EXPECT_EQ(s.filter, "A1:H4") << name;
    EXPECT_EQ(s.widths.size(), 8u) << name;
    EXPECT_EQ(s.last_row, 4) << name;
    // Collects column B, the status, across all sheets. Matching the record listing proves that
    // nothing is lost, repeated or reordered where one sheet ends and the next begins.
    for (int r = 2; r <= 4; ++r) keys.push_back(s.text("B" + std::to_string(r)));
  }
  std::vector<std::string> statuses;
  for (const ResultRecord& r : result_records(mixed_result())) statuses.push_back(r.status);
  EXPECT_EQ(keys, statuses);

  // A partly filled last sheet filters its own rows only.
  ComparisonResult ten = mixed_result();
  // The tenth record needs a fourth sheet. The row goes in before the duplicates, so the record
  // pushed onto the last sheet is still the right duplicate. With Summary and Rules that makes six
  // sheets.
  ten.rows.push_back(row(key({"Z"}), MATCH, 20, 20));
  Workbook more = read_workbook(write_xlsx(ten, dir / "b.xlsx", 4));
  EXPECT_EQ(more.sheets.size(), 6u);
  EXPECT_EQ(more.sheet("Differences 4").filter, "A1:H2");
  EXPECT_EQ(more.sheet("Differences 4").text("B2"), "DUPLICATE_RIGHT");

  // Exactly full sheets make no empty continuation.
  EXPECT_EQ(read_workbook(write_xlsx(mixed_result(), dir / "c.xlsx", 10)).sheets.size(), 3u);
  EXPECT_EQ(read_workbook(write_xlsx(mixed_result(), dir / "d.xlsx", 9)).sheets.size(), 4u);
  // A limit of one leaves room for the heading but for no record, so it is refused, and no file
  // may be left behind.
  EXPECT_TRUE(throws_error([&] { write_xlsx(mixed_result(), dir / "e.xlsx", 1); },
                           "InvalidValueError: Sheet row limit out of range: 1"));
  EXPECT_FALSE(std::filesystem::exists(dir / "e.xlsx"));
}

TEST(ReportXlsxTest, TextsReadBackUnchangedOrCutToTheCellLimit) {
  // Longer than the 32767 characters a cell can hold, so it must come back cut to that length.
  std::string long_text(40000, 'y');
  std::string accented;
  // Each of these characters takes two bytes, 40000 in total, yet the text has to survive whole.
  // The limit therefore counts characters and not bytes.
  for (int i = 0; i < 20000; ++i) accented += "\u00E9";
  // Some literals are split because a hexadecimal escape would swallow a following "c" as another
  // digit. In the last case a protecting escape needs seven characters while 32767 - 32762 leaves
  // five, so the text stops before it. A byte that is not UTF-8 reads back as U+FFFD.
  struct Case {
    std::string written;
    std::string read;
  } cases[] = {
      {"_x0041_", "_x0041_"},
      {"a_x00e9_b_X0041_ _x12_", "a_x00e9_b_X0041_ _x12_"},
      {"bell\x01 and unit\x1F", "bell\x01 and unit\x1F"},
      {"cr\r\nlf\ttab", "cr\r\nlf\ttab"},
      {"non\xEF\xBF\xBE"
       "char",
       "non\xEF\xBF\xBE"
       "char"},
      {"bad\xFF"
       "utf8",
       "bad\xEF\xBF\xBD"
       "utf8"},
      {long_text, long_text.substr(0, 32767)},
      {accented, accented.substr(0, 2 * 20000)},
      // Escapes count toward the limit and are never split.
      {std::string(32762, 'z') + "_x0041_", std::string(32762, 'z')},
  };
  ComparisonResult result;
  for (const Case& c : cases) {
    result.rows.push_back(
        row(key({"k"}), DIFFERENT, 2, 2, {{"f", CellValue(c.written), text("")}}));
  }
  TempDir dir;
  const Sheet s = read_workbook(write_xlsx(result, dir / "a.xlsx")).sheet("Differences");
  // Each case makes one record, and the heading is in row 1, so case i is in row i + 2.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(s.text("F" + std::to_string(i + 2)), cases[i].read) << "case " << i;
  }
}

// Every character of a text survives in every sheet: those XML cannot carry (NUL
// and the other control characters, U+FFFE, U+FFFF) in the file format's escaped
// form, and a literal escape-like text protected.
// Every status, every kind of value, texts that need escaping, quoting, whitespace
// care or the formula guard, a rule set with options, and enough records to fill
// continuation sheets of six rows.
ComparisonResult varied_result() {
  ComparisonResult result;
  // The folder does not exist, so size and modification time are blank for both sources and the
  // workbook does not depend on the machine it is written on.
  result.left_file = "no such folder/left & <1>.csv";
  result.right_file = "no such folder/right's.xlsx";
  auto t = [](const char* s) { return CellValue(std::string(s)); };
  // The rows give 19 records and the duplicates two more. The dates sit at the edges of
  // spreadsheet serial dates: before 1900, on both sides of the end of February 1900, where the
  // serial count has a day that never existed, and in the year 9999.
  result.rows = {
      row(key({"ROW_5"}), INVALID_KEY, 5, std::nullopt, {}, "Key 'ID' is empty"),
      row(key({"A-1", mpz_class(7)}), DIFFERENT, 2, 3,
          {{"amount", t("-5"), CellValue(mpz_class(-5))},
           {"name", t(" lead & <tag>"), t("trail\t")},
           {"memo", t("line1\nline2\r\nline3"), CellValue(Empty{})},
           {"ctrl", t("bell\x01 unit\x1F del\x7F"), t("_x0041_ and _X00e9_")},
           {"chars",
            t("non\xEF\xBF\xBE"
              "char \xEF\xBF\xBF"),
            t("bad\xFF"
              "utf8 caf\xC3\xA9")}}),
      row(key({"B", mpz_class(8)}), MATCH, 3, 4),
      row(key({" =A1", mpz_class(9)}), MISSING_LEFT, std::nullopt, 6),
      row(key({"C,\"q\"", mpz_class(10)}), MISSING_RIGHT, 7, std::nullopt),
      row(key({Decimal::parse("100.000")}), DIFFERENT, 8, 9,
          {{"when", CellValue(DateTime{{2024, 5, 17}, {13, 45, 30, 250000}}),
            CellValue(Date{2024, 2, 29})},
           {"time", CellValue(TimeOfDay{18, 0, 0, 0}), CellValue(TimeOfDay{0, 0, 0, 1})},
           {"early", CellValue(Date{1900, 2, 28}), CellValue(Date{1900, 3, 1})},
           {"old", CellValue(Date{1850, 1, 1}),
            CellValue(DateTime{{9999, 12, 31}, {23, 59, 59, 0}})},
           {"flag", CellValue(true), CellValue(false)},
           {"real", CellValue(0.1 + 0.2), CellValue(1e-5)},
           {"big", CellValue(123456789012345678.0), CellValue(-0.0)},
           {"huge", CellValue(mpz_class("123456789012345678901234567890")),
            CellValue(std::numeric_limits<double>::infinity())},
           {"nan", CellValue(std::numeric_limits<double>::quiet_NaN()), t("=SUM(A1)")},
           {"space", t(" "), t("@mention")}}),
  };
  result.duplicate_left = {{key({"B", mpz_class(8)}), {2, 7, 9}}};
  result.duplicate_right = {{key({"A", mpz_class(1)}), {3, 4}}};
  Config config;
  config.keys = {ColumnRule{"id", "ID", "Id", "integer"}};
  config.fields = {ColumnRule{"=name", "Name", "NAME", "text", 0.0, true},
                   ColumnRule{"amount & <x>", "Amount", "AMT", "number", 0.01, false},
                   ColumnRule{"when", "When", "WHEN", "date", 0.0, false}};
  config.left_sheet = "Sheet 1";
  config.trim_strings = false;
  result.config = config;
  return result;
}

// Puts everything known about a cell on one line, so a failed comparison of two maps shows the
// differing attribute directly.
std::string describe(const Cell& cell) {
  const Style& s = cell.style;
  return cell.kind + ":" + cell.value + " fill=" + s.fill + (s.bold ? " bold" : "") +
         " size=" + s.font_size + " colour=" + s.font_colour + " h=" + s.horizontal +
         " v=" + s.vertical + (s.wrap ? " wrap" : "") + " format=" + s.number_format;
}

// The workbook keeps every cell, kind, style, pane, filter, merge, width and sheet
// of the workbooks written before by an independent library (kept as a golden
// file): only the generation time differs.
TEST(ReportXlsxTest, SameCellsAndStylesAsTheEarlierWriter) {
  TempDir dir;
  const Workbook earlier = read_workbook(std::filesystem::path(QUELLBROOK_TEST_DATA) /
                                         "report/varied_audit_report.xlsx");
  // Six rows hold five records beside the heading, so the 21 records spread over five difference
  // sheets, the last with a single record.
  const Workbook now = read_workbook(write_xlsx(varied_result(), dir / "a.xlsx", 6));
  // Stops on differing names, because looking up an expected sheet that is not there would throw.
  // It also fixes the order of the sheets.
  ASSERT_EQ(now.names(), earlier.names());
  for (const Sheet& expected : earlier.sheets) {
    SCOPED_TRACE(expected.name);
    const Sheet& actual = now.sheet(expected.name);
    std::map<std::string, std::string> expected_cells;
    std::map<std::string, std::string> actual_cells;
    for (const auto& [ref, cell] : expected.cells) expected_cells[ref] = describe(cell);
    for (const auto& [ref, cell] : actual.cells) actual_cells[ref] = describe(cell);
    if (expected.name == "Summary") {
      // The generation time is checked for its form and then removed from both sides, so the rest
      // of the sheet can be compared exactly.
      EXPECT_EQ(without_timestamps(actual.text("B3")), "TIMESTAMP");
      expected_cells.erase("B3");
      actual_cells.erase("B3");
    }
    // Comparing whole maps finds extra and missing cells as well as changed ones, including blanks
    // that exist only for their style.
    EXPECT_EQ(actual_cells, expected_cells);
    EXPECT_EQ(actual.filter, expected.filter);
    EXPECT_EQ(actual.pane, expected.pane);
    EXPECT_EQ(actual.merges, expected.merges);
    EXPECT_EQ(actual.widths, expected.widths);
    EXPECT_EQ(actual.last_row, expected.last_row);
  }
}

// A written workbook opens in LibreOffice Calc: converted headless to CSV, each sheet
// shows its cells. Skipped where LibreOffice is not installed.
TEST(ReportXlsxTest, OpensInLibreOfficeCalc) {
  if (std::system("command -v soffice > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  }
  TempDir dir;
  ComparisonResult result = mixed_result();
  result.config = one_key_two_compare();
  // Adds a text with a NUL in the middle, built with its length so that it is not cut short. It is
  // a second DIFFERENT row, which is why the count below is 2.
  result.rows.push_back(row(key({"N"}), DIFFERENT, 11, 12,
                            {{"memo", CellValue(std::string("abc\0def", 7)), text("")}}));
  write_xlsx(result, dir / "audit_report.xlsx");
  const std::string folder = dir.path().string();
  // The office profile is placed in the temporary folder, so the run neither touches nor waits for
  // a user's own. The time limit ends a conversion that hangs, and all output goes to a log that
  // is printed on failure.
  const std::string command =
      "cd '" + folder + "' && timeout 300 soffice -env:UserInstallation=file://" + folder +
      "/profile --headless --convert-to "
      "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1' "
      "--outdir out audit_report.xlsx > soffice.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir / "soffice.log");

  const std::string summary = read_file(dir / "out/audit_report-Summary.csv");
  // Compares the text up to the generation time, which changes with every run.
  EXPECT_EQ(summary.substr(0, summary.find("Generated UTC")),
            "Quellbrook Audit Report,,,\nOverall,FAIL,,\n");
  EXPECT_NE(summary.find("\nSource,Path,Size bytes,Modified UTC\n"
                         "Left,data/left & <1>.csv,,\nRight,data/right's.xlsx,,\n"),
            std::string::npos);
  EXPECT_NE(summary.find("\nStatus,Count,,\nDIFFERENT,2,,\nDUPLICATE_LEFT_KEYS,1,,\n"),
            std::string::npos);

  const std::string differences = read_file(dir / "out/audit_report-Differences.csv");
  // The lines are std::string objects because one holds a NUL and needs its length of 33 given
  // explicitly. The order of the lines is not checked, only that each occurs.
  for (const std::string& line : {
           std::string("KEY,STATUS,LEFT_ROW,RIGHT_ROW,FIELD,LEFT_VALUE,RIGHT_VALUE,NOTE\n"),
           std::string("ROW_5,INVALID_KEY,5,,,,,Key 'ID' is empty\n"),
           std::string("A-1 | 7,DIFFERENT,2,3,amount,'-5,-5,\n"),
           std::string("A-1 | 7,DIFFERENT,2,3,name,a<b,a&b,\n"),
           std::string("A-1 | 7,DIFFERENT,2,3,memo,\"line1\nline2\",,\n"),
           std::string("' =A1 | 9,MISSING_LEFT,,6,,,,\n"),
           std::string("\"C,\"\"q\"\" | 10\",MISSING_RIGHT,7,,,,,\n"),
           std::string("N,DIFFERENT,11,12,memo,abc\0def,,\n", 33),
           std::string("B | 8,DUPLICATE_LEFT,\"2,7,9\",,,,,\n"),
       }) {
    EXPECT_NE(differences.find(line), std::string::npos) << line;
  }

  const std::string rules = read_file(dir / "out/audit_report-Rules.csv");
  // Compared as a whole, since this sheet has no time in it. Booleans appear as TRUE and FALSE and
  // the tolerance as a number, which shows that Calc understood the kinds.
  EXPECT_EQ(rules,
            "ROLE,NAME,LEFT_COLUMN,RIGHT_COLUMN,TYPE,TOLERANCE,CASE_SENSITIVE\n"
            "KEY,id,ID,Id,integer,0,FALSE\n"
            "COMPARE,=name,Name,NAME,text,0,TRUE\n"
            "COMPARE,amount,Amount,AMT,number,0.01,FALSE\n"
            ",,,,,,\n"
            "OPTION,VALUE,,,,,\n"
            "left_sheet,,,,,,\n"
            "right_sheet,Data,,,,,\n"
            "trim_strings,FALSE,,,,,\n"
            "ignore_blank_rows,TRUE,,,,,\n");
}

TEST(ReportXlsxTest, EveryCellKeepsEveryCharacter) {
  std::string controls;
  // Covers all control characters from 1 to 31. Carriage return matters most to XML, as a parser
  // turns a raw one into a line feed, so it can come back only if it was written in escaped form.
  for (char c = 1; c < 0x20; ++c) controls += c;
  // The strings with NUL need explicit lengths. The last one looks like escapes already: written
  // without protection, "_x0041_" would read back as "A". None starts with a formula character, so
  // no apostrophe is expected.
  const std::string texts[] = {
      std::string("abc\0def", 7),
      std::string("\0", 1),
      controls,
      "\r\nCR LF\r",
      "U+FFFE \xEF\xBF\xBE U+FFFF \xEF\xBF\xBF",
      "_x0041_ _x005F_ _xD800_ x_x",
  };
  TempDir dir;
  for (const std::string& value : texts) {
    SCOPED_TRACE(::testing::PrintToString(value));
    ComparisonResult result;
    result.left_file = "left " + value;
    result.right_file = "right.csv";
    // The same value goes into key, field, right value and note, and through the rules into a rule
    // name, a column name and a sheet option, so the places where text enters a cell are tested
    // together.
    result.rows = {
        row(key({value}), DIFFERENT, 2, 2, {{value, text("x"), CellValue(value)}}, value)};
    Config config;
    config.keys = {ColumnRule{value, "ID", "ID"}};
    config.fields = {ColumnRule{"f", value, "B"}};
    config.left_sheet = value;
    result.config = config;
    const Workbook book = read_workbook(write_xlsx(result, dir / "a.xlsx"));
    const Sheet& differences = book.sheet("Differences");
    for (const char* ref : {"A2", "E2", "G2", "H2"}) {
      EXPECT_EQ(differences.text(ref), value) << ref;
    }
    EXPECT_EQ(book.sheet("Summary").text("B6"), "left " + value);
    const Sheet& rules = book.sheet("Rules");
    EXPECT_EQ(rules.text("B2"), value);
    EXPECT_EQ(rules.text("C3"), value);
    // Row 6 is the left sheet option: heading, one key and one compared column fill rows 1 to 3,
    // row 4 is blank and row 5 heads the options.
    EXPECT_EQ(rules.text("B6"), value);
  }
}

TEST(ReportXlsxTest, ValuesKeepTheirKinds) {
  ComparisonResult result;
  result.rows = {
      row(key({"k"}), DIFFERENT, 2, 2,
          {{"a", CellValue(DateTime{{2024, 5, 17}, {13, 45, 30, 0}}), CellValue(Date{2024, 2, 29})},
           {"b", CellValue(TimeOfDay{18, 0, 0, 0}), CellValue(true)},
           {"c", CellValue(4.5), CellValue(std::numeric_limits<double>::infinity())},
           {"d", CellValue(Date{1850, 1, 1}), text("=SUM(A1)")}})};
  TempDir dir;
  const Sheet s = read_workbook(write_xlsx(result, dir / "a.xlsx")).sheet("Differences");
  // Dates are stored as day numbers with the time as a fraction of a day. 13:45:30 is 49530 of
  // 86400 seconds, about 0.57326, added to day 45429, and 18:00 is 0.75. The number format alone
  // makes such a cell show as a date or a time.
  struct Expected {
    const char* ref;
    const char* kind;
    const char* value;
    const char* format;
  } expected[] = {
      {"F2", "n", "45429.57326388889", "yyyy-mm-dd hh:mm:ss"},
      {"G2", "n", "45351", "yyyy-mm-dd"},
      {"F3", "n", "0.75", "hh:mm:ss"},
      {"G3", "b", "1", "0"},
      {"F4", "n", "4.5", "0"},
      // What a cell cannot hold as its kind is kept as text.
      {"G4", "s", "inf", "0"},
      {"F5", "s", "1850-01-01", "0"},
      {"G5", "s", "'=SUM(A1)", "0"},
  };
  for (const Expected& e : expected) {
    EXPECT_EQ(s.at(e.ref).kind, e.kind) << e.ref;
    EXPECT_EQ(s.text(e.ref), e.value) << e.ref;
    EXPECT_EQ(s.at(e.ref).style.number_format, e.format) << e.ref;
  }
  // No cell of any sheet is a formula.
  EXPECT_EQ(zip_entry(dir / "a.xlsx", "xl/worksheets/sheet2.xml").find("<f>"), std::string::npos);
}

// The program's own tabular reader sees the sheets in order and every value with
// its kind.
TEST(ReportXlsxTest, ReadsBackThroughTheTabularReader) {
  ComparisonResult result;
  // Five differences of one row give five data rows that repeat key, status and row numbers, which
  // is why the expected rows start alike.
  result.rows = {row(key({"k"}), DIFFERENT, 2, 3,
                     {{"a", text("_x0041_"), CellValue(mpz_class(-5))},
                      {"b", text("-5"), CellValue(DateTime{{2024, 5, 17}, {13, 45, 30, 0}})},
                      {"c", CellValue(Date{2024, 2, 29}), CellValue(TimeOfDay{18, 0, 0, 0})},
                      {"d", CellValue(true), CellValue(4.5)},
                      {"e", CellValue(Empty{}),
                       text("a\x01"
                            "b\r\nc")}})};
  result.config = one_key_two_compare();
  TempDir dir;
  auto path = write_xlsx(result, dir / "audit_report.xlsx");

  DataFileInfo info = inspect_file(path, std::string("Differences"));
  EXPECT_EQ(info.sheets, (std::vector<std::string>{"Summary", "Differences", "Rules"}));
  EXPECT_EQ(info.headers, (std::vector<std::string>{"KEY", "STATUS", "LEFT_ROW", "RIGHT_ROW",
                                                    "FIELD", "LEFT_VALUE", "RIGHT_VALUE", "NOTE"}));
  std::vector<DataRow> rows = load_rows(path, std::string("Differences"));
  ASSERT_EQ(rows.size(), 5u);
  auto number = [](long n) { return CellValue(mpz_class(n)); };
  // Not every value returns exactly as it went in. The text "-5" keeps the apostrophe it was
  // written with, a plain date comes back as a date and time at midnight, and an empty note reads
  // as an empty value.
  std::vector<std::vector<CellValue>> expected = {
      {text("k"), text("DIFFERENT"), number(2), number(3), text("a"), text("_x0041_"), number(-5),
       CellValue(Empty{})},
      {text("k"), text("DIFFERENT"), number(2), number(3), text("b"), text("'-5"),
       CellValue(DateTime{{2024, 5, 17}, {13, 45, 30, 0}}), CellValue(Empty{})},
      {text("k"), text("DIFFERENT"), number(2), number(3), text("c"),
       CellValue(DateTime{{2024, 2, 29}, {0, 0, 0, 0}}), CellValue(TimeOfDay{18, 0, 0, 0}),
       CellValue(Empty{})},
      {text("k"), text("DIFFERENT"), number(2), number(3), text("d"), CellValue(true),
       CellValue(4.5), CellValue(Empty{})},
      {text("k"), text("DIFFERENT"), number(2), number(3), text("e"), CellValue(Empty{}),
       text("a\x01"
            "b\r\nc"),
       CellValue(Empty{})}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].values, expected[i]) << "record " << i;
  }

  std::vector<DataRow> rules = load_rows(path, std::string("Rules"));
  // Nine rows follow the heading, the blank separator among them at index 3. That puts the option
  // heading at index 4 and trim_strings at index 7, as the last check assumes.
  ASSERT_EQ(rules.size(), 9u);
  EXPECT_EQ(rules[1].values[1], text("=name"));
  EXPECT_EQ(rules[2].values[5], CellValue(0.01));
  EXPECT_EQ(rules[7].values[1], CellValue(false));
}

}  // namespace
}  // namespace quellbrook

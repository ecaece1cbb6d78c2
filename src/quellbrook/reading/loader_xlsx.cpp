// Workbooks (.xlsx, .xlsm): a zip archive of XML parts read with libzip and expat.
// The chosen sheet is streamed row by row; only the shared strings and the number
// formats are held whole. Every part's inflated size is capped, document type
// declarations are refused, so hostile files end with a DataFileError instead of
// exhausting memory.

#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "quellbrook/base/text.h"
#include "quellbrook/reading/loader_internal.h"
#include "quellbrook/reading/loader_xlsx_archive.h"

namespace quellbrook::loader_detail {

namespace {

constexpr std::uint64_t MiB = 1u << 20;
// Inflated-size caps: small parts, and the shared strings that are held whole.
constexpr std::uint64_t SMALL_PART_LIMIT = 16 * MiB;
constexpr std::uint64_t SHARED_STRINGS_LIMIT = 512 * MiB;
// The sheet grid's own limits, and a cap on the text of one cell and one row.
constexpr std::int64_t MAX_ROWS = 1048576;
constexpr std::size_t MAX_COLUMNS = 16384;
constexpr std::size_t CELL_TEXT_LIMIT = 32767 * 4;
constexpr std::size_t ROW_TEXT_LIMIT = 64 * MiB;

// ---------------------------------------------------------------- XML

// Attributes of an element as expat hands them over: name/value pairs, names as
// "namespace|local" when namespaced.
struct Attributes {
  const XML_Char** pairs;
  std::string_view element_namespace;  // of the element itself; empty when it has none

  // The value of the attribute with this local name, with or without a namespace
  // as asked; null when absent.
  const char* get(std::string_view local, bool namespaced = false) const {
    for (const XML_Char** a = pairs; *a; a += 2) {
      std::string_view name = a[0];
      std::size_t bar = name.rfind('|');
      bool has_namespace = bar != std::string_view::npos;
      if (has_namespace != namespaced) continue;
      if ((has_namespace ? name.substr(bar + 1) : name) == local) return a[1];
    }
    return nullptr;
  }
};

// Receives the events of one part; element names are local names.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view name, const Attributes& attributes) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view) {}
};

std::string_view local_name(const XML_Char* name) {
  std::string_view full = name;
  std::size_t bar = full.rfind('|');
  return bar == std::string_view::npos ? full : full.substr(bar + 1);
}

std::string_view namespace_of(const XML_Char* name) {
  std::string_view full = name;
  std::size_t bar = full.rfind('|');
  return bar == std::string_view::npos ? std::string_view() : full.substr(0, bar);
}

// The workbook's own vocabulary in its transitional and strict spellings (or none
// at all), as against the extensions that later versions add beside it.
bool is_main_namespace(std::string_view uri) {
  return uri.empty() || uri == "http://schemas.openxmlformats.org/spreadsheetml/2006/main" ||
         uri == "http://purl.oclc.org/ooxml/spreadsheetml/main";
}

// Parses one part with namespaces resolved. Document type declarations are refused:
// workbook parts never need them, and their entities are the classic expansion attack.
class XmlReader {
 public:
  XmlReader(const std::filesystem::path& path, std::string part, XmlHandler& handler)
      : path_(path), part_(std::move(part)), handler_(handler) {
    parser_ = XML_ParserCreateNS(nullptr, '|');
    if (parser_ == nullptr) throw std::bad_alloc();
    XML_SetUserData(parser_, this);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(
        parser_,
        [](void* self, const XML_Char* name, const XML_Char** attributes) {
          auto* reader = static_cast<XmlReader*>(self);
          reader->guard([&] {
            reader->handler_.start(local_name(name), Attributes{attributes, namespace_of(name)});
          });
        },
        [](void* self, const XML_Char* name) {
          auto* reader = static_cast<XmlReader*>(self);
          reader->guard([&] { reader->handler_.end(local_name(name)); });
        });
    XML_SetCharacterDataHandler(parser_, [](void* self, const XML_Char* data, int length) {
      auto* reader = static_cast<XmlReader*>(self);
      reader->guard(
          [&] { reader->handler_.text(std::string_view(data, static_cast<std::size_t>(length))); });
    });
    XML_SetStartDoctypeDeclHandler(
        parser_, [](void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
          auto* reader = static_cast<XmlReader*>(self);
          reader->refused_ = true;
          XML_StopParser(reader->parser_, XML_FALSE);
        });
  }
  ~XmlReader() { XML_ParserFree(parser_); }
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  // Feeds bytes; false once the handler asked to stop.
  bool feed(const char* data, std::size_t size, bool last) {
    if (finished_) return false;
    if (XML_Parse(parser_, data, static_cast<int>(size), last) == XML_STATUS_ERROR) {
      if (pending_) std::rethrow_exception(pending_);
      if (finished_) return false;
      if (refused_) workbook_damaged(path_, "the part " + part_ + " declares a document type");
      workbook_damaged(path_, "the part " + part_ + " is not well-formed XML (line " +
                                  std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " +
                                  XML_ErrorString(XML_GetErrorCode(parser_)) + ")");
    }
    return true;
  }

  // Ends parsing early from inside a handler.
  void finish() {
    finished_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }

  // Reads a whole part of the archive through this reader.
  void read(WorkbookArchive& archive, std::uint64_t limit) {
    archive.stream(part_, limit, [&](const char* data, std::size_t size, bool last) {
      return feed(data, size, last);
    });
  }

 private:
  // Exceptions must not cross expat's C frames: keep the first and stop.
  template <class F>
  void guard(F&& action) {
    if (pending_) return;
    try {
      action();
    } catch (...) {
      pending_ = std::current_exception();
      XML_StopParser(parser_, XML_FALSE);
    }
  }

  std::filesystem::path path_;
  std::string part_;
  XmlHandler& handler_;
  XML_Parser parser_ = nullptr;
  bool refused_ = false;
  bool finished_ = false;
  std::exception_ptr pending_;
};

// ---------------------------------------------------------------- parts

// Resolves a relationship target against the folder of the part that names it.
std::string resolve_target(const std::string& source_folder, std::string_view target) {
  std::string joined = !target.empty() && target.front() == '/'
                           ? std::string(target.substr(1))
                           : source_folder + std::string(target);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string piece = joined.substr(start, slash - start);
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& piece : parts) out += (out.empty() ? "" : "/") + piece;
  return out;
}

std::string folder_of(const std::string& part) {
  std::size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

struct Relationship {
  std::string type;
  std::string target;
};

// The relationships of a .rels part, by id.
class RelationshipsHandler : public XmlHandler {
 public:
  explicit RelationshipsHandler(std::string source_folder) : folder_(std::move(source_folder)) {}
  void start(std::string_view name, const Attributes& attributes) override {
    if (name != "Relationship") return;
    const char* id = attributes.get("Id");
    const char* target = attributes.get("Target");
    const char* type = attributes.get("Type");
    const char* mode = attributes.get("TargetMode");
    if (!id || !target || (mode && std::string_view(mode) == "External")) return;
    by_id[id] = Relationship{type ? type : "", resolve_target(folder_, target)};
  }
  void end(std::string_view) override {}

  // The target of the first relationship whose type ends in "/" + `kind`.
  std::string target_of_type(std::string_view kind) const {
    for (const auto& [id, relationship] : by_id) {
      std::string_view type = relationship.type;
      if (type.size() > kind.size() && type.substr(type.size() - kind.size()) == kind &&
          type[type.size() - kind.size() - 1] == '/') {
        return relationship.target;
      }
    }
    return {};
  }

  std::map<std::string, Relationship> by_id;

 private:
  std::string folder_;
};

struct SheetEntry {
  std::string name;
  std::string relationship;
};

class WorkbookHandler : public XmlHandler {
 public:
  void start(std::string_view name, const Attributes& attributes) override {
    if (name == "sheet") {
      const char* sheet_name = attributes.get("name");
      const char* id = attributes.get("id", true);
      sheets.push_back({sheet_name ? sheet_name : "", id ? id : ""});
    } else if (name == "workbookPr" && is_main_namespace(attributes.element_namespace)) {
      // Newer versions add a workbookPr of their own namespace without this flag;
      // only the main one says which date system the workbook counts in.
      const char* flag = attributes.get("date1904");
      date1904 = flag && (std::string_view(flag) == "1" || std::string_view(flag) == "true");
    }
  }
  void end(std::string_view) override {}

  std::vector<SheetEntry> sheets;
  bool date1904 = false;
};

// The kind of every cell format (cellXfs), by index.
class StylesHandler : public XmlHandler {
 public:
  void start(std::string_view name, const Attributes& attributes) override {
    if (name == "numFmt") {
      const char* id = attributes.get("numFmtId");
      const char* code = attributes.get("formatCode");
      if (id && code) custom_[std::atoi(id)] = code_kind(code);
    } else if (name == "cellXfs") {
      in_cell_formats_ = true;
    } else if (name == "xf" && in_cell_formats_) {
      const char* id = attributes.get("numFmtId");
      int format = id ? std::atoi(id) : 0;
      auto custom = custom_.find(format);
      kinds.push_back(custom != custom_.end() ? custom->second : builtin_kind(format));
    }
  }
  void end(std::string_view name) override {
    if (name == "cellXfs") in_cell_formats_ = false;
  }

  std::vector<NumberKind> kinds;

 private:
  std::unordered_map<int, NumberKind> custom_;
  bool in_cell_formats_ = false;
};

// The shared strings, back to back in one pool; rich-text runs are joined and
// phonetic runs left out.
class SharedStringsHandler : public XmlHandler {
 public:
  void start(std::string_view name, const Attributes&) override {
    if (name == "si") {
      current_.clear();
    } else if (name == "rPh") {
      ++phonetic_;
    } else if (name == "t" && phonetic_ == 0) {
      in_text_ = true;
    }
  }
  void end(std::string_view name) override {
    if (name == "t") {
      in_text_ = false;
    } else if (name == "rPh") {
      --phonetic_;
    } else if (name == "si") {
      pool += decode_escapes(current_);
      ends.push_back(pool.size());
    }
  }
  void text(std::string_view data) override {
    if (in_text_) current_ += data;
  }

  std::string_view at(std::size_t index) const {
    std::size_t begin = index == 0 ? 0 : ends[index - 1];
    return std::string_view(pool).substr(begin, ends[index] - begin);
  }

  std::string pool;
  std::vector<std::size_t> ends;

 private:
  std::string current_;
  int phonetic_ = 0;
  bool in_text_ = false;
};

// ---------------------------------------------------------------- sheet

// Streams a worksheet. Rows are handed over in sheet order from row 1, rows without
// cells between used rows as empty rows, each holding its cells from column A on
// (missing cells empty). `deliver` returns false to stop.
//
// Row elements that repeat a row's number (as some programs write a row in several
// pieces) are merged into one row, in the order of the file: a later cell of the
// same column replaces an earlier one. A row is therefore handed over only once
// the next row begins or the sheet data ends.
class SheetHandler : public XmlHandler {
 public:
  using Deliver = std::function<bool(std::int64_t number, std::vector<CellValue>& cells)>;

  SheetHandler(const std::filesystem::path& path, const SharedStringsHandler& strings,
               const std::vector<NumberKind>& kinds, bool date1904, Deliver deliver)
      : path_(path),
        strings_(strings),
        kinds_(kinds),
        date1904_(date1904),
        deliver_(std::move(deliver)) {}

  // Set by the reader once the header width is known: cells further right are dropped.
  std::size_t keep_columns = MAX_COLUMNS;
  std::size_t recorded_width = 0;  // from the sheet's recorded used range
  std::size_t recorded_rows = 0;
  std::size_t header_width = 0;  // the header row's last cell
  XmlReader* reader = nullptr;

  void start(std::string_view name, const Attributes& attributes) override {
    if (name == "c") {
      start_cell(attributes);
    } else if (name == "v") {
      // An inline string is the cell's value even beside a stray <v>.
      collecting_ = in_cell_ && !inline_seen_;
      has_value_ = in_cell_;
    } else if (name == "is") {
      in_inline_ = in_cell_;
      has_value_ = in_cell_;
      if (in_cell_ && !inline_seen_) text_.clear();
      inline_seen_ = in_cell_;
    } else if (name == "rPh") {
      ++phonetic_;
    } else if (name == "t") {
      collecting_ = in_inline_ && phonetic_ == 0;
    } else if (name == "row") {
      start_row(attributes);
    } else if (name == "dimension") {
      const char* ref = attributes.get("ref");
      if (ref) {
        std::string_view range = ref;
        std::size_t colon = range.find(':');
        std::string_view last = colon == std::string_view::npos ? range : range.substr(colon + 1);
        std::size_t column = column_of(last);
        recorded_width = column == 0 ? 0 : std::min(column, MAX_COLUMNS);
        std::size_t digits = last.find_first_of("0123456789");
        if (digits != std::string_view::npos) {
          std::from_chars(last.data() + digits, last.data() + last.size(), recorded_rows);
        }
      }
    }
  }

  void end(std::string_view name) override {
    if (name == "v" || name == "t") {
      collecting_ = false;
    } else if (name == "is") {
      in_inline_ = false;
    } else if (name == "rPh") {
      --phonetic_;
    } else if (name == "c") {
      end_cell();
    } else if (name == "sheetData") {
      flush_row();
      stop();
    }
  }

  void text(std::string_view data) override {
    if (!collecting_ || stopped_) return;
    if (text_.size() + data.size() > CELL_TEXT_LIMIT) {
      workbook_damaged(path_, "a cell of row " + std::to_string(row_) +
                                  " holds more text than a workbook allows");
    }
    text_ += data;
  }

 private:
  // The column number (A = 1) of a cell reference, 0 when it has none.
  static std::size_t column_of(std::string_view reference) {
    std::size_t column = 0;
    for (char c : reference) {
      char upper = static_cast<char>(c & ~0x20);
      if (upper < 'A' || upper > 'Z') break;
      column = column * 26 + static_cast<std::size_t>(upper - 'A' + 1);
      if (column > MAX_COLUMNS) return MAX_COLUMNS + 1;
    }
    return column;
  }

  void start_row(const Attributes& attributes) {
    if (stopped_) return;
    const char* number = attributes.get("r");
    std::int64_t row = row_ + 1;
    if (number) {
      auto [end, ec] = std::from_chars(number, number + std::strlen(number), row);
      if (ec != std::errc()) workbook_damaged(path_, "a row has the number " + std::string(number));
    }
    if (row == row_ && row_ > 0) return;  // the same row goes on
    if (row < row_ || row > MAX_ROWS) {
      workbook_damaged(path_, "row " + std::to_string(row) + " is out of order or out of range");
    }
    flush_row();
    if (stopped_) return;
    row_ = row;
    cells_.clear();
    column_ = 0;
    row_text_ = 0;
    has_cells_ = false;
  }

  void start_cell(const Attributes& attributes) {
    const char* reference = attributes.get("r");
    std::size_t column = reference ? column_of(reference) : 0;
    if (column == 0) column = column_ + 1;
    if (column > MAX_COLUMNS)
      workbook_damaged(path_,
                       "a cell of row " + std::to_string(row_) + " lies beyond the last column");
    column_ = column;
    const char* type = attributes.get("t");
    type_ = type ? type : "n";
    const char* style = attributes.get("s");
    style_ = style ? static_cast<std::size_t>(std::strtoul(style, nullptr, 10)) : 0;
    in_cell_ = true;
    has_cells_ = true;
    has_value_ = false;
    inline_seen_ = false;
    text_.clear();
  }

  void end_cell() {
    in_cell_ = false;
    in_inline_ = false;
    if (stopped_) return;
    if (row_ == 1) header_width = std::max(header_width, column_);
    if (column_ > keep_columns) return;
    row_text_ += text_.size();
    if (row_text_ > ROW_TEXT_LIMIT)
      workbook_damaged(path_, "row " + std::to_string(row_) + " holds too much text");
    if (cells_.size() < column_) cells_.resize(column_);
    cells_[column_ - 1] = value_of_cell();
  }

  CellValue value_of_cell() {
    std::string_view text = text_;
    if (!has_value_) return Empty{};  // a blank cell, or a formula never calculated
    if (type_ == "s") {
      if (text.empty()) return Empty{};  // <v/>: a reference to nothing is an empty cell
      std::size_t index = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
      if (ec != std::errc() || index >= strings_.ends.size()) {
        workbook_damaged(path_, "a cell of row " + std::to_string(row_) +
                                    " names a shared string that does not exist");
      }
      return std::string(strings_.at(index));
    }
    if (type_ == "inlineStr" || type_ == "str") return decode_escapes(text);
    if (type_ == "e") return std::string(text);
    if (text.empty()) return Empty{};
    if (type_ == "b") return text == "1" || text == "true";
    if (type_ == "d") {
      if (auto value = parse_iso(text)) return *value;
      if (auto elapsed = parse_iso_duration(text)) return *elapsed;
      return std::string(text);
    }
    NumberKind kind = style_ < kinds_.size() ? kinds_[style_] : NumberKind::plain;
    if (kind != NumberKind::plain) {
      if (auto serial = parse_real(text)) {
        if (kind == NumberKind::duration) return duration_text(*serial);
        if (auto time = serial_to_time(*serial, date1904_)) return *time;
      }
    }
    if (auto number = parse_number(text)) return *number;
    workbook_damaged(path_, "a cell of row " + std::to_string(row_) + " holds the number '" +
                                std::string(text) + "'");
  }

  // Hands over the row read so far, after the empty rows before it.
  void flush_row() {
    if (stopped_ || !has_cells_) return;  // rows without cells count only between used rows
    has_cells_ = false;
    std::vector<CellValue> empty;
    while (delivered_ + 1 < row_) {
      empty.clear();
      if (!deliver_(++delivered_, empty)) return stop();
    }
    delivered_ = row_;
    if (!deliver_(row_, cells_)) stop();
  }

  // The parser may still report a few events after it was asked to stop; they are
  // ignored.
  void stop() {
    stopped_ = true;
    reader->finish();
  }

  const std::filesystem::path& path_;
  const SharedStringsHandler& strings_;
  const std::vector<NumberKind>& kinds_;
  bool date1904_;
  Deliver deliver_;

  std::int64_t row_ = 0;
  std::int64_t delivered_ = 0;
  std::vector<CellValue> cells_;
  std::size_t column_ = 0;
  std::size_t row_text_ = 0;
  bool has_cells_ = false;
  bool in_cell_ = false;
  bool has_value_ = false;
  bool in_inline_ = false;
  bool collecting_ = false;
  bool inline_seen_ = false;
  bool stopped_ = false;
  int phonetic_ = 0;
  std::string type_;
  std::size_t style_ = 0;
  std::string text_;
};

}  // namespace

namespace {

// What read_workbook was reading, for the message of a memory failure.
enum class WorkbookStage { parts, shared_strings, rows };

void read_workbook_parts(const std::filesystem::path& path, const std::optional<std::string>& sheet,
                         const HeaderCheck& on_header, DataTable::Impl& table, DataFileInfo* info,
                         WorkbookStage& stage, bool fingerprint) {
  WorkbookArchive archive(path, fingerprint);
  table.input = archive.input();

  // The workbook part, through the package relationships.
  RelationshipsHandler package("");
  if (archive.has("_rels/.rels"))
    XmlReader(path, "_rels/.rels", package).read(archive, SMALL_PART_LIMIT);
  std::string workbook_part = package.target_of_type("officeDocument");
  if (workbook_part.empty()) workbook_part = "xl/workbook.xml";
  if (!archive.has(workbook_part)) workbook_damaged(path, "it holds no workbook part");
  WorkbookHandler workbook;
  XmlReader(path, workbook_part, workbook).read(archive, SMALL_PART_LIMIT);

  std::string rels_part = folder_of(workbook_part) + "_rels/" +
                          workbook_part.substr(folder_of(workbook_part).size()) + ".rels";
  RelationshipsHandler relationships(folder_of(workbook_part));
  if (archive.has(rels_part))
    XmlReader(path, rels_part, relationships).read(archive, SMALL_PART_LIMIT);

  std::vector<std::string> names;
  for (const auto& entry : workbook.sheets) names.push_back(entry.name);
  if (info) info->sheets = names;

  // Choose the sheet: an exact name, or the first.
  std::size_t chosen = 0;
  if (sheet && !sheet->empty()) {
    auto found = std::find(names.begin(), names.end(), *sheet);
    if (found == names.end()) {
      DataFileError error("Worksheet " + quoted_text(*sheet) + " not found in " +
                          path_text(path.filename()));
      if (!names.empty()) {
        std::string listed = "Sheets in " + path_text(path.filename()) + ": ";
        for (std::size_t i = 0; i < names.size(); ++i) {
          listed += (i == 0 ? "" : ", ") + quoted_text(names[i]);
        }
        error.set_detail(std::move(listed));
      }
      error.set_remedy(Remedy::sheet, path_text(path));
      throw error;
    }
    chosen = static_cast<std::size_t>(found - names.begin());
  } else if (names.empty()) {
    return;
  }
  if (info) info->selected_sheet = names[chosen];

  auto relationship = relationships.by_id.find(workbook.sheets[chosen].relationship);
  if (relationship == relationships.by_id.end() || !archive.has(relationship->second.target)) {
    workbook_damaged(path, "the sheet " + quoted_text(names[chosen]) + " has no worksheet part");
  }
  std::string sheet_part = relationship->second.target;

  StylesHandler styles;
  std::string styles_part = relationships.target_of_type("styles");
  if (!styles_part.empty() && archive.has(styles_part)) {
    XmlReader(path, styles_part, styles).read(archive, SMALL_PART_LIMIT);
  }
  SharedStringsHandler strings;
  std::string strings_part = relationships.target_of_type("sharedStrings");
  if (!strings_part.empty() && archive.has(strings_part)) {
    stage = WorkbookStage::shared_strings;
    XmlReader(path, strings_part, strings).read(archive, SHARED_STRINGS_LIMIT);
  }
  stage = WorkbookStage::rows;

  bool have_header = false;
  std::size_t width = 0;
  SheetHandler* handler_ptr = nullptr;
  SheetHandler handler(
      path, strings, styles.kinds, workbook.date1904,
      [&](std::int64_t, std::vector<CellValue>& cells) {
        if (!have_header) {
          // Row 1 runs to the recorded used range, or to its last cell.
          std::size_t header_end = std::max(handler_ptr->recorded_width, handler_ptr->header_width);
          cells.resize(std::max(header_end, cells.size()));
          for (const auto& value : cells) table.headers.push_back(clean_header(value));
          validate_headers(table.headers);
          have_header = true;
          width = table.headers.size();
          handler_ptr->keep_columns = width;
          if (!on_header(table.headers)) return false;
          // The recorded used range foretells the size, within reason.
          std::size_t rows = std::min<std::size_t>(handler_ptr->recorded_rows, MAX_ROWS);
          table.values.reserve(std::min<std::size_t>(rows * width, std::size_t{1} << 24));
          return true;
        }
        cells.resize(width);
        for (auto& value : cells) table.values.push_back(std::move(value));
        ++table.row_count;
        return true;
      });
  handler_ptr = &handler;
  XmlReader reader(path, sheet_part, handler);
  handler.reader = &reader;
  reader.read(archive, UINT64_MAX);
  table.typed = true;
}

}  // namespace

void read_workbook(const std::filesystem::path& path, const std::optional<std::string>& sheet,
                   const HeaderCheck& on_header, DataTable::Impl& table, DataFileInfo* info,
                   bool fingerprint) {
  WorkbookStage stage = WorkbookStage::parts;
  try {
    read_workbook_parts(path, sheet, on_header, table, info, stage, fingerprint);
  } catch (const std::bad_alloc&) {
    switch (stage) {
      case WorkbookStage::parts:
        out_of_memory(path, "its workbook parts");
      case WorkbookStage::shared_strings:
        out_of_memory(path, "its shared strings");
      case WorkbookStage::rows:
        break;
    }
    out_of_memory(path, grouped_number(table.row_count) + " rows of " +
                            grouped_number(table.headers.size()) + " columns");
  }
}

}  // namespace quellbrook::loader_detail

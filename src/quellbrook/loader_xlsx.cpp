// Workbooks (.xlsx, .xlsm): a zip archive of XML parts read with libzip and expat.
// The chosen sheet is streamed row by row; only the shared strings and the number
// formats are held whole. Every part's inflated size is capped, document type
// declarations are refused, so hostile files end with a DataFileError instead of
// exhausting memory.

#include <expat.h>
#include <zip.h>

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
#include <unordered_map>
#include <vector>

#include "quellbrook/loader_internal.h"
#include "quellbrook/text.h"

namespace quellbrook::loader_detail {

namespace {

constexpr std::uint64_t MiB = 1u << 20;
// Inflated-size caps: small parts, and the shared strings that are held whole.
constexpr std::uint64_t SMALL_PART_LIMIT = 16 * MiB;
constexpr std::uint64_t SHARED_STRINGS_LIMIT = 512 * MiB;
// Streamed parts may be large, but not absurdly more than their compressed size.
constexpr std::uint64_t BOMB_FLOOR = 256 * MiB;
constexpr std::uint64_t BOMB_RATIO = 200;
// The sheet grid's own limits, and a cap on the text of one cell and one row.
constexpr std::int64_t MAX_ROWS = 1048576;
constexpr std::size_t MAX_COLUMNS = 16384;
constexpr std::size_t CELL_TEXT_LIMIT = 32767 * 4;
constexpr std::size_t ROW_TEXT_LIMIT = 64 * MiB;

[[noreturn]] void damaged(const std::filesystem::path& path, const std::string& why) {
  throw DataFileError("Could not read workbook " + path.string() + ": " + why);
}

// ---------------------------------------------------------------- archive

class Archive {
 public:
  explicit Archive(const std::filesystem::path& path) : path_(path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      throw FileSystemError("Could not read " + path.string() + ": " + std::strerror(EISDIR));
    }
    int code = 0;
    zip_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (zip_ == nullptr) {
      zip_error_t reason;
      zip_error_init_with_code(&reason, code);
      std::string message = zip_error_strerror(&reason);
      zip_error_fini(&reason);
      if (code == ZIP_ER_OPEN || code == ZIP_ER_READ) {
        throw FileSystemError("Could not read " + path.string() + ": " + message);
      }
      damaged(path, code == ZIP_ER_NOZIP ? "not a zip archive" : message);
    }
  }
  ~Archive() { zip_discard(zip_); }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  bool has(const std::string& name) const { return zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE) >= 0; }

  // Streams an entry's inflated bytes through `sink`, which returns false to stop.
  // Fails when the entry is missing, damaged, or inflates beyond `limit`.
  void stream(const std::string& name, std::uint64_t limit,
              const std::function<bool(const char*, std::size_t, bool)>& sink) {
    zip_int64_t index = zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) damaged(path_, "the part " + name + " is missing");
    zip_stat_t stat;
    zip_stat_init(&stat);
    zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &stat);
    std::uint64_t compressed = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(
        zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0), zip_fclose);
    if (!file) damaged(path_, "the part " + name + " cannot be opened: " + zip_strerror(zip_));
    chunk_.resize(1 << 16);
    std::uint64_t total = 0;
    for (;;) {
      zip_int64_t got = zip_fread(file.get(), chunk_.data(), chunk_.size());
      if (got < 0) damaged(path_, "the part " + name + " is damaged: " + zip_file_strerror(file.get()));
      total += static_cast<std::uint64_t>(got);
      if (total > limit || (total > BOMB_FLOOR && total / BOMB_RATIO > compressed)) {
        damaged(path_, "the part " + name + " inflates beyond a sensible size");
      }
      if (!sink(chunk_.data(), static_cast<std::size_t>(got), got == 0) || got == 0) return;
    }
  }

 private:
  std::filesystem::path path_;
  zip_t* zip_ = nullptr;
  std::vector<char> chunk_;
};

// ---------------------------------------------------------------- XML

// Attributes of an element as expat hands them over: name/value pairs, names as
// "namespace|local" when namespaced.
struct Attributes {
  const XML_Char** pairs;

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
          reader->guard([&] { reader->handler_.start(local_name(name), Attributes{attributes}); });
        },
        [](void* self, const XML_Char* name) {
          auto* reader = static_cast<XmlReader*>(self);
          reader->guard([&] { reader->handler_.end(local_name(name)); });
        });
    XML_SetCharacterDataHandler(parser_, [](void* self, const XML_Char* data, int length) {
      auto* reader = static_cast<XmlReader*>(self);
      reader->guard([&] { reader->handler_.text(std::string_view(data, static_cast<std::size_t>(length))); });
    });
    XML_SetStartDoctypeDeclHandler(parser_, [](void* self, const XML_Char*, const XML_Char*,
                                               const XML_Char*, int) {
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
      if (refused_) damaged(path_, "the part " + part_ + " declares a document type");
      damaged(path_, "the part " + part_ + " is not well-formed XML (line " +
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
  void read(Archive& archive, std::uint64_t limit) {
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

// Decodes the _xHHHH_ escapes of workbook text; _x005F_ protects a literal "_x".
std::string decode_escapes(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  char32_t high = 0;
  auto hex_at = [&](std::size_t pos, char32_t& unit) {
    if (pos + 7 > text.size() || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_') return false;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data() + pos + 2, text.data() + pos + 6, value, 16);
    if (ec != std::errc() || end != text.data() + pos + 6) return false;
    unit = value;
    return true;
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t unit;
    if (!hex_at(i, unit)) {
      if (high) append_utf8(out, 0xFFFD), high = 0;
      out += text[i++];
      continue;
    }
    i += 7;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (high) append_utf8(out, 0xFFFD);
      high = unit;
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, high ? 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00) : 0xFFFD);
      high = 0;
      continue;
    }
    if (high) append_utf8(out, 0xFFFD), high = 0;
    append_utf8(out, unit);
  }
  if (high) append_utf8(out, 0xFFFD);
  return out;
}

// ---------------------------------------------------------------- parts

// Resolves a relationship target against the folder of the part that names it.
std::string resolve_target(const std::string& source_folder, std::string_view target) {
  std::string joined = !target.empty() && target.front() == '/' ? std::string(target.substr(1))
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
    } else if (name == "workbookPr") {
      const char* flag = attributes.get("date1904");
      date1904 = flag && (std::string_view(flag) == "1" || std::string_view(flag) == "true");
    }
  }
  void end(std::string_view) override {}

  std::vector<SheetEntry> sheets;
  bool date1904 = false;
};

// How a number format shows a number: as a plain number, a point in time, or an
// elapsed time ([h]:mm:ss and the like).
enum class NumberKind : std::uint8_t { plain, date_time, duration };

NumberKind builtin_kind(int id) {
  if (id == 46) return NumberKind::duration;  // [h]:mm:ss
  bool date = (id >= 14 && id <= 22) || id == 45 || id == 47 || (id >= 27 && id <= 36) ||
              (id >= 50 && id <= 58);  // the last two ranges: East Asian date formats
  return date ? NumberKind::date_time : NumberKind::plain;
}

// A format code shows a date or time when its first section holds a date or time
// field outside quoted text, escapes and bracketed modifiers; [h], [m] or [s] make
// it an elapsed time.
NumberKind code_kind(std::string_view code) {
  bool date = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == ';') break;
    if (c == '"') {
      std::size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      std::string_view inside = code.substr(i + 1, close - i - 1);
      bool elapsed = !inside.empty();
      for (char k : inside) elapsed = elapsed && (k | 0x20) == (inside[0] | 0x20);
      char first = static_cast<char>(inside.empty() ? 0 : inside[0] | 0x20);
      if (elapsed && (first == 'h' || first == 'm' || first == 's')) return NumberKind::duration;
      i = close;
    } else {
      char lower = static_cast<char>(c | 0x20);
      if (lower == 'y' || lower == 'm' || lower == 'd' || lower == 'h' || lower == 's') date = true;
    }
  }
  return date ? NumberKind::date_time : NumberKind::plain;
}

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

// ---------------------------------------------------------------- cell values

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Date civil_from_days(std::int64_t z) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Date{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

constexpr std::int64_t MICROS_PER_DAY = 86400LL * 1000000;

TimeOfDay time_from_micros(std::int64_t micros) {
  TimeOfDay time;
  time.microsecond = static_cast<int>(micros % 1000000);
  std::int64_t seconds = micros / 1000000;
  time.second = static_cast<int>(seconds % 60);
  time.minute = static_cast<int>(seconds / 60 % 60);
  time.hour = static_cast<int>(seconds / 3600);
  return time;
}

// A stored serial day number carries only so many decimals: 45429.5732638889 is
// 13:45:30 to within 10 microseconds, not 13:45:30.000001. Times are rounded to the
// finest of 1, 10, ... 1000000 microseconds that the written decimals can resolve.
std::int64_t rounding_unit(std::string_view text) {
  std::size_t exponent_at = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, exponent_at);
  std::size_t point = mantissa.find('.');
  long decimals = point == std::string_view::npos ? 0 : static_cast<long>(mantissa.size() - point - 1);
  if (exponent_at != std::string_view::npos) {
    long exponent = 0;
    std::string_view power = text.substr(exponent_at + 1);
    if (!power.empty() && power.front() == '+') power.remove_prefix(1);
    std::from_chars(power.data(), power.data() + power.size(), exponent);
    decimals -= exponent;
  }
  // One unit of the last written decimal, in microseconds of a day.
  double resolution = static_cast<double>(MICROS_PER_DAY) * std::pow(10.0, -static_cast<double>(decimals));
  std::int64_t unit = 1;
  while (unit < 1000000 && static_cast<double>(unit) < resolution * 0.999) unit *= 10;
  return unit;
}

std::int64_t serial_micros(double serial, std::int64_t unit) {
  return static_cast<std::int64_t>(std::llround(serial * (static_cast<double>(MICROS_PER_DAY) / static_cast<double>(unit)))) * unit;
}

// A serial day number of a date-formatted cell as a point in time: time of day
// below one day, else date-time. Nothing for numbers no calendar date fits.
std::optional<CellValue> serial_to_time(double serial, std::int64_t unit, bool date1904) {
  if (!(serial >= 0) || serial >= 2958466) return std::nullopt;  // 9999-12-31 is the last day
  std::int64_t micros = serial_micros(serial, unit);
  std::int64_t days = micros / MICROS_PER_DAY;
  TimeOfDay time = time_from_micros(micros % MICROS_PER_DAY);
  if (days == 0) return CellValue(time);
  std::int64_t base;
  if (date1904) {
    base = days_from_civil(1904, 1, 1);
  } else if (days < 60) {
    base = days_from_civil(1899, 12, 31);  // before the 1900 leap day that never was
  } else {
    base = days_from_civil(1899, 12, 30);
  }
  Date date = civil_from_days(base + days);
  if (date.year > 9999) return std::nullopt;
  return CellValue(DateTime{date, time});
}

// An elapsed time as hours (at least two digits, beyond 24 when longer), minutes
// and seconds, with microseconds when there are any.
std::string duration_text(double serial, std::int64_t unit) {
  std::int64_t micros = serial_micros(std::fabs(serial), unit);
  std::int64_t seconds = micros / 1000000;
  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer, "%s%02lld:%02lld:%02lld", serial < 0 && micros ? "-" : "",
                             static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                             static_cast<long long>(seconds % 60));
  if (micros % 1000000) {
    length += std::snprintf(buffer + length, sizeof buffer - length, ".%06lld",
                            static_cast<long long>(micros % 1000000));
  }
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::optional<double> parse_real(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A stored number: an integer when written without point or exponent, else a real.
std::optional<CellValue> parse_number(std::string_view text) {
  if (text.find_first_of(".eE") != std::string_view::npos) {
    if (auto real = parse_real(text)) return CellValue(*real);
    return std::nullopt;
  }
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  if (text.size() <= 18) {
    long value = 0;
    std::string_view signless = text.front() == '+' ? text.substr(1) : text;
    std::from_chars(signless.data(), signless.data() + signless.size(), value);
    return CellValue(mpz_class(value));
  }
  return CellValue(mpz_class(std::string(text.front() == '+' ? text.substr(1) : text)));
}

// An ISO 8601 date or date-time of a "d" cell.
std::optional<CellValue> parse_iso(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0;
  int used = 0;
  std::string copy(text);
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) == 3) {
    if (used < static_cast<int>(copy.size()) &&
        std::sscanf(copy.c_str() + used, "T%2d:%2d:%lf", &hour, &minute, &second) < 2) {
      return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    auto micros = static_cast<std::int64_t>(std::llround(second * 1e6));
    return CellValue(DateTime{{year, month, day}, time_from_micros(hour * 3600000000LL + minute * 60000000LL + micros)});
  }
  if (std::sscanf(copy.c_str(), "%2d:%2d:%lf", &hour, &minute, &second) >= 2) {
    auto micros = static_cast<std::int64_t>(std::llround(second * 1e6));
    return CellValue(time_from_micros(hour * 3600000000LL + minute * 60000000LL + micros));
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- sheet

// Streams a worksheet. Rows are handed over in sheet order from row 1, rows without
// cells between used rows as empty rows, each holding its cells from column A on
// (missing cells empty). `deliver` returns false to stop.
class SheetHandler : public XmlHandler {
 public:
  using Deliver = std::function<bool(std::int64_t number, std::vector<CellValue>& cells)>;

  SheetHandler(const std::filesystem::path& path, const SharedStringsHandler& strings,
               const std::vector<NumberKind>& kinds, bool date1904, Deliver deliver)
      : path_(path), strings_(strings), kinds_(kinds), date1904_(date1904), deliver_(std::move(deliver)) {}

  // Set by the reader once the header width is known: cells further right are dropped.
  std::size_t keep_columns = MAX_COLUMNS;
  std::size_t recorded_width = 0;  // from the sheet's recorded used range
  std::size_t header_width = 0;    // the header row's last cell
  XmlReader* reader = nullptr;

  void start(std::string_view name, const Attributes& attributes) override {
    if (name == "c") {
      start_cell(attributes);
    } else if (name == "v") {
      collecting_ = in_cell_;
      has_value_ = in_cell_;
    } else if (name == "is") {
      in_inline_ = in_cell_;
      has_value_ = in_cell_;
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
        std::size_t column = column_of(colon == std::string_view::npos ? range : range.substr(colon + 1));
        recorded_width = column == 0 ? 0 : std::min(column, MAX_COLUMNS);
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
    } else if (name == "row") {
      end_row();
    } else if (name == "sheetData") {
      reader->finish();
    }
  }

  void text(std::string_view data) override {
    if (!collecting_) return;
    if (text_.size() + data.size() > CELL_TEXT_LIMIT) {
      damaged(path_, "a cell of row " + std::to_string(row_) + " holds more text than a workbook allows");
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
    const char* number = attributes.get("r");
    std::int64_t row = row_ + 1;
    if (number) {
      auto [end, ec] = std::from_chars(number, number + std::strlen(number), row);
      if (ec != std::errc()) damaged(path_, "a row has the number " + std::string(number));
    }
    if (row <= row_ || row > MAX_ROWS) {
      damaged(path_, "row " + std::to_string(row) + " is out of order or out of range");
    }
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
    if (column > MAX_COLUMNS) damaged(path_, "a cell of row " + std::to_string(row_) + " lies beyond the last column");
    column_ = column;
    const char* type = attributes.get("t");
    type_ = type ? type : "n";
    const char* style = attributes.get("s");
    style_ = style ? static_cast<std::size_t>(std::strtoul(style, nullptr, 10)) : 0;
    in_cell_ = true;
    has_cells_ = true;
    has_value_ = false;
    text_.clear();
  }

  void end_cell() {
    in_cell_ = false;
    in_inline_ = false;
    if (row_ == 1) header_width = std::max(header_width, column_);
    if (column_ > keep_columns) return;
    row_text_ += text_.size();
    if (row_text_ > ROW_TEXT_LIMIT) damaged(path_, "row " + std::to_string(row_) + " holds too much text");
    if (cells_.size() < column_) cells_.resize(column_);
    cells_[column_ - 1] = value_of_cell();
  }

  CellValue value_of_cell() {
    std::string_view text = text_;
    if (!has_value_) return Empty{};  // a blank cell, or a formula never calculated
    if (type_ == "s") {
      std::size_t index = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
      if (text.empty() || ec != std::errc() || index >= strings_.ends.size()) {
        damaged(path_, "a cell of row " + std::to_string(row_) + " names a shared string that does not exist");
      }
      return std::string(strings_.at(index));
    }
    if (type_ == "inlineStr" || type_ == "str") return decode_escapes(text);
    if (type_ == "e") return std::string(text);
    if (text.empty()) return Empty{};
    if (type_ == "b") return text == "1" || text == "true";
    if (type_ == "d") {
      if (auto value = parse_iso(text)) return *value;
      return std::string(text);
    }
    NumberKind kind = style_ < kinds_.size() ? kinds_[style_] : NumberKind::plain;
    if (kind != NumberKind::plain) {
      if (auto serial = parse_real(text)) {
        std::int64_t unit = rounding_unit(text);
        if (kind == NumberKind::duration) return duration_text(*serial, unit);
        if (auto time = serial_to_time(*serial, unit, date1904_)) return *time;
      }
    }
    if (auto number = parse_number(text)) return *number;
    damaged(path_, "a cell of row " + std::to_string(row_) + " holds the number '" + std::string(text) + "'");
  }

  void end_row() {
    if (!has_cells_) return;  // rows without cells count only between used rows
    std::vector<CellValue> empty;
    while (delivered_ + 1 < row_) {
      empty.clear();
      if (!deliver_(++delivered_, empty)) return reader->finish();
    }
    delivered_ = row_;
    if (!deliver_(row_, cells_)) reader->finish();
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
  int phonetic_ = 0;
  std::string type_;
  std::size_t style_ = 0;
  std::string text_;
};

}  // namespace

void read_workbook(const std::filesystem::path& path, const std::optional<std::string>& sheet,
                   bool header_only, DataTable::Impl& table, DataFileInfo* info) {
  Archive archive(path);

  // The workbook part, through the package relationships.
  RelationshipsHandler package("");
  if (archive.has("_rels/.rels")) XmlReader(path, "_rels/.rels", package).read(archive, SMALL_PART_LIMIT);
  std::string workbook_part = package.target_of_type("officeDocument");
  if (workbook_part.empty()) workbook_part = "xl/workbook.xml";
  if (!archive.has(workbook_part)) damaged(path, "it holds no workbook part");
  WorkbookHandler workbook;
  XmlReader(path, workbook_part, workbook).read(archive, SMALL_PART_LIMIT);

  std::string rels_part = folder_of(workbook_part) + "_rels/" + workbook_part.substr(folder_of(workbook_part).size()) + ".rels";
  RelationshipsHandler relationships(folder_of(workbook_part));
  if (archive.has(rels_part)) XmlReader(path, rels_part, relationships).read(archive, SMALL_PART_LIMIT);

  std::vector<std::string> names;
  for (const auto& entry : workbook.sheets) names.push_back(entry.name);
  if (info) info->sheets = names;

  // Choose the sheet: an exact name, or the first.
  std::size_t chosen = 0;
  if (sheet && !sheet->empty()) {
    auto found = std::find(names.begin(), names.end(), *sheet);
    if (found == names.end()) {
      throw DataFileError("Worksheet " + quoted_text(*sheet) + " not found in " + path.filename().string());
    }
    chosen = static_cast<std::size_t>(found - names.begin());
  } else if (names.empty()) {
    return;
  }
  if (info) info->selected_sheet = names[chosen];

  auto relationship = relationships.by_id.find(workbook.sheets[chosen].relationship);
  if (relationship == relationships.by_id.end() || !archive.has(relationship->second.target)) {
    damaged(path, "the sheet " + quoted_text(names[chosen]) + " has no worksheet part");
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
    XmlReader(path, strings_part, strings).read(archive, SHARED_STRINGS_LIMIT);
  }

  bool have_header = false;
  std::size_t width = 0;
  SheetHandler* handler_ptr = nullptr;
  SheetHandler handler(path, strings, styles.kinds, workbook.date1904,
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
                           return !header_only;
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

}  // namespace quellbrook::loader_detail

#pragma once
// Pieces shared by the loader's source files (delimited text, dialect detection,
// workbooks). Not part of the loader's contract; tests reach the dialect detector
// through it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/base/big_array.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/platform/platform.h"
#include "quellbrook/reading/loader.h"

namespace quellbrook::loader_detail {

// The loader's large texts and index arrays.
using Buffer = BigBuffer;
using quellbrook::BigArray;

// How a delimited file is written: found from a sample of its text.
struct Dialect {
  char delimiter = ',';
  char quote = '"';
  bool doubled_quote = true;  // "" inside a quoted value stands for one quote
  bool skip_blanks = false;   // blanks right after a delimiter are dropped
  friend bool operator==(const Dialect&, const Dialect&) = default;
};

// The number of characters of decoded text the dialect is found from.
inline constexpr std::size_t DIALECT_SAMPLE_CHARACTERS = 8192;

// The most text one header row may take, its line end included: a longer row is
// refused before it is read, so that a huge line (a file of zeros, an unclosed
// quote) costs no more than this, and a few times it in fields.
inline constexpr std::size_t HEADER_ROW_LIMIT = std::size_t{64} << 20;

// The dialect of a sample of decoded text (LF line ends): one of comma, tab,
// semicolon and bar, or the comma dialect with doubled quotes when none is found.
Dialect detect_dialect(std::string_view sample);

// The length of the line boundary starting at `pos`, or 0. CR LF counts as one.
inline std::size_t boundary_length(const char* data, std::size_t pos, std::size_t size) {
  switch (static_cast<unsigned char>(data[pos])) {
    case 0x0D:
      return pos + 1 < size && data[pos + 1] == '\n' ? 2 : 1;
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
      return 1;
    case 0xC2:  // U+0085
      return pos + 1 < size && static_cast<unsigned char>(data[pos + 1]) == 0x85 ? 2 : 0;
    case 0xE2:  // U+2028, U+2029
      return pos + 2 < size && static_cast<unsigned char>(data[pos + 1]) == 0x80 &&
                     (static_cast<unsigned char>(data[pos + 2]) & 0xFE) == 0xA8
                 ? 3
                 : 0;
    default:
      return 0;
  }
}

// The length of a line boundary ending text[from, to), or 0. The text holds no CR.
inline std::size_t trailing_boundary(const char* data, std::size_t from, std::size_t to) {
  if (to - from >= 3 && boundary_length(data, to - 3, to) == 3) return 3;
  if (to - from >= 2 && boundary_length(data, to - 2, to) == 2) return 2;
  if (to - from >= 1 && boundary_length(data, to - 1, to) == 1) return 1;
  return 0;
}

// Cuts decoded text into records with a dialect, as the reader does; an empty line
// gives a record without values.
std::vector<std::vector<std::string>> split_records(std::string_view text, const Dialect& dialect);

// One record of delimited text. Each value is seen where it stands in the text, or,
// when reading changed it (quotes taken out, line ends inside a quoted value made
// LF), in the record's own copy. Valid while its text lives, until it is read into
// again.
class Record {
 public:
  std::size_t size() const { return spans_.size(); }
  std::string_view value(std::size_t i) const {
    const Span& span = spans_[i];
    std::size_t size = static_cast<std::size_t>(span.size & ~COPIED);
    return {((span.size & COPIED) ? copy_.data() : text_) + span.begin, size};
  }
  // No characters in the first `width` values (missing values count as empty).
  bool blank(std::size_t width) const {
    for (std::size_t i = 0; i < width && i < spans_.size(); ++i) {
      if ((spans_[i].size & ~COPIED) != 0) return false;
    }
    return true;
  }

 private:
  friend class RecordReader;
  static constexpr std::uint64_t COPIED = std::uint64_t{1} << 63;
  struct Span {
    std::uint64_t begin;
    std::uint64_t size;  // COPIED: the value stands in copy_
  };
  const char* text_ = nullptr;
  std::vector<Span> spans_;
  std::string copy_;
};

// Reads the records of a text with a dialect. The text may end its lines in LF, CR LF
// or CR alike; it is never changed, so any number of threads may read it at once.
class RecordReader {
 public:
  RecordReader(const char* text, std::size_t size, const Dialect& dialect);
  // Reads the record that starts at `at` (below the text's size); returns where the
  // next one starts. An empty line gives a record without values. With a `limit`,
  // reading stops after that many values (and returns where it stopped), or, with
  // `read_past`, reads on to the record's end and keeps none of the further values.
  std::size_t read(std::size_t at, Record& record, std::size_t limit = SIZE_MAX,
                   bool read_past = false) const;

 private:
  // The bytes of the text that may end an unquoted value, found 64 at a time.
  struct Block {
    std::size_t base = SIZE_MAX;
    std::uint64_t mask = 0;
  };
  // Bit i set: byte base + i may end a value.
  std::uint64_t stop_mask(std::size_t base) const;
  // Where the next byte that may end an unquoted value stands, or the text's end.
  std::size_t find_stop(std::size_t at, Block& block) const;
  bool read_quoted(std::size_t& at, Record& record) const;
  void copy_value(Record& record, std::size_t from, std::size_t to, bool line_ends) const;

  const char* text_;
  std::size_t size_;
  Dialect dialect_;
  bool stops_[256] = {};
};

// A delimited file opened for reading record by record: decoded, with its dialect
// found and its header row read. Large UTF-8 files are mapped rather than copied;
// other text is decoded into memory of its own.
class DelimitedFile {
 public:
  // Called between pieces of a few megabytes while decoding, with the bytes done and
  // the file's size; may throw to stop the reading.
  using Watch = std::function<void(std::uint64_t done, std::uint64_t total)>;

  // Reads and decodes the file, then its header row (cleaned and validated), as the
  // read options say (see ReadOptions). With `fingerprint`, the file's bytes are
  // hashed as they are first walked (input().sha256). Throws as inspect_file does,
  // and whatever `watch` throws.
  // With `sequential`, the file is read once, front to back, by next() alone: the
  // memory behind what was read is let go as reading goes on (a mapped file's pages;
  // they are read from the file again if asked for), so that a file larger than
  // memory can be read.
  explicit DelimitedFile(const std::filesystem::path& path, const Watch& watch = {},
                         const ReadOptions& options = {}, bool fingerprint = false,
                         bool sequential = false);

  // Empty when the file has no header row; then it has no records either.
  const std::vector<std::string>& headers() const { return headers_; }
  // The encoding and dialect the file is read with.
  const TextFormat& format() const { return format_; }
  // What the open file said of itself when it was opened.
  const InputFacts& input() const { return input_; }
  // Reads the next record that is not an empty line or a comment line, with where it
  // starts; false at the end. Values past the header's width are read past and not
  // kept. Throws DataFileError when a column dropped with its empty trailing header
  // holds a value in the record: what was dropped must have been empty.
  bool next(Record& record, std::uint64_t& at);
  // Reads again the first `limit` values of the record that starts at `at`. Safe
  // from any thread.
  void read_at(std::uint64_t at, Record& record, std::size_t limit = SIZE_MAX) const {
    reader_->read(static_cast<std::size_t>(at), record, limit);
  }
  // Where the record at `at` lies, to fetch it into the cache ahead of reading it.
  const char* address(std::uint64_t at) const { return text_ + at; }
  // How far next() has come, in bytes of the text, and the text's size.
  std::uint64_t position() const { return position_; }
  std::uint64_t size() const { return size_; }
  // About how many records are left, from the sizes of the next few.
  std::uint64_t estimated_records() const;
  // From now on, reads as a file opened `sequential` does.
  void read_sequentially() { sequential_ = true; }
  // Throws FileSystemError when the file shrank while it was read, so that what was
  // read cannot be trusted.
  void check_intact() const;

 private:
  // Finds the dialect and reads the header row, from the line the options name.
  void read_header(const ReadOptions& options);
  // Where the first line at or after `at` that is no comment line starts.
  std::size_t past_comment_lines(std::size_t at);
  // Refuses a header row that the file's bytes already show to be unreadable, before
  // the whole file is walked: one that holds a NUL, or one longer than
  // HEADER_ROW_LIMIT. Looks only as far as the bytes are ASCII, which every encoding
  // but UTF-16 reads alike; `bom` bytes of byte-order mark are passed over.
  void check_header_bytes(std::string_view bytes, std::size_t bom, const ReadOptions& options);

  std::filesystem::path path_;
  std::string comment_;  // empty: no comment lines
  std::size_t comment_lines_ = 0;
  platform::MappedFile mapped_;
  Buffer owned_;
  const char* text_ = nullptr;
  std::size_t size_ = 0;
  std::optional<RecordReader> reader_;
  std::vector<std::string> headers_;
  // Columns dropped after the headers (empty trailing header cells), which every
  // record must leave empty, and the records read so far.
  std::size_t dropped_ = 0;
  std::int64_t records_ = 0;
  TextFormat format_;
  InputFacts input_;
  std::size_t position_ = 0;
  bool sequential_ = false;
  std::size_t released_ = 0;  // the text before it is let go (sequential reading)
};

}  // namespace quellbrook::loader_detail

namespace quellbrook {

struct DataTable::Impl {
  std::vector<std::string> headers;
  std::size_t row_count = 0;
  // Delimited text: the values of every kept record, back to back, row by row.
  // A cell's text runs from the previous cell's end (or the row start) to its own
  // end, relative to the row start; ABSENT marks positions past a short record.
  static constexpr std::uint32_t ABSENT = 0xFFFFFFFFu;
  loader_detail::Buffer text;
  loader_detail::BigArray<std::uint64_t> row_starts;
  loader_detail::BigArray<std::uint32_t> cell_ends;
  // Workbooks: headers.size() values per row.
  bool typed = false;
  std::vector<CellValue> values;
  // Delimited text: the encoding and dialect it was read with.
  std::optional<TextFormat> text_format;
  // What the open file said of itself when it was read.
  InputFacts input;
  // A table of several sources: the first row of each, so that a row is numbered as
  // in its own sheet or file; empty for a table of one source.
  std::vector<std::size_t> source_starts;
};

}  // namespace quellbrook

namespace quellbrook::loader_detail {

// Which reader a file needs, by its extension.
enum class FileKind { delimited, workbook };
// Throws DataFileError "File not found: {path}" when nothing is at the path, and
// "Unsupported file type: ..." for any extension but .csv, .tsv, .xlsx and .xlsm.
FileKind file_kind(const std::filesystem::path& path);

// The cleaned form of a header value: the empty text for the empty value, otherwise
// its canonical text trimmed of whitespace.
std::string clean_header(const CellValue& value);
// Throws DataFileError for a blank or repeated header.
void validate_headers(const std::vector<std::string>& headers);

// Ends a read that ran out of memory with DataFileError "Not enough memory to read
// {path}: {what}", `what` saying what was too large ("a header row of 10,000,000
// fields").
[[noreturn]] void out_of_memory(const std::filesystem::path& path, const std::string& what);

// Reads a delimited file. The headers are cleaned and validated, then shown to
// `on_header`, before any data row is read; rows are read when it returns true (the
// whole file is decoded first in any case, so undecodable files fail alike). The
// read options choose the encoding, delimiter, quote, header line and comment lines
// (see ReadOptions).
// With `fingerprint`, the table's input facts carry the file's SHA-256.
void read_delimited(const std::filesystem::path& path, const HeaderCheck& on_header,
                    DataTable::Impl& table, const ReadOptions& options, bool fingerprint = false);

// Reads a workbook sheet, showing row 1 to `on_header` as above. Fills the sheet
// names and the chosen sheet of `info` when given. With `fingerprint`, the table's
// input facts carry the file's SHA-256.
void read_workbook(const std::filesystem::path& path, const std::optional<std::string>& sheet,
                   const HeaderCheck& on_header, DataTable::Impl& table, DataFileInfo* info,
                   bool fingerprint = false);

// ---------------------------------------------------------------- workbook values

// Text of a workbook with its _xHHHH_ escapes decoded (_x005F_ protects "_x").
std::string decode_escapes(std::string_view text);

// How a number format shows a number: plain, as a point in time, or as an elapsed
// time ([h]:mm:ss and the like).
enum class NumberKind : std::uint8_t { plain, date_time, duration };
// The kind of a built-in number format, by id.
NumberKind builtin_kind(int id);
// The kind of a custom format code.
NumberKind code_kind(std::string_view code);

// Serial day numbers are rounded to the nearest millisecond, the finest step that
// spreadsheet programs keep: a stored 45429.573263888891 is 13:45:30, not
// 13:45:30.000001, while 0.55589 keeps its 13:20:28.896.
inline constexpr std::int64_t SERIAL_ROUNDING_MICROS = 1000;
// A serial day number shown as a date or time: time of day below one day, else a
// date-time (1900 system with its phantom leap day, or the 1904 system); nothing
// when no calendar date fits.
std::optional<CellValue> serial_to_time(double serial, bool date1904);
// An elapsed time as [-]HH:MM:SS[.ffffff], hours beyond 24 when longer.
std::string duration_text(double serial);
// A stored number: integer when written without point or exponent, else real.
std::optional<double> parse_real(std::string_view text);
std::optional<CellValue> parse_number(std::string_view text);
// An ISO 8601 date, date-time or time, as stored in "d" cells, with the fraction of
// a second rounded to the microsecond (a date-time may move on to the next day; a
// time of day stays within its day).
std::optional<CellValue> parse_iso(std::string_view text);
// An ISO 8601 duration of days, hours, minutes and seconds (PT0H11M0.000S), as the
// strict file format stores an elapsed time in a "d" cell, in duration_text's form.
std::optional<std::string> parse_iso_duration(std::string_view text);

}  // namespace quellbrook::loader_detail

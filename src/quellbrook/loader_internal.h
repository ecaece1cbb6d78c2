#pragma once
// Pieces shared by the loader's source files (delimited text, dialect detection,
// workbooks). Not part of the loader's contract; tests reach the dialect detector
// through it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/fileio.h"
#include "quellbrook/loader.h"
#include "quellbrook/platform.h"

namespace quellbrook::loader_detail {

// A growable byte buffer for large texts and index arrays. It is mapped straight
// from the kernel, asks for huge pages and grows by remapping, so a big file costs
// few page faults and no copies when the buffer grows.
class Buffer {
 public:
  Buffer() = default;
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // Grows the capacity to at least `bytes`; throws std::bad_alloc.
  void reserve(std::size_t bytes);
  // Sets the size; new bytes are zero only when freshly mapped.
  void resize(std::size_t bytes);
  std::string_view view() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// An array of trivially copyable values in a Buffer.
template <class T>
class BigArray {
 public:
  void push_back(T value) {
    std::size_t used = count_ * sizeof(T);
    if (used + sizeof(T) > buffer_.capacity()) buffer_.reserve(2 * buffer_.capacity() + 4096);
    reinterpret_cast<T*>(buffer_.data())[count_++] = value;
  }
  T operator[](std::size_t i) const { return reinterpret_cast<const T*>(buffer_.data())[i]; }
  std::size_t size() const { return count_; }

 private:
  Buffer buffer_;
  std::size_t count_ = 0;
};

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

// The dialect of a sample of decoded text (LF line ends): one of comma, tab,
// semicolon and bar, or the comma dialect with doubled quotes when none is found.
Dialect detect_dialect(std::string_view sample);

// Cuts decoded text (LF line ends) into records with a dialect, as the reader does;
// an empty line gives a record without values.
std::vector<std::vector<std::string>> split_records(std::string_view text, const Dialect& dialect);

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
};

}  // namespace quellbrook

namespace quellbrook::loader_detail {

// The cleaned form of a header value: the empty text for the empty value, otherwise
// its canonical text trimmed of whitespace.
std::string clean_header(const CellValue& value);
// Throws DataFileError for a blank or repeated header.
void validate_headers(const std::vector<std::string>& headers);

// Refuses what is not a plain file, as its open handle tells (a named pipe, a device,
// a socket): reading one may wait for ever or never end. Throws DataFileError "Not
// a regular file: {path}". Folders are left to the caller.
void refuse_unless_regular(const std::filesystem::path& path, const platform::FileFacts& facts);
// A file that could not be opened: DataFileError "Not a regular file: {path}" when a
// socket or the like stands there, else FileSystemError "Could not read {path}: ...".
[[noreturn]] void throw_open_error(const std::filesystem::path& path, std::error_code error);

// Ends a read that ran out of memory with DataFileError "Not enough memory to read
// {path}: {what}", `what` saying what was too large ("a header row of 10,000,000
// fields").
[[noreturn]] void out_of_memory(const std::filesystem::path& path, const std::string& what);

// Reads a delimited file. With `header_only` only the header row is taken (the
// whole file is still decoded, so undecodable files fail alike). The headers are
// cleaned and validated before any data row is read.
void read_delimited(const std::filesystem::path& path, bool header_only, DataTable::Impl& table);

// Reads a workbook sheet. With `header_only` only row 1 is taken. Fills the sheet
// names and the chosen sheet of `info` when given. The headers are cleaned and
// validated before any data row is read.
void read_workbook(const std::filesystem::path& path, const std::optional<std::string>& sheet,
                   bool header_only, DataTable::Impl& table, DataFileInfo* info);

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
// a second kept to the microsecond as far as it is spelled.
std::optional<CellValue> parse_iso(std::string_view text);
// An ISO 8601 duration of days, hours, minutes and seconds (PT0H11M0.000S), as the
// strict file format stores an elapsed time in a "d" cell, in duration_text's form.
std::optional<std::string> parse_iso_duration(std::string_view text);

}  // namespace quellbrook::loader_detail

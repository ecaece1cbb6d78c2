#pragma once
// The tabular reader: turns one delimited text file (.csv, .tsv) or workbook (.xlsx,
// .xlsm) into cleaned headers and data rows. Every call opens, reads and closes the
// file; nothing is kept between calls and no file is changed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/model/model.h"

namespace quellbrook {

// Reads the header row of a file and, for workbooks, its sheet names.
//
// `path` is used as given. For workbooks `sheet` selects a worksheet by exact name;
// absent or empty takes the first sheet. It is ignored for delimited text.
// Returns the cleaned headers (empty when the file has no header row), for
// workbooks every sheet name in workbook order and the sheet read, for delimited
// text the encoding, delimiter and quote it was read with, and the file's size and
// modification time as its open handle told them (`input`).
// Throws DataFileError (nothing at the path, unsupported extension, "Not a regular
// file: {path}" for a named pipe, device or socket, undecodable text, blank or
// repeated headers, missing sheet, damaged or encrypted workbook, and "Not enough
// memory to read {path}: {what}" naming what was too large) and FileSystemError
// when the file cannot be read (a folder included).
//
// `options` read delimited text in a declared encoding ("Could not decode CSV as
// {ENCODING} at byte {offset}: {path}" when a byte is not valid in it), with a
// declared delimiter or quote instead of the detected one, with the header on line
// `header_row` (the lines above skipped) and skipping the lines that start with
// `comment`. Workbooks are read without them.
DataFileInfo inspect_file(const std::filesystem::path& path,
                          const std::optional<std::string>& sheet = std::nullopt,
                          const ReadOptions& options = {});

// Reads every data row of a file, in file order: one value per cleaned header, the
// header being row 1. Same arguments, file-type rules and errors as inspect_file.
std::vector<DataRow> load_rows(const std::filesystem::path& path,
                               const std::optional<std::string>& sheet = std::nullopt,
                               const ReadOptions& options = {});

// The first lines of a delimited text file as they stand in it, for a person looking
// for its header line, delimiter or encoding: at most `count` lines of at most 300
// characters each (a longer one is cut and ends with "…"), read from the first 64 KiB
// of the file. Lines end at LF, CR LF or CR. In `encoding` (when given and not
// UTF-8) the bytes are decoded, each byte that is not valid in it shown as "\xHH";
// otherwise the bytes are the UTF-8 text itself (a byte-order mark dropped), bytes
// that are not UTF-8 left as they are for the caller to show (terminal_text escapes
// them). A workbook gives no lines. Reads the file; throws DataFileError (nothing at
// the path, unsupported extension, not a regular file) and FileSystemError.
std::vector<std::string> first_lines(const std::filesystem::path& path, std::size_t count,
                                     const std::optional<TextEncoding>& encoding = std::nullopt);

// "{side} file read as CP932: not valid UTF-8 at byte {offset}" when the automatic
// reading of a delimited file fell back from UTF-8; nothing otherwise.
std::optional<std::string> fallback_notice(const TextFormat& format, std::string_view side);

// One cell of a DataTable, borrowed from the table: valid while the table lives.
class CellView {
 public:
  CellView() = default;
  explicit CellView(std::string_view text) : kind_(Kind::text), text_(text) {}
  explicit CellView(const CellValue* value);

  bool is_empty() const { return kind_ == Kind::empty; }
  bool is_text() const { return kind_ == Kind::text; }
  // The text of a text cell; empty for every other kind.
  std::string_view text() const { return text_; }
  // The value of a workbook cell that is neither empty nor text; null otherwise.
  const CellValue* other() const { return kind_ == Kind::other ? value_ : nullptr; }
  // An owned copy, as load_rows would deliver it.
  CellValue value() const;

 private:
  enum class Kind { empty, text, other };
  Kind kind_ = Kind::empty;
  std::string_view text_;
  const CellValue* value_ = nullptr;
};

struct SourceReading;
struct SourcesTable;

// The rows of one file in compact form: what load_rows delivers, without a separate
// allocation per value. Delimited text is held as one buffer of value texts with an
// offset per cell (about 4 bytes per cell beyond the text itself); workbook values
// are held as CellValues. Row `i` (0-based) has row number i + 2, and every row has
// one cell per header.
class DataTable {
 public:
  DataTable();
  DataTable(DataTable&&) noexcept;
  DataTable& operator=(DataTable&&) noexcept;
  ~DataTable();

  const std::vector<std::string>& headers() const;
  // What the file said of itself, through the handle the rows were read from.
  const InputFacts& input() const;
  std::size_t size() const;
  static std::int64_t row_number(std::size_t row) { return static_cast<std::int64_t>(row) + 2; }
  // The number reports show for a row (0-based): row_number(row), or for a table
  // of several sources the row's number in its own sheet or file.
  std::int64_t number_of(std::size_t row) const { return number_in(source_starts(), row); }
  // A table of several sources: the position of each source's first row; empty for
  // a table of one source. number_in gives number_of from them, for a caller that
  // numbers rows after the table is gone.
  const std::vector<std::size_t>& source_starts() const;
  static std::int64_t number_in(const std::vector<std::size_t>& starts, std::size_t row);
  // The cell of a row (0-based) in a header position; both must be in range.
  CellView cell(std::size_t row, std::size_t column) const;
  // Owned copies, equal to what load_rows returns.
  DataRow row(std::size_t row) const;
  std::vector<DataRow> rows() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend DataTable load_table(const std::filesystem::path&, const std::optional<std::string>&,
                              const ReadOptions&);
  friend DataTable load_table(const std::filesystem::path&, const std::optional<std::string>&,
                              const std::function<bool(const std::vector<std::string>&)>&,
                              const ReadOptions&, bool);
  friend std::vector<DataRow> load_rows(const std::filesystem::path&,
                                        const std::optional<std::string>&, const ReadOptions&);
  friend SourcesTable load_sources(const std::vector<std::filesystem::path>&, const SourceReading&);
};

// load_rows into a DataTable: the same rows and the same errors, for callers that
// read large files and only look at some cells.
DataTable load_table(const std::filesystem::path& path,
                     const std::optional<std::string>& sheet = std::nullopt,
                     const ReadOptions& options = {});

// Looks at a file's header row before any data row is read, reading the file once:
// what inspect_file and then load_table give, for a caller that must check the
// headers first. `on_header` is called exactly once unless reading fails before, with
// the cleaned and validated headers (empty when the file has none), and returns true
// to read the rows too or false to stop there (the table then holds no rows). Same
// errors as load_table, and whatever `on_header` throws. With `fingerprint`, the
// file's SHA-256 is taken as it is read and stands in input().sha256.
using HeaderCheck = std::function<bool(const std::vector<std::string>& headers)>;
DataTable load_table(const std::filesystem::path& path, const std::optional<std::string>& sheet,
                     const HeaderCheck& on_header, const ReadOptions& options = {},
                     bool fingerprint = false);

// ---------------------------------------------------------------- several sources

// The files of a side given as a list: a folder stands for the data files directly
// in it (.csv, .tsv, .xlsx and .xlsm in any letter case, regular files only, in
// code point order of their names), any other path for itself. Throws DataFileError
// "No data files in the folder {path}", "{path} is listed twice" for a file that comes
// twice (through a folder, another name or a link included), and FileSystemError
// when a folder cannot be listed.
std::vector<std::filesystem::path> source_files(const std::vector<std::filesystem::path>& sources);

// How a side reads several sources: which sheets of each workbook (absent: `sheet`,
// or the first), the column to add that names each row's source, and the read
// options of its delimited files.
struct SourceReading {
  std::optional<SheetChoice> sheets;
  std::optional<std::string> sheet;
  std::optional<std::string> source_column;
  ReadOptions options;
  bool fingerprint = false;
  // Called before each source is read, with the sources done and their number; may
  // throw to stop the reading.
  std::function<void(std::size_t done, std::size_t total)> watch;
};

// Several sheets or files read as one table: their rows one source after another,
// each row numbered as in its own sheet or file, under the headers of the first
// source that has a header row (later sources may hold the same headers in any
// order; sources without a header row add nothing), and with the source column last
// when one is named. Its value is the sheet's name when every source is a sheet of
// one workbook, the file's name when each file gives one table, else "{file}: {sheet}".
struct SourcesTable {
  DataTable table;
  std::vector<SourceFacts> sources;
};
// Reads every file of `files` (source_files expands folders first), each through
// load_table. Throws what load_table throws for each file, in order, and
// DataFileError "The headers of {source} differ from those of {first}: missing {a,
// b}; extra {c}" ({source} "sheet 'Feb' of book.xlsx" or the file's path), "The
// source column {name} is already a column of {source}", "No sheets to read in
// {file}", and FileSystemError "{path} changed while its sheets were read" when a
// workbook read for several sheets changed between them.
SourcesTable load_sources(const std::vector<std::filesystem::path>& files,
                          const SourceReading& reading);

// What load_sources would give for headers, reading the first source with a header
// row only (through inspect_file): its DataFileInfo with the source column added to
// its headers. Same errors for that source, and "No data files ..." for an empty
// folder.
DataFileInfo inspect_sources(const std::vector<std::filesystem::path>& files,
                             const SourceReading& reading);

}  // namespace quellbrook

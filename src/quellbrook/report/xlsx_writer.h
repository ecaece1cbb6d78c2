#pragma once
// The program's own workbook writer: the parts of an .xlsx package, one fixed style
// sheet, and worksheets streamed cell by cell straight into their compressed zip
// entries. Nothing goes through a temporary file of its own: every byte reaches
// the caller's sink, which decides where the workbook lands. Used by the audit
// workbook and the batch summary workbook.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/base/cell_value.h"

namespace quellbrook::xlsx {

// Receives the workbook's bytes in order; may throw (the write is then abandoned).
using ByteSink = std::function<void(std::string_view bytes)>;

// The cell styles of the program's workbooks; every workbook carries all of them.
enum class Style : std::uint8_t {
  None,          // the default: no fill, no alignment
  Title,         // solid 1F4E78, bold 14 pt white
  PassVerdict,   // solid E6F4EA, bold, left aligned
  FailVerdict,   // solid FCE8E6, bold, left aligned
  LeftAligned,   // left aligned
  Heading,       // solid D9EAF7, bold
  HeadingTop,    // solid D9EAF7, bold, top aligned
  DateTime,      // yyyy-mm-dd hh:mm:ss
  Date,          // yyyy-mm-dd
  Time,          // hh:mm:ss
  Data,          // top aligned, wrapped
  DataDateTime,  // top aligned, wrapped, yyyy-mm-dd hh:mm:ss
  DataDate,      // top aligned, wrapped, yyyy-mm-dd
  DataTime,      // top aligned, wrapped, hh:mm:ss
  DataPass,      // top aligned, wrapped, solid E6F4EA
  DataFail,      // top aligned, wrapped, solid FCE8E6
  PassFill,      // solid E6F4EA
  FailFill,      // solid FCE8E6
};

// What a worksheet looks like apart from its cells; known before its first cell.
struct SheetLayout {
  std::string name;
  std::int64_t last_row = 1;  // the used range A1:{last_column}{last_row}
  int last_column = 1;        // 1 is column A, 27 column AA
  bool selected = false;      // the sheet shown when the workbook opens
  std::int64_t frozen_rows = 0;
  // An auto-filter over A1:{filter_last_column}{filter_last_row}; none when 0.
  std::int64_t filter_last_row = 0;
  int filter_last_column = 0;
  std::vector<std::string> merges;  // merged ranges such as "A1:D1"
  std::vector<double> widths;       // column widths from column A on
  // Every sheet prints landscape, one page wide and as many pages tall as it takes;
  // the first `repeated_rows` rows (a heading row) are printed on every page.
  std::int64_t repeated_rows = 0;
};

// The text as a cell can carry it: a literal "_xHHHH_" is protected by escaping its
// underscore ("_x005F_"), U+FFFE and U+FFFF (which XML cannot hold) become
// "_xFFFE_" and "_xFFFF_", each malformed UTF-8 byte becomes U+FFFD, and the text
// is cut, between whole characters and escapes, to the 32,767 characters a cell
// holds. Control characters stay; the sheet writer escapes them.
std::string cell_string(std::string_view text);
// The start of a text that cell_string reads before it reaches the cell's limit:
// cell_string gives the same for it as for the whole text, so a caller can leave
// the rest of a large value where it is.
std::string_view cell_string_source(std::string_view text);

// The serial number of a date and time in the workbook's 1900 date system (with the
// file format's phantom 29 February 1900); a time of day alone has year 0.
double serial_date_time(const Date& date, const TimeOfDay& time);

class ZipStream;

// Streams the cells of one worksheet in row order (and, within a row, in column
// order); a row with no cells is left out. Rows are numbered from 1, columns from 1.
class SheetWriter {
 public:
  SheetWriter(ZipStream& entry, const SheetLayout& layout);
  SheetWriter(const SheetWriter&) = delete;
  SheetWriter& operator=(const SheetWriter&) = delete;

  // A text cell, never a formula; the empty text leaves the cell blank (a blank
  // with a style other than None is still written, to carry the style).
  void text(std::int64_t row, int column, std::string_view text, Style style);
  void number(std::int64_t row, int column, double value, Style style);
  void boolean(std::int64_t row, int column, bool value, Style style);
  void blank(std::int64_t row, int column, Style style);
  // A date/time cell: the serial number under a date or time display style.
  void date_time(std::int64_t row, int column, const Date& date, const TimeOfDay& time,
                 Style style);
  // Ends the sheet's part (after its last cell).
  void finish();

 private:
  void cell_start(std::int64_t row, int column, Style style);
  void flush_if_full();

  ZipStream& entry_;
  const SheetLayout& layout_;
  std::string out_;
  std::string escaped_;
  std::int64_t row_ = 0;
  std::string row_digits_;
};

// One workbook, written to the sink in a single pass: the package parts first, then
// each worksheet in turn (sheet(i) in increasing i, each finished before the next),
// then the zip directory by finish(). Throws InvalidValueError when a part would
// outgrow the zip format (4 GiB), and whatever the sink throws.
class Workbook {
 public:
  Workbook(ByteSink sink, std::vector<SheetLayout> sheets);
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  const SheetLayout& layout(std::size_t index) const { return sheets_[index]; }
  // Starts the part of sheet `index`; the writer lives until the next sheet starts.
  SheetWriter& sheet(std::size_t index);
  void finish();

 private:
  std::vector<SheetLayout> sheets_;
  std::unique_ptr<class ZipWriter> zip_;
  std::unique_ptr<ZipStream> entry_;
  std::unique_ptr<SheetWriter> sheet_;
  std::size_t next_sheet_ = 0;
};

}  // namespace quellbrook::xlsx

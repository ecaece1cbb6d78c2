#pragma once
// Pieces the report writers share; not part of the unit's interface.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/base/fileio.h"
#include "quellbrook/model/model.h"
#include "quellbrook/report/report.h"

namespace quellbrook::xlsx {
class SheetWriter;
}

namespace quellbrook::report_detail {

// The byte-order mark that starts every CSV report.
inline constexpr const char* CSV_BOM = "\xEF\xBB\xBF";

// The eight column headings of the tabular reports, in record order.
inline constexpr const char* RECORD_HEADINGS[8] = {
    "KEY", "STATUS", "LEFT_ROW", "RIGHT_ROW", "FIELD", "LEFT_VALUE", "RIGHT_VALUE", "NOTE"};

// Length of the well-formed UTF-8 sequence at `pos`, or 0 for a malformed one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

// A row field as text: the number in decimal, a row list or empty text as it is,
// nothing when absent.
std::string record_row_text(const RecordRow& row);

// The counts sorted by name in code point order.
Counts sorted_counts(const ComparisonResult& result);

// Appends one CSV field with minimal quoting: quoted, with doubled double quotes,
// only when it holds a comma, a double quote, CR or LF. The batch summary shares it.
void append_csv_field(std::string& out, std::string_view text);

// Collects output in a buffer and hands it to the file writer in large pieces, so
// a report holds about one record's worth of text at a time.
class BufferedOutput {
 public:
  explicit BufferedOutput(AtomicFileWriter& writer) : writer_(writer) {}
  std::string& buffer() { return buffer_; }
  // Passes the buffer on once it has grown past a threshold.
  void maybe_flush() {
    if (buffer_.size() >= FLUSH_SIZE) flush();
  }
  void flush() {
    writer_.write(buffer_);
    buffer_.clear();
  }
  // Appends `text` as `escape(buffer, piece)` writes it, a piece at a time, passing
  // the buffer on between pieces: a value of any size costs a piece's worth of
  // memory. `escape` must treat a text cut anywhere as the whole text (byte by byte).
  template <class Escape>
  void append_in_pieces(std::string_view text, Escape escape) {
    while (text.size() > FLUSH_SIZE) {
      escape(buffer_, text.substr(0, FLUSH_SIZE));
      text.remove_prefix(FLUSH_SIZE);
      maybe_flush();
    }
    escape(buffer_, text);
  }

 private:
  static constexpr std::size_t FLUSH_SIZE = 1 << 16;
  AtomicFileWriter& writer_;
  std::string buffer_;
};

// Told, every few thousand records, the fraction of its work a writer has done. It
// may throw to stop the writer: a cancel, or another writer of the set that failed.
using WriterTick = std::function<void(double fraction)>;

// Counts a writer's steps and passes the fraction done to a tick now and then.
class StepCounter {
 public:
  StepCounter(const WriterTick& tick, std::int64_t total) : tick_(tick), total_(total) {}
  void step() {
    if (++done_ % STEPS_PER_TICK == 0 && tick_) tick_(static_cast<double>(done_) / total_);
  }

 private:
  static constexpr std::int64_t STEPS_PER_TICK = 4096;
  const WriterTick& tick_;
  std::int64_t total_;
  std::int64_t done_ = 0;
};

// A listed record with its LEFT_VALUE and RIGHT_VALUE given by reference: the values
// stay where the result holds them (the record's own value members are left
// empty), so that a writer never copies a value, however large.
using ListedRecordVisit =
    std::function<void(const ResultRecord& record, const CellValue& left, const CellValue& right)>;

// The records the listings show (differences.csv, report.html and the Differences
// sheets), in record order: every record, or with report_matches off in the rule
// set every record but MATCH ones. evidence.json and the counts stay complete.
void for_each_listed_record(const ComparisonResult& result, const ListedRecordVisit& visit);

// Whether the formula guard puts an apostrophe in front of `text`.
bool formula_like(std::string_view text);

// Appends a value's text as a CSV field (formula guard, then minimal quoting), a
// piece at a time.
void append_csv_value(BufferedOutput& output, const CellValue& value);
std::int64_t listed_record_count(const ComparisonResult& result);

// One line of the field statistics, as the reports show it. The rate is the share
// of compared rows that differ, to six decimals; it and the differences are empty
// where there is nothing to give.
struct FieldStatisticsLine {
  std::string field;
  std::string type;
  std::int64_t compared = 0;
  std::int64_t different = 0;
  std::string rate;
  std::string largest;
  std::string total;
  std::int64_t left_blank = 0;
  std::int64_t right_blank = 0;
};
std::vector<FieldStatisticsLine> field_statistics_lines(const ComparisonResult& result);

// A data cell of a Differences sheet, top aligned and wrapped, keeping the value's
// kind (a value a cell cannot hold as its kind is written as its text); the caller
// guards texts. The window's exported views share it.
void write_data_value(xlsx::SheetWriter& sheet, std::int64_t row, int column,
                      const CellValue& value);
// A LEFT_ROW or RIGHT_ROW cell: a row number as a number, a row list as guarded text.
void write_data_row(xlsx::SheetWriter& sheet, std::int64_t row, int column, const RecordRow& value);

// The content of each report, written into a file the caller commits.
void write_html_content(const ComparisonResult& result, AtomicFileWriter& file,
                        const WriterTick& tick);
void write_csv_content(const ComparisonResult& result, AtomicFileWriter& file,
                       const WriterTick& tick);
void write_json_content(const ComparisonResult& result, AtomicFileWriter& file,
                        const WriterTick& tick);
void write_xlsx_content(const ComparisonResult& result, AtomicFileWriter& file,
                        std::int64_t sheet_row_limit, const WriterTick& tick);
void write_field_statistics_content(const ComparisonResult& result, AtomicFileWriter& file,
                                    const WriterTick& tick);
void write_groups_content(const ComparisonResult& result, AtomicFileWriter& file,
                          const WriterTick& tick);

}  // namespace quellbrook::report_detail

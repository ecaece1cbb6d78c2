/*
 * Turns the records of a result table into tab-separated text, a CSV file or a workbook, with the
 * same headings in each. An export opens one AtomicFileWriter, lets the writer for the chosen
 * format fill it, and commits it last, so an exception on the way skips the commit. Both file
 * writers run record values through the safe_tabular helpers before they reach a cell.
 */
#include "quellbrook/window_model/result_export.h"

#include <algorithm>

#include "quellbrook/base/fileio.h"
#include "quellbrook/report/report.h"
#include "quellbrook/report/report_detail.h"
#include "quellbrook/report/xlsx_writer.h"

namespace quellbrook {
namespace {

// A value on one line of copied text.
std::string one_line(std::string text) {
  // Tabs and line breaks separate cells and records in the copied text, so one inside a value
  // would split it. Each is replaced by one space, so "\r\n" becomes two.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return text;
}

void write_csv(const ResultTable& table, AtomicFileWriter& file) {
  report_detail::BufferedOutput output(file);
  // A reference to the output's own buffer, not a copy: whatever is appended here is what
  // maybe_flush and flush send to the file.
  std::string& out = output.buffer();
  // A byte order mark counts only at the very start of a file, so it goes in ahead of the
  // headings.
  out += report_detail::CSV_BOM;
  const std::vector<std::string> headings = shown_headings(table);
  for (std::size_t i = 0; i < headings.size(); ++i) {
    if (i > 0) out += ',';
    report_detail::append_csv_field(out, headings[i]);
  }
  out += "\r\n";
  const int columns = table.column_count();
  for (std::size_t row = 0; row < table.size(); ++row) {
    const ResultRecord record = table.record(row);
    for (int column = 0; column < columns; ++column) {
      if (column > 0) out += ',';
      // Values keep their kind up to the guard, as in differences.csv: a number read
      // from a workbook is no formula, whatever its sign.
      std::string text = column == LEFT_VALUE_COLUMN ? cell_text(safe_tabular(record.left_value))
                         : column == RIGHT_VALUE_COLUMN
                             ? cell_text(safe_tabular(record.right_value))
                             : safe_tabular_text(table.text(row, column));
      report_detail::append_csv_field(out, text);
    }
    out += "\r\n";
    // Called between records, so that a long table need not gather in memory as a whole.
    output.maybe_flush();
  }
  // Sends what the last maybe_flush left in the buffer, before export_view commits the file.
  output.flush();
}

// Splits the records over as many sheets as the row limit demands. The layout of all sheets is
// worked out first, because the workbook is constructed from it; the cells follow, sheet by sheet.
void write_workbook(const ResultTable& table, AtomicFileWriter& file) {
  const std::vector<std::string> headings = shown_headings(table);
  const int columns = static_cast<int>(headings.size());
  // One row of each sheet is kept for the headings.
  const std::int64_t per_sheet = SHEET_ROW_LIMIT - 1;
  const auto records = static_cast<std::int64_t>(table.size());
  // Division rounded up: if a sheet took 10 records, 21 would need (21 + 9) / 10 = 3 sheets. The
  // minimum of 1 gives an empty table a sheet with its headings.
  const std::int64_t sheets = std::max<std::int64_t>(1, (records + per_sheet - 1) / per_sheet);
  std::vector<double> widths = {30, 20, 12, 12, 24, 30, 30, 44, 16, 44, 10};
  // The widths stand in column order, and a table with fewer columns drops those at the end. A
  // column added beyond the list needs a width there, since resize would fill in 0.
  widths.resize(static_cast<std::size_t>(columns));
  std::vector<xlsx::SheetLayout> layout;
  for (std::int64_t i = 0; i < sheets; ++i) {
    // Full sheets clamp to the limit and the last takes the rest: of 21 records at 10 a sheet, the
    // third holds 21 - 20 = 1.
    const std::int64_t on_sheet = std::clamp<std::int64_t>(records - i * per_sheet, 0, per_sheet);
    layout.push_back({i == 0 ? "Records" : "Records " + std::to_string(i + 1),
                      on_sheet + 1,
                      columns,
                      i == 0,
                      1,
                      on_sheet + 1,
                      columns,
                      {},
                      widths,
                      1});
  }
  // The workbook writes through a lambda that refers to `file`, so the writer must outlive it.
  xlsx::Workbook workbook([&file](std::string_view bytes) { file.write(bytes); }, layout);
  for (std::int64_t i = 0; i < sheets; ++i) {
    xlsx::SheetWriter& sheet = workbook.sheet(static_cast<std::size_t>(i));
    for (int column = 0; column < columns; ++column) {
      sheet.text(1, column + 1, headings[static_cast<std::size_t>(column)],
                 xlsx::Style::HeadingTop);
    }
    const std::int64_t end = std::min(records, (i + 1) * per_sheet);
    for (std::int64_t at = i * per_sheet; at < end; ++at) {
      const auto row = static_cast<std::size_t>(at);
      const std::int64_t line = at - i * per_sheet + 2;
      const ResultRecord record = table.record(row);
      // The literal column numbers 1 to 8 must follow the order of the headings, which are
      // numbered from 0 in the table and so sit one higher here.
      sheet.text(line, 1, safe_tabular_text(table.text(row, KEY_COLUMN)), xlsx::Style::Data);
      sheet.text(
          line, 2, to_text(record.status),
          record.status == RecordStatus::match ? xlsx::Style::DataPass : xlsx::Style::DataFail);
      report_detail::write_data_row(sheet, line, 3, record.left_row);
      report_detail::write_data_row(sheet, line, 4, record.right_row);
      sheet.text(line, 5, safe_tabular_text(record.field), xlsx::Style::Data);
      // The values are handed over as the record holds them, not as the table's display text, so
      // their kind is still known when the cell is written.
      report_detail::write_data_value(sheet, line, 6, safe_tabular(record.left_value));
      report_detail::write_data_value(sheet, line, 7, safe_tabular(record.right_value));
      sheet.text(line, 8, safe_tabular_text(record.note), xlsx::Style::Data);
      // Runs only when the table has review columns; otherwise `columns` ends before them.
      for (int column = REVIEW_STATUS_COLUMN; column < columns; ++column) {
        sheet.text(line, column + 1, safe_tabular_text(table.text(row, column)), xlsx::Style::Data);
      }
    }
  }
  // Has to come before the commit in export_view, while the file still accepts bytes.
  workbook.finish();
}

}  // namespace

std::vector<std::string> shown_headings(const ResultTable& table) {
  std::vector<std::string> headings;
  for (int column = 0; column < table.column_count(); ++column) {
    headings.emplace_back(result_column_heading(column));
  }
  return headings;
}

// Records appear in the order of `rows`, repeated ones included; an empty list gives the heading
// line alone.
std::string records_as_text(const ResultTable& table, const std::vector<std::size_t>& rows) {
  std::string out;
  const std::vector<std::string> headings = shown_headings(table);
  for (std::size_t i = 0; i < headings.size(); ++i) out += (i == 0 ? "" : "\t") + headings[i];
  out += '\n';
  for (std::size_t row : rows) {
    for (int column = 0; column < table.column_count(); ++column) {
      if (column > 0) out += '\t';
      out += one_line(table.text(row, column));
    }
    out += '\n';
  }
  return out;
}

ExportFormat export_format_of(const std::filesystem::path& path) {
  std::string extension = path_text(path.extension());
  // Only A to Z are lowered, whatever the locale, so "RESULT.XLSX" selects the workbook. Another
  // extension, or none, means CSV.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return extension == ".xlsx" ? ExportFormat::workbook : ExportFormat::csv;
}

std::filesystem::path export_view(const ResultTable& table, const std::filesystem::path& path,
                                  ExportFormat format) {
  AtomicFileWriter file(path, AtomicFileWriter::Mode::Binary);
  if (format == ExportFormat::workbook) {
    write_workbook(table, file);
  } else {
    write_csv(table, file);
  }
  // Reached only when the writer has returned normally. Callers get the path that commit reports.
  return file.commit();
}

}  // namespace quellbrook

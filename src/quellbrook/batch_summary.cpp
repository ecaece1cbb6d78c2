// The batch summary: one record per job, written as CSV, JSON, a one-line HTML page
// and a workbook into the batch's output root.

#include <xlsxwriter.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quellbrook/batch.h"
#include "quellbrook/errors.h"
#include "quellbrook/fileio.h"
#include "quellbrook/json.h"
#include "quellbrook/report.h"
#include "quellbrook/report_detail.h"

namespace quellbrook {
namespace fs = std::filesystem;

namespace {

// Writes a finished batch's results as CSV, JSON, HTML and an Excel workbook, one file after
// another. write_batch_summary checks that the output folder exists, flattens the jobs into
// SummaryRecord rows and passes them to the CSV, HTML and workbook writers, which address fields
// by column number; the JSON writer takes the BatchResult directly. The first three formats are
// built in memory and handed to a file helper, while libxlsxwriter builds the workbook in a
// temporary file. An exception ends the run at that point, and files finished before it stay.
constexpr std::size_t COLUMNS = 13;
// The count headings double as lookup keys into a job's counts in summary_records, so their
// spelling has to match the names used there.
constexpr std::array<const char*, COLUMNS> HEADINGS = {"JOB",
                                                       "STATUS",
                                                       "LEFT",
                                                       "RIGHT",
                                                       "OUTPUT_DIR",
                                                       "MATCH",
                                                       "DIFFERENT",
                                                       "MISSING_LEFT",
                                                       "MISSING_RIGHT",
                                                       "INVALID_KEY",
                                                       "DUPLICATE_LEFT_KEYS",
                                                       "DUPLICATE_RIGHT_KEYS",
                                                       "ERROR"};
// The count columns: HEADINGS[FIRST_COUNT] up to, not including, HEADINGS[ERROR_COLUMN].
constexpr std::size_t FIRST_COUNT = 5;
constexpr std::size_t ERROR_COLUMN = 12;

constexpr std::array<double, COLUMNS> WIDTHS = {24, 12, 48, 48, 48, 10, 12, 14, 14, 12, 20, 21, 50};
// Fill colours are 0xRRGGBB, the form libxlsxwriter expects.
constexpr std::uint32_t HEADING_FILL = 0xD9EAF7;
constexpr std::uint32_t PASS_FILL = 0xE6F4EA;
constexpr std::uint32_t FAIL_FILL = 0xFCE8E6;

constexpr const char* STYLE_SHEET =
    "body{font-family:Segoe UI,Arial,sans-serif;margin:32px;color:#1f2328}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{border:1px solid #d0d7de;padding:7px;text-align:left;vertical-align:top}"
    "th{background:#f6f8fa}";

// One job's line of the summary: five texts, seven counts, the error text.
struct SummaryRecord {
  std::array<std::string, 5> texts;  // JOB, STATUS, LEFT, RIGHT, OUTPUT_DIR
  std::array<std::int64_t, ERROR_COLUMN - FIRST_COUNT> counts;
  std::string error;

  // Any field as text: integers in decimal digits.
  std::string field_text(std::size_t column) const {
    // Column 5 gives counts[0] (MATCH), column 11 gives counts[6] (DUPLICATE_RIGHT_KEYS) and
    // column 12 gives the error text.
    if (column < FIRST_COUNT) return texts[column];
    if (column < ERROR_COLUMN) return std::to_string(counts[column - FIRST_COUNT]);
    return error;
  }
};

std::vector<SummaryRecord> summary_records(const BatchResult& result) {
  std::vector<SummaryRecord> records;
  records.reserve(result.jobs.size());
  for (const BatchJobResult& job : result.jobs) {
    SummaryRecord record{{job.name, job.status, path_text(job.left), path_text(job.right),
                          path_text(job.output_dir)},
                         {},
                         job.error};
    // A slot changes from 0 when a count's name equals its heading, so the job's counts may come
    // in any order, a missing one shows as 0 and names outside the seven headings are left out.
    for (std::size_t i = 0; i < record.counts.size(); ++i) {
      record.counts[i] = 0;
      for (const auto& [name, count] : job.counts) {
        if (name == HEADINGS[FIRST_COUNT + i]) record.counts[i] = count;
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

// Rows end in an explicit CRLF and the text goes out through the binary helper, so the line ends
// do not depend on the platform.
fs::path write_csv(const std::vector<SummaryRecord>& records, const fs::path& path) {
  std::string out = "\xEF\xBB\xBF";
  for (std::size_t column = 0; column < COLUMNS; ++column) {
    if (column > 0) out += ',';
    report_detail::append_csv_field(out, HEADINGS[column]);
  }
  out += "\r\n";
  for (const SummaryRecord& record : records) {
    for (std::size_t column = 0; column < COLUMNS; ++column) {
      if (column > 0) out += ',';
      report_detail::append_csv_field(out, safe_tabular_text(record.field_text(column)));
    }
    out += "\r\n";
  }
  return write_binary_file(path, out);
}

// Unlike the table formats, which show 0 for a missing count, this lists just the counts present;
// an empty list becomes an empty object.
JsonValue counts_object(const Counts& counts) {
  JsonObject members;
  for (const auto& [name, count] : counts) members.emplace_back(name, JsonValue(count));
  return JsonValue(std::move(members));
}

fs::path write_json(const BatchResult& result, const fs::path& path) {
  JsonArray jobs;
  for (const BatchJobResult& job : result.jobs) {
    jobs.push_back(JsonValue::object({
        {"name", job.name},
        {"status", job.status},
        {"left", path_text(job.left)},
        {"right", path_text(job.right)},
        {"output_dir", path_text(job.output_dir)},
        {"counts", counts_object(job.counts)},
        {"error", job.error},
    }));
  }
  JsonValue summary = JsonValue::object({
      {"schema_version", BATCH_SCHEMA_VERSION},
      {"generated_utc", result.generated_utc},
      {"name", result.name},
      {"manifest", path_text(result.manifest)},
      {"config", path_text(result.config_path)},
      {"output_root", path_text(result.output_root)},
      {"passed", result.passed()},
      {"counts", counts_object(result.counts())},
      {"jobs", JsonValue(std::move(jobs))},
  });
  return write_text_file(path, to_pretty_json(summary));
}

fs::path write_html(const BatchResult& result, const std::vector<SummaryRecord>& records,
                    const fs::path& path) {
  std::string out =
      "<!doctype html><html><head><meta charset='utf-8'><title>Quellbrook Batch Summary</title>"
      "<style>";
  out += STYLE_SHEET;
  out += "</style></head><body><h1>Quellbrook Batch Summary</h1><p>Batch: ";
  // Names, paths and error texts are isolated when they could reorder the text
  // around them (see html_value); other values keep their bytes.
  out += html_value(result.name);
  out += "</p><p>Overall: <b>";
  // passed() decides between two words, so a batch that has ERROR jobs also reads FAIL here; the
  // STATUS column tells them apart.
  out += result.passed() ? "PASS" : "FAIL";
  out += "</b></p><p>Generated UTC: ";
  out += html_escape(result.generated_utc);
  out += "</p><table><thead><tr>";
  for (const char* heading : HEADINGS) out += "<th>" + html_escape(heading) + "</th>";
  out += "</tr></thead><tbody>";
  for (const SummaryRecord& record : records) {
    out += "<tr>";
    for (std::size_t column = 0; column < COLUMNS; ++column) {
      out += "<td>" + html_value(record.field_text(column)) + "</td>";
    }
    out += "</tr>";
  }
  out += "</tbody></table></body></html>";
  // Written in text mode: a line break inside a value becomes the platform's line end.
  return write_text_file(path, out);
}

// libxlsxwriter reports failures as return codes; turning them into exceptions lets write_xlsx
// clean up in a single catch block.
void check_cell(lxw_error error) {
  if (error != LXW_NO_ERROR) {
    throw InvalidValueError(std::string("Cannot write workbook cell: ") + lxw_strerror(error));
  }
}

// The workbook is written into a temporary file that then replaces the target, so
// a failed write leaves an earlier summary intact.
fs::path write_xlsx(const std::vector<SummaryRecord>& records, const fs::path& path) {
  // External mode goes with a file whose bytes come from the library: libxlsxwriter opens the
  // temporary path itself, and this function never calls file.write.
  AtomicFileWriter file(path, AtomicFileWriter::Mode::External);
  lxw_workbook* workbook = workbook_new(library_path(file.temporary_path()).c_str());
  if (!workbook) throw FileSystemError("Cannot create workbook: " + path_text(path));
  // From here on the workbook has to be closed on every way out, because it is a plain C object
  // with no destructor; the sheet and the formats belong to it and are freed with it.
  try {
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Batch Summary");
    lxw_format* heading = workbook_add_format(workbook);
    format_set_bold(heading);
    format_set_pattern(heading, LXW_PATTERN_SOLID);
    format_set_bg_color(heading, HEADING_FILL);
    lxw_format* pass = workbook_add_format(workbook);
    format_set_pattern(pass, LXW_PATTERN_SOLID);
    format_set_bg_color(pass, PASS_FILL);
    lxw_format* fail = workbook_add_format(workbook);
    format_set_pattern(fail, LXW_PATTERN_SOLID);
    format_set_bg_color(fail, FAIL_FILL);

    for (std::size_t column = 0; column < COLUMNS; ++column) {
      check_cell(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(column), HEADINGS[column],
                                        heading));
    }
    // libxlsxwriter counts rows and columns from 0, so the heading is row 0 and the first job,
    // after the increment, is row 1.
    lxw_row_t row = 0;
    for (const SummaryRecord& record : records) {
      ++row;
      for (std::size_t column = 0; column < COLUMNS; ++column) {
        auto col = static_cast<lxw_col_t>(column);
        lxw_format* format = nullptr;
        // Any status but PASS gets the fail fill, ERROR included.
        if (column == 1) format = record.texts[1] == "PASS" ? pass : fail;
        if (column >= FIRST_COUNT && column < ERROR_COLUMN) {
          check_cell(worksheet_write_number(
              sheet, row, col, static_cast<double>(record.counts[column - FIRST_COUNT]), format));
          continue;
        }
        // Texts through the formula guard, always as text cells; an empty text
        // leaves the cell blank.
        std::string text = report_detail::cell_string(safe_tabular_text(record.field_text(column)));
        if (text.empty()) {
          if (format) check_cell(worksheet_write_blank(sheet, row, col, format));
          continue;
        }
        check_cell(worksheet_write_string(sheet, row, col, text.c_str(), format));
      }
    }
    worksheet_freeze_panes(sheet, 1, 0);
    // row still holds the last job's row: with three jobs the filter spans rows 0 to 3 and columns
    // 0 to 12, with no jobs just the heading row.
    check_cell(worksheet_autofilter(sheet, 0, 0, row, COLUMNS - 1));
    for (std::size_t column = 0; column < COLUMNS; ++column) {
      auto col = static_cast<lxw_col_t>(column);
      check_cell(worksheet_set_column(sheet, col, col, WIDTHS[column], nullptr));
    }
  } catch (...) {
    // Closing also frees the workbook; the temporary file goes with `file`.
    workbook_close(workbook);
    // The result of the close above is dropped, so the caller sees the first error; leaving
    // without commit keeps the target as it was.
    throw;
  }
  // Closing is where libxlsxwriter assembles and writes the file, so disk errors show up here. It
  // stands outside the try because it frees the workbook even when it fails, and a throw inside
  // the try would close it a second time.
  lxw_error error = workbook_close(workbook);
  if (error != LXW_NO_ERROR) {
    throw FileSystemError(std::string(lxw_strerror(error)) + ": " + path_text(path));
  }
  // Reached after a successful close, so the target is replaced by a finished workbook.
  return file.commit();
}

}  // namespace

std::vector<fs::path> write_batch_summary(const BatchResult& result) {
  // This writer makes no folder: a missing output root is the caller's error.
  std::error_code error;
  // The error_code overload returns false when the lookup fails, so a folder that cannot be
  // examined and a missing one give the same exception.
  if (!fs::is_directory(result.output_root, error)) {
    throw NotFoundError("Output folder not found: " + path_text(result.output_root));
  }
  std::vector<SummaryRecord> records = summary_records(result);
  // Each call finishes its own file before the next starts; a workbook failure therefore leaves
  // the new CSV, JSON and HTML in place.
  fs::path csv = write_csv(records, result.output_root / "batch_summary.csv");
  fs::path json = write_json(result, result.output_root / "batch_summary.json");
  fs::path html = write_html(result, records, result.output_root / "batch_summary.html");
  fs::path xlsx = write_xlsx(records, result.output_root / "batch_summary.xlsx");
  return {html, csv, json, xlsx};
}

}  // namespace quellbrook

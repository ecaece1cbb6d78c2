// The batch summary: one record per job, written as CSV, JSON, a one-line HTML page
// and a workbook into the batch's output root, and replaced there as a set.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/batch/batch.h"
#include "quellbrook/report/report.h"
#include "quellbrook/report/report_detail.h"
#include "quellbrook/report/xlsx_writer.h"

namespace quellbrook {
namespace fs = std::filesystem;

namespace {

// Turns a finished BatchResult into four summary files that are filled first and replaced as a set
// at the end. write_batch_summary checks the output folder, flattens the jobs into SummaryRecord
// rows and opens one AtomicFileWriter per format. The CSV, HTML and workbook writers walk those
// rows by column number, so the column constants, HEADINGS and field_text must agree; the JSON
// writer reads the BatchResult itself. The final names are replaced by commit_together, after the
// last writer has run.
constexpr std::size_t COLUMNS = 13;
// The seven count headings are also the names summary_records looks up in a job's counts, so
// renaming one here alone would turn its column into zeros.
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
// Sizes SummaryRecord::counts as 12 - 5 = 7; a heading inserted before ERROR means moving this
// index too.
constexpr std::size_t ERROR_COLUMN = 12;

constexpr std::array<double, COLUMNS> WIDTHS = {24, 12, 48, 48, 48, 10, 12, 14, 14, 12, 20, 21, 50};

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
  bool passed = false;  // the job's status is PASS

  // Any field as text: integers in decimal digits.
  std::string field_text(std::size_t column) const {
    // For example, column 7 is past the five texts and gives counts[2], the MISSING_LEFT count; an
    // index from 12 up gives the error text.
    if (column < FIRST_COUNT) return texts[column];
    if (column < ERROR_COLUMN) return std::to_string(counts[column - FIRST_COUNT]);
    return error;
  }
};

std::vector<SummaryRecord> summary_records(const BatchResult& result) {
  std::vector<SummaryRecord> records;
  records.reserve(result.jobs.size());
  for (const BatchJobResult& job : result.jobs) {
    // The values follow the member order texts, counts, error, passed, so reordering the members
    // changes what lands where.
    SummaryRecord record{{job.name, std::string(to_text(job.status)), path_text(job.left),
                          path_text(job.right), path_text(job.output_dir)},
                         {},
                         job.error,
                         job.passed()};
    // Counts are matched by name, not position. A heading the job lacks stays 0, so an ERROR job
    // with empty counts shows seven zeros; a name without a heading is left out, and of two equal
    // names the last wins.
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

void write_csv(const std::vector<SummaryRecord>& records, AtomicFileWriter& file) {
  // The UTF-8 byte-order mark lets spreadsheet programs recognise the encoding of non-ASCII names
  // and paths.
  std::string out = "\xEF\xBB\xBF";
  for (std::size_t column = 0; column < COLUMNS; ++column) {
    if (column > 0) out += ',';
    report_detail::append_csv_field(out, HEADINGS[column]);
  }
  out += "\r\n";
  for (const SummaryRecord& record : records) {
    for (std::size_t column = 0; column < COLUMNS; ++column) {
      if (column > 0) out += ',';
      // The formula guard runs before the CSV quoting, so the quoting covers whatever text the
      // guard returns.
      report_detail::append_csv_field(out, safe_tabular_text(record.field_text(column)));
    }
    out += "\r\n";
  }
  file.write(out);
}

// Keeps the names and order of the given counts, so a job without counts becomes an empty object
// rather than the seven zeros of the table formats.
JsonValue counts_object(const Counts& counts) {
  JsonObject members;
  for (const auto& [name, count] : counts) members.emplace_back(name, JsonValue(count));
  return JsonValue(std::move(members));
}

// Reads the result rather than the records: paths and error texts appear without the formula
// guard, and batch-wide facts are added that no record holds.
void write_json(const BatchResult& result, AtomicFileWriter& file) {
  JsonArray jobs;
  for (const BatchJobResult& job : result.jobs) {
    jobs.push_back(JsonValue::object({
        {"name", job.name},
        {"status", to_text(job.status)},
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
  file.write(to_pretty_json(summary));
}

void write_html(const BatchResult& result, const std::vector<SummaryRecord>& records,
                AtomicFileWriter& file) {
  std::string out =
      "<!doctype html><html><head><meta charset='utf-8'><title>Quellbrook Batch Summary</title>"
      "<style>";
  out += STYLE_SHEET;
  out += "</style></head><body><h1>Quellbrook Batch Summary</h1><p>Batch: ";
  // Names, paths and error texts are isolated when they could reorder the text
  // around them (see html_value); other values keep their bytes.
  out += html_value(result.name);
  out += "</p><p>Overall: <b>";
  // A batch with an ERROR job, or with no jobs at all, is also shown as FAIL, since passed() needs
  // at least one job and all of them PASS.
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
  file.write(out);
}

void write_xlsx(const std::vector<SummaryRecord>& records, AtomicFileWriter& file) {
  // The heading takes row 1, so three jobs end at row 4 and an empty batch at row 1. The layout
  // needs this number before any cell is written.
  const auto last_row = static_cast<std::int64_t>(records.size()) + 1;
  xlsx::SheetLayout layout{"Batch Summary",
                           last_row,
                           COLUMNS,
                           true,
                           1,
                           last_row,
                           COLUMNS,
                           {},
                           {WIDTHS.begin(), WIDTHS.end()},
                           1};
  // The workbook hands its bytes to this callback, which holds file by reference, so file has to
  // outlive the workbook.
  xlsx::Workbook workbook([&file](std::string_view bytes) { file.write(bytes); }, {layout});
  xlsx::SheetWriter& sheet = workbook.sheet(0);
  for (std::size_t column = 0; column < COLUMNS; ++column) {
    sheet.text(1, static_cast<int>(column + 1), HEADINGS[column], xlsx::Style::Heading);
  }
  std::int64_t row = 1;
  for (const SummaryRecord& record : records) {
    ++row;
    for (std::size_t column = 0; column < COLUMNS; ++column) {
      auto col = static_cast<int>(column + 1);
      xlsx::Style style = xlsx::Style::None;
      if (column == 1) style = record.passed ? xlsx::Style::PassFill : xlsx::Style::FailFill;
      if (column >= FIRST_COUNT && column < ERROR_COLUMN) {
        sheet.number(row, col, static_cast<double>(record.counts[column - FIRST_COUNT]), style);
        continue;
      }
      // Texts through the formula guard, always as text cells; an empty text leaves
      // the cell blank.
      sheet.text(row, col, safe_tabular_text(record.field_text(column)), style);
    }
  }
  // Has to run before the caller commits the file, as the workbook is complete only after it.
  workbook.finish();
}

}  // namespace

std::vector<fs::path> write_batch_summary(const BatchResult& result) {
  // This writer makes no folder: a missing output root is the caller's error.
  std::error_code error;
  // With the error_code overload a failed lookup returns false instead of throwing, so it ends in
  // the same NotFoundError as a missing folder or a plain file at that path.
  if (!fs::is_directory(result.output_root, error)) {
    throw NotFoundError("Output folder not found: " + path_text(result.output_root));
  }
  std::vector<SummaryRecord> records = summary_records(result);
  // The CSV and the workbook are opened as binary because the CSV brings its own CRLF line ends
  // and a workbook is a zip archive; line-end translation would damage both.
  AtomicFileWriter csv(result.output_root / "batch_summary.csv", AtomicFileWriter::Mode::Binary);
  AtomicFileWriter json(result.output_root / "batch_summary.json", AtomicFileWriter::Mode::Text);
  AtomicFileWriter html(result.output_root / "batch_summary.html", AtomicFileWriter::Mode::Text);
  AtomicFileWriter xlsx(result.output_root / "batch_summary.xlsx", AtomicFileWriter::Mode::Binary);
  write_csv(records, csv);
  write_json(result, json);
  write_html(result, records, html);
  write_xlsx(records, xlsx);
  // The four files are replaced together, so no summary mixes two runs.
  AtomicFileWriter::commit_together({&csv, &json, &html, &xlsx});
  return {html.path(), csv.path(), json.path(), xlsx.path()};
}

}  // namespace quellbrook

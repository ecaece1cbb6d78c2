// audit_report.xlsx: Summary, Differences and Rules sheets, streamed row by row
// through the program's own workbook writer, so a large result costs little memory
// and every byte goes to the report's own temporary file.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/text.h"
#include "quellbrook/report/report.h"
#include "quellbrook/report/report_detail.h"
#include "quellbrook/report/xlsx_writer.h"

namespace quellbrook {
namespace {

using xlsx::SheetLayout;
using xlsx::SheetWriter;
using xlsx::Style;

constexpr int RECORD_COLUMNS = 8;
constexpr int SUMMARY_COLUMNS = 4;
constexpr int RULE_COLUMNS = 7;

// The Differences sheets' columns: the eight of every record, then the extra ones.
int record_columns(const ComparisonResult& result) {
  return RECORD_COLUMNS + static_cast<int>(extra_headings(result).size());
}

// A relative tolerance adds its column to the Rules sheet only when a rule has one.
bool shows_relative_tolerance(const ComparisonResult& result) {
  if (!result.config) return false;
  for (const auto* rules : {&result.config->keys, &result.config->fields}) {
    for (const ColumnRule& rule : *rules) {
      if (rule.relative_tolerance != 0) return true;
    }
  }
  return false;
}

// Date windows add two columns after it, only when a rule has one.
bool shows_date_window(const ComparisonResult& result) {
  if (!result.config) return false;
  for (const ColumnRule& rule : result.config->fields) {
    if (rule.date_tolerance) return true;
  }
  return false;
}

int rule_columns(const ComparisonResult& result) {
  return RULE_COLUMNS + (shows_relative_tolerance(result) ? 1 : 0) +
         (shows_date_window(result) ? 2 : 0);
}

// The reconciliation settings the Rules sheet lists after the four options, each
// only when set: name and value, or for a context entry its name and two columns.
struct OptionRow {
  std::string name;
  std::vector<CellValue> values;
};

std::vector<OptionRow> extension_options(const Config& config) {
  std::vector<OptionRow> rows;
  if (config.field_statistics) rows.push_back({"field_statistics", {true}});
  if (!config.report_matches) rows.push_back({"report_matches", {false}});
  if (config.allowed_differences) {
    rows.push_back(
        {"allowed_differences", {mpz_class(std::to_string(*config.allowed_differences))}});
  }
  if (config.allowed_difference_rate) {
    rows.push_back({"allowed_difference_rate", {*config.allowed_difference_rate}});
  }
  for (const ContextColumn& column : config.context) {
    rows.push_back({"context", {column.name, column.left.value_or(""), column.right.value_or("")}});
  }
  return rows;
}

// The styles one kind of cell uses: plain for text, numbers and booleans, and with
// a display format for date and time values.
struct CellStyles {
  Style plain;
  Style date_time;
  Style date;
  Style time;
};

constexpr CellStyles PLAIN = {Style::None, Style::DateTime, Style::Date, Style::Time};
constexpr CellStyles DATA = {Style::Data, Style::DataDateTime, Style::DataDate, Style::DataTime};

struct SourceMetadata {
  std::string path;
  CellValue size;      // bytes, or the empty text
  CellValue modified;  // UTC timestamp text, or the empty text
};

// Path, size and modification time of a source file: as the reader saw them when it
// read the file (`input`), so that they describe the content the counts cover. A
// result built without them asks the file system now; a file whose status cannot
// be read then (for example removed since) keeps its path with blank details.
SourceMetadata source_metadata(const std::filesystem::path& path,
                               const std::optional<InputFacts>& input) {
  SourceMetadata metadata{path_text(path), std::string(), std::string()};
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified;
  if (input) {
    size = input->size;
    modified = input->modified;
  } else {
    std::error_code error;
    size = std::filesystem::file_size(path, error);
    if (error) return metadata;
    modified = std::filesystem::last_write_time(path, error);
    if (error) return metadata;
  }
  metadata.size = mpz_class(std::to_string(size));
  metadata.modified = utc_timestamp(std::chrono::file_clock::to_sys(modified));
  return metadata;
}

bool in_workbook_range(const Date& date) { return date.year >= 1900 && date.year <= 9999; }

// Every value keeps its kind. What a cell cannot hold as its kind is written as its
// text: non-finite reals, integers beyond the range of a number, and dates before
// the workbook's first day.
void write_value(SheetWriter& sheet, std::int64_t row, int column, const CellValue& value,
                 const CellStyles& styles) {
  auto as_text = [&] { sheet.text(row, column, cell_text(value), styles.plain); };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Empty>) {
          sheet.blank(row, column, styles.plain);
        } else if constexpr (std::is_same_v<T, std::string>) {
          sheet.text(row, column, v, styles.plain);
        } else if constexpr (std::is_same_v<T, mpz_class>) {
          if (mpz_sizeinbase(v.get_mpz_t(), 2) > 1000) return as_text();
          sheet.number(row, column, v.get_d(), styles.plain);
        } else if constexpr (std::is_same_v<T, double>) {
          if (!std::isfinite(v)) return as_text();
          sheet.number(row, column, v, styles.plain);
        } else if constexpr (std::is_same_v<T, bool>) {
          sheet.boolean(row, column, v, styles.plain);
        } else if constexpr (std::is_same_v<T, DateTime>) {
          if (!in_workbook_range(v.date)) return as_text();
          sheet.date_time(row, column, v.date, v.time, styles.date_time);
        } else if constexpr (std::is_same_v<T, Date>) {
          if (!in_workbook_range(v)) return as_text();
          sheet.date_time(row, column, v, TimeOfDay{}, styles.date);
        } else {
          // A time of day alone is a fraction of a day, without a date part.
          sheet.date_time(row, column, Date{0, 0, 0}, v, styles.time);
        }
      },
      value);
}

void write_record_row(SheetWriter& sheet, std::int64_t row, int column, const RecordRow& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    sheet.number(row, column, static_cast<double>(*number), Style::Data);
  } else {
    sheet.text(row, column, safe_tabular_text(report_detail::record_row_text(value)), Style::Data);
  }
}

// The Summary rows that describe the two source files.
void write_sources(SheetWriter& sheet, const ComparisonResult& result) {
  const std::pair<const char*, const std::filesystem::path*> sources[] = {
      {"Left", &result.left_file}, {"Right", &result.right_file}};
  std::int64_t row = 6;
  for (const auto& [side, path] : sources) {
    const bool left = path == &result.left_file;
    // A database side has no file size or time: its description alone.
    SourceMetadata metadata =
        (left ? result.left_database : result.right_database)
            ? SourceMetadata{path_text(*path), std::string(), std::string()}
            : source_metadata(*path, left ? result.left_input : result.right_input);
    sheet.text(row, 1, side, Style::None);
    sheet.text(row, 2, metadata.path, Style::None);
    write_value(sheet, row, 3, metadata.size, PLAIN);
    write_value(sheet, row, 4, metadata.modified, PLAIN);
    ++row;
  }
}

// The Summary rows after the counts for the sides' scopes: a blank row, a heading
// row, then a row per side with a scope. Nothing without scopes.
std::int64_t scope_rows(const ComparisonResult& result) {
  JsonValue scopes = scope_json(result);
  return scopes.is_null() ? 0 : 1 + static_cast<std::int64_t>(scopes.as_object().size()) + 1;
}

// Writes the scope rows after `free`, the first row left free (which stays blank);
// returns the first row left free after them (`free` without scopes).
std::int64_t write_scopes(SheetWriter& sheet, const ComparisonResult& result, std::int64_t free) {
  JsonValue scopes = scope_json(result);
  if (scopes.is_null()) return free;
  std::int64_t row = free + 1;
  const char* headings[] = {"Scope", "Rows compared where", "Rows left out", "Kept, unread"};
  for (int column = 1; column <= SUMMARY_COLUMNS; ++column) {
    sheet.text(row, column, headings[column - 1], Style::Heading);
  }
  for (const auto& [side, scope] : scopes.as_object()) {
    ++row;
    sheet.text(row, 1, side == "left" ? "Left" : "Right", Style::None);
    sheet.text(row, 2, scope.find("where")->as_string(), Style::None);
    sheet.number(row, 3, scope.find("rows_left_out")->as_integer().get_d(), Style::LeftAligned);
    sheet.number(row, 4, scope.find("rows_unreadable")->as_integer().get_d(), Style::LeftAligned);
  }
  return row + 1;
}

// The Summary rows after the scopes for a side of several sources: a blank row, a
// heading row, then one row per sheet or file read, as the source rows above are.
std::int64_t source_list_rows(const ComparisonResult& result) {
  const std::size_t sources = result.left_sources.size() + result.right_sources.size();
  return sources == 0 ? 0 : 2 + static_cast<std::int64_t>(sources);
}

// Writes the source rows after `free`, the first row left free (which stays blank).
void write_source_list(SheetWriter& sheet, const ComparisonResult& result, std::int64_t free) {
  if (source_list_rows(result) == 0) return;
  std::int64_t row = free + 1;
  const char* headings[] = {"Sources read", "Path", "Size bytes", "Modified UTC"};
  for (int column = 1; column <= SUMMARY_COLUMNS; ++column) {
    sheet.text(row, column, headings[column - 1], Style::Heading);
  }
  for (const auto* sources : {&result.left_sources, &result.right_sources}) {
    const char* side = sources == &result.left_sources ? "Left" : "Right";
    for (const SourceFacts& source : *sources) {
      ++row;
      SourceMetadata metadata = source_metadata(source.path, source.input);
      std::string what = side;
      if (source.sheet) what += ", sheet " + *source.sheet;
      what += ": " + grouped_number(static_cast<std::uint64_t>(source.rows)) +
              (source.rows == 1 ? " row" : " rows");
      sheet.text(row, 1, what, Style::None);
      sheet.text(row, 2, metadata.path, Style::None);
      write_value(sheet, row, 3, metadata.size, PLAIN);
      write_value(sheet, row, 4, metadata.modified, PLAIN);
    }
  }
}

void write_summary(SheetWriter& sheet, const ComparisonResult& result) {
  sheet.text(1, 1, "Quellbrook Audit Report", Style::Title);
  for (int column = 2; column <= SUMMARY_COLUMNS; ++column) sheet.blank(1, column, Style::Title);
  sheet.text(2, 1, "Overall", Style::None);
  bool passed = result.passed();
  sheet.text(2, 2, passed ? "PASS" : "FAIL", passed ? Style::PassVerdict : Style::FailVerdict);
  if (std::string allowance = allowance_line(result); !allowance.empty()) {
    sheet.text(2, 3, allowance, Style::None);
  }
  sheet.text(3, 1, "Generated UTC", Style::None);
  sheet.text(3, 2, utc_timestamp(), Style::None);

  const char* source_headings[] = {"Source", "Path", "Size bytes", "Modified UTC"};
  for (int column = 1; column <= SUMMARY_COLUMNS; ++column) {
    sheet.text(5, column, source_headings[column - 1], Style::Heading);
  }
  write_sources(sheet, result);

  sheet.text(9, 1, "Status", Style::Heading);
  sheet.text(9, 2, "Count", Style::Heading);
  sheet.blank(9, 3, Style::Heading);
  sheet.blank(9, 4, Style::Heading);
  std::int64_t row = 10;
  for (const auto& [name, count] : report_detail::sorted_counts(result)) {
    sheet.text(row, 1, name, Style::None);
    sheet.number(row, 2, static_cast<double>(count), Style::LeftAligned);
    ++row;
  }
  write_source_list(sheet, result, write_scopes(sheet, result, row));
}

std::int64_t rule_count(const ComparisonResult& result) {
  const auto& config = result.config;
  return config ? static_cast<std::int64_t>(config->keys.size() + config->fields.size()) : 0;
}

void write_rules(SheetWriter& sheet, const ComparisonResult& result) {
  std::vector<const char*> headings = {"ROLE", "NAME",      "LEFT_COLUMN",   "RIGHT_COLUMN",
                                       "TYPE", "TOLERANCE", "CASE_SENSITIVE"};
  const bool relative = shows_relative_tolerance(result);
  const bool window = shows_date_window(result);
  if (relative) headings.push_back("RELATIVE_TOLERANCE");
  const int window_column = static_cast<int>(headings.size()) + 1;
  if (window) {
    headings.push_back("DATE_TOLERANCE");
    headings.push_back("DATE_TOLERANCE_DIRECTION");
  }
  for (int column = 1; column <= rule_columns(result); ++column) {
    sheet.text(1, column, headings[column - 1], Style::Heading);
  }
  const auto& config = result.config;
  if (!config) return;
  std::int64_t row = 2;
  auto write_rule = [&](const char* role, const ColumnRule& rule) {
    sheet.text(row, 1, role, Style::None);
    sheet.text(row, 2, rule.name, Style::None);
    sheet.text(row, 3, rule.left, Style::None);
    sheet.text(row, 4, rule.right, Style::None);
    sheet.text(row, 5, rule.type, Style::None);
    write_value(sheet, row, 6, rule.tolerance, PLAIN);
    sheet.boolean(row, 7, rule.case_sensitive, Style::None);
    if (relative) write_value(sheet, row, 8, rule.relative_tolerance, PLAIN);
    if (window && rule.date_tolerance) {
      write_value(sheet, row, window_column, *rule.date_tolerance, PLAIN);
      sheet.text(row, window_column + 1, std::string(to_text(rule.date_tolerance_direction)),
                 Style::None);
    }
    ++row;
  };
  for (const ColumnRule& rule : config->keys) write_rule("KEY", rule);
  for (const ColumnRule& rule : config->fields) write_rule("COMPARE", rule);

  ++row;  // one blank row before the options
  sheet.text(row, 1, "OPTION", Style::None);
  sheet.text(row, 2, "VALUE", Style::None);
  ++row;
  sheet.text(row, 1, "left_sheet", Style::None);
  sheet.text(row, 2, config->left_sheet.value_or(""), Style::None);
  ++row;
  sheet.text(row, 1, "right_sheet", Style::None);
  sheet.text(row, 2, config->right_sheet.value_or(""), Style::None);
  ++row;
  sheet.text(row, 1, "trim_strings", Style::None);
  sheet.boolean(row, 2, config->trim_strings, Style::None);
  ++row;
  sheet.text(row, 1, "ignore_blank_rows", Style::None);
  sheet.boolean(row, 2, config->ignore_blank_rows, Style::None);
  for (const OptionRow& option : extension_options(*config)) {
    ++row;
    sheet.text(row, 1, option.name, Style::None);
    for (std::size_t i = 0; i < option.values.size(); ++i) {
      write_value(sheet, row, 2 + static_cast<int>(i), option.values[i], PLAIN);
    }
  }
}

// The "Fields" sheet: the field statistics, one row per COMPARE rule.
void write_fields(SheetWriter& sheet, const ComparisonResult& result) {
  const std::vector<std::string> headings = field_statistics_headings();
  for (std::size_t i = 0; i < headings.size(); ++i) {
    sheet.text(1, static_cast<int>(i) + 1, headings[i], Style::Heading);
  }
  std::int64_t row = 2;
  auto count = [](std::int64_t value) { return CellValue(mpz_class(std::to_string(value))); };
  for (const report_detail::FieldStatisticsLine& line :
       report_detail::field_statistics_lines(result)) {
    // Differences stay texts: a number cell would round their exact digits.
    const CellValue values[] = {
        line.field,   line.type,  count(line.compared),   count(line.different),  line.rate,
        line.largest, line.total, count(line.left_blank), count(line.right_blank)};
    for (std::size_t i = 0; i < std::size(values); ++i) {
      write_value(sheet, row, static_cast<int>(i) + 1, values[i], PLAIN);
    }
    ++row;
  }
}

bool has_fields_sheet(const ComparisonResult& result) {
  return result.config && result.config->field_statistics;
}

// A compared value through the formula guard, of a text only the start a cell can
// hold, so that a large value is not copied whole.
CellValue guarded_cell(const CellValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) return safe_tabular(value);
  const std::string_view start = xlsx::cell_string_source(*text);
  // The guard decides on the whole text: its leading blanks may run past the start.
  return report_detail::formula_like(*text) ? "'" + std::string(start) : std::string(start);
}

void write_difference_record(SheetWriter& sheet, std::int64_t row, const ResultRecord& record,
                             const CellValue& left, const CellValue& right) {
  sheet.text(row, 1, safe_tabular_text(record.key), Style::Data);
  sheet.text(row, 2, to_text(record.status),
             record.status == RecordStatus::match ? Style::DataPass : Style::DataFail);
  write_record_row(sheet, row, 3, record.left_row);
  write_record_row(sheet, row, 4, record.right_row);
  sheet.text(row, 5, safe_tabular_text(record.field), Style::Data);
  write_value(sheet, row, 6, guarded_cell(left), DATA);
  write_value(sheet, row, 7, guarded_cell(right), DATA);
  sheet.text(row, 8, safe_tabular_text(record.note), Style::Data);
  int column = RECORD_COLUMNS;
  for (const CellValue& value : record.extra)
    write_value(sheet, row, ++column, safe_tabular(value), DATA);
}

// The sheets in workbook order: Summary, Differences, Rules, then the continuation
// sheets of Differences, each with its heading row, freeze pane, filter and widths.
std::vector<SheetLayout> audit_layout(const ComparisonResult& result, std::int64_t records,
                                      std::int64_t records_per_sheet) {
  std::int64_t sheets =
      std::max<std::int64_t>(1, (records + records_per_sheet - 1) / records_per_sheet);
  std::vector<SheetLayout> layout;
  const std::int64_t count_rows = static_cast<std::int64_t>(result.counts().size());
  layout.push_back({"Summary",
                    9 + count_rows + scope_rows(result) + source_list_rows(result),
                    SUMMARY_COLUMNS,
                    true,
                    4,
                    0,
                    0,
                    {"A1:D1"},
                    {24, 60, 16, 28}});
  const int columns = record_columns(result);
  std::vector<double> widths = {30, 20, 12, 12, 24, 30, 30, 44};
  widths.resize(static_cast<std::size_t>(columns), 24);
  auto differences = [&](std::int64_t index) {
    std::int64_t on_sheet =
        std::clamp<std::int64_t>(records - index * records_per_sheet, 0, records_per_sheet);
    std::string name = index == 0 ? "Differences" : "Differences " + std::to_string(index + 1);
    return SheetLayout{name, on_sheet + 1, columns, false, 1, on_sheet + 1, columns, {}, widths, 1};
  };
  layout.push_back(differences(0));
  std::int64_t rules = rule_count(result);
  std::int64_t rules_last_row = 1;
  int rules_last_column = rule_columns(result);
  if (result.config) {
    std::vector<OptionRow> options = extension_options(*result.config);
    rules_last_row = rules + 7 + static_cast<std::int64_t>(options.size());
    for (const OptionRow& option : options) {
      rules_last_column = std::max(rules_last_column, 1 + static_cast<int>(option.values.size()));
    }
  }
  std::vector<double> rule_widths = {14, 24, 28, 28, 14, 14, 16};
  if (shows_relative_tolerance(result)) rule_widths.push_back(20);
  if (shows_date_window(result)) rule_widths.insert(rule_widths.end(), {16, 26});
  layout.push_back({"Rules",
                    rules_last_row,
                    rules_last_column,
                    false,
                    1,
                    rules + 1,
                    rule_columns(result),
                    {},
                    rule_widths,
                    1});
  if (has_fields_sheet(result)) {
    const auto fields = static_cast<std::int64_t>(result.field_statistics.size());
    const int columns = static_cast<int>(field_statistics_headings().size());
    layout.push_back({"Fields",
                      fields + 1,
                      columns,
                      false,
                      1,
                      fields + 1,
                      columns,
                      {},
                      {24, 10, 16, 16, 16, 24, 24, 12, 12},
                      1});
  }
  for (std::int64_t index = 1; index < sheets; ++index) layout.push_back(differences(index));
  return layout;
}

}  // namespace

void report_detail::write_data_value(SheetWriter& sheet, std::int64_t row, int column,
                                     const CellValue& value) {
  write_value(sheet, row, column, value, DATA);
}

void report_detail::write_data_row(SheetWriter& sheet, std::int64_t row, int column,
                                   const RecordRow& value) {
  write_record_row(sheet, row, column, value);
}

void report_detail::write_xlsx_content(const ComparisonResult& result, AtomicFileWriter& file,
                                       std::int64_t sheet_row_limit, const WriterTick& tick) {
  if (sheet_row_limit < 2 || sheet_row_limit > SHEET_ROW_LIMIT) {
    throw InvalidValueError("Sheet row limit out of range: " + std::to_string(sheet_row_limit));
  }
  const std::int64_t records_per_sheet = sheet_row_limit - 1;
  const std::int64_t records = report_detail::listed_record_count(result);
  xlsx::Workbook workbook([&file](std::string_view bytes) { file.write(bytes); },
                          audit_layout(result, records, records_per_sheet));
  write_summary(workbook.sheet(0), result);

  // Records fill "Differences" and continue on the sheets after "Rules".
  SheetWriter* sheet = &workbook.sheet(1);
  std::int64_t written = 0;
  std::size_t sheet_index = 1;
  const std::vector<std::string> extra = extra_headings(result);
  auto heading = [&] {
    for (int column = 1; column <= RECORD_COLUMNS; ++column) {
      sheet->text(1, column, report_detail::RECORD_HEADINGS[column - 1], Style::HeadingTop);
    }
    int column = RECORD_COLUMNS;
    for (const std::string& name : extra) sheet->text(1, ++column, name, Style::HeadingTop);
  };
  heading();
  bool rules_written = false;
  // Rules, then Fields when asked for, stand between the first Differences sheet and
  // its continuations.
  auto write_middle_sheets = [&] {
    write_rules(workbook.sheet(2), result);
    sheet_index = 2;
    if (has_fields_sheet(result)) write_fields(workbook.sheet(++sheet_index), result);
    rules_written = true;
  };
  report_detail::StepCounter counter(tick, records);
  report_detail::for_each_listed_record(
      result, [&](const ResultRecord& record, const CellValue& left, const CellValue& right) {
        if (written > 0 && written % records_per_sheet == 0) {
          if (!rules_written) write_middle_sheets();
          sheet = &workbook.sheet(++sheet_index);
          heading();
        }
        write_difference_record(*sheet, written % records_per_sheet + 2, record, left, right);
        ++written;
        counter.step();
      });
  if (!rules_written) write_middle_sheets();
  workbook.finish();
}

std::filesystem::path write_xlsx(const ComparisonResult& result, const std::filesystem::path& path,
                                 std::int64_t sheet_row_limit) {
  if (sheet_row_limit < 2 || sheet_row_limit > SHEET_ROW_LIMIT) {
    throw InvalidValueError("Sheet row limit out of range: " + std::to_string(sheet_row_limit));
  }
  AtomicFileWriter file(path, AtomicFileWriter::Mode::Binary);
  report_detail::write_xlsx_content(result, file, sheet_row_limit, {});
  return file.commit();
}

std::filesystem::path write_xlsx(const ComparisonResult& result,
                                 const std::filesystem::path& path) {
  return write_xlsx(result, path, SHEET_ROW_LIMIT);
}

}  // namespace quellbrook

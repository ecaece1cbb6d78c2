// audit_report.xlsx: Summary, Differences and Rules sheets, written row by row in the
// writer library's constant-memory mode so that a large result costs little memory.

#include <xlsxwriter.h>

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <utility>

#include "quellbrook/errors.h"
#include "quellbrook/fileio.h"
#include "quellbrook/report.h"
#include "quellbrook/report_detail.h"
#include "quellbrook/text.h"

namespace quellbrook {
namespace {

constexpr std::size_t CELL_TEXT_LIMIT = 32767;  // characters, as the writer counts them
constexpr int RECORD_COLUMNS = 8;

constexpr std::uint32_t TITLE_FILL = 0x1F4E78;
constexpr std::uint32_t TITLE_FONT_COLOUR = 0xFFFFFF;
constexpr std::uint32_t HEADING_FILL = 0xD9EAF7;
constexpr std::uint32_t PASS_FILL = 0xE6F4EA;
constexpr std::uint32_t FAIL_FILL = 0xFCE8E6;

constexpr const char* DATE_TIME_FORMAT = "yyyy-mm-dd hh:mm:ss";
constexpr const char* DATE_FORMAT = "yyyy-mm-dd";
constexpr const char* TIME_FORMAT = "hh:mm:ss";

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The text as a cell can carry it. The file format reads "_xHHHH_" as an escaped
// character, so a literal one is protected by escaping its underscore ("_x005F_");
// U+FFFE and U+FFFF, which XML cannot hold, are written in that escaped form; the
// writer library escapes the other control characters itself. Malformed UTF-8
// would make the whole sheet unreadable, so each bad byte becomes U+FFFD. The
// result is cut, between whole characters and escapes, to what one cell holds.
std::string cell_string(std::string_view text) {
  std::string out;
  std::size_t characters = 0;
  auto append = [&](std::string_view piece, std::size_t piece_characters) {
    if (characters + piece_characters > CELL_TEXT_LIMIT) return false;
    out += piece;
    characters += piece_characters;
    return true;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    bool escaped_pattern = text[pos] == '_' && pos + 6 < text.size() && text[pos + 1] == 'x' &&
                           is_hex_digit(text[pos + 2]) && is_hex_digit(text[pos + 3]) &&
                           is_hex_digit(text[pos + 4]) && is_hex_digit(text[pos + 5]) &&
                           text[pos + 6] == '_';
    if (escaped_pattern) {
      if (!append("_x005F_", 7)) break;
      ++pos;
      continue;
    }
    std::size_t length = report_detail::utf8_sequence_length(text, pos);
    std::string_view piece = text.substr(pos, length);
    bool fits = true;
    if (length == 0) {
      fits = append("\xEF\xBF\xBD", 1);
      length = 1;
    } else if (piece == "\xEF\xBF\xBE") {
      fits = append("_xFFFE_", 7);
    } else if (piece == "\xEF\xBF\xBF") {
      fits = append("_xFFFF_", 7);
    } else {
      fits = append(piece, 1);
    }
    if (!fits) break;
    pos += length;
  }
  return out;
}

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

void set_widths(lxw_worksheet* sheet, std::initializer_list<std::pair<int, double>> widths) {
  for (const auto& [column, width] : widths) {
    worksheet_set_column(sheet, static_cast<lxw_col_t>(column - 1),
                         static_cast<lxw_col_t>(column - 1), width, nullptr);
  }
}

[[noreturn]] void throw_cell_error(lxw_error error) {
  throw InvalidValueError(std::string("Cannot write workbook cell: ") + lxw_strerror(error));
}

void check(lxw_error error) {
  if (error != LXW_NO_ERROR) throw_cell_error(error);
}

// The formats one kind of cell uses: plain for text, numbers and booleans, and with
// a display format for date and time values.
struct CellFormats {
  lxw_format* plain = nullptr;
  lxw_format* date_time = nullptr;
  lxw_format* date = nullptr;
  lxw_format* time = nullptr;
};

class WorkbookWriter {
 public:
  WorkbookWriter(const ComparisonResult& result, const std::filesystem::path& file,
                 std::int64_t sheet_row_limit)
      : result_(result), records_per_sheet_(sheet_row_limit - 1) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    workbook_ = workbook_new_opt(library_path(file).c_str(), &options);
    if (!workbook_)
      throw FileSystemError("Could not write " + path_text(file) + ": workbook not created");
    build_formats();
  }
  // A workbook abandoned after an error is freed without being written.
  ~WorkbookWriter() {
    if (workbook_) lxw_workbook_free(workbook_);
  }
  WorkbookWriter(const WorkbookWriter&) = delete;
  WorkbookWriter& operator=(const WorkbookWriter&) = delete;

  void write(const std::filesystem::path& target) {
    lxw_worksheet* summary = add_sheet("Summary");
    std::int64_t records = result_record_count(result_);
    std::int64_t sheets =
        std::max<std::int64_t>(1, (records + records_per_sheet_ - 1) / records_per_sheet_);
    std::vector<lxw_worksheet*> differences{add_sheet("Differences")};
    lxw_worksheet* rules = add_sheet("Rules");
    for (std::int64_t n = 2; n <= sheets; ++n) {
      differences.push_back(add_sheet("Differences " + std::to_string(n)));
    }
    write_summary(summary);
    write_rules(rules);
    write_differences(differences, records);

    lxw_workbook* workbook = std::exchange(workbook_, nullptr);
    lxw_error error = workbook_close(workbook);
    if (error != LXW_NO_ERROR) {
      throw FileSystemError("Could not write " + path_text(target) + ": " + lxw_strerror(error));
    }
  }

 private:
  lxw_worksheet* add_sheet(const std::string& name) {
    // The names are fixed and valid; what can fail is the sheet's temporary file.
    lxw_worksheet* sheet = workbook_add_worksheet(workbook_, name.c_str());
    if (!sheet) throw FileSystemError("Could not create a temporary file for worksheet " + name);
    return sheet;
  }

  lxw_format* new_format() { return workbook_add_format(workbook_); }

  lxw_format* fill(lxw_format* format, std::uint32_t colour) {
    format_set_pattern(format, LXW_PATTERN_SOLID);
    format_set_bg_color(format, colour);
    return format;
  }

  lxw_format* heading_format(bool top) {
    lxw_format* format = fill(new_format(), HEADING_FILL);
    format_set_bold(format);
    if (top) format_set_align(format, LXW_ALIGN_VERTICAL_TOP);
    return format;
  }

  // Data cells of the Differences sheet are top-aligned and wrapped.
  lxw_format* data_format(std::uint32_t fill_colour, const char* number_format) {
    lxw_format* format = new_format();
    if (fill_colour) fill(format, fill_colour);
    if (number_format) format_set_num_format(format, number_format);
    format_set_align(format, LXW_ALIGN_VERTICAL_TOP);
    format_set_text_wrap(format);
    return format;
  }

  CellFormats plain_cells(lxw_format* plain) {
    CellFormats formats{plain, new_format(), new_format(), new_format()};
    format_set_num_format(formats.date_time, DATE_TIME_FORMAT);
    format_set_num_format(formats.date, DATE_FORMAT);
    format_set_num_format(formats.time, TIME_FORMAT);
    return formats;
  }

  void build_formats() {
    title_ = fill(new_format(), TITLE_FILL);
    format_set_bold(title_);
    format_set_font_size(title_, 14);
    format_set_font_color(title_, TITLE_FONT_COLOUR);
    for (auto [format, colour] :
         {std::pair{&pass_verdict_, PASS_FILL}, {&fail_verdict_, FAIL_FILL}}) {
      *format = fill(new_format(), colour);
      format_set_bold(*format);
      format_set_align(*format, LXW_ALIGN_LEFT);
    }
    left_aligned_ = new_format();
    format_set_align(left_aligned_, LXW_ALIGN_LEFT);
    heading_ = heading_format(false);
    heading_top_ = heading_format(true);
    plain_ = plain_cells(nullptr);
    data_ = {data_format(0, nullptr), data_format(0, DATE_TIME_FORMAT), data_format(0, DATE_FORMAT),
             data_format(0, TIME_FORMAT)};
    status_pass_ = data_format(PASS_FILL, nullptr);
    status_fail_ = data_format(FAIL_FILL, nullptr);
  }

  // The empty text leaves the cell blank, though a blank may still carry a style.
  void write_text(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, std::string_view text,
                  lxw_format* format) {
    if (text.empty()) {
      if (format) check(worksheet_write_blank(sheet, row, column, format));
      return;
    }
    check(worksheet_write_string(sheet, row, column, cell_string(text).c_str(), format));
  }

  void write_number(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, double number,
                    lxw_format* format) {
    check(worksheet_write_number(sheet, row, column, number, format));
  }

  // Every value keeps its kind. What a cell cannot hold as its kind is written as
  // its text: non-finite reals, integers beyond the range of a number, and dates
  // before the workbook's first day.
  void write_value(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, const CellValue& value,
                   const CellFormats& formats) {
    auto as_text = [&] { write_text(sheet, row, column, cell_text(value), formats.plain); };
    auto as_date_time = [&](const Date& date, const TimeOfDay& time, lxw_format* format) {
      lxw_datetime stamp{date.year, date.month,  date.day,
                         time.hour, time.minute, time.second + time.microsecond / 1e6};
      check(worksheet_write_datetime(sheet, row, column, &stamp, format));
    };
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Empty>) {
            write_text(sheet, row, column, "", formats.plain);
          } else if constexpr (std::is_same_v<T, std::string>) {
            write_text(sheet, row, column, v, formats.plain);
          } else if constexpr (std::is_same_v<T, mpz_class>) {
            if (mpz_sizeinbase(v.get_mpz_t(), 2) > 1000) return as_text();
            write_number(sheet, row, column, v.get_d(), formats.plain);
          } else if constexpr (std::is_same_v<T, double>) {
            if (!std::isfinite(v)) return as_text();
            write_number(sheet, row, column, v, formats.plain);
          } else if constexpr (std::is_same_v<T, bool>) {
            check(worksheet_write_boolean(sheet, row, column, v, formats.plain));
          } else if constexpr (std::is_same_v<T, DateTime>) {
            if (!in_workbook_range(v.date)) return as_text();
            as_date_time(v.date, v.time, formats.date_time);
          } else if constexpr (std::is_same_v<T, Date>) {
            if (!in_workbook_range(v)) return as_text();
            as_date_time(v, TimeOfDay{}, formats.date);
          } else {
            // A time of day alone is a fraction of a day, without a date part.
            as_date_time(Date{0, 0, 0}, v, formats.time);
          }
        },
        value);
  }

  static bool in_workbook_range(const Date& date) { return date.year >= 1900 && date.year <= 9999; }

  void write_record_row(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column,
                        const RecordRow& value) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      write_number(sheet, row, column, static_cast<double>(*number), data_.plain);
    } else {
      write_text(sheet, row, column, safe_tabular_text(report_detail::record_row_text(value)),
                 data_.plain);
    }
  }

  void write_summary(lxw_worksheet* sheet) {
    check(worksheet_merge_range(sheet, 0, 0, 0, 3, "Quellbrook Audit Report", title_));
    write_text(sheet, 1, 0, "Overall", nullptr);
    bool passed = result_.passed();
    write_text(sheet, 1, 1, passed ? "PASS" : "FAIL", passed ? pass_verdict_ : fail_verdict_);
    write_text(sheet, 2, 0, "Generated UTC", nullptr);
    write_text(sheet, 2, 1, utc_timestamp(), nullptr);

    const char* source_headings[] = {"Source", "Path", "Size bytes", "Modified UTC"};
    for (lxw_col_t column = 0; column < 4; ++column) {
      write_text(sheet, 4, column, source_headings[column], heading_);
    }
    const std::pair<const char*, const std::filesystem::path*> sources[] = {
        {"Left", &result_.left_file}, {"Right", &result_.right_file}};
    lxw_row_t row = 5;
    for (const auto& [side, path] : sources) {
      SourceMetadata metadata = source_metadata(
          *path, path == &result_.left_file ? result_.left_input : result_.right_input);
      write_text(sheet, row, 0, side, nullptr);
      write_text(sheet, row, 1, metadata.path, nullptr);
      write_value(sheet, row, 2, metadata.size, plain_);
      write_value(sheet, row, 3, metadata.modified, plain_);
      ++row;
    }

    write_text(sheet, 8, 0, "Status", heading_);
    write_text(sheet, 8, 1, "Count", heading_);
    write_text(sheet, 8, 2, "", heading_);
    write_text(sheet, 8, 3, "", heading_);
    row = 9;
    for (const auto& [name, count] : report_detail::sorted_counts(result_)) {
      write_text(sheet, row, 0, name, nullptr);
      write_number(sheet, row, 1, static_cast<double>(count), left_aligned_);
      ++row;
    }

    worksheet_freeze_panes(sheet, 4, 0);
    set_widths(sheet, {{1, 24}, {2, 60}, {3, 16}, {4, 28}});
  }

  void write_rules(lxw_worksheet* sheet) {
    const char* headings[] = {"ROLE", "NAME",      "LEFT_COLUMN",   "RIGHT_COLUMN",
                              "TYPE", "TOLERANCE", "CASE_SENSITIVE"};
    for (lxw_col_t column = 0; column < 7; ++column) {
      write_text(sheet, 0, column, headings[column], heading_);
    }
    // The filter covers the heading and the rule rows; it is set before the rows are
    // written, as rows leave memory once written.
    const auto& config = result_.config;
    auto rule_rows = config ? config->keys.size() + config->fields.size() : 0;
    check(worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(rule_rows), 6));
    worksheet_freeze_panes(sheet, 1, 0);
    set_widths(sheet, {{1, 14}, {2, 24}, {3, 28}, {4, 28}, {5, 14}, {6, 14}, {7, 16}});

    lxw_row_t row = 1;
    if (config) {
      auto write_rule = [&](const char* role, const ColumnRule& rule) {
        write_text(sheet, row, 0, role, nullptr);
        write_text(sheet, row, 1, rule.name, nullptr);
        write_text(sheet, row, 2, rule.left, nullptr);
        write_text(sheet, row, 3, rule.right, nullptr);
        write_text(sheet, row, 4, rule.type, nullptr);
        write_value(sheet, row, 5, rule.tolerance, plain_);
        check(worksheet_write_boolean(sheet, row, 6, rule.case_sensitive, nullptr));
        ++row;
      };
      for (const ColumnRule& rule : config->keys) write_rule("KEY", rule);
      for (const ColumnRule& rule : config->fields) write_rule("COMPARE", rule);

      ++row;  // one blank row before the options
      write_text(sheet, row, 0, "OPTION", nullptr);
      write_text(sheet, row, 1, "VALUE", nullptr);
      ++row;
      write_text(sheet, row, 0, "left_sheet", nullptr);
      write_text(sheet, row, 1, config->left_sheet.value_or(""), nullptr);
      ++row;
      write_text(sheet, row, 0, "right_sheet", nullptr);
      write_text(sheet, row, 1, config->right_sheet.value_or(""), nullptr);
      ++row;
      write_text(sheet, row, 0, "trim_strings", nullptr);
      check(worksheet_write_boolean(sheet, row, 1, config->trim_strings, nullptr));
      ++row;
      write_text(sheet, row, 0, "ignore_blank_rows", nullptr);
      check(worksheet_write_boolean(sheet, row, 1, config->ignore_blank_rows, nullptr));
    }
  }

  // Records fill "Differences" and continue on the next sheet when one is full;
  // every such sheet has its own heading row, freeze pane, filter and widths.
  void write_differences(const std::vector<lxw_worksheet*>& sheets, std::int64_t records) {
    for (std::size_t index = 0; index < sheets.size(); ++index) {
      lxw_worksheet* sheet = sheets[index];
      for (lxw_col_t column = 0; column < RECORD_COLUMNS; ++column) {
        write_text(sheet, 0, column, report_detail::RECORD_HEADINGS[column], heading_top_);
      }
      std::int64_t before = static_cast<std::int64_t>(index) * records_per_sheet_;
      std::int64_t on_sheet = std::clamp<std::int64_t>(records - before, 0, records_per_sheet_);
      worksheet_freeze_panes(sheet, 1, 0);
      check(
          worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(on_sheet), RECORD_COLUMNS - 1));
      set_widths(sheet, {{1, 30}, {2, 20}, {3, 12}, {4, 12}, {5, 24}, {6, 30}, {7, 30}, {8, 44}});
    }

    std::int64_t written = 0;
    for_each_result_record(result_, [&](const ResultRecord& record) {
      lxw_worksheet* sheet = sheets[static_cast<std::size_t>(written / records_per_sheet_)];
      auto row = static_cast<lxw_row_t>(written % records_per_sheet_ + 1);
      ++written;
      std::string status = safe_tabular_text(record.status);
      write_text(sheet, row, 0, safe_tabular_text(record.key), data_.plain);
      write_text(sheet, row, 1, status,
                 status == MATCH  ? status_pass_
                 : status.empty() ? data_.plain
                                  : status_fail_);
      write_record_row(sheet, row, 2, record.left_row);
      write_record_row(sheet, row, 3, record.right_row);
      write_text(sheet, row, 4, safe_tabular_text(record.field), data_.plain);
      write_value(sheet, row, 5, safe_tabular(record.left_value), data_);
      write_value(sheet, row, 6, safe_tabular(record.right_value), data_);
      write_text(sheet, row, 7, safe_tabular_text(record.note), data_.plain);
    });
  }

  const ComparisonResult& result_;
  std::int64_t records_per_sheet_;
  lxw_workbook* workbook_ = nullptr;
  lxw_format* title_ = nullptr;
  lxw_format* pass_verdict_ = nullptr;
  lxw_format* fail_verdict_ = nullptr;
  lxw_format* left_aligned_ = nullptr;
  lxw_format* heading_ = nullptr;
  lxw_format* heading_top_ = nullptr;
  lxw_format* status_pass_ = nullptr;
  lxw_format* status_fail_ = nullptr;
  CellFormats plain_;
  CellFormats data_;
};

}  // namespace

std::string report_detail::cell_string(std::string_view text) {
  return ::quellbrook::cell_string(text);
}

std::filesystem::path write_xlsx(const ComparisonResult& result, const std::filesystem::path& path,
                                 std::int64_t sheet_row_limit) {
  if (sheet_row_limit < 2 || sheet_row_limit > SHEET_ROW_LIMIT) {
    throw InvalidValueError("Sheet row limit out of range: " + std::to_string(sheet_row_limit));
  }
  // The writer library only reports a missing folder when it closes the workbook,
  // and writes wherever it is told: it fills a temporary file that then replaces
  // the target, like every other report.
  AtomicFileWriter file(path, AtomicFileWriter::Mode::External);
  {
    WorkbookWriter writer(result, file.temporary_path(), sheet_row_limit);
    writer.write(path);
  }
  return file.commit();
}

std::filesystem::path write_xlsx(const ComparisonResult& result,
                                 const std::filesystem::path& path) {
  return write_xlsx(result, path, SHEET_ROW_LIMIT);
}

}  // namespace quellbrook

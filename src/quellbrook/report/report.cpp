/*
 * Turns a comparison result into the CSV of listed differences, and into the short texts and JSON
 * objects that describe its verdict, scopes, sources and allowance. write_csv opens the file,
 * write_csv_content fills it through one shared buffer, and the commit comes last. Cell text
 * passes the formula guard before it is quoted for CSV, so that a spreadsheet reads it as text.
 * The scope, source and allowance functions give an empty value when the result has nothing to
 * tell, so a caller can leave that part out.
 */
#include "quellbrook/report/report.h"

#include <algorithm>
#include <initializer_list>

#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/text.h"
#include "quellbrook/model/scope.h"
#include "quellbrook/report/report_detail.h"
#include "quellbrook/rules/config.h"

namespace quellbrook {

using report_detail::BufferedOutput;
using report_detail::record_row_text;

namespace {

// --- differences.csv -------------------------------------------------------------

void append_csv_field(std::string& out, std::string_view text) {
  // Only a comma, a quote or a line break forces quoting. Inside quotes each quote is doubled: a"b
  // becomes "a""b", while a b stays as it is.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Writes the eight fixed fields in the order of the headings, then the extra ones. The two values
// come as arguments of their own, not from the record, and go through append_csv_value, which
// passes long text on in pieces.
void append_csv_record(BufferedOutput& output, const ResultRecord& record, const CellValue& left,
                       const CellValue& right) {
  std::string& out = output.buffer();
  append_csv_field(out, safe_tabular_text(record.key));
  out += ',';
  append_csv_field(out, to_text(record.status));
  out += ',';
  // A row can be text as well as a number, so it needs the guard too.
  append_csv_field(out, safe_tabular_text(record_row_text(record.left_row)));
  out += ',';
  append_csv_field(out, safe_tabular_text(record_row_text(record.right_row)));
  out += ',';
  append_csv_field(out, safe_tabular_text(record.field));
  out += ',';
  report_detail::append_csv_value(output, left);
  out += ',';
  report_detail::append_csv_value(output, right);
  out += ',';
  append_csv_field(out, safe_tabular_text(record.note));
  for (const CellValue& value : record.extra) {
    out += ',';
    append_csv_field(out, cell_text(safe_tabular(value)));
  }
  out += "\r\n";
}

}  // namespace

namespace report_detail {

// Gives the length of the character at `pos`, or 0 when it is malformed or cut off by the end of
// the text. `pos` must lie inside the text. The lead byte's high bits tell the length: 0xC3 starts
// with 110, so two bytes, which is_valid_utf8 then checks.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return 1;
  std::size_t length = (byte >> 5) == 0x6    ? 2
                       : (byte >> 4) == 0xE  ? 3
                       : (byte >> 3) == 0x1E ? 4
                                             : 0;
  if (length == 0 || pos + length > text.size()) return 0;
  return is_valid_utf8(text.substr(pos, length)) ? length : 0;
}

// A row that holds neither a number nor text gives the empty text.
std::string record_row_text(const RecordRow& row) {
  if (const auto* number = std::get_if<std::int64_t>(&row)) return std::to_string(*number);
  if (const auto* text = std::get_if<std::string>(&row)) return *text;
  return {};
}

// Sorts a copy by name, so the verdict line reads the same whatever order the result counts in.
Counts sorted_counts(const ComparisonResult& result) {
  Counts counts = result.counts();
  std::sort(counts.begin(), counts.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return counts;
}

void append_csv_field(std::string& out, std::string_view text) {
  ::quellbrook::append_csv_field(out, text);
}

}  // namespace report_detail

std::string key_text(const Key& key) {
  std::string text;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i > 0) text += " | ";
    text += key[i].text();
  }
  return text;
}

// With counts b=1 and a=2 of a passed result, the line is "PASS — a=2, b=1".
std::string verdict_line(const ComparisonResult& result) {
  std::string line = std::string(result.passed() ? "PASS" : "FAIL") + " \u2014 ";
  bool first = true;
  for (const auto& [name, count] : report_detail::sorted_counts(result)) {
    if (!first) line += ", ";
    first = false;
    line += name + "=" + std::to_string(count);
  }
  return line;
}

namespace {

// A number of rows in words: "1 row", "12,345 rows".
std::string rows_text(std::int64_t rows) {
  return grouped_number(static_cast<std::uint64_t>(rows)) + (rows == 1 ? " row" : " rows");
}

// The scope of one side with what it did, when the side has one.
struct SideScope {
  const char* side;
  // Points into the result's config, so the config must stay alive while the list is in use.
  const Scope* scope;
  ScopeCounts counts;
};

// A side is listed when it has both counts and a scope that is not empty, left before right.
// Without a config there is no scope to describe, so the list is empty.
std::vector<SideScope> side_scopes(const ComparisonResult& result) {
  std::vector<SideScope> sides;
  if (!result.config) return sides;
  if (result.left_scope && !result.config->left_scope.empty()) {
    sides.push_back({"left", &result.config->left_scope, *result.left_scope});
  }
  if (result.right_scope && !result.config->right_scope.empty()) {
    sides.push_back({"right", &result.config->right_scope, *result.right_scope});
  }
  return sides;
}

}  // namespace

std::vector<std::string> scope_lines(const ComparisonResult& result) {
  std::vector<std::string> lines;
  for (const SideScope& side : side_scopes(result)) {
    std::string line = std::string(side.side[0] == 'l' ? "Left" : "Right") + " scope (" +
                       scope_words(*side.scope) + "): " + rows_text(side.counts.left_out) +
                       " left out";
    // Unreadable rows were kept in the comparison, so they are told apart from those left out.
    if (side.counts.unreadable > 0) {
      line += ", " + rows_text(side.counts.unreadable) + " kept that it could not read";
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

JsonValue scope_json(const ComparisonResult& result) {
  std::vector<SideScope> sides = side_scopes(result);
  // A default value, not an empty object, stands for a result without scopes.
  if (sides.empty()) return JsonValue();
  JsonValue object = JsonValue::object();
  for (const SideScope& side : sides) {
    object.set(side.side, JsonValue::object({{"where", scope_words(*side.scope)},
                                             {"rows_left_out", side.counts.left_out},
                                             {"rows_unreadable", side.counts.unreadable}}));
  }
  return object;
}

// A sheet is named with its workbook's file name alone; a source without a sheet shows its whole
// path.
std::string source_text(const SourceFacts& source) {
  if (source.sheet) {
    return "sheet " + quoted_text(*source.sheet) + " of " + path_text(source.path.filename());
  }
  return path_text(source.path);
}

std::vector<std::string> source_lines(const ComparisonResult& result) {
  std::vector<std::string> lines;
  for (const auto* sources : {&result.left_sources, &result.right_sources}) {
    if (sources->empty()) continue;
    // The address of the list tells which side it is, since both sides run through the same loop.
    std::string line = sources == &result.left_sources ? "Left sources: " : "Right sources: ";
    for (std::size_t i = 0; i < sources->size(); ++i) {
      if (i > 0) line += ", ";
      line += source_text((*sources)[i]) + " (" + rows_text((*sources)[i].rows) + ")";
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

JsonValue sources_json(const ComparisonResult& result) {
  if (result.left_sources.empty() && result.right_sources.empty()) return JsonValue();
  JsonValue object = JsonValue::object();
  for (const auto* sources : {&result.left_sources, &result.right_sources}) {
    if (sources->empty()) continue;
    JsonArray list;
    for (const SourceFacts& source : *sources) {
      list.push_back(
          JsonValue::object({{"path", path_text(source.path)},
                             {"sheet", source.sheet ? JsonValue(*source.sheet) : JsonValue()},
                             {"rows", source.rows}}));
    }
    object.set(sources == &result.left_sources ? "left" : "right", JsonValue(std::move(list)));
  }
  return object;
}

std::string allowance_line(const ComparisonResult& result) {
  if (!result.config || !result.config->has_allowance()) return {};
  const Config& config = *result.config;
  // For 3 differing rows of 1,200 with both limits set, this builds "3 of 1,200 rows differ;
  // allowed 5 and rate 0.01". With one limit, the " and " is left out.
  std::string facts = grouped_number(static_cast<std::uint64_t>(result.rows_not_matching())) +
                      " of " + grouped_number(static_cast<std::uint64_t>(result.row_count())) +
                      " rows differ; allowed ";
  if (config.allowed_differences) {
    facts += grouped_number(static_cast<std::uint64_t>(*config.allowed_differences));
  }
  if (config.allowed_difference_rate) {
    if (config.allowed_differences) facts += " and ";
    facts += "rate " + real_text(*config.allowed_difference_rate);
  }
  // The order decides the wording: exceeding the allowance is told first, even if the result also
  // fails for repeated keys. The second test is reached only by results within their allowance.
  if (!result.within_allowance()) return "FAIL beyond allowance: " + facts;
  if (!result.passed()) return "FAIL despite allowance: keys repeat within a file; " + facts;
  return "PASS within allowance: " + facts;
}

// Whether the formula guard puts an apostrophe in front of `text`.
bool report_detail::formula_like(std::string_view text) {
  // Malformed bytes end the leading whitespace like any other character.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = report_detail::utf8_sequence_length(text, pos);
    std::size_t next = pos;
    // The length is tested first, so next_code_point is not asked to decode malformed bytes.
    if (length == 0 || !is_whitespace(next_code_point(text, next))) break;
    pos += length;
  }
  // Text of whitespace alone, or no text, is not formula-like. In "  =1" the loop stops at
  // position 2, on the equals sign, so the answer is true.
  return pos < text.size() && std::string_view("=+-@").find(text[pos]) != std::string_view::npos;
}

namespace {

// Keeps no state between calls, so a text may be split anywhere and still come out with each quote
// doubled.
void append_doubling_quotes(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
}

}  // namespace

std::string safe_tabular_text(std::string_view text) {
  return report_detail::formula_like(text) ? "'" + std::string(text) : std::string(text);
}

void report_detail::append_csv_value(BufferedOutput& output, const CellValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) {
    append_csv_field(output.buffer(), cell_text(safe_tabular(value)));
    return;
  }
  // The guard's apostrophe is no character that needs quoting, so the text alone
  // tells whether the field is quoted.
  const bool quoted = text->find_first_of(",\"\r\n") != std::string::npos;
  std::string& out = output.buffer();
  if (quoted) out += '"';
  // The apostrophe goes inside the opening quote, to be the first character of the field's
  // content: =A1,B1 becomes "'=A1,B1".
  if (report_detail::formula_like(*text)) out += '\'';
  if (quoted) {
    output.append_in_pieces(*text, append_doubling_quotes);
    out += '"';
  } else {
    output.append_in_pieces(*text,
                            [](std::string& buffer, std::string_view piece) { buffer += piece; });
  }
}

// Numbers and other kinds pass unchanged, so a numeric -5 stays a number while the text -5 gets an
// apostrophe.
CellValue safe_tabular(const CellValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return safe_tabular_text(*text);
  return value;
}

void report_detail::write_csv_content(const ComparisonResult& result, AtomicFileWriter& file,
                                      const WriterTick& tick) {
  BufferedOutput output(file);
  std::string& out = output.buffer();
  out += report_detail::CSV_BOM;
  // These eight headings must match the fixed fields of append_csv_record in number and order; the
  // extra headings follow, as the extra values do in each record.
  for (std::size_t i = 0; i < 8; ++i) {
    if (i > 0) out += ',';
    out += report_detail::RECORD_HEADINGS[i];
  }
  for (const std::string& heading : extra_headings(result)) {
    out += ',';
    append_csv_field(out, heading);
  }
  out += "\r\n";
  report_detail::StepCounter counter(tick, report_detail::listed_record_count(result));
  report_detail::for_each_listed_record(
      result, [&](const ResultRecord& record, const CellValue& left, const CellValue& right) {
        append_csv_record(output, record, left, right);
        output.maybe_flush();
        counter.step();
      });
  // Hands over what the last maybe_flush left in the buffer.
  output.flush();
}

std::filesystem::path write_csv(const ComparisonResult& result, const std::filesystem::path& path) {
  AtomicFileWriter writer(path, AtomicFileWriter::Mode::Binary);
  report_detail::write_csv_content(result, writer, {});
  // Reached only when all content was written: an exception on the way skips the commit.
  return writer.commit();
}

}  // namespace quellbrook

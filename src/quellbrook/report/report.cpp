#include "quellbrook/report/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <unordered_map>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/text.h"
#include "quellbrook/model/row_log.h"
#include "quellbrook/model/scope.h"
#include "quellbrook/report/report_detail.h"
#include "quellbrook/rules/config.h"

namespace quellbrook {

using report_detail::BufferedOutput;
using report_detail::record_row_text;

namespace {

// The columns a balancing match adds after every other extra column: a set's status,
// then each side's rows and the total of their amounts.
constexpr const char* BALANCE_HEADINGS[] = {"SET", "SET_LEFT_ROWS", "SET_LEFT_TOTAL",
                                            "SET_RIGHT_ROWS", "SET_RIGHT_TOTAL"};

std::string row_list(const std::vector<std::int64_t>& rows) {
  std::string text;
  for (std::int64_t row : rows) {
    if (!text.empty()) text += ',';
    text += std::to_string(row);
  }
  return text;
}

RecordRow record_row(const std::optional<std::int64_t>& row) {
  if (row) return *row;
  return std::monostate{};
}

// --- differences.csv -------------------------------------------------------------

void append_csv_field(std::string& out, std::string_view text) {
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

void append_csv_record(BufferedOutput& output, const ResultRecord& record, const CellValue& left,
                       const CellValue& right) {
  std::string& out = output.buffer();
  append_csv_field(out, safe_tabular_text(record.key));
  out += ',';
  append_csv_field(out, to_text(record.status));
  out += ',';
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

// --- evidence.json ---------------------------------------------------------------

// A difference value by kind: null, string, number or boolean; date and time values
// as strings of their canonical text. A text goes out a piece at a time.
void append_json_value(BufferedOutput& output, const CellValue& value) {
  std::string& out = output.buffer();
  std::visit(
      [&out, &output](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Empty>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += '"';
          output.append_in_pieces(v, append_json_escaped);
          out += '"';
        } else if constexpr (std::is_same_v<T, mpz_class>) {
          out += v.get_str();
        } else if constexpr (std::is_same_v<T, double>) {
          append_json_real(out, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else {
          append_json_string(out, cell_text(v));
        }
      },
      value);
}

// Integers as numbers, texts and decimals as strings of their text form.
void append_json_key_component(std::string& out, const NormalizedValue& component) {
  if (component.is_integer()) {
    out += std::get<mpz_class>(component.storage()).get_str();
  } else if (component.is_absent()) {
    out += "null";
  } else {
    append_json_string(out, component.text());
  }
}

void append_json_row_number(std::string& out, const std::optional<std::int64_t>& row) {
  out += row ? std::to_string(*row) : "null";
}

// A pretty-printed value nested at `indent`: every line after the first moves right.
void append_nested(std::string& out, std::string_view pretty, std::string_view indent) {
  for (std::size_t lf = pretty.find('\n'); lf != std::string_view::npos; lf = pretty.find('\n')) {
    out += pretty.substr(0, lf + 1);
    out += indent;
    pretty.remove_prefix(lf + 1);
  }
  out += pretty;
}

void append_duplicate_member(std::string& out, const std::string& text,
                             const std::vector<std::int64_t>& rows) {
  out += "    ";
  append_json_string(out, text);
  out += ": ";
  if (rows.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t r = 0; r < rows.size(); ++r) {
      out += "      ";
      out += std::to_string(rows[r]);
      out += r + 1 < rows.size() ? ",\n" : "\n";
    }
    out += "    ]";
  }
}

// One object member per key text. Two keys may share a text (a text component can
// hold " | "); such a member keeps the first key's position and the last key's rows,
// as a JSON object cannot repeat a name.
void append_duplicate_map(BufferedOutput& output, const ComparisonResult& result, bool left) {
  std::string& out = output.buffer();
  if (result.duplicate_count(left) == 0) {
    out += "{}";
    return;
  }
  out += "{\n";
  bool first = true;
  auto member = [&](const std::string& text, const std::vector<std::int64_t>& rows) {
    if (!first) out += ",\n";
    first = false;
    append_duplicate_member(out, text, rows);
    output.maybe_flush();
  };
  if (result.spilled) {
    result.spilled->for_each_duplicate_member(left, member);
  } else {
    const DuplicateMap& map = left ? result.duplicate_left : result.duplicate_right;
    std::vector<std::pair<std::string, const std::vector<std::int64_t>*>> members;
    std::unordered_map<std::string, std::size_t> position;
    for (const auto& [key, rows] : map) {
      std::string text = key_text(key);
      auto [found, inserted] = position.try_emplace(text, members.size());
      if (inserted) {
        members.emplace_back(std::move(text), &rows);
      } else {
        members[found->second].second = &rows;
      }
    }
    for (const auto& [text, rows] : members) member(text, *rows);
  }
  out += "\n  }";
}

// `context` is the rule set's context entries; the row's "context" member names
// each with its left and right value.
// `set` is the row's set under a balancing match, null for none.
void append_json_row(BufferedOutput& output, const RowResult& row,
                     const std::vector<ContextColumn>& context, const BalanceSet* set) {
  std::string& out = output.buffer();
  out += "    {\n      \"key\": ";
  if (row.key.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < row.key.size(); ++i) {
      out += "        ";
      append_json_key_component(out, row.key[i]);
      out += i + 1 < row.key.size() ? ",\n" : "\n";
    }
    out += "      ]";
  }
  out += ",\n      \"status\": ";
  append_json_string(out, to_text(row.status));
  out += ",\n      \"left_row\": ";
  append_json_row_number(out, row.left_row);
  out += ",\n      \"right_row\": ";
  append_json_row_number(out, row.right_row);
  out += ",\n      \"note\": ";
  append_json_string(out, row.note);
  out += ",\n      \"differences\": ";
  if (row.differences.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < row.differences.size(); ++i) {
      const FieldDifference& difference = row.differences[i];
      out += "        {\n          \"field\": ";
      append_json_string(out, difference.field);
      out += ",\n          \"left_value\": ";
      append_json_value(output, difference.left_value);
      out += ",\n          \"right_value\": ";
      append_json_value(output, difference.right_value);
      out += "\n        }";
      out += i + 1 < row.differences.size() ? ",\n" : "\n";
    }
    out += "      ]";
  }
  if (!context.empty()) {
    static const CellValue none;
    out += ",\n      \"context\": {";
    for (std::size_t i = 0; i < context.size(); ++i) {
      out += i == 0 ? "\n        " : ",\n        ";
      append_json_string(out, context[i].name);
      out += ": {\n          \"left\": ";
      append_json_value(output, 2 * i < row.context.size() ? row.context[2 * i] : none);
      out += ",\n          \"right\": ";
      append_json_value(output, 2 * i + 1 < row.context.size() ? row.context[2 * i + 1] : none);
      out += "\n        }";
    }
    out += "\n      }";
  }
  if (set != nullptr) {
    out += ",\n      \"set\": ";
    append_nested(out, to_pretty_json(set_json(*set), false), "      ");
  }
  out += "\n    }";
}

// An object of text members on one line: {"name": "text", ...}.
void append_text_object(
    std::string& out,
    std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  const char* separator = "{";
  for (const auto& [name, text] : members) {
    out += separator;
    separator = ", ";
    append_json_string(out, name);
    out += ": ";
    append_json_string(out, text);
  }
  out += "}";
}

// Counts as a member object of the review: one name and count a line.
void append_review_counts(std::string& out, const Counts& counts) {
  out += "{";
  for (std::size_t i = 0; i < counts.size(); ++i) {
    out += i == 0 ? "\n      " : ",\n      ";
    append_json_string(out, counts[i].first);
    out += ": " + std::to_string(counts[i].second);
  }
  out += counts.empty() ? "}" : "\n    }";
}

// The review of a run against a register: the register, the counts per review
// status, every record with a review status (in record order, its key as the
// reports write it, a difference with its age), the differences of the last run
// that are gone, and the open differences per ageing bucket.
void append_json_review(report_detail::BufferedOutput& output, const ComparisonResult& result) {
  std::string& out = output.buffer();
  const ResultReview& review = *result.review;
  out += ",\n  \"review\": {\n    \"register\": ";
  append_json_string(out, path_text(review.register_file));
  out += ",\n    \"counts\": ";
  append_review_counts(out, review.counts);
  out += ",\n    \"records\": [";
  bool first = true;
  std::size_t ordinal = 0;
  for_each_result_record(result, [&](const ResultRecord& record) {
    const RecordReview& marked = review.records.at(ordinal++);
    if (marked.status == ReviewStatus::none) return;
    out += first ? "\n      " : ",\n      ";
    first = false;
    append_text_object(out, {{"key", record.key},
                             {"status", to_text(record.status)},
                             {"field", record.field},
                             {"review_status", to_text(marked.status)},
                             {"reason", marked.reason}});
    if (marked.age_days >= 0) {
      out.pop_back();
      out += ", \"age_days\": " + std::to_string(marked.age_days) + ", \"first_seen\": ";
      append_json_string(out, cell_text(marked.first_seen));
      out += "}";
    }
    output.maybe_flush();
  });
  out += first ? "]" : "\n    ]";
  out += ",\n    \"resolved\": [";
  for (std::size_t i = 0; i < review.resolved.size(); ++i) {
    const RunRecord& gone = review.resolved[i];
    out += i == 0 ? "\n      " : ",\n      ";
    append_text_object(out, {{"key", gone.key},
                             {"status", to_text(gone.status)},
                             {"field", gone.field},
                             {"left_value", gone.left_value},
                             {"right_value", gone.right_value}});
    output.maybe_flush();
  }
  out += review.resolved.empty() ? "]" : "\n    ]";
  out += ",\n    \"ageing\": ";
  append_review_counts(out, review.ageing);
  out += "\n  }";
}

}  // namespace

namespace report_detail {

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

std::string record_row_text(const RecordRow& row) {
  if (const auto* number = std::get_if<std::int64_t>(&row)) return std::to_string(*number);
  if (const auto* text = std::get_if<std::string>(&row)) return *text;
  return {};
}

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
  const Scope* scope;
  ScopeCounts counts;
};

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
    if (side.counts.unreadable > 0) {
      line += ", " + rows_text(side.counts.unreadable) + " kept that it could not read";
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

JsonValue scope_json(const ComparisonResult& result) {
  std::vector<SideScope> sides = side_scopes(result);
  if (sides.empty()) return JsonValue();
  JsonValue object = JsonValue::object();
  for (const SideScope& side : sides) {
    object.set(side.side, JsonValue::object({{"where", scope_words(*side.scope)},
                                             {"rows_left_out", side.counts.left_out},
                                             {"rows_unreadable", side.counts.unreadable}}));
  }
  return object;
}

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
  if (!result.within_allowance()) return "FAIL beyond allowance: " + facts;
  if (!result.passed()) return "FAIL despite allowance: keys repeat within a file; " + facts;
  return "PASS within allowance: " + facts;
}

std::vector<std::string> extra_headings(const ComparisonResult& result) {
  std::vector<std::string> headings;
  if (!result.config) return headings;
  for (const ContextColumn& column : result.config->context) {
    headings.push_back(column.name + " (left)");
    headings.push_back(column.name + " (right)");
  }
  if (result.review) {
    headings.push_back("REVIEW_STATUS");
    headings.push_back("REVIEW_REASON");
    headings.push_back("AGE_DAYS");
    headings.push_back("FIRST_SEEN");
  }
  if (result.config->balance) {
    for (const char* heading : BALANCE_HEADINGS) headings.emplace_back(heading);
  }
  return headings;
}

// Whether the formula guard puts an apostrophe in front of `text`.
bool report_detail::formula_like(std::string_view text) {
  // Malformed bytes end the leading whitespace like any other character.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = report_detail::utf8_sequence_length(text, pos);
    std::size_t next = pos;
    if (length == 0 || !is_whitespace(next_code_point(text, next))) break;
    pos += length;
  }
  return pos < text.size() && std::string_view("=+-@").find(text[pos]) != std::string_view::npos;
}

namespace {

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
  if (report_detail::formula_like(*text)) out += '\'';
  if (quoted) {
    output.append_in_pieces(*text, append_doubling_quotes);
    out += '"';
  } else {
    output.append_in_pieces(*text,
                            [](std::string& buffer, std::string_view piece) { buffer += piece; });
  }
}

CellValue safe_tabular(const CellValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return safe_tabular_text(*text);
  return value;
}

namespace {

// The review columns after the context ones: status, reason, age and first-seen day.
constexpr std::size_t REVIEW_COLUMNS = 4;

std::size_t balance_width(const ComparisonResult& result) {
  return result.config && result.config->balance ? std::size(BALANCE_HEADINGS) : 0;
}

// The balance columns of a row result's records: its set's status, then each side's
// rows and total; empty for a record that is no set.
void append_balance(const ComparisonResult& result, const RowResult* row, ResultRecord& record) {
  // A balancing match is compared in memory, so its rows are the result's own.
  const bool held = row != nullptr && !result.rows.empty() && row >= result.rows.data() &&
                    row < result.rows.data() + result.rows.size();
  const BalanceSet* set =
      held ? result.balance_set(static_cast<std::size_t>(row - result.rows.data())) : nullptr;
  if (set == nullptr) {
    record.extra.resize(record.extra.size() + std::size(BALANCE_HEADINGS), CellValue(Empty{}));
    return;
  }
  record.extra.emplace_back(std::string(to_text(set->status)));
  for (const SetSide* side : {&set->left, &set->right}) {
    record.extra.emplace_back(mpz_class(std::to_string(side->rows.size())));
    record.extra.emplace_back(side->total ? CellValue(side->total->to_string())
                                          : CellValue(Empty{}));
  }
}

// The values after the eight fixed columns, `width` of them (one per heading of
// extra_headings): a row result's context values, nothing for other records; then,
// with a review, the review status, reason, age in days and first-seen day of record
// number `ordinal` (the last two empty for a MATCH record).
void set_extra(const ComparisonResult& result, const RowResult* row, std::size_t ordinal,
               std::size_t width, ResultRecord& record) {
  record.extra.clear();
  if (width == 0) return;
  if (row) record.extra = row->context;
  const std::size_t context_width =
      width - (result.review ? REVIEW_COLUMNS : 0) - balance_width(result);
  record.extra.resize(context_width, CellValue(Empty{}));
  if (result.review) {
    const RecordReview& review = result.review->records.at(ordinal);
    record.extra.emplace_back(std::string(to_text(review.status)));
    record.extra.emplace_back(review.reason);
    if (review.age_days >= 0) {
      record.extra.emplace_back(mpz_class(review.age_days));
      record.extra.emplace_back(review.first_seen);
    } else {
      record.extra.emplace_back(Empty{});
      record.extra.emplace_back(Empty{});
    }
  }
  if (balance_width(result) > 0) append_balance(result, row, record);
}

std::size_t extra_width(const ComparisonResult& result) {
  const std::size_t context = result.config ? 2 * result.config->context.size() : 0;
  return context + (result.review ? REVIEW_COLUMNS : 0) + balance_width(result);
}

// The members every record of a row result shares.
void set_row_members(const ComparisonResult& result, const RowResult& row, std::size_t ordinal,
                     std::size_t extra, ResultRecord& record) {
  record.key = key_text(row.key);
  record.status = record_status(row.status);
  record.left_row = record_row(row.left_row);
  record.right_row = record_row(row.right_row);
  record.note = row.note;
  set_extra(result, &row, ordinal, extra, record);
}

// The field and values of a row result's record `part`: its difference of that
// number, or none for a row without differences. Without `copy`, the record's value
// members are left as they are (empty texts) and the difference is returned for its
// values.
const FieldDifference* set_difference(const RowResult& row, std::size_t part, ResultRecord& record,
                                      bool copy = true) {
  if (row.differences.empty()) {
    record.field.clear();
    record.left_value = std::string();
    record.right_value = std::string();
    return nullptr;
  }
  const FieldDifference& difference = row.differences[part];
  record.field = difference.field;
  if (copy) {
    record.left_value = difference.left_value;
    record.right_value = difference.right_value;
  }
  return &difference;
}

void set_duplicate(const ComparisonResult& result, const Key& key,
                   const std::vector<std::int64_t>& rows, bool left, std::size_t ordinal,
                   std::size_t extra, ResultRecord& record) {
  set_extra(result, nullptr, ordinal, extra, record);
  record.key = key_text(key);
  record.status = left ? RecordStatus::duplicate_left : RecordStatus::duplicate_right;
  record.left_row = left ? RecordRow(row_list(rows)) : RecordRow(std::string());
  record.right_row = left ? RecordRow(std::string()) : RecordRow(row_list(rows));
  record.field.clear();
  record.left_value = std::string();
  record.right_value = std::string();
  record.note.clear();
}

// Every result record in order; with `copy` off the values are passed by reference
// (see ListedRecordVisit).
void visit_records(const ComparisonResult& result, bool copy,
                   const report_detail::ListedRecordVisit& visit) {
  ResultRecord record;
  const std::size_t extra = extra_width(result);
  const bool reviewed = result.review.has_value();
  std::size_t ordinal = 0;
  for_each_row(result, [&](const RowResult& row) {
    std::size_t parts = std::max<std::size_t>(1, row.differences.size());
    for (std::size_t part = 0; part < parts; ++part, ++ordinal) {
      // The review columns differ from one record of a row to the next.
      if (part == 0 || reviewed) set_row_members(result, row, ordinal, extra, record);
      const FieldDifference* difference = set_difference(row, part, record, copy);
      if (copy || difference == nullptr) {
        visit(record, record.left_value, record.right_value);
      } else {
        visit(record, difference->left_value, difference->right_value);
      }
    }
  });
  for (bool left : {true, false}) {
    for_each_duplicate(result, left, [&](const Key& key, const std::vector<std::int64_t>& rows) {
      set_duplicate(result, key, rows, left, ordinal++, extra, record);
      visit(record, record.left_value, record.right_value);
    });
  }
}

}  // namespace

void for_each_result_record(const ComparisonResult& result,
                            const std::function<void(const ResultRecord&)>& visit) {
  visit_records(
      result, true,
      [&visit](const ResultRecord& record, const CellValue&, const CellValue&) { visit(record); });
}

ResultRecord result_record(const ComparisonResult& result, const RecordSource& source) {
  auto missing = [&source] {
    return InvalidValueError("No result record " + std::to_string(source.index) + "." +
                             std::to_string(source.part));
  };
  ResultRecord record;
  if (source.from == RecordSource::From::row) {
    if (source.index >= result.rows.size()) throw missing();
    const RowResult& row = result.rows[source.index];
    if (source.part >= std::max<std::size_t>(1, row.differences.size())) throw missing();
    const std::size_t ordinal =
        result.review ? result.review->row_start.at(source.index) + source.part : 0;
    set_row_members(result, row, ordinal, extra_width(result), record);
    set_difference(row, source.part, record);
    return record;
  }
  bool left = source.from == RecordSource::From::duplicate_left;
  const DuplicateMap& duplicates = left ? result.duplicate_left : result.duplicate_right;
  if (source.index >= duplicates.size() || source.part != 0) throw missing();
  std::size_t ordinal = 0;
  if (result.review) {
    ordinal = result.review->records.size() - result.duplicate_right.size() -
              (left ? result.duplicate_left.size() : 0) + source.index;
  }
  set_duplicate(result, duplicates[source.index].first, duplicates[source.index].second, left,
                ordinal, extra_width(result), record);
  return record;
}

std::vector<ResultRecord> result_records(const ComparisonResult& result) {
  std::vector<ResultRecord> records;
  for_each_result_record(result, [&records](const ResultRecord& r) { records.push_back(r); });
  return records;
}

std::int64_t result_record_count(const ComparisonResult& result) {
  std::int64_t count = 0;
  if (result.spilled) {
    count = result.spilled->tally().records();
  } else {
    for (const RowResult& row : result.rows) {
      count += std::max<std::int64_t>(1, static_cast<std::int64_t>(row.differences.size()));
    }
  }
  return count + result.duplicate_count(true) + result.duplicate_count(false);
}

void report_detail::for_each_listed_record(const ComparisonResult& result,
                                           const ListedRecordVisit& visit) {
  if (!result.config || result.config->lists_matches()) {
    visit_records(result, false, visit);
    return;
  }
  visit_records(
      result, false,
      [&visit](const ResultRecord& record, const CellValue& left, const CellValue& right) {
        if (record.status != RecordStatus::match) visit(record, left, right);
      });
}

std::int64_t report_detail::listed_record_count(const ComparisonResult& result) {
  std::int64_t count = result_record_count(result);
  if (!result.config || result.config->lists_matches()) return count;
  if (result.spilled) return count - result.spilled->tally().count(RowStatus::match);
  for (const RowResult& row : result.rows) count -= row.status == RowStatus::match;
  return count;
}

void report_detail::write_csv_content(const ComparisonResult& result, AtomicFileWriter& file,
                                      const WriterTick& tick) {
  BufferedOutput output(file);
  std::string& out = output.buffer();
  out += report_detail::CSV_BOM;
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
  output.flush();
}

void report_detail::write_json_content(const ComparisonResult& result, AtomicFileWriter& file,
                                       const WriterTick& tick) {
  BufferedOutput output(file);
  std::string& out = output.buffer();

  out += "{\n  \"generated_utc\": ";
  append_json_string(out, utc_timestamp());
  out += ",\n  \"left_file\": ";
  append_json_string(out, path_text(result.left_file));
  out += ",\n  \"right_file\": ";
  append_json_string(out, path_text(result.right_file));
  out += ",\n  \"passed\": ";
  out += result.passed() ? "true" : "false";

  // The counts keep the order in which statuses first appear among the rows.
  out += ",\n  \"counts\": {\n";
  Counts counts = result.counts();
  for (std::size_t i = 0; i < counts.size(); ++i) {
    out += "    ";
    append_json_string(out, counts[i].first);
    out += ": " + std::to_string(counts[i].second);
    out += i + 1 < counts.size() ? ",\n" : "\n";
  }
  out += "  }";

  out += ",\n  \"config\": ";
  if (result.config) {
    append_nested(out, to_pretty_json(config_to_dict(*result.config), false), "  ");
  } else {
    out += "null";
  }
  out += ",\n  \"duplicate_left\": ";
  append_duplicate_map(output, result, true);
  out += ",\n  \"duplicate_right\": ";
  append_duplicate_map(output, result, false);

  out += ",\n  \"rows\": ";
  const std::int64_t rows = result.row_count();
  if (rows == 0) {
    out += "[]";
  } else {
    out += "[\n";
    report_detail::StepCounter counter(tick, rows);
    static const std::vector<ContextColumn> no_context;
    const std::vector<ContextColumn>& context = result.config ? result.config->context : no_context;
    std::int64_t written = 0;
    for_each_row(result, [&](const RowResult& row) {
      const BalanceSet* set = result.balance_set(static_cast<std::size_t>(written));
      append_json_row(output, row, context, set);
      out += ++written < rows ? ",\n" : "\n";
      output.maybe_flush();
      counter.step();
    });
    out += "  ]";
  }
  if (std::string allowance = allowance_line(result); !allowance.empty()) {
    out += ",\n  \"allowance\": ";
    append_json_string(out, allowance);
  }
  if (result.review) append_json_review(output, result);
  if (JsonValue scope = scope_json(result); !scope.is_null()) {
    out += ",\n  \"scope\": ";
    append_nested(out, to_pretty_json(scope, false), "  ");
  }
  if (JsonValue sources = sources_json(result); !sources.is_null()) {
    out += ",\n  \"sources\": ";
    append_nested(out, to_pretty_json(sources, false), "  ");
  }
  if (JsonValue groups = groups_json(result); !groups.is_null()) {
    out += ",\n  \"groups\": ";
    append_nested(out, to_pretty_json(groups, false), "  ");
  }
  if (JsonValue balance = balance_json(result); !balance.is_null()) {
    out += ",\n  \"balance\": ";
    append_nested(out, to_pretty_json(balance, false), "  ");
  }
  // The one JSON file of the program without a final line end.
  out += "\n}";
  output.flush();
}

std::filesystem::path write_csv(const ComparisonResult& result, const std::filesystem::path& path) {
  AtomicFileWriter writer(path, AtomicFileWriter::Mode::Binary);
  report_detail::write_csv_content(result, writer, {});
  return writer.commit();
}

std::filesystem::path write_json(const ComparisonResult& result,
                                 const std::filesystem::path& path) {
  AtomicFileWriter writer(path, AtomicFileWriter::Mode::Text);
  report_detail::write_json_content(result, writer, {});
  return writer.commit();
}

}  // namespace quellbrook

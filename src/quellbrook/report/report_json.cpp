// evidence.json: the whole comparison as JSON (the counts, the rule set, the repeated
// keys, every row with its differences, the review), written a piece at a time.

#include <initializer_list>
#include <unordered_map>

#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/model/row_log.h"
#include "quellbrook/report/report.h"
#include "quellbrook/report/report_detail.h"
#include "quellbrook/rules/config.h"

namespace quellbrook {

using report_detail::BufferedOutput;

namespace {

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

std::filesystem::path write_json(const ComparisonResult& result,
                                 const std::filesystem::path& path) {
  AtomicFileWriter writer(path, AtomicFileWriter::Mode::Text);
  report_detail::write_json_content(result, writer, {});
  return writer.commit();
}

}  // namespace quellbrook

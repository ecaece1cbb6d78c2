// The commands that look at headers: "inspect" one file as the reader sees it, and
// "suggest-rules" for two files from the column analysis.

#include <charconv>
#include <filesystem>

#include "quellbrook/app/paths.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/text.h"
#include "quellbrook/base/version.h"
#include "quellbrook/cli/cli_detail.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/rules/rule_grid.h"

namespace quellbrook::cli_detail {
namespace fs = std::filesystem;

namespace {

std::string character_name(char c) {
  switch (c) {
    case ',':
      return "comma";
    case '\t':
      return "tab";
    case ';':
      return "semicolon";
    case '|':
      return "vertical bar";
    case '"':
      return "double quote";
    case '\'':
      return "apostrophe";
  }
  return "character";
}

// "comma (,)", "tab (\t)": the name, then the character as it is escaped for a terminal;
// "none" for a quote declared absent.
std::string character_text(char c) {
  if (c == '\0') return "none";
  return character_name(c) + " (" + terminal_text(std::string(1, c)) + ")";
}

JsonValue string_array(const std::vector<std::string>& texts) {
  return JsonValue(JsonArray(texts.begin(), texts.end()));
}

JsonValue inspect_json(const DataFileInfo& info, std::size_t rows) {
  JsonValue format = nullptr;
  if (const auto& text = info.text_format) {
    format = JsonValue::object({{"encoding", text->encoding},
                                {"delimiter", std::string(1, text->delimiter)},
                                {"quote", text->quote ? std::string(1, text->quote) : ""},
                                {"header_line", text->header_line}});
  }
  return JsonValue::object({
      {"schema_version", 1},
      {"file", path_text(info.path)},
      {"type", info.text_format ? "delimited text" : "workbook"},
      {"sheets", string_array(info.sheets)},
      {"sheet", info.selected_sheet ? JsonValue(*info.selected_sheet) : JsonValue()},
      {"format", std::move(format)},
      {"headers", string_array(info.headers)},
      {"rows", rows},
      {"version", VERSION},
  });
}

// A heading with the number of entries, then one entry per line.
void print_list(std::ostream& out, const char* heading, const std::vector<std::string>& entries) {
  out << heading << " (" << entries.size() << "):\n";
  for (const std::string& entry : entries) out << "  " << terminal_text(entry) << "\n";
}

void print_inspection(std::ostream& out, const DataFileInfo& info, std::size_t rows) {
  out << "File: " << terminal_text(path_text(info.path)) << "\n";
  if (const auto& text = info.text_format) {
    out << "Type: delimited text\n"
        << "Encoding: " << text->encoding << "\n"
        << "Delimiter: " << character_text(text->delimiter) << "\n"
        << "Quote: " << character_text(text->quote) << "\n"
        << "Header line: " << text->header_line << "\n";
  } else {
    out << "Type: workbook\n";
    print_list(out, "Sheets", info.sheets);
    if (info.selected_sheet) out << "Sheet read: " << terminal_text(*info.selected_sheet) << "\n";
  }
  out << "Data rows: " << rows << "\n";
  print_list(out, "Headers", info.headers);
}

// The value of --lines: a whole number from 1 to 1000.
std::size_t line_count(const std::string& text) {
  std::size_t count = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end != text.data() + text.size() || count < 1 || count > 1000) {
    throw UsageError{"argument --lines: expected a whole number from 1 to 1000, got '" + text +
                     "'"};
  }
  return count;
}

// "First lines of FILE, as they stand in it:", then each line numbered from 1.
void print_first_lines(std::ostream& out, const fs::path& file,
                       const std::vector<std::string>& lines) {
  if (lines.empty()) {
    out << "First lines: none (the file is empty, or a workbook, which has rows instead)\n";
    return;
  }
  out << "First lines of " << terminal_text(path_text(file.filename()))
      << ", as they stand in it:\n";
  const std::size_t width = std::to_string(lines.size()).size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string number = std::to_string(i + 1);
    out << "  " << std::string(width - number.size(), ' ') << number << "  "
        << terminal_text(lines[i]) << "\n";
  }
}

std::string pair_text(const RuleRow& row) {
  if (row.right.empty()) return terminal_text(row.left);
  if (row.left.empty()) return terminal_text(row.right);
  return terminal_text(row.left) + " -> " + terminal_text(row.right);
}

}  // namespace

int inspect_command(const ParsedArguments& arguments, cli::CommandIo& io) {
  if (arguments.positionals.size() != 1) {
    throw UsageError{"expected one FILE"};
  }
  const fs::path file = argument_path(arguments.positionals[0]);
  std::optional<std::string> sheet = arguments.value("--sheet");
  if (sheet && sheet->empty()) sheet.reset();
  // The read options given are kept as the left side's.
  Config reading;
  arguments.apply_config_setters(reading, INSPECTED_SIDE);
  const ReadOptions& options = reading.left_read_options;
  if (std::optional<std::string> lines = arguments.value("--lines")) {
    const std::size_t count = line_count(*lines);
    if (arguments.has("--json"))
      throw UsageError{"argument --lines: not allowed with argument --json"};
    // Before the file is read as a table, so that a file the reader refuses is seen.
    print_first_lines(io.out, file, first_lines(file, count, options.encoding));
    io.out.flush();
  }
  DataFileInfo info = inspect_file(file, sheet, options);
  const std::size_t rows = load_table(file, sheet, options).size();
  if (arguments.has("--json")) {
    io.out << terminal_json(to_pretty_json(inspect_json(info, rows)));
  } else {
    print_inspection(io.out, info, rows);
  }
  io.out.flush();
  return cli::EXIT_PASS;
}

int suggest_rules_command(const ParsedArguments& arguments, cli::CommandIo& io) {
  if (arguments.positionals.size() != 2) {
    throw UsageError{"expected the two files LEFT and RIGHT"};
  }
  // The options that set rule-set members (the sheets) go into the suggested file.
  Config config;
  arguments.apply_config_setters(config);
  ColumnAnalysis analysis = analyze_columns(
      arguments.positionals[0], sheet_text(config.left_sheet), arguments.positionals[1],
      sheet_text(config.right_sheet), config.left_read_options, config.right_read_options);
  if (analysis.left.selected_sheet) config.left_sheet = analysis.left.selected_sheet;
  if (analysis.right.selected_sheet) config.right_sheet = analysis.right.selected_sheet;

  // The rules are the grid's after the window's analysis of the same files: the pairs
  // it accepts on its own, with the one KEY it proposes. Other pairs wait for review.
  std::vector<std::string> notes;
  for (const RuleRow& row : with_proposed_key(analysis.mapped, {})) {
    const bool key = row.role == "KEY";
    if (!key && row.role != "COMPARE") {
      notes.push_back("not in the rules: " + pair_text(row) + " (" + row.method + ")");
      continue;
    }
    ColumnRule rule{row.name, row.left, row.right, row.type, 0.0, false};
    (key ? config.keys : config.fields).push_back(std::move(rule));
  }
  io.out << terminal_json(to_pretty_json(config_to_dict(config))) << std::flush;

  io.err << "Analyzed: left " << analysis.left.headers.size() << " columns / right "
         << analysis.right.headers.size() << " columns: " << config.keys.size() << " KEY and "
         << config.fields.size() << " COMPARE rules, as the column analysis proposes them";
  if (!config.keys.empty()) io.err << " (KEY: " << terminal_text(config.keys[0].name) << ")";
  io.err << ".\n";
  for (const std::string& note : notes) io.err << note << "\n";
  if (config.keys.empty()) {
    io.err << "No KEY candidate was found: add a KEY rule to \"keys\" before using this file.\n";
  }
  if (config.fields.empty()) {
    io.err << "No COMPARE rule was found: add one to \"fields\" before using this file.\n";
  }
  io.err.flush();
  return cli::EXIT_PASS;
}

}  // namespace quellbrook::cli_detail

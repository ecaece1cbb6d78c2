// Prints how the reader reads one data file, with default options, as JSON lines:
//
//   {"headers": [...], "sheets": [...], "selected": NAME or null}   from inspect_file
//   {"nrows": N}                                                   from load_rows
//   {"r": ROW_NUMBER, "c": [[KIND, TEXT], ...]}                    one line per row
//
// KIND is empty, text, integer, real, boolean, datetime, date or time, and TEXT the
// value's canonical text ("" for the empty value). When inspect_file or load_rows
// fails, its line is {"error": KIND, "message": TEXT} and nothing follows.
// Usage: quellbrook_read_dump FILE
// Exit status 0 whenever a reading was printed, a refused file included; 1 for a
// failure that is not one of the program's own errors, 2 for a usage error. The
// real-file check in the test suite runs it over a folder of public test files.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/reading/loader.h"

namespace {

using quellbrook::append_json_string;

std::string_view kind_name(const quellbrook::CellValue& value) {
  struct Name {
    std::string_view operator()(const quellbrook::Empty&) const { return "empty"; }
    std::string_view operator()(const std::string&) const { return "text"; }
    std::string_view operator()(const mpz_class&) const { return "integer"; }
    std::string_view operator()(double) const { return "real"; }
    std::string_view operator()(bool) const { return "boolean"; }
    std::string_view operator()(const quellbrook::DateTime&) const { return "datetime"; }
    std::string_view operator()(const quellbrook::Date&) const { return "date"; }
    std::string_view operator()(const quellbrook::TimeOfDay&) const { return "time"; }
  };
  return std::visit(Name{}, value);
}

void print(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stdout); }

std::string error_line(const quellbrook::Error& error) {
  std::string line = "{\"error\": ";
  append_json_string(line, error.kind());
  line += ", \"message\": ";
  append_json_string(line, error.what());
  return line + "}\n";
}

std::string text_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    append_json_string(out, texts[i]);
  }
  return out + "]";
}

// Prints the reading of one file; a refused step ends it with its error line.
void dump(const std::filesystem::path& path) {
  quellbrook::DataFileInfo info;
  try {
    info = quellbrook::inspect_file(path);
  } catch (const quellbrook::Error& error) {
    return print(error_line(error));
  }
  std::string line = "{\"headers\": " + text_list(info.headers) +
                     ", \"sheets\": " + text_list(info.sheets) + ", \"selected\": ";
  if (info.selected_sheet) {
    append_json_string(line, *info.selected_sheet);
  } else {
    line += "null";
  }
  print(line + "}\n");

  std::vector<quellbrook::DataRow> rows;
  try {
    rows = quellbrook::load_rows(path);
  } catch (const quellbrook::Error& error) {
    return print(error_line(error));
  }
  print("{\"nrows\": " + std::to_string(rows.size()) + "}\n");
  for (const quellbrook::DataRow& row : rows) {
    line = "{\"r\": " + std::to_string(row.row_number) + ", \"c\": [";
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      if (i) line += ", ";
      line += "[\"";
      line += kind_name(row.values[i]);
      line += "\", ";
      append_json_string(line, quellbrook::cell_text(row.values[i]));
      line += "]";
    }
    print(line + "]}\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: quellbrook_read_dump FILE\n", stderr);
    return 2;
  }
  try {
    dump(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quellbrook_read_dump: %s\n", error.what());
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Several sheets or files of one side read as one table.

#include <algorithm>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/text.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/reading/loader_internal.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;
using loader_detail::FileKind;

// Only the text from the last dot on counts, so "a.csv.bak" is left out, and a name whose only dot
// comes first, such as ".csv", has no extension at all.
bool is_data_file_name(const fs::path& path) {
  std::string name = path_text(path.filename());
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot);
  // Only A to Z are lowered, by adding 32 ('X' is 88, 'x' is 120), so "DATA.XLSX" is taken and the
  // outcome does not depend on the locale.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return extension == ".csv" || extension == ".tsv" || extension == ".xlsx" || extension == ".xlsm";
}

// One sheet or file to read.
struct Part {
  fs::path path;
  std::optional<std::string> sheet;  // a workbook's sheet; absent for text (or the first sheet)
  bool workbook = false;
};

// The parts of the files, in order: each workbook's chosen sheets, each text file.
std::vector<Part> parts_of(const std::vector<fs::path>& files, const SourceReading& reading) {
  std::vector<Part> parts;
  for (const fs::path& file : files) {
    // file_kind throws for a path with nothing at it or with another extension, so a bad entry
    // stops the whole list before any table is loaded.
    const bool workbook = loader_detail::file_kind(file) == FileKind::workbook;
    if (!workbook) {
      parts.push_back({file, std::nullopt, false});
      continue;
    }
    // Without a choice of several sheets, a workbook gives one part. An empty sheet name is
    // treated like none, which leaves the part's sheet absent.
    if (!reading.sheets) {
      std::optional<std::string> sheet = reading.sheet;
      if (sheet && sheet->empty()) sheet.reset();
      parts.push_back({file, sheet, true});
      continue;
    }
    std::vector<std::string> names = reading.sheets->names;
    // Asking for all sheets replaces the listed names with those the workbook itself reports,
    // which costs one extra look into the file.
    if (reading.sheets->all) names = inspect_file(file).sheets;
    if (names.empty()) throw DataFileError("No sheets to read in " + path_text(file.filename()));
    for (const std::string& name : names) parts.push_back({file, name, true});
  }
  return parts;
}

// How messages and reports name a part.
std::string part_text(const Part& part) {
  if (part.sheet)
    return "sheet " + quoted_text(*part.sheet) + " of " + path_text(part.path.filename());
  return path_text(part.path);
}

// The source column's value for each part: the sheet when all come from one
// workbook, the file when each file gives one part, else both.
std::vector<std::string> source_names(const std::vector<Part>& parts) {
  // The set holds each path once, so comparing its size with the number of parts shows whether a
  // file gave several. One workbook with sheets Jan and Feb gives "Jan" and "Feb"; book.xlsx with
  // both sheets next to a.csv gives "book.xlsx: Jan", "book.xlsx: Feb" and "a.csv".
  std::set<fs::path> files;
  for (const Part& part : parts) files.insert(part.path);
  std::vector<std::string> names;
  for (const Part& part : parts) {
    const std::string file = path_text(part.path.filename());
    const bool one_workbook = files.size() == 1 && part.sheet;
    const bool one_part_a_file = files.size() == parts.size();
    if (one_workbook) {
      names.push_back(*part.sheet);
    } else if (one_part_a_file || !part.sheet) {
      names.push_back(file);
    } else {
      names.push_back(file + ": " + *part.sheet);
    }
  }
  return names;
}

std::string names_text(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// Refuses headers that are not the first source's, in any order.
void check_same_headers(const std::vector<std::string>& first, const std::string& first_text,
                        const std::vector<std::string>& headers, const std::string& text) {
  // Sets serve the lookups while the loops walk the original lists, so the message names columns
  // in their source's own order. With id, name, age first and id, name, city here, it ends in
  // "missing age; extra city".
  std::set<std::string> have(headers.begin(), headers.end());
  std::set<std::string> want(first.begin(), first.end());
  std::vector<std::string> missing, extra;
  for (const std::string& header : first) {
    if (!have.count(header)) missing.push_back(header);
  }
  for (const std::string& header : headers) {
    if (!want.count(header)) extra.push_back(header);
  }
  if (missing.empty() && extra.empty()) return;
  std::string message = "The headers of " + text + " differ from those of " + first_text + ":";
  if (!missing.empty()) message += " missing " + names_text(missing);
  if (!missing.empty() && !extra.empty()) message += ";";
  if (!extra.empty()) message += " extra " + names_text(extra);
  throw DataFileError(message);
}

// The source column is added behind the file's own columns, so a header of the same name would
// give the table two columns that cannot be told apart. The match is exact, case included.
void check_source_column(const std::optional<std::string>& column,
                         const std::vector<std::string>& headers, const std::string& text) {
  if (column && std::find(headers.begin(), headers.end(), *column) != headers.end()) {
    throw DataFileError("The source column " + *column + " is already a column of " + text);
  }
}

// Appends a text cell to a table of texts, as the delimited reader stores one.
void append_text(DataTable::Impl& table, std::uint64_t row_start, std::string_view text) {
  std::size_t end = table.text.size() + text.size();
  // Reserving twice the needed size keeps repeated appends from moving the text each time: an end
  // of 100 reserves 264 bytes.
  if (end > table.text.capacity()) table.text.reserve(2 * end + 64);
  // The bytes go into reserved space past the current size, and the resize below then counts them
  // in. An empty text skips the copy, as its data pointer may be null.
  if (!text.empty()) std::memcpy(table.text.data() + table.text.size(), text.data(), text.size());
  table.text.resize(end);
  // Ends are relative to the row's start: "abc" and then "de" in one row store 3 and 5.
  table.cell_ends.push_back(static_cast<std::uint32_t>(end - row_start));
}

}  // namespace

std::vector<fs::path> source_files(const std::vector<fs::path>& sources) {
  std::vector<fs::path> files;
  for (const fs::path& source : sources) {
    std::error_code error;
    // A path that cannot be examined also counts as no directory here and is passed on as a file,
    // so file_kind gets to report it.
    if (!fs::is_directory(source, error)) {
      files.push_back(source);
      continue;
    }
    std::vector<fs::path> found;
    // A failure to open or to advance ends the loop with `error` set, and the check after it
    // throws, so a partly listed folder is never used.
    for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
      std::error_code kind;
      if (it->is_regular_file(kind) && is_data_file_name(it->path())) found.push_back(it->path());
    }
    if (error) {
      throw FileSystemError("Could not list " + path_text(source) + ": " + error.message());
    }
    if (found.empty()) throw DataFileError("No data files in the folder " + path_text(source));
    // Directory order is unspecified; sorting by file name makes the row order repeatable. Names
    // compare as text, so "part10.csv" comes before "part2.csv".
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
      return path_text(a.filename()) < path_text(b.filename());
    });
    files.insert(files.end(), found.begin(), found.end());
  }
  // A file read twice would make every one of its keys a repeat.
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      std::error_code error;
      // This asks the file system, so two spellings or links of one file are caught. When it
      // cannot answer, the normalized paths are compared instead.
      const bool same = fs::equivalent(files[i], files[j], error);
      if (same || (error && files[i].lexically_normal() == files[j].lexically_normal())) {
        throw DataFileError(path_text(files[i]) + " is listed twice");
      }
    }
  }
  return files;
}

// The files become parts, and each part is loaded as a table of its own and then copied into one
// result. The first part with a header row fixes the columns and their order; later ones must have
// the same set.
SourcesTable load_sources(const std::vector<fs::path>& given, const SourceReading& reading) {
  const std::vector<Part> parts = parts_of(source_files(given), reading);
  const std::vector<std::string> names = source_names(parts);
  // One workbook among the parts makes the whole table typed, so rows of text files then go into
  // `values` as well.
  const bool typed =
      std::any_of(parts.begin(), parts.end(), [](const Part& p) { return p.workbook; });

  SourcesTable out;
  DataTable::Impl& table = *out.table.impl_;
  table.typed = typed;
  std::optional<std::string> first_text;
  std::vector<std::string> first;  // the headers, as the first source with a header row has them
  for (std::size_t n = 0; n < parts.size(); ++n) {
    if (reading.watch) reading.watch(n, parts.size());
    const Part& part = parts[n];
    const std::string text = part_text(part);
    DataTable source = load_table(
        part.path, part.sheet,
        [&](const std::vector<std::string>& headers) {
          // Returning false for a missing header row skips the rows. The checks below throw from
          // within the callback, so a mismatch is found before this part's rows are read.
          if (headers.empty()) return false;
          if (first_text) {
            check_same_headers(first, *first_text, headers, text);
          } else {
            check_source_column(reading.source_column, headers, text);
          }
          return true;
        },
        reading.options, reading.fingerprint);
    SourceFacts facts{part.path, part.sheet, static_cast<std::int64_t>(source.size()),
                      source.input()};
    // A workbook read once per sheet must be the same file each time.
    for (const SourceFacts& earlier : out.sources) {
      // Without a fingerprint no hash is asked for, and size and modification time carry the
      // comparison.
      if (earlier.path == facts.path && (earlier.input.size != facts.input.size ||
                                         earlier.input.modified != facts.input.modified ||
                                         earlier.input.sha256 != facts.input.sha256)) {
        throw FileSystemError(path_text(part.path) + " changed while its sheets were read");
      }
    }
    if (out.sources.empty()) table.input = facts.input;
    // Facts are kept before the header test, so a source without a header row is still listed
    // though it adds no rows.
    out.sources.push_back(std::move(facts));
    const std::vector<std::string>& headers = source.headers();
    if (headers.empty()) continue;
    if (!first_text) {
      first_text = text;
      // `first` stays without the source column, which goes only into the table's headers;
      // otherwise later sources would be reported as missing it.
      first = headers;
      table.headers = headers;
      if (reading.source_column) table.headers.push_back(*reading.source_column);
      if (!typed) table.text_format = source.impl_->text_format;
    }
    // Where each of the table's columns stands in this source.
    std::vector<std::size_t> positions(first.size());
    // Every lookup succeeds, because the header check has already proved the sets equal. With id,
    // name first and name, id here, the positions are 1 and 0.
    for (std::size_t column = 0; column < first.size(); ++column) {
      positions[column] = static_cast<std::size_t>(
          std::find(headers.begin(), headers.end(), first[column]) - headers.begin());
    }
    table.source_starts.push_back(table.row_count);
    for (std::size_t row = 0; row < source.size(); ++row) {
      if (typed) {
        for (std::size_t column : positions)
          table.values.push_back(source.cell(row, column).value());
        if (reading.source_column) table.values.emplace_back(names[n]);
        continue;
      }
      const std::uint64_t start = table.text.size();
      table.row_starts.push_back(start);
      for (std::size_t column : positions) {
        CellView cell = source.cell(row, column);
        if (cell.is_empty()) {
          table.cell_ends.push_back(DataTable::Impl::ABSENT);
        } else {
          append_text(table, start, cell.text());
        }
      }
      // The source name is written last in the row, matching its place at the end of the headers.
      if (reading.source_column) append_text(table, start, names[n]);
    }
    table.row_count += source.size();
  }
  return out;
}

// Stops at the first part with a header row, so later headers are not compared here, though all
// paths have passed the listing and file type checks. If no part has one, the last part's info is
// returned.
DataFileInfo inspect_sources(const std::vector<fs::path>& given, const SourceReading& reading) {
  const std::vector<Part> parts = parts_of(source_files(given), reading);
  DataFileInfo info;
  for (const Part& part : parts) {
    info = inspect_file(part.path, part.sheet, reading.options);
    if (info.headers.empty()) continue;
    check_source_column(reading.source_column, info.headers, part_text(part));
    if (reading.source_column) info.headers.push_back(*reading.source_column);
    break;
  }
  return info;
}

}  // namespace quellbrook

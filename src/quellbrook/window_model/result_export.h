#pragma once
// The records a Results view shows, taken out of the window: copied as text that a
// spreadsheet pastes into cells, or exported, in the view's order and filter, as a
// CSV file written like differences.csv or as a workbook with one sheet.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "quellbrook/window_model/result_table.h"

namespace quellbrook {

// The headings of the columns the table shows ("KEY" ... "NOTE", and the review
// columns for a reviewed result).
std::vector<std::string> shown_headings(const ResultTable& table);

// The shown records at `rows`, in that order, as tab-separated text: the headings,
// then one line per record, each line ended by LF. A tab or line end inside a value
// becomes a blank, so that every record stays one line. Throws InvalidValueError for
// a row that is not shown.
std::string records_as_text(const ResultTable& table, const std::vector<std::size_t>& rows);

enum class ExportFormat : std::uint8_t { csv, workbook };

// The format a file name asks for: a workbook for .xlsx (any letter case), CSV
// otherwise.
ExportFormat export_format_of(const std::filesystem::path& path);

// Writes every shown record, in the view's order, into `path` (replaced atomically,
// parent folders made): CSV as differences.csv is written (byte-order mark, CR LF,
// minimal quoting, every field through the formula guard), or a workbook with the
// sheet "Records" (a heading row, values of their own kinds, the heading row frozen,
// filtered and printed on every page, further sheets "Records 2", ... beyond a
// sheet's rows). The key is the table's (as the files spell it, where it knows).
// Returns the path. Throws FileSystemError.
std::filesystem::path export_view(const ResultTable& table, const std::filesystem::path& path,
                                  ExportFormat format);

}  // namespace quellbrook

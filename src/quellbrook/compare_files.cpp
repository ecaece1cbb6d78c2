#include <new>

#include "quellbrook/compare.h"
#include "quellbrook/compare_cells.h"
#include "quellbrook/compare_engine.h"
#include "quellbrook/errors.h"
#include "quellbrook/fileio.h"
#include "quellbrook/loader.h"
#include "quellbrook/text.h"

namespace quellbrook {

namespace {

using compare_detail::Cell;

// A loaded table seen through cells, without copying its values.
class TableRows {
 public:
  explicit TableRows(const DataTable& table) : table_(table), columns_(table.headers().size()) {}
  std::size_t size() const { return table_.size(); }
  std::int64_t row_number(std::size_t row) const { return DataTable::row_number(row); }
  Cell cell(std::size_t row, std::size_t column) const {
    CellView view = table_.cell(row, column);
    if (view.is_empty()) return Cell{{}, nullptr, true};
    if (view.is_text()) return Cell{view.text(), nullptr, false};
    return Cell{{}, view.other(), false};
  }
  // Every value empty or the empty text, over all columns of the file.
  bool is_blank(std::size_t row) const {
    for (std::size_t column = 0; column < columns_; ++column) {
      if (!cell(row, column).is_blank()) return false;
    }
    return true;
  }

 private:
  const DataTable& table_;
  std::size_t columns_;
};

}  // namespace

namespace {

ComparisonResult compare_files(const std::filesystem::path& left,
                               const std::filesystem::path& right, const Config& config,
                               const PhaseHook& on_phase, Progress* progress) {
  if (on_phase) on_phase("read");
  report_progress(progress, PHASE_READING_LEFT, 0.0);
  {
    // Both files are inspected before any column check, so a problem of the right
    // file is reported before missing left columns. The headers are let go before
    // the rows are read: a file may have millions of columns.
    DataFileInfo left_info = inspect_file(left, config.left_sheet);
    DataFileInfo right_info = inspect_file(right, config.right_sheet);
    compare_detail::validate_columns(left_info.headers, config, true);
    compare_detail::validate_columns(right_info.headers, config, false);
  }
  DataTable left_table = load_table(left, config.left_sheet);
  report_progress(progress, PHASE_READING_RIGHT, 0.0);
  DataTable right_table = load_table(right, config.right_sheet);
  report_progress(progress, PHASE_COMPARING, 0.0);
  // The loaded headers are the ones the rows follow; they match the inspected ones.
  compare_detail::validate_columns(left_table.headers(), config, true);
  compare_detail::validate_columns(right_table.headers(), config, false);
  try {
    compare_detail::Comparison<TableRows> comparison(config, left_table.headers(),
                                                     right_table.headers());
    ComparisonResult result = comparison.run(left, TableRows(left_table), right,
                                             TableRows(right_table), on_phase, progress);
    result.left_input = left_table.input();
    result.right_input = right_table.input();
    return result;
  } catch (const std::bad_alloc&) {
    throw DataFileError("Not enough memory to compare " + path_text(left) + " (" +
                        grouped_number(left_table.size()) + " rows) with " + path_text(right) +
                        " (" + grouped_number(right_table.size()) + " rows)");
  }
}

}  // namespace

ComparisonResult compare_files(const std::filesystem::path& left,
                               const std::filesystem::path& right, const Config& config,
                               const PhaseHook& on_phase) {
  return compare_files(left, right, config, on_phase, nullptr);
}

ComparisonResult compare_files(const std::filesystem::path& left,
                               const std::filesystem::path& right, const Config& config,
                               Progress* progress) {
  return compare_files(left, right, config, PhaseHook{}, progress);
}

}  // namespace quellbrook

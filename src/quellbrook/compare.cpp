/*
 * Compares two tables already loaded in memory, and single pairs of values, by handing the work to
 * the comparison engine in compare_detail. LoadedRows gives the engine its view of a vector of
 * rows: a cursor is pointed at a row by fetch and then yields cells. The rows are borrowed, so the
 * caller's vectors must stay alive and unchanged during a comparison. compare_rows checks the
 * headers, indexes both sides at the same time and then lets the engine finish the result.
 */
#include "quellbrook/compare.h"

#include "quellbrook/compare_cells.h"
#include "quellbrook/compare_engine.h"
#include "quellbrook/errors.h"

namespace quellbrook {

using compare_detail::Cell;
using compare_detail::PreparedRule;

namespace {

// Rows loaded as DataRows, seen through cells.
class LoadedRows {
 public:
  explicit LoadedRows(const std::vector<DataRow>& rows) : rows_(&rows) {}

  // Points at one row at a time. It starts with no row, so fetch has to run before cell or
  // is_blank.
  class Cursor {
   public:
    Cell cell(std::size_t column) const {
      // A row may be shorter than the header; a column past its end gets a cell without a value
      // instead of a read beyond the vector.
      if (column >= row_->values.size()) return Cell{{}, nullptr, true};
      return Cell::of(row_->values[column]);
    }
    // Every value empty or the empty text, over all columns of the file.
    bool is_blank() const {
      // A row without any values counts as blank too, since the loop finds nothing against it.
      for (const CellValue& value : row_->values) {
        if (!Cell::of(value).is_blank()) return false;
      }
      return true;
    }

   private:
    friend class LoadedRows;
    const DataRow* row_ = nullptr;
  };

  // The locator is simply the row's index in the vector and is not range checked. The last
  // parameter is not needed for rows in memory.
  void fetch(std::uint64_t locator, Cursor& cursor, std::size_t) const {
    cursor.row_ = &(*rows_)[static_cast<std::size_t>(locator)];
  }
  const char* address(std::uint64_t) const { return nullptr; }
  std::int64_t row_number(std::uint32_t row) const { return (*rows_)[row].row_number; }

 private:
  const std::vector<DataRow>* rows_;
};

}  // namespace

NormalizedValue normalize(const CellValue& value, const ColumnRule& rule, bool trim) {
  return normalize(value, rule, trim, ReadOptions{});
}

// Prepares the rule anew for each call, which suits single values. The rule is prepared with this
// one side's reading, and the value is normalized as a left one.
NormalizedValue normalize(const CellValue& value, const ColumnRule& rule, bool trim,
                          const ReadOptions& side) {
  PreparedRule prepared(rule, compare_detail::SideReading::of(side));
  return compare_detail::normalize_cell(Cell::of(value), prepared, trim, true);
}

// Reads both values with default options; use the longer overload when the sides are read
// differently.
bool values_equal(const CellValue& left, const CellValue& right, const ColumnRule& rule,
                  bool trim) {
  return values_equal(left, right, rule, trim, ReadOptions{}, ReadOptions{});
}

bool values_equal(const CellValue& left, const CellValue& right, const ColumnRule& rule, bool trim,
                  const ReadOptions& left_side, const ReadOptions& right_side) {
  PreparedRule prepared(rule, compare_detail::SideReading::of(left_side),
                        compare_detail::SideReading::of(right_side));
  // Both sides are normalized first, left before right, so that an unreadable value
  // fails the same way whatever stands on the other side.
  Cell a = Cell::of(left);
  Cell b = Cell::of(right);
  // The results of these two calls are not used; they are made for the error they may throw.
  compare_detail::normalize_cell(a, prepared, trim, true);
  compare_detail::normalize_cell(b, prepared, trim, false);
  return compare_detail::cells_equal(a, b, prepared, trim);
}

// Both headers are checked before any indexing starts, so a missing column is reported without
// work on the rows.
ComparisonResult compare_rows(const std::filesystem::path& left_path,
                              const std::vector<std::string>& left_headers,
                              const std::vector<DataRow>& left_rows,
                              const std::filesystem::path& right_path,
                              const std::vector<std::string>& right_headers,
                              const std::vector<DataRow>& right_rows, const Config& config,
                              const PhaseHook& on_phase) {
  compare_detail::HeaderPositions left_positions(left_headers);
  compare_detail::HeaderPositions right_positions(right_headers);
  compare_detail::validate_columns(left_positions, config, true);
  compare_detail::validate_columns(right_positions, config, false);
  compare_detail::Watch watch(nullptr);
  compare_detail::Comparison<LoadedRows> comparison(config, left_positions, right_positions, watch);
  LoadedRows left(left_rows);
  LoadedRows right(right_rows);
  {
    // The right side is indexed on the helper while this thread indexes the left. The lambda works
    // by reference, so comparison and right must be declared before the helper and outlive it.
    compare_detail::HelperThread helper(
        watch, [&] { comparison.index_all(right, right_rows.size(), false); });
    comparison.index_all(left, left_rows.size(), true);
    // finish needs both indexes, so the helper is waited for first. An exception on the helper's
    // thread does not cross over by itself; it is handed back here and thrown again.
    if (std::exception_ptr error = helper.wait()) std::rethrow_exception(error);
  }
  return comparison.finish(left_path, left, right_path, right, on_phase);
}

}  // namespace quellbrook

// Comparing two files: both are read at once, each on its own thread, and each side
// is indexed by key while its rows arrive. The threads meet once, after both header
// rows are read, so that the errors of a comparison come in the order of reading the
// files one after the other: a problem of the left file before one of the right
// file, both before missing columns, and missing columns before any data row.

#include <atomic>
#include <optional>

#include "quellbrook/compare.h"
#include "quellbrook/compare_cells.h"
#include "quellbrook/compare_engine.h"
#include "quellbrook/compare_threads.h"
#include "quellbrook/loader.h"

namespace quellbrook {

namespace {

using compare_detail::Cell;

// A loaded table seen through cells, without copying its values.
class TableRows {
 public:
  explicit TableRows(const DataTable& table) : table_(&table) {}

  class Cursor {
   public:
    Cell cell(std::size_t column) const {
      CellView view = table_->cell(row_, column);
      if (view.is_empty()) return Cell{{}, nullptr, true};
      if (view.is_text()) return Cell{view.text(), nullptr, false};
      return Cell{{}, view.other(), false};
    }
    // Every value empty or the empty text, over all columns of the file.
    bool is_blank() const {
      for (std::size_t column = 0; column < table_->headers().size(); ++column) {
        if (!cell(column).is_blank()) return false;
      }
      return true;
    }

   private:
    friend class TableRows;
    const DataTable* table_ = nullptr;
    std::size_t row_ = 0;
  };

  void fetch(std::uint64_t locator, Cursor& cursor) const {
    cursor.table_ = table_;
    cursor.row_ = static_cast<std::size_t>(locator);
  }
  void prefetch(std::uint64_t) const {}
  std::int64_t row_number(std::uint32_t row) const { return DataTable::row_number(row); }

 private:
  const DataTable* table_;
};

using Comparison = compare_detail::Comparison<TableRows>;

// One comparison of two files, from reading to the result.
class FileComparison {
 public:
  FileComparison(const std::filesystem::path& left, const std::filesystem::path& right,
                 const Config& config, Progress* progress)
      : paths_{left, right}, config_(config), watch_(progress) {}

  ComparisonResult run(const PhaseHook& on_phase) {
    if (on_phase) on_phase("read");
    report(PHASE_READING_LEFT, 0.0);
    {
      compare_detail::HelperThread helper(watch_, [this] { read_right(); });
      helper_ = &helper;
      read_side(
          0, [this](const std::vector<std::string>& headers) { return left_header_read(headers); });
      report(PHASE_READING_RIGHT, watch_.read(1));
      rethrow(helper.wait([this] { report(PHASE_READING_RIGHT, watch_.read(1)); }));
    }
    report(PHASE_READING_RIGHT, 1.0);
    TableRows left(tables_[0]);
    TableRows right(tables_[1]);
    return comparison_->finish(paths_[0], left, paths_[1], right, on_phase, [this] {
      tables_[0] = DataTable();
      tables_[1] = DataTable();
    });
  }

 private:
  static void rethrow(const std::exception_ptr& error) {
    if (error) std::rethrow_exception(error);
  }

  // From the caller's thread only, so that a listener hears the phases in order.
  void report(std::string_view phase, double fraction) {
    report_progress(watch_.progress(), phase, fraction);
  }

  // Reads one file and indexes its rows; `on_header` decides after its header row.
  void read_side(int side, const HeaderCheck& on_header) {
    const std::optional<std::string>& sheet = side == 0 ? config_.left_sheet : config_.right_sheet;
    bool go_on = false;
    tables_[side] = load_table(paths_[side], sheet, [&](const std::vector<std::string>& headers) {
      go_on = on_header(headers);
      return go_on;
    });
    watch_.set_read(side, 1.0);
    if (!go_on) return;  // the other side failed
    comparison_->index_all(TableRows(tables_[side]), tables_[side].size(), side == 0);
  }

  // The right file, on the helper thread (or, without one, on the caller's thread
  // inside the left file's header check).
  void read_right() {
    read_side(1, [this](const std::vector<std::string>& headers) {
      headers_[1] = headers;
      right_header_read_.store(true);
      if (!helper_->running()) {
        check_columns();
        return true;
      }
      return watch_.header_read_then_wait();
    });
  }

  // The caller's thread, once the left header row is read: waits for the right one,
  // then checks the rule columns of both.
  bool left_header_read(const std::vector<std::string>& headers) {
    headers_[0] = headers;
    if (!helper_->running()) {
      // No second thread: the right file is read here, whole. A failure after its
      // header row waits until the left file is read, as it would when read second.
      std::exception_ptr error = helper_->wait();
      if (error && !comparison_) std::rethrow_exception(error);
      return true;
    }
    watch_.wait_for_header([this] { return helper_->ended(); },
                           [this] { report(PHASE_READING_LEFT, watch_.read(0)); });
    if (!right_header_read_.load()) rethrow(helper_->wait());
    check_columns();
    watch_.decide(true);
    return true;
  }

  void check_columns() {
    positions_[0].emplace(headers_[0]);
    positions_[1].emplace(headers_[1]);
    compare_detail::validate_columns(*positions_[0], config_, true);
    compare_detail::validate_columns(*positions_[1], config_, false);
    comparison_.emplace(config_, *positions_[0], *positions_[1], watch_);
  }

  std::filesystem::path paths_[2];
  const Config& config_;
  compare_detail::Watch watch_;
  compare_detail::HelperThread* helper_ = nullptr;
  std::atomic<bool> right_header_read_{false};
  std::vector<std::string> headers_[2];
  std::optional<compare_detail::HeaderPositions> positions_[2];
  std::optional<Comparison> comparison_;
  DataTable tables_[2];
};

}  // namespace

ComparisonResult compare_files(const std::filesystem::path& left,
                               const std::filesystem::path& right, const Config& config,
                               const PhaseHook& on_phase) {
  return FileComparison(left, right, config, nullptr).run(on_phase);
}

ComparisonResult compare_files(const std::filesystem::path& left,
                               const std::filesystem::path& right, const Config& config,
                               Progress* progress) {
  return FileComparison(left, right, config, progress).run(PhaseHook{});
}

}  // namespace quellbrook

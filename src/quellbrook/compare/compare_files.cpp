// Comparing two files: both are read at once, each on its own thread, and each side
// is indexed by key while its rows arrive. The threads meet once, after both header
// rows are read, so that the errors of a comparison come in the order of reading the
// files one after the other: a problem of the left file before one of the right
// file, both before missing columns, and missing columns before any data row.

#include <atomic>
#include <new>
#include <optional>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/text.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/compare/compare_cells.h"
#include "quellbrook/compare/compare_engine.h"
#include "quellbrook/compare/compare_threads.h"
#include "quellbrook/platform/platform.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/reading/loader_internal.h"

namespace quellbrook {

namespace {

using compare_detail::Cell;

// The rows of one file as the comparison reads them: a delimited file read where it
// stands, record by record (a row is found again by where its record starts), or a
// workbook sheet loaded as a table (a row is found by its position).
class FileRows {
 public:
  explicit FileRows(const loader_detail::DelimitedFile& file)
      : file_(&file), width_(file.headers().size()) {}
  explicit FileRows(const DataTable& table)
      : table_(&table), width_(table.headers().size()), starts_(table.source_starts()) {}

  class Cursor {
   public:
    Cell cell(std::size_t column) const {
      if (table_ == nullptr) {
        if (column >= record.size()) return Cell{{}, nullptr, true};
        return Cell{record.value(column), nullptr, false};
      }
      CellView view = table_->cell(row_, column);
      if (view.is_empty()) return Cell{{}, nullptr, true};
      if (view.is_text()) return Cell{view.text(), nullptr, false};
      return Cell{{}, view.other(), false};
    }
    // Every value empty or the empty text, over all columns of the file.
    bool is_blank() const {
      if (table_ == nullptr) return record.blank(width_);
      for (std::size_t column = 0; column < width_; ++column) {
        if (!cell(column).is_blank()) return false;
      }
      return true;
    }

    loader_detail::Record record;

   private:
    friend class FileRows;
    const DataTable* table_ = nullptr;
    std::size_t row_ = 0;
    std::size_t width_ = 0;
  };

  Cursor cursor() const {
    Cursor cursor;
    cursor.table_ = table_;
    cursor.width_ = width_;
    return cursor;
  }
  void fetch(std::uint64_t locator, Cursor& cursor, std::size_t columns) const {
    cursor.table_ = table_;
    cursor.width_ = width_;
    if (table_ != nullptr) {
      cursor.row_ = static_cast<std::size_t>(locator);
    } else {
      file_->read_at(locator, cursor.record, columns);
    }
  }
  const char* address(std::uint64_t locator) const {
    return file_ != nullptr ? file_->address(locator) : nullptr;
  }
  // Asked again once the table's memory is given back, so the numbering is kept.
  std::int64_t row_number(std::uint32_t row) const { return DataTable::number_in(starts_, row); }

 private:
  const loader_detail::DelimitedFile* file_ = nullptr;
  const DataTable* table_ = nullptr;
  std::size_t width_ = 0;
  std::vector<std::size_t> starts_;  // a table of several sources: where each begins
};

using Comparison = compare_detail::Comparison<FileRows>;

// One comparison of two files, from reading to the result.
class FileComparison {
 public:
  // Each side is a list of sources: one file, or several sheets or files (a folder
  // standing for its data files) read as one table.
  // A list's folder stands for its files when `folders` is set.
  FileComparison(const std::vector<std::filesystem::path>& left,
                 const std::vector<std::filesystem::path>& right, const Config& config,
                 Progress* progress, bool folders)
      : paths_{first_of(left), first_of(right)},
        lists_{left, right},
        config_(config),
        watch_(progress) {
    auto folder = [folders](const std::vector<std::filesystem::path>& list) {
      std::error_code ignored;
      return folders && list.size() == 1 && std::filesystem::is_directory(list[0], ignored);
    };
    several_[0] =
        left.size() != 1 || folder(left) || config.left_sheets || config.left_source_column;
    several_[1] =
        right.size() != 1 || folder(right) || config.right_sheets || config.right_source_column;
  }

  ComparisonResult run(const PhaseHook& on_phase) {
    try {
      ComparisonResult result = run_all(on_phase);
      check_unchanged();
      result.left_input = inputs_[0];
      result.right_input = inputs_[1];
      result.left_text_format = formats_[0];
      result.right_text_format = formats_[1];
      result.left_sources = std::move(sources_[0]);
      result.right_sources = std::move(sources_[1]);
      for (std::optional<std::string>& notice : notices_) {
        if (notice) result.notices.push_back(std::move(*notice));
      }
      return result;
    } catch (const std::bad_alloc&) {
      throw DataFileError("Not enough memory to compare " + path_text(paths_[0]) + " (" +
                          grouped_number(rows_read_[0]) + " rows) with " + path_text(paths_[1]) +
                          " (" + grouped_number(rows_read_[1]) + " rows)");
    }
  }

 private:
  ComparisonResult run_all(const PhaseHook& on_phase) {
    if (on_phase) on_phase("read");
    report(PHASE_READING_LEFT, 0.0);
    {
      compare_detail::HelperThread helper(watch_);
      helper_ = &helper;
      helper.start([this] { read_right(); });
      read_side(
          0, [this](const std::vector<std::string>& headers) { return left_header_read(headers); });
      report(PHASE_READING_RIGHT, watch_.read(1));
      rethrow(helper.wait([this] { report(PHASE_READING_RIGHT, watch_.read(1)); }));
    }
    return comparison_->finish(paths_[0], *rows_[0], paths_[1], *rows_[1], on_phase, [this] {
      // What was read is checked before the result rests on it; then the files'
      // memory goes back before the result rows take theirs.
      for (auto& file : files_) {
        if (file) file->check_intact();
      }
      for (int side = 0; side < 2; ++side) {
        files_[side].reset();
        tables_[side] = DataTable();
      }
    });
  }

  // The result, its reports and the fingerprints taken while reading must describe
  // the same bytes: a file replaced or rewritten during the comparison fails it.
  void check_unchanged() const {
    for (int side = 0; side < 2; ++side) {
      if (several_[side]) {
        for (const auto& [path, identity] : source_identities_[side]) {
          // A source without rows read (a workbook's sheets share one file) is
          // checked by what its first reading saw.
          for (const SourceFacts& source : sources_[side]) {
            if (source.path != path) continue;
            check_unchanged(side, path, identity, source.input);
            break;
          }
        }
        continue;
      }
      check_unchanged(side, paths_[side], identities_[side], inputs_[side]);
    }
  }

  static void check_unchanged(int side, const std::filesystem::path& path,
                              const std::optional<platform::FileIdentity>& identity,
                              const InputFacts& read) {
    std::error_code error;
    platform::ReadableFile file = platform::ReadableFile::open(path, error);
    platform::FileFacts now;
    if (!error) now = file.facts(error);
    const bool same = !error && identity && now.identity == *identity && now.size == read.size &&
                      now.modified == read.modified;
    if (!same) {
      throw DataFileError(std::string("The ") + (side == 0 ? "left" : "right") +
                          " input file changed while it was compared: " + path_text(path));
    }
  }

  static void rethrow(const std::exception_ptr& error) {
    if (error) std::rethrow_exception(error);
  }

  // From the caller's thread only, so that a listener hears the phases in order.
  void report(std::string_view phase, double fraction) {
    report_progress(watch_.progress(), phase, fraction);
  }

  static std::filesystem::path first_of(const std::vector<std::filesystem::path>& paths) {
    return paths.empty() ? std::filesystem::path() : paths.front();
  }

  // Reads the several sources of a side as one table, then indexes it.
  void read_sources(int side, const HeaderCheck& on_header) {
    const bool left = side == 0;
    SourceReading reading{left ? config_.left_sheets : config_.right_sheets,
                          left ? config_.left_sheet : config_.right_sheet,
                          left ? config_.left_source_column : config_.right_source_column,
                          left ? config_.left_read_options : config_.right_read_options,
                          config_.fingerprints,
                          [this, side](std::size_t done, std::size_t total) {
                            read(side, static_cast<double>(done) / static_cast<double>(total));
                          }};
    // Each file is named before it is read, so that one replaced meanwhile is found.
    const std::vector<std::filesystem::path> files = source_files(lists_[side]);
    for (const std::filesystem::path& file : files) {
      source_identities_[side].emplace_back(file, platform::file_identity(file));
    }
    SourcesTable read_in = load_sources(files, reading);
    tables_[side] = std::move(read_in.table);
    sources_[side] = std::move(read_in.sources);
    inputs_[side] = tables_[side].input();
    rows_read_[side] = tables_[side].size();
    if (!on_header(tables_[side].headers())) return;  // the other side failed
    rows_[side].emplace(tables_[side]);
    comparison_->index_all(*rows_[side], tables_[side].size(), left);
  }

  // Reads one file and indexes its rows; `on_header` decides after its header row.
  void read_side(int side, const HeaderCheck& on_header) {
    if (several_[side]) return read_sources(side, on_header);
    const std::filesystem::path& path = paths_[side];
    identities_[side] = platform::file_identity(path);
    if (loader_detail::file_kind(path) == loader_detail::FileKind::workbook) {
      const std::optional<std::string>& sheet =
          side == 0 ? config_.left_sheet : config_.right_sheet;
      bool go_on = false;
      tables_[side] = load_table(
          path, sheet,
          [&](const std::vector<std::string>& headers) {
            go_on = on_header(headers);
            return go_on;
          },
          {}, config_.fingerprints);
      inputs_[side] = tables_[side].input();
      rows_read_[side] = tables_[side].size();
      if (!go_on) return;  // the other side failed
      rows_[side].emplace(tables_[side]);
      comparison_->index_all(*rows_[side], tables_[side].size(), side == 0);
      return;
    }

    // Decoding is the first fifth of reading a delimited file, its records the rest.
    files_[side].emplace(
        path,
        [this, side](std::uint64_t done, std::uint64_t total) {
          read(side, 0.2 * static_cast<double>(done) / static_cast<double>(total));
        },
        side == 0 ? config_.left_read_options : config_.right_read_options, config_.fingerprints);
    loader_detail::DelimitedFile& file = *files_[side];
    inputs_[side] = file.input();
    formats_[side] = file.format();
    notices_[side] = fallback_notice(file.format(), side == 0 ? "left" : "right");
    if (!on_header(file.headers())) return;  // the other side failed
    rows_[side].emplace(file);
    const FileRows& rows = *rows_[side];
    Comparison::Side& index = side == 0 ? comparison_->left_side() : comparison_->right_side();
    FileRows::Cursor cursor = rows.cursor();
    std::uint64_t at = 0;
    std::size_t row = 0;
    while (file.next(cursor.record, at)) {
      index.add(rows, row, at, cursor);
      rows_read_[side] = ++row;
      if (row % compare_detail::CHECK_INTERVAL == 0) {
        double done = static_cast<double>(file.position()) / static_cast<double>(file.size());
        read(side, 0.2 + 0.8 * done);
      }
    }
    file.check_intact();
  }

  // How far a side's reading has come, at a check point for cancelling: every few
  // megabytes or thousand rows. The end of a side is not reported: the next phase
  // says it.
  void read(int side, double fraction) {
    watch_.set_read(side, fraction);
    if (side == 0) report(PHASE_READING_LEFT, fraction);
    watch_.check();
  }

  // The right file, on the helper thread (or, without one, on the caller's thread
  // inside the left file's header check).
  void read_right() {
    read_side(1, [this](const std::vector<std::string>& headers) {
      headers_[1] = &headers;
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
    headers_[0] = &headers;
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
    positions_[0].emplace(*headers_[0]);
    positions_[1].emplace(*headers_[1]);
    for (int side = 0; side < 2; ++side) {
      std::optional<std::int64_t> header_line;
      if (formats_[side]) header_line = formats_[side]->header_line;
      compare_detail::validate_columns(*positions_[side], config_, side == 0,
                                       {paths_[side], headers_[side], header_line});
    }
    comparison_.emplace(config_, *positions_[0], *positions_[1], watch_);
  }

  std::filesystem::path paths_[2];
  std::vector<std::filesystem::path> lists_[2];
  bool several_[2] = {false, false};
  // What each side read, when it read several sources.
  std::vector<SourceFacts> sources_[2];
  const Config& config_;
  compare_detail::Watch watch_;
  compare_detail::HelperThread* helper_ = nullptr;
  std::atomic<bool> right_header_read_{false};
  // Each file's headers, as its reader holds them while the file is read.
  const std::vector<std::string>* headers_[2] = {nullptr, nullptr};
  std::optional<compare_detail::HeaderPositions> positions_[2];
  std::optional<Comparison> comparison_;
  std::optional<loader_detail::DelimitedFile> files_[2];
  DataTable tables_[2];
  std::optional<FileRows> rows_[2];
  // What each open file said of itself, and the rows read of it so far.
  InputFacts inputs_[2];
  // Which file each path reached when its reading began.
  std::optional<platform::FileIdentity> identities_[2];
  // A side of several sources: each file read, as named before it was read.
  std::vector<std::pair<std::filesystem::path, std::optional<platform::FileIdentity>>>
      source_identities_[2];
  std::size_t rows_read_[2] = {0, 0};
  // How each file was read, when the user should be told.
  std::optional<TextFormat> formats_[2];
  std::optional<std::string> notices_[2];
};

}  // namespace

ComparisonResult compare_files(const std::filesystem::path& left,
                               const std::filesystem::path& right, const Config& config,
                               const PhaseHook& on_phase) {
  return FileComparison({left}, {right}, config, nullptr, false).run(on_phase);
}

ComparisonResult compare_files(const std::filesystem::path& left,
                               const std::filesystem::path& right, const Config& config,
                               Progress* progress) {
  return FileComparison({left}, {right}, config, progress, false).run(PhaseHook{});
}

ComparisonResult compare_files(const std::vector<std::filesystem::path>& left,
                               const std::vector<std::filesystem::path>& right,
                               const Config& config, Progress* progress) {
  if (left.empty() || right.empty()) {
    throw InvalidValueError(std::string(left.empty() ? "The left" : "The right") +
                            " side names no file");
  }
  return FileComparison(left, right, config, progress, true).run(PhaseHook{});
}

}  // namespace quellbrook

// Comparing two sides, each a file, several sheets or files read as one table, or a
// database table or query: both are read at
// once, each on its own thread, and each side is indexed by key while its rows
// arrive. The threads meet once, after both header
// rows are read, so that the errors of a comparison come in the order of reading the
// files one after the other: a problem of the left file before one of the right
// file, both before missing columns, and missing columns before any data row.

#include <atomic>
#include <new>
#include <optional>
#include <type_traits>
#include <variant>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/text.h"
#include "quellbrook/base/work_files.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/compare/compare_bounded.h"
#include "quellbrook/compare/compare_cells.h"
#include "quellbrook/compare/compare_engine.h"
#include "quellbrook/compare/compare_memory.h"
#include "quellbrook/compare/compare_threads.h"
#include "quellbrook/compare/push_down.h"
#include "quellbrook/platform/platform.h"
#include "quellbrook/reading/database.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/reading/loader_internal.h"
#include "quellbrook/reading/row_source.h"

namespace quellbrook {

namespace {

using compare_detail::Comparison;

// The rows a worksheet holds at most.
constexpr std::uint64_t SHEET_ROWS = 1048576;

// Each side is read through the row source its kind of input gives.
using Source = std::variant<std::monostate, DelimitedRows, SheetRows, DatabaseRows>;

// One comparison of two files, from reading to the result.
class FileComparison {
 public:
  // Each side is a list of sources: one file, or several sheets or files (a folder
  // standing for its data files when `folders` is set) read as one table. With a
  // `report_folder`, a comparison of one source a side too large for memory works
  // through files beside it.
  FileComparison(const std::vector<std::filesystem::path>& left,
                 const std::vector<std::filesystem::path>& right, const Config& config,
                 Progress* progress, bool folders,
                 std::optional<std::filesystem::path> report_folder = std::nullopt,
                 std::optional<std::size_t> budget = std::nullopt)
      : paths_{first_of(left), first_of(right)},
        lists_{left, right},
        config_(config),
        watch_(progress),
        report_folder_(std::move(report_folder)),
        forced_budget_(budget) {
    auto folder = [folders](const std::vector<std::filesystem::path>& list) {
      std::error_code ignored;
      return folders && list.size() == 1 && std::filesystem::is_directory(list[0], ignored);
    };
    several_[0] =
        left.size() != 1 || folder(left) || config.left_sheets || config.left_source_column;
    several_[1] =
        right.size() != 1 || folder(right) || config.right_sheets || config.right_source_column;
    databases_[0] = config.left_database;
    databases_[1] = config.right_database;
    for (int side = 0; side < 2; ++side) {
      if (!databases_[side]) continue;
      const char* name = side == 0 ? "left" : "right";
      if (!paths_[side].empty()) {
        throw InvalidValueError("The " + std::string(name) +
                                " side names both a file and a database");
      }
      check_database_side(*databases_[side], name);
      check_database_side_options(side == 0 ? config.left_sheet : config.right_sheet,
                                  side == 0 ? config.left_read_options : config.right_read_options,
                                  name);
      // Reports show the database where a file side shows its path.
      paths_[side] = path_from_text(database_side_text(*databases_[side]));
      several_[side] = false;
    }
    if (report_folder_) {
      usable_ = compare_detail::usable_memory(config.memory_limit);
      // Files that alone take more than the memory there is are read once, front to
      // back, from their first byte on.
      std::uint64_t bytes = 0;
      for (int side = 0; side < 2; ++side) {
        std::error_code error;
        if (!databases_[side]) bytes += std::filesystem::file_size(paths_[side], error);
      }
      sequential_ = bytes > usable_;
    }
  }

  ComparisonResult run(const PhaseHook& on_phase) {
    try {
      ComparisonResult result = run_all(on_phase);
      check_unchanged();
      if (!databases_[0]) result.left_input = inputs_[0];
      if (!databases_[1]) result.right_input = inputs_[1];
      result.left_database = databases_[0];
      result.right_database = databases_[1];
      result.left_text_format = formats_[0];
      result.right_text_format = formats_[1];
      result.left_sources = std::move(source_facts_[0]);
      result.right_sources = std::move(source_facts_[1]);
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
    auto release = [this] {
      // What was read is checked before the result rests on it; then the sources'
      // memory goes back before the result rows take theirs.
      for (auto& file : files_) {
        if (file) file->check_intact();
      }
      for (int side = 0; side < 2; ++side) {
        sources_[side] = std::monostate();
        files_[side].reset();
        tables_[side] = DataTable();
      }
    };
    // The one place that turns the two kinds of source into the comparison's types.
    return std::visit(
        [&](const auto& left, const auto& right) -> ComparisonResult {
          using Left = std::decay_t<decltype(left)>;
          using Right = std::decay_t<decltype(right)>;
          if constexpr (std::is_same_v<Left, std::monostate> ||
                        std::is_same_v<Right, std::monostate>) {
            throw InvalidValueError("A side was not read");
          } else if (bounded_) {
            return bounded_->finish(paths_[0], paths_[1], on_phase, release);
          } else {
            return comparison_->finish(paths_[0], left, paths_[1], right, on_phase, release);
          }
        },
        sources_[0], sources_[1]);
  }

  // The result, its reports and the fingerprints taken while reading must describe
  // the same bytes: a file replaced or rewritten during the comparison fails it.
  void check_unchanged() const {
    for (int side = 0; side < 2; ++side) {
      // A database has no file to look at again; its read either completed or failed.
      if (databases_[side]) continue;
      if (several_[side]) {
        for (const auto& [path, identity] : source_identities_[side]) {
          // A workbook read for several sheets is checked by what its first read saw.
          for (const SourceFacts& source : source_facts_[side]) {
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

  static std::filesystem::path first_of(const std::vector<std::filesystem::path>& paths) {
    return paths.empty() ? std::filesystem::path() : paths.front();
  }

  static void rethrow(const std::exception_ptr& error) {
    if (error) std::rethrow_exception(error);
  }

  // From the caller's thread only, so that a listener hears the phases in order.
  void report(std::string_view phase, double fraction) {
    report_progress(watch_.progress(), phase, fraction);
  }

  // Reads the several sources of a side as one table, then indexes it; each row keeps
  // its number in its own sheet or file.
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
    source_facts_[side] = std::move(read_in.sources);
    inputs_[side] = tables_[side].input();
    rows_read_[side] = tables_[side].size();
    if (!on_header(tables_[side].headers())) return;  // the other side failed
    comparison_->number_rows(side, tables_[side].source_starts());
    index(side, sources_[side].emplace<SheetRows>(tables_[side]), [](double done) { return done; });
  }

  // Reads one side and indexes its rows; `on_header` decides after its header row.
  void read_side(int side, const HeaderCheck& on_header) {
    if (databases_[side]) {
      read_database(side, on_header);
      return;
    }
    if (several_[side]) {
      read_sources(side, on_header);
      return;
    }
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
      index(side, sources_[side].emplace<SheetRows>(tables_[side]),
            [](double done) { return done; });
      return;
    }

    // Decoding is the first fifth of reading a delimited file, its records the rest.
    files_[side].emplace(
        path,
        [this, side](std::uint64_t done, std::uint64_t total) {
          read(side, 0.2 * static_cast<double>(done) / static_cast<double>(total));
        },
        side == 0 ? config_.left_read_options : config_.right_read_options, config_.fingerprints,
        sequential_);
    loader_detail::DelimitedFile& file = *files_[side];
    inputs_[side] = file.input();
    formats_[side] = file.format();
    notices_[side] = fallback_notice(file.format(), side == 0 ? "left" : "right");
    if (!on_header(file.headers())) return;  // the other side failed
    index(side, sources_[side].emplace<DelimitedRows>(file),
          [](double done) { return 0.2 + 0.8 * done; });
    file.check_intact();
  }

  // Connects, reads the column names and then the rows of a database side.
  void read_database(int side, const HeaderCheck& on_header) {
    DatabaseRows& rows =
        sources_[side].emplace<DatabaseRows>(*databases_[side], side == 0 ? "left" : "right");
    if (!on_header(rows.headers())) return;  // the other side failed
    rows.keep_columns(fetched_columns(side));
    index(side, rows, [](double done) { return done; });
  }

  // The columns a pair's comparison reads again of a side: its COMPARE and context
  // columns (key cells are read once, while indexing).
  std::vector<std::size_t> fetched_columns(int side) const {
    const compare_detail::HeaderPositions& positions = *positions_[side];
    std::vector<std::size_t> columns;
    for (const ColumnRule& rule : config_.fields) {
      columns.push_back(*positions.find(side == 0 ? rule.left : rule.right));
    }
    for (const ContextColumn& column : config_.context) {
      const std::optional<std::string>& name = side == 0 ? column.left : column.right;
      if (name) columns.push_back(*positions.find(*name));
    }
    if (config_.groups) {
      for (const std::string& name : side == 0 ? config_.groups->left : config_.groups->right) {
        columns.push_back(*positions.find(name));
      }
      for (const GroupMeasure& measure : config_.groups->measures) {
        const std::optional<std::string>& name = side == 0 ? measure.left : measure.right;
        if (name) columns.push_back(*positions.find(*name));
      }
    }
    return columns;
  }

  // Indexes every record of a side's source as it comes; `share` maps the source's
  // progress to the side's reading progress.
  template <class Rows, class Share>
  void index(int side, Rows& rows, Share share) {
    if (bounded_) {
      index_into(side == 0 ? bounded_->left_side() : bounded_->right_side(), side, rows, share);
    } else {
      index_into(side == 0 ? comparison_->left_side() : comparison_->right_side(), side, rows,
                 share);
    }
  }

  template <class Keys, class Rows, class Share>
  void index_into(Keys& keys, int side, Rows& rows, Share share) {
    typename Rows::Cursor cursor = rows.cursor();
    std::uint64_t locator = 0;
    std::size_t row = 0;
    while (rows.next(cursor, locator)) {
      keys.add(row, locator, cursor);
      ++row;
      if (row % compare_detail::CHECK_INTERVAL == 0) {
        if constexpr (!std::is_same_v<Rows, SheetRows>) rows_read_[side] = row;
        read(side, share(rows.progress()));
      }
    }
    if constexpr (!std::is_same_v<Rows, SheetRows>) rows_read_[side] = row;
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
      if (error && !comparison_ && !bounded_) std::rethrow_exception(error);
      return true;
    }
    watch_.wait_for_header([this] { return helper_->ended(); },
                           [this] { report(PHASE_READING_LEFT, watch_.read(0)); });
    if (!right_header_read_.load()) rethrow(helper_->wait());
    check_columns();
    watch_.decide(true);
    return true;
  }

  // What a side is called in messages about its columns.
  std::string source_noun(int side) const {
    if (!databases_[side]) return "file";
    return databases_[side]->table ? "table " + *databases_[side]->table : "query";
  }

  void check_columns() {
    positions_[0].emplace(*headers_[0]);
    positions_[1].emplace(*headers_[1]);
    for (int side = 0; side < 2; ++side) {
      std::optional<std::int64_t> header_line;
      if (formats_[side]) header_line = formats_[side]->header_line;
      compare_detail::validate_columns(
          *positions_[side], config_, side == 0,
          {paths_[side], headers_[side], header_line, source_noun(side)});
    }
    // Through files, a side is read from one source, every row of it taking part;
    // group totals are taken in memory, as the rows are indexed; a balancing match
    // reads the rows of each set together, so it stays in memory too.
    const bool one_source_whole = !several_[0] && !several_[1] && config_.left_scope.empty() &&
                                  config_.right_scope.empty() && !config_.groups &&
                                  !config_.balance;
    const bool too_large = report_folder_ && one_source_whole && too_large_for_memory();
    if (too_large || (forced_budget_ && one_source_whole)) {
      work_ = std::make_shared<WorkFolder>(*report_folder_);
      work_->need_space(compare_detail::work_space(sizes_[0], sizes_[1]));
      bounded_.emplace(config_, *positions_[0], *positions_[1], watch_, work_,
                       forced_budget_.value_or(compare_detail::bounded_budget(usable_)));
      for (auto& file : files_) {
        if (file) file->read_sequentially();
      }
      return;
    }
    comparison_.emplace(config_, *positions_[0], *positions_[1], watch_);
  }

  // Whether the two sides, as far as their sizes and first rows tell, would take
  // more memory than the comparison may.
  bool too_large_for_memory() {
    for (int side = 0; side < 2; ++side) {
      compare_detail::SideSize& size = sizes_[side];
      if (files_[side]) {
        size.bytes = files_[side]->size();
        size.rows = files_[side]->estimated_records();
      } else if (!databases_[side]) {
        // A workbook: its sheet is held in memory either way; its rows as its file's
        // size suggests, a sheet row taking a few bytes compressed.
        std::error_code error;
        size.rows = std::min<std::uint64_t>(std::filesystem::file_size(paths_[side], error) / 16,
                                            SHEET_ROWS);
        if (error) size.rows = 0;
      }
    }
    return compare_detail::memory_held(sizes_[0], sizes_[1]) > usable_;
  }

  std::filesystem::path paths_[2];
  std::vector<std::filesystem::path> lists_[2];
  // Sides read from several sheets or files, and what each of their sources was.
  bool several_[2] = {false, false};
  std::vector<SourceFacts> source_facts_[2];
  const Config& config_;
  compare_detail::Watch watch_;
  compare_detail::HelperThread* helper_ = nullptr;
  std::atomic<bool> right_header_read_{false};
  // Each file's headers, as its reader holds them while the file is read.
  const std::vector<std::string>* headers_[2] = {nullptr, nullptr};
  std::optional<compare_detail::HeaderPositions> positions_[2];
  std::optional<Comparison> comparison_;
  // A comparison too large for memory: its work files, and how it is done.
  std::optional<std::filesystem::path> report_folder_;
  std::optional<std::size_t> forced_budget_;
  std::uint64_t usable_ = 0;
  bool sequential_ = false;
  compare_detail::SideSize sizes_[2];
  std::shared_ptr<WorkFolder> work_;
  std::optional<compare_detail::BoundedComparison> bounded_;
  // A database side's description stands in `paths_`.
  std::optional<DatabaseSide> databases_[2];
  std::optional<loader_detail::DelimitedFile> files_[2];
  DataTable tables_[2];
  Source sources_[2];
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

namespace {

// With push_down, database sides are compared inside their databases where they
// can be; otherwise (and when they cannot) both sides are read whole, and the
// result says why.
ComparisonResult compare_sides(const std::filesystem::path& left,
                               const std::filesystem::path& right, const Config& config,
                               Progress* progress, const PhaseHook& on_phase,
                               const std::optional<std::filesystem::path>& report_folder = {}) {
  std::string why;
  if (config.push_down) {
    std::optional<ComparisonResult> inside =
        push_down_detail::compare_inside(left, right, config, progress, {}, why);
    if (inside) return *std::move(inside);
  }
  ComparisonResult result =
      FileComparison({left}, {right}, config, progress, false, report_folder).run(on_phase);
  if (config.push_down) result.notices.push_back("both sides read whole: " + why);
  return result;
}

}  // namespace

ComparisonResult compare_files(const std::filesystem::path& left,
                               const std::filesystem::path& right, const Config& config,
                               const PhaseHook& on_phase) {
  return compare_sides(left, right, config, nullptr, on_phase);
}

ComparisonResult compare_files(const std::filesystem::path& left,
                               const std::filesystem::path& right, const Config& config,
                               Progress* progress) {
  return compare_sides(left, right, config, progress, PhaseHook{});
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

ComparisonResult compare_files(const std::filesystem::path& left,
                               const std::filesystem::path& right, const Config& config,
                               Progress* progress, const std::filesystem::path& report_folder,
                               const PhaseHook& on_phase) {
  return compare_sides(left, right, config, progress, on_phase, report_folder);
}

namespace compare_detail {

ComparisonResult compare_through_files(const std::filesystem::path& left,
                                       const std::filesystem::path& right, const Config& config,
                                       const std::filesystem::path& report_folder,
                                       std::size_t budget, Progress* progress,
                                       const PhaseHook& on_phase) {
  return FileComparison({left}, {right}, config, progress, false, report_folder, budget)
      .run(on_phase);
}

}  // namespace compare_detail

}  // namespace quellbrook

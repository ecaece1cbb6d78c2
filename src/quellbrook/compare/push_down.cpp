// Comparing inside the databases, in the order of its steps:
//  1. Plan each side: a PostgreSQL side gets SQL giving each rule column's canonical
//     form where PostgreSQL's functions agree with the program's rules, and marks its
//     other rows residual; a file or SQLite side is read by the program, which works
//     out the canonical forms with its own rules as the rows come (SQLite runs in the
//     program's own process, so nothing is downloaded either way).
//  2. Both sides give their bucket figures at once, each in one statement or one read.
//  3. Buckets whose figures differ, or hold a repeated key, are fetched on both
//     sides, with every residual row; the bucket each residual row's key lands in (by
//     the program's normalization) is fetched on both sides too.
//  4. The fetched rows are compared by the comparison of every run; the rows of the
//     other buckets count as MATCH.

#include "quellbrook/compare/push_down.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/text.h"
#include "quellbrook/compare/compare_engine.h"
#include "quellbrook/reading/loader_internal.h"

namespace quellbrook::push_down_detail {

namespace {

using compare_detail::Cell;
using compare_detail::PreparedRule;

// A bucket's number, or RESIDUAL for a row without a canonical key.
constexpr std::int64_t RESIDUAL = -1;
// A row a file or SQLite side leaves out: a blank row when blank rows are ignored.
constexpr std::int32_t SKIPPED = -2;

using Figures = std::unordered_map<std::int64_t, BucketFigures>;

std::uint64_t unsigned_text(std::string_view text) {
  // Sums come as exact numbers of any size; they count modulo 2^64.
  mpz_class value(std::string(text), 10);
  mpz_class modulus = mpz_class(1) << 64;
  mpz_class rest = value % modulus;
  if (rest < 0) rest += modulus;
  return static_cast<std::uint64_t>(std::stoull(rest.get_str()));
}

std::string_view stored_text(const StoredRecord& record, std::size_t i) {
  std::uint32_t begin = i == 0 ? 0 : record.ends[i - 1];
  return std::string_view(record.data).substr(begin, record.ends[i] - begin);
}

std::int64_t stored_integer(const StoredRecord& record, std::size_t i) {
  return std::stoll(std::string(stored_text(record, i)));
}

std::string quoted_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += c;
  }
  return out + "'";
}

std::string quoted_name(std::string_view part) {
  std::string out = "\"";
  for (char c : part) {
    out += c;
    if (c == '"') out += c;
  }
  return out + "\"";
}

// The canonical key and row of one row of a side read by the program, or why it has
// none.
struct RowForm {
  enum class Kind : std::uint8_t { skipped, no_key, residual, canonical } kind = Kind::canonical;
  std::uint32_t bucket = 0;
  Digest key;
  Digest row;
};

// One side of the comparison.
class Side {
 public:
  Side(const Config& config, bool left) : config_(config), left_(left) {
    database_ = left ? config.left_database : config.right_database;
  }

  bool left() const { return left_; }
  const char* name() const { return left_ ? "left" : "right"; }
  bool is_database() const { return database_.has_value(); }
  // Sides whose figures their database works out: PostgreSQL and ClickHouse.
  bool in_engine() const {
    return database_ && (database_->driver == DatabaseDriver::postgresql ||
                         database_->driver == DatabaseDriver::clickhouse);
  }
  bool clickhouse() const { return database_ && database_->driver == DatabaseDriver::clickhouse; }
  const std::vector<std::string>& headers() const { return headers_; }
  const std::filesystem::path& path() const { return path_; }

  // Opens the side and reads its headers. False when it cannot be pushed down.
  bool open(const std::filesystem::path& path, std::string& why) {
    path_ = path;
    if (!database_) {
      if (loader_detail::file_kind(path) == loader_detail::FileKind::workbook) {
        table_ = load_table(
            path, left_ ? config_.left_sheet : config_.right_sheet,
            [](const std::vector<std::string>&) { return true; }, {}, config_.fingerprints);
        headers_ = table_.headers();
        input_ = table_.input();
      } else {
        file_.emplace(path, loader_detail::DelimitedFile::Watch{},
                      left_ ? config_.left_read_options : config_.right_read_options,
                      config_.fingerprints);
        headers_ = file_->headers();
        input_ = file_->input();
        format_ = file_->format();
      }
      return true;
    }
    if (database_->driver == DatabaseDriver::odbc) {
      why = std::string("the ") + name() +
            " side is read through ODBC, whose SQL dialect is not known";
      return false;
    }
    session_.emplace(*database_, name());
    headers_ = session_->headers(types_, names_);
    path_ = path_from_text(database_side_text(*database_));
    if (in_engine() && !clickhouse()) {
      StoredRecord facts;
      session_->read(
          "SELECT current_setting('server_version_num')::int, "
          "current_setting('server_encoding')",
          [&](const StoredRecord& record) { facts = record; });
      if (facts.kinds.size() != 2 || stored_integer(facts, 0) < 140000 ||
          stored_text(facts, 1) != "UTF8") {
        why = std::string("the ") + name() +
              " database is not PostgreSQL 14 or later with UTF-8 text";
        return false;
      }
    }
    return true;
  }

  // The columns of the rules on this side, found in its headers.
  void find_columns(const compare_detail::HeaderPositions& positions) {
    for (const ColumnRule& rule : config_.keys) {
      key_columns_.push_back(*positions.find(left_ ? rule.left : rule.right));
    }
    for (const ColumnRule& rule : config_.fields) {
      field_columns_.push_back(*positions.find(left_ ? rule.left : rule.right));
    }
  }

  // The SQL of a PostgreSQL side; false (with the reason) when a rule column has a
  // type without a canonical form.
  bool plan(const std::vector<PreparedRule>& keys, const std::vector<PreparedRule>& fields,
            std::string& why) {
    if (!in_engine()) return true;
    auto column = [&](const PreparedRule& rule, std::size_t at,
                      bool key) -> std::optional<CanonicalColumn> {
      if (clickhouse()) {
        return clickhouse_column(rule, types_[at], clickhouse_quoted_name(names_[at]),
                                 config_.trim_strings, key, left_);
      }
      return postgresql_column(rule, types_[at], "c" + std::to_string(at), config_.trim_strings,
                               key, left_);
    };
    for (std::size_t i = 0; i < keys.size(); ++i) {
      std::optional<CanonicalColumn> form = column(keys[i], key_columns_[i], true);
      if (!form) return unplanned(keys[i], key_columns_[i], why);
      key_forms_.push_back(*form);
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      std::optional<CanonicalColumn> form = column(fields[i], field_columns_[i], false);
      if (!form) return unplanned(fields[i], field_columns_[i], why);
      field_forms_.push_back(*form);
    }
    return true;
  }

  // How many rows the side has, or about how many: PostgreSQL's statistics of a
  // table, else a count.
  std::uint64_t estimate_rows() {
    if (!database_) return 0;
    std::int64_t rows = -1;
    auto take = [&](const StoredRecord& record) {
      if (record.kinds[0] == StoredKind::integer) rows = stored_integer(record, 0);
    };
    if (clickhouse()) {
      session_->read("SELECT count() " + source(), take);
    } else if (in_engine() && database_->table) {
      std::string name;
      std::vector<std::string> parts = table_name_parts(*database_->table);
      for (std::size_t i = 0; i < parts.size(); ++i) {
        name += (i ? "." : "") + quoted_name(parts[i]);
      }
      session_->read("SELECT reltuples::bigint FROM pg_class WHERE oid = to_regclass(" +
                         quoted_literal(name) + ")",
                     take);
    }
    if (rows < 0) {
      session_->read("SELECT count(*) FROM (" + session_->statement() + "\n) AS s", take);
    }
    return rows < 0 ? 0 : static_cast<std::uint64_t>(rows);
  }

  // Step 2: the side's figures per bucket, with the residual rows' count under
  // RESIDUAL.
  void take_figures(int bits, const std::vector<PreparedRule>& keys,
                    const std::vector<PreparedRule>& fields) {
    bits_ = bits;
    if (in_engine()) {
      statements_ = clickhouse()
                        ? clickhouse_statements(source(), key_forms_, field_forms_, bits,
                                                config_.field_statistics)
                        : postgresql_statements(session_->statement(), headers_.size(), key_forms_,
                                                field_forms_, bits, config_.field_statistics);
      session_->read(statements_.figures, [&](const StoredRecord& record) {
        BucketFigures bucket;
        std::int64_t number = stored_integer(record, 0);
        bucket.rows = static_cast<std::uint64_t>(stored_integer(record, 1));
        bucket.keys = static_cast<std::uint64_t>(stored_integer(record, 2));
        if (record.kinds[3] != StoredKind::empty)
          bucket.sum = unsigned_text(stored_text(record, 3));
        if (record.kinds[4] != StoredKind::empty) {
          bucket.xor_ = unsigned_text(stored_text(record, 4));
        }
        for (std::size_t i = 5; i < record.kinds.size(); ++i) {
          bucket.blanks.push_back(record.kinds[i] == StoredKind::empty
                                      ? 0
                                      : static_cast<std::uint64_t>(stored_integer(record, i)));
        }
        figures_[number] = std::move(bucket);
      });
      return;
    }
    // Read by the program: each row's form now, the figures from them after.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> key_digests;
    auto take = [&](const auto& cursor, std::uint64_t locator) {
      RowForm form = form_of(cursor, keys, fields);
      std::int32_t bucket = SKIPPED;
      switch (form.kind) {
        case RowForm::Kind::skipped:
          break;
        case RowForm::Kind::no_key:
          bucket = static_cast<std::int32_t>(RESIDUAL);
          ++figures_[RESIDUAL].rows;
          break;
        case RowForm::Kind::residual:
          bucket = static_cast<std::int32_t>(form.bucket);
          forced_.insert(form.bucket);
          ++figures_[RESIDUAL].rows;
          break;
        case RowForm::Kind::canonical: {
          bucket = static_cast<std::int32_t>(form.bucket);
          BucketFigures& figures = figures_[form.bucket];
          ++figures.rows;
          figures.sum += form.row.high;
          figures.xor_ ^= form.row.low;
          key_digests.emplace_back(form.bucket, form.key.low);
          if (config_.field_statistics) {
            figures.blanks.resize(fields.size());
            for (std::size_t i = 0; i < fields.size(); ++i) {
              figures.blanks[i] += cursor.cell(field_columns_[i]).is_blank();
            }
          }
          break;
        }
      }
      buckets_.push_back(bucket);
      if (!database_) locators_.push_back(locator);
    };
    walk_rows(take);
    // Distinct keys per bucket.
    std::sort(key_digests.begin(), key_digests.end());
    for (std::size_t i = 0; i < key_digests.size(); ++i) {
      if (i == 0 || key_digests[i] != key_digests[i - 1]) ++figures_[key_digests[i].first].keys;
    }
  }

  const Figures& figures() const { return figures_; }
  // Buckets that hold a residual row of this side with a key (sides read by the
  // program only; PostgreSQL's are found once its residual rows are fetched).
  const std::unordered_set<std::uint32_t>& forced() const { return forced_; }

  // Step 3: fetches the rows of `buckets` (and, the first time, the residual rows).
  // Returns the buckets of the fetched residual rows' keys.
  std::unordered_set<std::uint32_t> fetch(const std::vector<std::int64_t>& buckets, bool residual,
                                          const std::vector<PreparedRule>& keys) {
    std::unordered_set<std::uint32_t> residual_buckets;
    if (!in_engine()) {
      for (std::int64_t bucket : buckets) wanted_.insert(bucket);
      return residual_buckets;
    }
    if (!fetched_) fetched_.emplace(headers_);
    std::vector<std::int64_t> list = buckets;
    if (residual) list.push_back(RESIDUAL);
    if (list.empty()) return residual_buckets;
    session_->read(statements_.rows(list), [&](const StoredRecord& record) {
      std::uint64_t locator = fetched_->add(record, 2);
      std::uint64_t position = static_cast<std::uint64_t>(stored_integer(record, 0) - 1);
      positions_.emplace_back(position, locator);
      std::int64_t bucket = stored_integer(record, 1);
      ++fetched_rows_[bucket];
      if (bucket != RESIDUAL) return;
      FetchedRows::Cursor cursor = fetched_->cursor();
      fetched_->fetch(locator, cursor, headers_.size());
      std::optional<Digest> key = key_digest(cursor, keys);
      if (key) residual_buckets.insert(bucket_of(*key, bits_));
    });
    return residual_buckets;
  }

  // Step 4: hands the fetched rows to the comparison in their side's order; a side
  // read by the program reads again the rows of the wanted buckets.
  template <class Add>
  void hand_over(Add&& add) {
    if (in_engine()) {
      std::sort(positions_.begin(), positions_.end());
      FetchedRows::Cursor cursor = fetched_->cursor();
      for (auto [position, locator] : positions_) {
        fetched_->fetch(locator, cursor, headers_.size());
        add(*fetched_, position, locator, cursor);
      }
      return;
    }
    auto wanted = [&](std::size_t position) {
      std::int32_t bucket = buckets_[position];
      return bucket != SKIPPED && (bucket == RESIDUAL || wanted_.count(bucket) != 0);
    };
    if (file_) {
      rows_.emplace<DelimitedRows>(*file_);
    } else if (!database_) {
      rows_.emplace<SheetRows>(table_);
    } else {
      fetched_.emplace(headers_);
      std::size_t position = 0;
      session_->read(session_->statement(), [&](const StoredRecord& record) {
        if (wanted(position)) positions_.emplace_back(position, fetched_->add(record, 0));
        ++position;
      });
      FetchedRows::Cursor cursor = fetched_->cursor();
      for (auto [at, locator] : positions_) {
        fetched_->fetch(locator, cursor, headers_.size());
        add(*fetched_, at, locator, cursor);
      }
      return;
    }
    std::visit(
        [&](auto& rows) {
          using Rows = std::decay_t<decltype(rows)>;
          if constexpr (!std::is_same_v<Rows, std::monostate>) {
            typename Rows::Cursor cursor = rows.cursor();
            for (std::size_t position = 0; position < buckets_.size(); ++position) {
              if (!wanted(position)) continue;
              rows.fetch(locators_[position], cursor, SIZE_MAX);
              add(rows, position, locators_[position], cursor);
            }
          }
        },
        rows_);
  }

  // The source the fetched rows are read from again, for the comparison.
  template <class Visit>
  auto visit_source(Visit&& visit) {
    if (fetched_) return visit(*fetched_);
    return std::visit(
        [&](auto& rows) {
          using Rows = std::decay_t<decltype(rows)>;
          if constexpr (std::is_same_v<Rows, std::monostate>) {
            return visit(*fetched_);  // not reached: every side has a source by now
          } else {
            return visit(rows);
          }
        },
        rows_);
  }

  // Fails when the rows fetched of a bucket are not those its figures counted: the
  // side changed between the two reads (which one snapshot rules out in PostgreSQL).
  void check_unchanged() const {
    for (const auto& [bucket, rows] : fetched_rows_) {
      auto figures = figures_.find(bucket);
      if (figures != figures_.end() && figures->second.rows == rows) continue;
      const std::string what =
          database_->table ? "table " + *database_->table : std::string("query");
      throw DataFileError("The " + std::string(name()) + " " + what +
                          " changed while it was compared: its rows of one bucket were " +
                          std::to_string(figures == figures_.end() ? 0 : figures->second.rows) +
                          ", then " + std::to_string(rows));
    }
  }

  std::size_t downloaded_rows() const { return fetched_ && in_engine() ? fetched_->size() : 0; }
  std::size_t downloaded_bytes() const { return fetched_ && in_engine() ? fetched_->bytes() : 0; }
  const InputFacts& input() const { return input_; }
  const std::optional<TextFormat>& format() const { return format_; }

 private:
  bool unplanned(const PreparedRule& rule, std::size_t column, std::string& why) const {
    why = "the " + std::string(name()) + " column " + quoted_text(headers_[column]) +
          " has a type " + (clickhouse() ? "ClickHouse" : "PostgreSQL") +
          " cannot compare exactly under the rule " + quoted_text(rule.rule->name);
    return false;
  }

  // What ClickHouse reads the side from: its table, whose shards then each do their
  // part when it is distributed, or its query.
  std::string source() const {
    if (!database_->table) return "FROM (\n" + session_->statement() + "\n)";
    std::string name;
    std::vector<std::string> parts = table_name_parts(*database_->table);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      name += (i ? "." : "") + clickhouse_quoted_name(parts[i]);
    }
    return "FROM " + name;
  }

  template <class Take>
  void walk_rows(Take& take) {
    if (file_) {
      DelimitedRows rows(*file_);
      DelimitedRows::Cursor cursor = rows.cursor();
      std::uint64_t locator = 0;
      while (rows.next(cursor, locator)) take(cursor, locator);
    } else if (!database_) {
      SheetRows rows(table_);
      SheetRows::Cursor cursor = rows.cursor();
      std::uint64_t locator = 0;
      while (rows.next(cursor, locator)) take(cursor, locator);
    } else {
      FetchedRows one(headers_);
      session_->read(session_->statement(), [&](const StoredRecord& record) {
        FetchedRows::Cursor cursor = one.cursor();
        FetchedRows::show(record, cursor, headers_.size());
        take(cursor, 0);
      });
    }
  }

  template <class Cursor>
  std::optional<Digest> key_digest(const Cursor& cursor, const std::vector<PreparedRule>& keys) {
    scratch_.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!append_canonical(scratch_, cursor.cell(key_columns_[i]), keys[i], config_.trim_strings,
                            left_, true)) {
        return std::nullopt;
      }
    }
    return digest(scratch_);
  }

  template <class Cursor>
  RowForm form_of(const Cursor& cursor, const std::vector<PreparedRule>& keys,
                  const std::vector<PreparedRule>& fields) {
    RowForm form;
    if (config_.ignore_blank_rows && cursor.is_blank()) {
      form.kind = RowForm::Kind::skipped;
      return form;
    }
    std::optional<Digest> key = key_digest(cursor, keys);
    if (!key) {
      form.kind = RowForm::Kind::no_key;
      return form;
    }
    form.key = *key;
    form.bucket = bucket_of(*key, bits_);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!append_canonical(scratch_, cursor.cell(field_columns_[i]), fields[i],
                            config_.trim_strings, left_, false)) {
        form.kind = RowForm::Kind::residual;
        return form;
      }
    }
    form.row = digest(scratch_);
    return form;
  }

  const Config& config_;
  bool left_;
  std::optional<DatabaseSide> database_;
  std::filesystem::path path_;
  std::vector<std::string> headers_;
  std::vector<ColumnType> types_;
  std::vector<std::string> names_;  // the columns' names as the database gives them
  std::optional<DatabaseSession> session_;
  std::optional<loader_detail::DelimitedFile> file_;
  DataTable table_;
  InputFacts input_;
  std::optional<TextFormat> format_;
  std::vector<std::size_t> key_columns_, field_columns_;
  std::vector<CanonicalColumn> key_forms_, field_forms_;
  SideStatements statements_;
  int bits_ = 0;
  Figures figures_;
  std::unordered_set<std::uint32_t> forced_;
  // Sides read by the program: each row's bucket (RESIDUAL, SKIPPED) and locator.
  std::vector<std::int32_t> buckets_;
  std::vector<std::uint64_t> locators_;
  std::unordered_set<std::int64_t> wanted_;
  // Fetched rows, with their positions in the side.
  std::optional<FetchedRows> fetched_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> positions_;
  std::unordered_map<std::int64_t, std::uint64_t> fetched_rows_;  // per bucket
  std::variant<std::monostate, DelimitedRows, SheetRows> rows_;
  std::string scratch_;
};

// Runs both tasks at once, the second on a thread of its own; rethrows the first
// failure, the left side's before the right's.
template <class Left, class Right>
void both(Left&& left, Right&& right) {
  std::exception_ptr errors[2];
  std::thread helper([&] {
    try {
      right();
    } catch (...) {
      errors[1] = std::current_exception();
    }
  });
  try {
    left();
  } catch (...) {
    errors[0] = std::current_exception();
  }
  helper.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

int bucket_bits(std::uint64_t rows) {
  // About one row per bucket, so that a differing row brings few others with it.
  int bits = 8;
  while (bits < 24 && (std::uint64_t{1} << bits) < rows) ++bits;
  return bits;
}

}  // namespace

std::optional<ComparisonResult> compare_inside(const std::filesystem::path& left_path,
                                               const std::filesystem::path& right_path,
                                               const Config& config, Progress* progress,
                                               const PushDownSettings& settings, std::string& why) {
  if (!config.left_database && !config.right_database) {
    why = "neither side is a database";
    return std::nullopt;
  }
  if (!config.context.empty()) {
    // Context values of matching rows are never downloaded; rows listed need them.
    why = "context columns are shown beside every row";
    return std::nullopt;
  }
  if (!config.left_scope.empty() || !config.right_scope.empty()) {
    // Rows outside a scope are left out one by one, which the buckets cannot show.
    why = "a side has a scope";
    return std::nullopt;
  }
  if (config.left_sheets || config.right_sheets || config.left_source_column ||
      config.right_source_column) {
    why = "a side is read from several sheets or files";
    return std::nullopt;
  }
  if (config.groups) {
    // A group's totals add every row of it, matching or not.
    why = "group totals add every row";
    return std::nullopt;
  }
  if (config.balance) {
    // A set's sums take each of its rows, which the buckets of matching rows hide.
    why = "a balancing match sums every row of a set";
    return std::nullopt;
  }
  Side sides[2] = {Side(config, true), Side(config, false)};
  for (Side& side : sides) {
    const std::filesystem::path& path = side.left() ? left_path : right_path;
    if (side.is_database() && !path.empty()) {
      throw InvalidValueError("The " + std::string(side.name()) +
                              " side names both a file and a database");
    }
    if (!side.open(path, why)) return std::nullopt;
  }
  compare_detail::HeaderPositions positions[2] = {
      compare_detail::HeaderPositions(sides[0].headers()),
      compare_detail::HeaderPositions(sides[1].headers())};
  for (int i = 0; i < 2; ++i) {
    std::string source = "file";
    const std::optional<DatabaseSide>& database =
        i == 0 ? config.left_database : config.right_database;
    if (database) source = database->table ? "table " + *database->table : "query";
    compare_detail::validate_columns(positions[i], config, i == 0,
                                     {sides[i].path(), &sides[i].headers(), std::nullopt, source});
    sides[i].find_columns(positions[i]);
  }
  const compare_detail::SideReading readings[2] = {
      compare_detail::SideReading::of(config.left_read_options),
      compare_detail::SideReading::of(config.right_read_options)};
  std::vector<PreparedRule> keys, fields;
  for (const ColumnRule& rule : config.keys) keys.emplace_back(rule, readings[0], readings[1]);
  for (const ColumnRule& rule : config.fields) fields.emplace_back(rule, readings[0], readings[1]);
  for (Side& side : sides) {
    if (!side.plan(keys, fields, why)) return std::nullopt;
  }
  compare_detail::Watch watch(progress);
  report_progress(progress, PHASE_READING_LEFT, 0.0);

  // Step 2.
  int bits = settings.bucket_bits.value_or(0);
  if (!settings.bucket_bits) {
    std::uint64_t estimates[2] = {0, 0};
    both([&] { estimates[0] = sides[0].estimate_rows(); },
         [&] { estimates[1] = sides[1].estimate_rows(); });
    bits = bucket_bits(std::max(estimates[0], estimates[1]));
  }
  both([&] { sides[0].take_figures(bits, keys, fields); },
       [&] { sides[1].take_figures(bits, keys, fields); });
  if (settings.between_reads) settings.between_reads();
  watch.check();
  report_progress(progress, PHASE_READING_RIGHT, 0.0);

  // Step 3: the buckets that differ, then those residual rows' keys land in.
  const Figures& lefts = sides[0].figures();
  const Figures& rights = sides[1].figures();
  std::unordered_set<std::int64_t> differing;
  auto consider = [&](const Figures& these, const Figures& those) {
    for (const auto& [bucket, figures] : these) {
      if (bucket == RESIDUAL) continue;
      auto other = those.find(bucket);
      if (other == those.end() || !figures.proves_equal(other->second)) differing.insert(bucket);
    }
  };
  consider(lefts, rights);
  consider(rights, lefts);
  for (const Side& side : sides) differing.insert(side.forced().begin(), side.forced().end());
  const std::size_t proven_equal = (std::size_t{1} << bits) - differing.size();
  if (config.push_down_audit) {
    for (const Figures* these : {&lefts, &rights}) {
      for (const auto& [bucket, figures] : *these) {
        if (bucket != RESIDUAL) differing.insert(bucket);
      }
    }
  }
  const double buckets = static_cast<double>(std::uint64_t{1} << bits);
  if (static_cast<double>(differing.size()) > settings.stream_share * buckets &&
      !settings.bucket_bits && !config.push_down_audit) {
    why = std::to_string(differing.size()) + " of " + std::to_string(std::uint64_t{1} << bits) +
          " buckets differ";
    return std::nullopt;
  }
  std::vector<std::int64_t> first(differing.begin(), differing.end());
  std::sort(first.begin(), first.end());
  std::unordered_set<std::uint32_t> landed[2];
  both([&] { landed[0] = sides[0].fetch(first, true, keys); },
       [&] { landed[1] = sides[1].fetch(first, true, keys); });
  std::vector<std::int64_t> more;
  for (const auto& set : landed) {
    for (std::uint32_t bucket : set) {
      if (differing.insert(bucket).second) more.push_back(bucket);
    }
  }
  std::sort(more.begin(), more.end());
  if (!more.empty()) {
    both([&] { sides[0].fetch(more, false, keys); }, [&] { sides[1].fetch(more, false, keys); });
  }
  for (const Side& side : sides) side.check_unchanged();
  watch.check();
  report_progress(progress, PHASE_COMPARING, 0.0);

  // Step 4.
  compare_detail::Comparison comparison(config, positions[0], positions[1], watch);
  for (int i = 0; i < 2; ++i) {
    compare_detail::Comparison::Side& keys_of =
        i == 0 ? comparison.left_side() : comparison.right_side();
    sides[i].hand_over([&](const auto&, std::uint64_t position, std::uint64_t locator,
                           const auto& cursor) { keys_of.add(position, locator, cursor); });
  }
  ComparisonResult result = sides[0].visit_source([&](auto& left) {
    return sides[1].visit_source([&](auto& right) {
      return comparison.finish(sides[0].path(), left, sides[1].path(), right, {}, [] {});
    });
  });

  // The buckets proven equal: their rows are MATCH pairs, one per key.
  std::int64_t matches = 0;
  std::vector<std::uint64_t> blanks[2];
  for (auto& list : blanks) list.assign(config.fields.size(), 0);
  for (const auto& [bucket, figures] : lefts) {
    if (bucket == RESIDUAL || differing.count(bucket)) continue;
    matches += static_cast<std::int64_t>(figures.rows);
    const BucketFigures& other = rights.at(bucket);
    for (std::size_t i = 0; i < figures.blanks.size() && i < blanks[0].size(); ++i) {
      blanks[0][i] += figures.blanks[i];
    }
    for (std::size_t i = 0; i < other.blanks.size() && i < blanks[1].size(); ++i) {
      blanks[1][i] += other.blanks[i];
    }
  }
  result.unlisted_matches = matches;
  for (std::size_t i = 0; i < result.field_statistics.size(); ++i) {
    FieldStatistics& statistics = result.field_statistics[i];
    statistics.compared += matches;
    statistics.left_blank += static_cast<std::int64_t>(blanks[0][i]);
    statistics.right_blank += static_cast<std::int64_t>(blanks[1][i]);
  }
  if (!config.left_database) result.left_input = sides[0].input();
  if (!config.right_database) result.right_input = sides[1].input();
  result.left_database = config.left_database;
  result.right_database = config.right_database;
  result.left_text_format = sides[0].format();
  result.right_text_format = sides[1].format();
  std::size_t rows = sides[0].downloaded_rows() + sides[1].downloaded_rows();
  if (config.push_down_audit) {
    result.notices.push_back(
        "audited inside the databases: every row downloaded (" + grouped_number(rows) +
        ") and compared; " + grouped_number(proven_equal) + " of " +
        grouped_number(std::uint64_t{1} << bits) + " buckets proven equal there");
    report_progress(progress, PHASE_COMPARING, 1.0);
    return result;
  }
  result.notices.push_back(
      "compared inside the databases: " + grouped_number(matches) +
      " matching keys proven equal there and not listed; " + grouped_number(rows) +
      " rows downloaded (" +
      grouped_number(sides[0].downloaded_bytes() + sides[1].downloaded_bytes()) +
      " bytes of values) in " + grouped_number(differing.size()) + " of " +
      grouped_number(std::uint64_t{1} << bits) + " buckets");
  report_progress(progress, PHASE_COMPARING, 1.0);
  return result;
}

}  // namespace quellbrook::push_down_detail

#pragma once
// Inside the compare unit: comparing database sides inside their databases. Each
// side puts its rows into buckets by a hash of a canonical form of their key and
// gives per bucket the row count, whether a key repeats and an order-free
// fingerprint of its canonical rows; only buckets whose figures differ between the
// sides, and rows a database cannot put in canonical form (residual rows), are
// downloaded and compared by the program's own rules. A canonical form is written
// only where the database's functions provably agree with the program's
// normalization; everywhere else a row is residual, so the databases only ever prove
// equality and the program decides everything else.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quellbrook/base/progress.h"
#include "quellbrook/compare/compare_cells.h"
#include "quellbrook/model/model.h"
#include "quellbrook/reading/database.h"

namespace quellbrook::push_down_detail {

// The parts one after the other with `separator` between them, as the statements
// list columns and conditions.
std::string joined(const std::vector<std::string>& parts, const std::string& separator);

// One value's canonical piece as row fingerprints hash it: "-" for an absent value,
// else the byte length, ":" and the canonical text. Pieces follow each other without
// a separator, since each says where it ends.
void append_piece(std::string& out, std::string_view text);
inline void append_absent(std::string& out) { out += '-'; }

// The canonical text of a finite decimal: plain digits without exponent, trailing
// zeros after the point left out, every zero as 0 ("100.000" and "1E+2" give 100,
// "-0.50" gives -0.5). Values whose plain text would be longer than PLAIN_LIMIT
// characters give the decimal's own value text (digits, "E" and the exponent),
// which no database's canonical form spells.
inline constexpr std::size_t PLAIN_LIMIT = 60;
std::string canonical_decimal(const Decimal& value);

// Appends the canonical piece of a cell under a rule to `out`. Returns false when
// the cell has none: it cannot be normalized, it is a number that is not finite or,
// for a key component (`key`), it is blank.
bool append_canonical(std::string& out, const compare_detail::Cell& cell,
                      const compare_detail::PreparedRule& rule, bool trim, bool left, bool key);

// The two 64-bit halves of the MD5 digest of `bytes`, the first eight bytes and the
// last eight each read as a big-endian number.
struct Digest {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
};
Digest digest(std::string_view bytes);
// The bucket of a key's canonical text among 2^bits buckets: the first four bytes
// of its digest as a big-endian number, its low `bits` bits.
inline std::uint32_t bucket_of(const Digest& key, int bits) {
  return static_cast<std::uint32_t>(key.high >> 32) & ((std::uint32_t{1} << bits) - 1);
}

// What one side says of one bucket.
struct BucketFigures {
  std::uint64_t rows = 0;
  std::uint64_t keys = 0;  // distinct canonical keys
  std::uint64_t sum = 0;   // of the rows' digests' high halves, modulo 2^64
  std::uint64_t xor_ = 0;  // of their low halves
  // With field statistics: per COMPARE rule, the blank values among the rows.
  std::vector<std::uint64_t> blanks;

  // The bucket proves its rows equal to another's: the same figures and no key
  // repeated within either.
  bool proves_equal(const BucketFigures& other) const {
    return rows == other.rows && keys == rows && other.keys == other.rows && sum == other.sum &&
           xor_ == other.xor_;
  }
};

// SQL of one database dialect for one side: the canonical form of every rule
// column as an expression over the side's columns (named c0, c1, ... in order),
// with the condition under which it is exact.
struct CanonicalColumn {
  std::string value;  // the canonical text, NULL for an absent value
  std::string safe;   // true where `value` agrees with the program's normalization
  std::string blank;  // true where the cell is blank (NULL or the empty text)
};

// The canonical column of a rule over PostgreSQL column `column` of type `type` on
// the left or right side, or nullopt when no value of that type has a canonical form
// under the rule.
std::optional<CanonicalColumn> postgresql_column(const compare_detail::PreparedRule& rule,
                                                 ColumnType type, const std::string& column,
                                                 bool trim, bool key, bool left);

// The statements of one PostgreSQL side.
struct SideStatements {
  std::string figures;  // bucket, rows, keys, sum, xor[, blanks per field]; bucket -1: residual
  // The rows of a side whose bucket is among `buckets` (-1 for the residual rows),
  // each with its position first, then its bucket, then its own columns.
  std::string rows(const std::vector<std::int64_t>& buckets) const;

  std::string numbered;  // the side's rows with position and bucket, for `rows`
};

// The statements of a PostgreSQL side for `columns` (the canonical columns of the
// KEY rules, then of the COMPARE rules) over the side's statement of `width`
// columns, with 2^bits buckets; blank counts when `blanks`.
SideStatements postgresql_statements(const std::string& statement, std::size_t width,
                                     const std::vector<CanonicalColumn>& keys,
                                     const std::vector<CanonicalColumn>& fields, int bits,
                                     bool blanks);

// The same for ClickHouse, over column `column` (a quoted name).
std::optional<CanonicalColumn> clickhouse_column(const compare_detail::PreparedRule& rule,
                                                 ColumnType type, const std::string& column,
                                                 bool trim, bool key, bool left);

// The statements of a ClickHouse side reading `source` ("FROM" and a table, which a
// distributed table's shards then work on each, or a query in parentheses).
SideStatements clickhouse_statements(const std::string& source,
                                     const std::vector<CanonicalColumn>& keys,
                                     const std::vector<CanonicalColumn>& fields, int bits,
                                     bool blanks);

// Settings a test may change.
struct PushDownSettings {
  // The buckets' number as a power of two; absent: chosen from the rows' number.
  std::optional<int> bucket_bits;
  // Past this share of buckets to download, both sides are read whole instead.
  double stream_share = 0.5;
  // Called between the figures' reads and the rows' fetches, to change a side there.
  std::function<void()> between_reads;
};

// The comparison of two sides, at least one a database, inside the databases; or
// nullopt when it cannot be pushed down (a side read through ODBC, a rule column of
// a type without a canonical form, too many differing buckets), with the reason in
// `why`: the caller then reads both sides whole. Throws what reading the sides
// throws, and validate_columns' error for a missing rule column.
std::optional<ComparisonResult> compare_inside(const std::filesystem::path& left,
                                               const std::filesystem::path& right,
                                               const Config& config, Progress* progress,
                                               const PushDownSettings& settings, std::string& why);

}  // namespace quellbrook::push_down_detail

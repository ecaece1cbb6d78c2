// ClickHouse's canonical forms, which must agree with the program's wherever
// ClickHouse calls a value safe. ClickHouse's text functions see bytes (lower folds
// ASCII letters only, and its patterns match bytes), so texts are safe when they are
// ASCII; numbers and dates are rewritten as text, never through a binary number.

#include "quellbrook/compare/push_down.h"

namespace quellbrook::push_down_detail {

using compare_detail::PreparedRule;

namespace {

// The program's whitespace among ASCII characters: tab to carriage return, U+001C
// to U+001F and the space.
constexpr const char* EDGE_BLANKS =
    "'^[\\\\x09-\\\\x0D\\\\x1C-\\\\x20]+|[\\\\x09-\\\\x0D\\\\x1C-\\\\x20]+$'";
constexpr const char* ASCII = "'^[\\\\x01-\\\\x7F]*$'";
constexpr const char* PLAIN_NUMBER = "'^-?[0-9]{1,28}(\\\\.[0-9]{1,28})?$'";
constexpr const char* PLAIN_INTEGER = "'^-?[0-9]{1,28}$'";

// A plain decimal's text without leading zeros, trailing zeros after the point, a
// point left alone, or the sign of zero.
std::string plain(const std::string& text) {
  std::string leading = "replaceRegexpOne(" + text + ", '^(-?)0+([0-9])', '\\\\1\\\\2')";
  std::string trailing = "if(position(" + leading +
                         ", '.') > 0, replaceRegexpOne(replaceRegexpOne(" + leading +
                         ", '0+$', ''), '\\\\.$', ''), " + leading + ")";
  return "if(" + trailing + " = '-0', '0', " + trailing + ")";
}

}  // namespace

std::optional<CanonicalColumn> clickhouse_column(const PreparedRule& rule, ColumnType type,
                                                 const std::string& v, bool trim, bool key,
                                                 bool left) {
  CanonicalColumn column;
  column.blank =
      type == ColumnType::text ? "(isNull(" + v + ") OR " + v + " = '')" : "isNull(" + v + ")";
  switch (rule.type) {
    case RuleType::text:
      switch (type) {
        case ColumnType::text: {
          std::string text = "ifNull(" + v + ", '')";
          std::string t = trim ? "replaceRegexpAll(" + text + ", " + EDGE_BLANKS + ", '')" : text;
          column.value = rule.fold ? "lower(" + t + ")" : t;
          column.safe = "match(" + text + ", " + ASCII + ")";
          break;
        }
        case ColumnType::integer:
        case ColumnType::numeric:
        case ColumnType::date:
          // Digits, signs, points and hyphens: nothing to trim or fold.
          column.value = "ifNull(toString(" + v + "), '')";
          column.safe = "1";
          break;
        default:
          return std::nullopt;
      }
      break;
    case RuleType::number:
    case RuleType::integer: {
      const bool integer = rule.type == RuleType::integer;
      switch (type) {
        case ColumnType::text: {
          const char* pattern = integer ? PLAIN_INTEGER : PLAIN_NUMBER;
          column.value = "if(match(ifNull(" + v + ", ''), " + pattern + "), " +
                         plain("ifNull(" + v + ", '')") + ", NULL)";
          column.safe = "(isNull(" + v + ") OR " + v + " = '' OR match(ifNull(" + v + ", ''), " +
                        pattern + "))";
          break;
        }
        case ColumnType::integer:
          column.value = "toString(" + v + ")";
          column.safe = "1";
          break;
        case ColumnType::numeric:
        case ColumnType::real: {
          // A binary number is safe only as a field, where ClickHouse writing it in
          // other digits than its shortest can only make its bucket differ.
          if (type == ColumnType::real && (key || integer)) return std::nullopt;
          std::string text = "toString(" + v + ")";
          column.value = plain(text);
          column.safe = "(isNull(" + v + ") OR (match(ifNull(" + text + ", ''), " + PLAIN_NUMBER +
                        ")" + (integer ? " AND position(" + plain(text) + ", '.') = 0" : "") + "))";
          break;
        }
        default:
          return std::nullopt;
      }
      break;
    }
    case RuleType::date:
      switch (type) {
        case ColumnType::date:
          column.value = "toString(" + v + ")";
          column.safe = "1";
          break;
        case ColumnType::date_time:
          column.value = "toString(toDate(" + v + "))";
          column.safe = "1";
          break;
        case ColumnType::text: {
          if (rule.side(left).date_order) return std::nullopt;
          std::string text = "ifNull(" + v + ", '')";
          std::string year = "toUInt32OrZero(substring(" + text + ", 1, 4))";
          std::string month = "substring(" + text + ", 6, 2)";
          std::string day = "toUInt32OrZero(substring(" + text + ", 9, 2))";
          std::string leap =
              "(" + year + " % 4 = 0 AND (" + year + " % 100 != 0 OR " + year + " % 400 = 0))";
          std::string real =
              "(match(" + text + ", '^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$') AND " +
              year + " > 0 AND " + day + " <= multiIf(" + month + " = '02', if(" + leap +
              ", 29, 28), " + month + " IN ('04', '06', '09', '11'), 30, 31))";
          column.value = "if(" + real + ", " + text + ", NULL)";
          column.safe = "(isNull(" + v + ") OR " + v + " = '' OR " + real + ")";
          break;
        }
        default:
          return std::nullopt;
      }
      break;
    case RuleType::unsupported:
      return std::nullopt;
  }
  if (key) {
    column.safe =
        "(" + column.safe + " AND isNotNull(" + column.value + ") AND " + column.value + " != '')";
  }
  return column;
}

namespace {

std::string piece(const std::string& value) {
  return "ifNull(concat(toString(length(" + value + ")), ':', " + value + "), '-')";
}

// The first eight bytes of a digest, or the eight after, as a big-endian number.
std::string half(const std::string& digest, int from) {
  return "reinterpretAsUInt64(reverse(substring(" + digest + ", " + std::to_string(from) + ", 8)))";
}

}  // namespace

SideStatements clickhouse_statements(const std::string& source,
                                     const std::vector<CanonicalColumn>& keys,
                                     const std::vector<CanonicalColumn>& fields, int bits,
                                     bool blanks) {
  std::vector<std::string> safe, key_pieces, field_pieces;
  for (const CanonicalColumn& column : keys) {
    safe.push_back("ifNull(" + column.safe + ", 0)");
    key_pieces.push_back(piece(column.value));
  }
  for (const CanonicalColumn& column : fields) {
    safe.push_back("ifNull(" + column.safe + ", 0)");
    field_pieces.push_back(piece(column.value));
  }
  const std::string key =
      "concat(" + joined(key_pieces, ", ") + (key_pieces.size() == 1 ? ", ''" : "") + ")";
  std::vector<std::string> row_pieces = key_pieces;
  row_pieces.insert(row_pieces.end(), field_pieces.begin(), field_pieces.end());
  const std::string row =
      "concat(" + joined(row_pieces, ", ") + (row_pieces.size() == 1 ? ", ''" : "") + ")";
  const std::string mask = std::to_string((std::int64_t{1} << bits) - 1);
  // Each expression is named once and worked out once per row.
  const std::string with = "WITH " + joined(safe, " AND ") + " AS quellbrook_ok, MD5(" + key +
                           ") AS quellbrook_key, MD5(" + row + ") AS quellbrook_row ";
  const std::string bucket =
      "if(quellbrook_ok, toInt64(bitAnd(reinterpretAsUInt32(reverse(substring(quellbrook_key, 1, "
      "4))), " +
      mask + ")), toInt64(-1))";
  std::string blank_sums;
  if (blanks) {
    for (const CanonicalColumn& column : fields) {
      blank_sums += ", sum(if(quellbrook_ok AND " + column.blank + ", 1, 0))";
    }
  }
  SideStatements out;
  // On a distributed table each shard works out its own buckets' figures.
  out.figures = with + "SELECT " + bucket + " AS quellbrook_bucket, count(), uniqExact(" +
                half("quellbrook_key", 1) + "), sum(" + half("quellbrook_row", 1) +
                "), groupBitXor(" + half("quellbrook_row", 9) + ")" + blank_sums + " " + source +
                " GROUP BY quellbrook_bucket";
  out.numbered = "SELECT rowNumberInAllBlocks() + 1 AS \"quellbrook row\", * FROM (" + with +
                 "SELECT " + bucket + " AS \"quellbrook bucket\", * " + source + ")";
  return out;
}

}  // namespace quellbrook::push_down_detail

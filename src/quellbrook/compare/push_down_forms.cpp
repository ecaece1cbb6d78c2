// Canonical forms: the program's own (for files, SQLite and residual rows) and
// PostgreSQL's, which must agree with them wherever PostgreSQL calls a value safe.

#include <openssl/evp.h>

#include <new>

#include "quellbrook/base/errors.h"
#include "quellbrook/compare/push_down.h"

namespace quellbrook::push_down_detail {

using compare_detail::Cell;
using compare_detail::PreparedRule;

void append_piece(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

std::string canonical_decimal(const Decimal& value) {
  // value_text: optional "-", the digits without trailing zeros, "E", the exponent.
  std::string text = value.value_text();
  if (text == "0") return text;
  std::size_t e = text.find('E');
  bool negative = text[0] == '-';
  std::string digits = text.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
  long long exponent = std::stoll(text.substr(e + 1));
  long long length = static_cast<long long>(digits.size());
  // The plain text's length without its sign, checked before it is built.
  long long plain =
      exponent >= 0 ? length + exponent : (length + exponent > 0 ? length + 1 : 2 - exponent);
  if (plain + 1 > static_cast<long long>(PLAIN_LIMIT)) return text;
  std::string out = negative ? "-" : "";
  if (exponent >= 0) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent), '0');
  } else if (length + exponent > 0) {
    out += digits.substr(0, static_cast<std::size_t>(length + exponent));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(length + exponent));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - length), '0');
    out += digits;
  }
  return out;
}

bool append_canonical(std::string& out, const Cell& cell, const PreparedRule& rule, bool trim,
                      bool left, bool key) {
  NormalizedValue value;
  try {
    value = compare_detail::normalize_cell(cell, rule, trim, left);
  } catch (const InvalidValueError&) {
    // The rule cannot read the value: only the program's comparison may decide.
    return false;
  }
  if (value.is_absent()) {
    if (key) return false;
    append_absent(out);
    return true;
  }
  if (const auto* text = std::get_if<std::string>(&value.storage())) {
    if (key && text->empty()) return false;
    append_piece(out, *text);
    return true;
  }
  if (const auto* integer = std::get_if<mpz_class>(&value.storage())) {
    append_piece(out, integer->get_str());
    return true;
  }
  const Decimal& decimal = std::get<Decimal>(value.storage());
  if (!decimal.is_finite()) return false;
  append_piece(out, canonical_decimal(decimal));
  return true;
}

namespace {

struct DigestContext {
  DigestContext() {
    md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    context = EVP_MD_CTX_new();
    if (md == nullptr || context == nullptr) throw std::bad_alloc();
  }
  ~DigestContext() {
    EVP_MD_CTX_free(context);
    EVP_MD_free(md);
  }
  EVP_MD* md = nullptr;
  EVP_MD_CTX* context = nullptr;
};

std::uint64_t big_endian(const unsigned char* bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

Digest digest(std::string_view bytes) {
  // One context per thread: both sides are bucketed at once.
  thread_local DigestContext digests;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestInit_ex2(digests.context, digests.md, nullptr) != 1 ||
      EVP_DigestUpdate(digests.context, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(digests.context, out, &size) != 1 || size != 16) {
    throw std::bad_alloc();
  }
  return Digest{big_endian(out), big_endian(out + 8)};
}

// ---------------------------------------------------------------- PostgreSQL

namespace {

// The program's whitespace: Unicode's White_Space and U+001C to U+001F, as
// PostgreSQL's btrim takes a set of characters.
const std::string& whitespace_literal() {
  static const std::string literal =
      "'\t\n\v\f\r\x1c\x1d\x1e\x1f \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005"
      "\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000'";
  return literal;
}

// Plain decimals as the program reads them exactly, of at most 28 digits before and
// after the point: no blanks, commas, exponents or other scripts' digits.
constexpr const char* PLAIN_NUMBER = "'^-?[0-9]{1,28}(\\.[0-9]{1,28})?$'";
constexpr const char* PLAIN_INTEGER = "'^-?[0-9]{1,28}$'";

std::string finite_numeric(const std::string& v) {
  return "(" + v + " <> 'NaN'::numeric AND " + v + " <> 'Infinity'::numeric AND " + v +
         " <> '-Infinity'::numeric)";
}

}  // namespace

std::optional<CanonicalColumn> postgresql_column(const PreparedRule& rule, ColumnType type,
                                                 const std::string& v, bool trim, bool key,
                                                 bool left) {
  CanonicalColumn column;
  column.blank =
      type == ColumnType::text ? "(" + v + " IS NULL OR " + v + " = '')" : "(" + v + " IS NULL)";
  switch (rule.type) {
    case RuleType::text:
      switch (type) {
        case ColumnType::text: {
          std::string t = trim ? "btrim(" + v + ", " + whitespace_literal() + ")" : v;
          if (rule.fold) {
            // PostgreSQL folds ASCII letters alike under the C collation only; any
            // other character may fold in ways it does not know.
            column.value = "lower(COALESCE(" + t + ", '') COLLATE \"C\")";
            column.safe =
                "(octet_length(COALESCE(" + t + ", '')) = char_length(COALESCE(" + t + ", '')))";
          } else {
            column.value = "COALESCE(" + t + ", '')";
            column.safe = "true";
          }
          break;
        }
        case ColumnType::integer:
          column.value = "COALESCE(" + v + "::text, '')";
          column.safe = "true";
          break;
        case ColumnType::numeric:
          // Read as its exact text; only "NaN" and "Infinity" have letters.
          column.value = std::string(rule.fold ? "lower" : "") + "(COALESCE(" + v + "::text, ''))";
          column.safe = "true";
          break;
        case ColumnType::date:
          column.value = "COALESCE(to_char(" + v + ", 'YYYY-MM-DD'), '')";
          column.safe =
              "(" + v + " IS NULL OR " + v + " BETWEEN '0001-01-01'::date AND '9999-12-31'::date)";
          break;
        case ColumnType::boolean:
          column.value = "(CASE WHEN " + v + " IS NULL THEN '' WHEN " + v + " THEN '" +
                         (rule.fold ? "true" : "True") + "' ELSE '" +
                         (rule.fold ? "false" : "False") + "' END)";
          column.safe = "true";
          break;
        default:
          return std::nullopt;
      }
      break;
    case RuleType::number:
    case RuleType::integer: {
      const bool integer = rule.type == RuleType::integer;
      switch (type) {
        case ColumnType::text:
          column.value = "(CASE WHEN " + v + " ~ " + (integer ? PLAIN_INTEGER : PLAIN_NUMBER) +
                         " THEN trim_scale(" + v + "::numeric)::text END)";
          column.safe = "(" + v + " IS NULL OR " + v + " = '' OR " + v + " ~ " +
                        (integer ? PLAIN_INTEGER : PLAIN_NUMBER) + ")";
          break;
        case ColumnType::integer:
          column.value = v + "::text";
          column.safe = "true";
          break;
        case ColumnType::numeric:
        case ColumnType::real: {
          // A binary number is read through its shortest text, as the program reads
          // it; extra_float_digits is set for the session so that text is exact.
          std::string exact =
              type == ColumnType::real ? "((" + v + ")::text)::numeric" : "(" + v + ")";
          std::string finite =
              type == ColumnType::real
                  ? "(" + v + " <> 'NaN' AND " + v + " <> 'Infinity' AND " + v + " <> '-Infinity')"
                  : finite_numeric(v);
          column.value = "(CASE WHEN " + finite + " THEN trim_scale(" + exact + ")::text END)";
          column.safe = "(" + v + " IS NULL OR (" + finite + " AND length(trim_scale(" + exact +
                        ")::text) < " + std::to_string(PLAIN_LIMIT) +
                        (integer ? " AND scale(trim_scale(" + exact + ")) = 0" : "") + "))";
          break;
        }
        default:
          return std::nullopt;
      }
      break;
    }
    case RuleType::date:
      switch (type) {
        case ColumnType::text: {
          // A text date written as year-month-day with two-digit parts reads as
          // itself under every rule of the program, when it names a real date; a
          // side that states its date order reads text dates its own way.
          if (rule.side(left).date_order) return std::nullopt;
          std::string day = "substr(" + v + ", 9, 2)::int";
          std::string year = "substr(" + v + ", 1, 4)::int";
          std::string leap =
              "(" + year + " % 4 = 0 AND (" + year + " % 100 <> 0 OR " + year + " % 400 = 0))";
          std::string real =
              "(CASE WHEN " + v + " ~ '^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$' AND " +
              year + " > 0 THEN " + day + " <= (CASE substr(" + v +
              ", 6, 2) WHEN '02' THEN CASE WHEN " + leap +
              " THEN 29 ELSE 28 END WHEN '04' THEN 30 WHEN '06' THEN 30 WHEN '09' THEN 30 "
              "WHEN '11' THEN 30 ELSE 31 END) ELSE false END)";
          column.value = "(CASE WHEN " + real + " THEN " + v + " END)";
          column.safe = "(" + v + " IS NULL OR " + v + " = '' OR " + real + ")";
          break;
        }
        case ColumnType::date:
          column.value = "to_char(" + v + ", 'YYYY-MM-DD')";
          column.safe =
              "(" + v + " IS NULL OR " + v + " BETWEEN '0001-01-01'::date AND '9999-12-31'::date)";
          break;
        case ColumnType::date_time:
          // Date-times come in UTC, as the session reads them.
          column.value = "to_char(" + v + ", 'YYYY-MM-DD')";
          column.safe = "(" + v + " IS NULL OR (" + v + " >= '0001-01-01' AND " + v +
                        " < '9999-12-31 23:59:59.999999'))";
          break;
        default:
          return std::nullopt;
      }
      break;
    case RuleType::unsupported:
      return std::nullopt;
  }
  if (key) {
    // A blank key component makes the row an INVALID_KEY row: the program decides.
    column.safe =
        "(" + column.safe + " AND " + column.value + " IS NOT NULL AND " + column.value + " <> '')";
  }
  return column;
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
  return out;
}

namespace {

std::string piece(const std::string& value) {
  return "COALESCE(octet_length(" + value + ")::text || ':' || " + value + ", '-')";
}

}  // namespace

std::string SideStatements::rows(const std::vector<std::int64_t>& buckets) const {
  std::string list;
  for (std::int64_t bucket : buckets) list += (list.empty() ? "" : ",") + std::to_string(bucket);
  // A list of constants is looked up by hash (PostgreSQL 14 and later).
  return "SELECT * FROM (" + numbered + ") AS numbered WHERE \"quellbrook bucket\" IN (" + list +
         ")";
}

SideStatements postgresql_statements(const std::string& statement, std::size_t width,
                                     const std::vector<CanonicalColumn>& keys,
                                     const std::vector<CanonicalColumn>& fields, int bits,
                                     bool blanks) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < width; ++i) names.push_back("c" + std::to_string(i));
  const std::string source = "(" + statement + "\n) AS s(" + joined(names, ", ") + ")";
  std::vector<std::string> safe, key_pieces, field_pieces;
  for (const CanonicalColumn& column : keys) {
    safe.push_back(column.safe);
    key_pieces.push_back(piece(column.value));
  }
  for (const CanonicalColumn& column : fields) {
    safe.push_back(column.safe);
    field_pieces.push_back(piece(column.value));
  }
  const std::string ok = joined(safe, " AND ");
  const std::string key = joined(key_pieces, " || ");
  const std::string row = key + (field_pieces.empty() ? "" : " || " + joined(field_pieces, " || "));
  const std::string mask = std::to_string((std::int64_t{1} << bits) - 1);
  auto bucket = [&](const std::string& key_digest) {
    return "(('x' || substr(" + key_digest + ", 1, 8))::bit(32)::int & " + mask + ")";
  };

  SideStatements out;
  std::string blank_columns, blank_sums, blank_names;
  if (blanks) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      blank_columns += ", (" + fields[i].blank + ") AS b" + std::to_string(i);
      blank_names += ", b" + std::to_string(i);
      blank_sums += ", sum(CASE WHEN ok AND b" + std::to_string(i) + " THEN 1 ELSE 0 END)";
    }
  }
  // The inner steps are kept apart (OFFSET 0), so that each expression is worked
  // out once per row.
  out.figures = "SELECT CASE WHEN ok THEN " + bucket("km") +
                " ELSE -1 END AS bucket, count(*), count(DISTINCT CASE WHEN ok THEN km END), "
                "sum(CASE WHEN ok THEN ('x' || substr(rm, 1, 16))::bit(64)::bigint END), "
                "bit_xor(CASE WHEN ok THEN ('x' || substr(rm, 17, 16))::bit(64)::bigint END)" +
                blank_sums + " FROM (SELECT ok, md5(k) AS km, md5(r) AS rm" + blank_names +
                " FROM (SELECT " + ok + " AS ok, " + key + " AS k, " + row + " AS r" +
                blank_columns + " FROM " + source +
                " OFFSET 0) AS canonical OFFSET 0) AS digests GROUP BY 1";
  out.numbered = "SELECT row_number() OVER () AS \"quellbrook row\", CASE WHEN " + ok + " THEN " +
                 bucket("md5(" + key + ")") + " ELSE -1 END AS \"quellbrook bucket\", s.* FROM " +
                 source;
  return out;
}

}  // namespace quellbrook::push_down_detail

// The command line's option table: every option of every command and of the launcher,
// in the order the help lists them, with the setters that apply them to a rule set.

#include <algorithm>
#include <cmath>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/cli/cli_detail.h"
#include "quellbrook/model/read_options.h"
#include "quellbrook/rules/config.h"

namespace quellbrook::cli_detail {
namespace {

// LAUNCHER is deliberately not part of this mask, which is why the --help row writes ALL |
// LAUNCHER. A new command's flag has to join this list too, or its command line is left without
// the rows marked ALL.
constexpr std::uint8_t ALL =
    COMPARE | INSPECT | SUGGEST_RULES | EXPLAIN | PROGRAM_VERSION | SIGN_OFF | VERIFY_SIGN_OFF;

// Which file a read option is for: one side of a comparison, or the one file that
// "inspect" reads (kept as the left side's options).
enum class ReadSide { left, right, inspected };

// --left-{member}, --right-{member} and, for inspect, --{member}: one read option,
// given as the rule file's text would give it, except that \t stands for a tab. An
// invalid value is a usage error naming the option.
template <ReadSide SIDE, std::size_t MEMBER>
void set_read_option(Config& config, const std::string& value) {
  // Both choices are template arguments, so each table row names a separate function with the same
  // two parameters as the other setters. The member name comes from READ_OPTION_MEMBERS and is
  // spelled with underscores, as in header_row.
  const std::string member(READ_OPTION_MEMBERS[MEMBER]);
  // Only these two members take the \t spelling. For any other one, such as comment, a backslash
  // followed by t goes on to the reader unchanged as two characters.
  const bool character = member == "delimiter" || member == "quote";
  // A shell usually passes '\t' as a backslash and a letter, so the comparison is with those two
  // characters and the result is a single tab. A real tab typed as the value passes through as it
  // is.
  const std::string text = character && value == "\\t" ? "\t" : value;
  // The inspected file shares the left side's options, so only the right side needs telling apart
  // here.
  ReadOptions& options =
      SIDE == ReadSide::right ? config.right_read_options : config.left_read_options;
  const std::string_view side = SIDE == ReadSide::left    ? "left"
                                : SIDE == ReadSide::right ? "right"
                                                          : INSPECTED_SIDE;
  try {
    // The options gathered so far go in with the one-member object, and the result replaces them.
    // That lets --left-quote and --left-delimiter build on each other. If the reader throws, the
    // assignment is not reached.
    options = read_options_from_json(JsonValue::object({{member, text}}), options, side);
  } catch (const InvalidValueError& error) {
    // Rebuilds the option as the user typed it. For the left side and header_row this first gives
    // "--left-header_row", which the replacement below turns into "--left-header-row"; for inspect
    // it ends as "--header-row".
    std::string name =
        SIDE == ReadSide::inspected ? "--" + member : "--" + std::string(side) + "-" + member;
    // The replacement covers the whole name, so members with several underscores, such as
    // trailing_empty_columns, come out right as well.
    std::replace(name.begin(), name.end(), '_', '-');
    // Only InvalidValueError becomes a usage error here; an exception of another type passes
    // through without the option's name.
    throw UsageError{"argument " + name + ": " + error.what()};
  }
}

// Positions in READ_OPTION_MEMBERS, which have to follow that array's order. A shifted number
// within the array still compiles, but the option would then quietly set a different member and
// name the wrong option in its errors.
constexpr std::size_t ENCODING = 0, DELIMITER = 1, QUOTE = 2, HEADER_ROW = 3, COMMENT = 4,
                      DECIMAL_SEPARATOR = 5, THOUSANDS_SEPARATOR = 6, DATE_ORDER = 7,
                      TRAILING_EMPTY_COLUMNS = 8;
// The commands that take the read options with a --left- or --right- prefix. INSPECT is kept out
// because it reads one file and has rows of its own with unprefixed names.
constexpr std::uint8_t READING = COMPARE | SUGGEST_RULES;

// The reconciliation options; defined below, beside the escapes of --context.
void set_relative_tolerance(Config& config, const std::string& value);
// These declarations and the definitions after option_table() belong to the same unnamed
// namespace, since reopening it within one source file continues it. The table needs the names
// declared before its rows can refer to them.
void add_context(Config& config, const std::string& value);
void set_field_statistics(Config& config, const std::string& value);
void set_report_matches(Config& config, const std::string& value);
void set_allowed_differences(Config& config, const std::string& value);
void set_allowed_difference_rate(Config& config, const std::string& value);
void set_memory_limit(Config& config, const std::string& value);
void set_ageing_buckets(Config& config, const std::string& value);
void set_balance_max_set(Config& config, const std::string& value);

// The review register slots in here as further rows with a setter each.
constexpr OptionSpec OPTIONS[] = {
    // The launcher's options come in their names' order, which its ambiguity messages
    // follow; its help lists them in the usage line's order instead.
    {"--batch", "MANIFEST", false, LAUNCHER, "run a batch manifest without a window and exit"},
    {"--help", "", false, ALL | LAUNCHER, "show this help message and exit"},
    {"--self-test", "OUTPUT_DIR", false, LAUNCHER, "run frozen-runtime acceptance and exit"},
    {"--version", "", false, LAUNCHER, "write version information and exit"},
    {"--rules", "FILE", false, COMPARE | EXPLAIN,
     "compare: the rule file to compare by (not with --key or --compare); explain: the rule "
     "file of the run (its used_config.json), so that --field may name a rule's column"},
    {"--key", "COL[=RIGHTCOL][:TYPE]", true, COMPARE,
     "a KEY rule: the column COL on the left, RIGHTCOL (default COL) on the right; required "
     "without --rules"},
    {"--compare", "COL[=RIGHTCOL][:TYPE[:TOLERANCE]]", true, COMPARE,
     "a COMPARE rule; without any, every column with the same header on both sides is compared "
     "as text"},
    {"--left-sheet", "NAME", false, COMPARE | SUGGEST_RULES,
     "the worksheet of a left workbook (default: the first)",
     [](Config& config, const std::string& value) {
       // An empty value removes the choice of sheet, including one already in the config, instead
       // of asking for a sheet whose name is empty.
       config.left_sheet = value.empty() ? std::nullopt : std::optional<std::string>(value);
       // One sheet named here replaces the rule file's several.
       config.left_sheets.reset();
     }},
    {"--right-sheet", "NAME", false, COMPARE | SUGGEST_RULES,
     "the worksheet of a right workbook (default: the first)",
     [](Config& config, const std::string& value) {
       // The same rule as for the left side: an empty value goes back to no named sheet.
       config.right_sheet = value.empty() ? std::nullopt : std::optional<std::string>(value);
       // One sheet named here replaces the rule file's several.
       config.right_sheets.reset();
     }},
    {"--left-encoding", "NAME", false, READING,
     "the encoding of the left file: auto (default: UTF-8, else code page 932), utf-8, cp932, "
     "windows-1252, latin-1, utf-16, windows-1250, windows-1251, cp850, mac-roman or gbk",
     set_read_option<ReadSide::left, ENCODING>},
    {"--right-encoding", "NAME", false, READING, "the same for the right file",
     set_read_option<ReadSide::right, ENCODING>},
    {"--left-delimiter", "CHAR", false, READING,
     "the delimiter of a left text file, one character (\\t for tab; default: detected)",
     set_read_option<ReadSide::left, DELIMITER>},
    {"--right-delimiter", "CHAR", false, READING, "the same for the right file",
     set_read_option<ReadSide::right, DELIMITER>},
    {"--left-quote", "CHAR", false, READING,
     "the quote character of a left text file, or '' for none (default: detected)",
     set_read_option<ReadSide::left, QUOTE>},
    {"--right-quote", "CHAR", false, READING, "the same for the right file",
     set_read_option<ReadSide::right, QUOTE>},
    {"--left-header-row", "LINE", false, READING,
     "the line of the left file's headers, counted from 1; the lines above are skipped "
     "(default: 1)",
     set_read_option<ReadSide::left, HEADER_ROW>},
    {"--right-header-row", "LINE", false, READING, "the same for the right file",
     set_read_option<ReadSide::right, HEADER_ROW>},
    {"--left-comment", "CHAR", false, READING,
     "lines of a left text file that start with this character are skipped",
     set_read_option<ReadSide::left, COMMENT>},
    {"--right-comment", "CHAR", false, READING, "the same for the right file",
     set_read_option<ReadSide::right, COMMENT>},
    {"--left-decimal-separator", "CHAR", false, READING,
     "the decimal separator of the left file's text numbers: . or ,",
     set_read_option<ReadSide::left, DECIMAL_SEPARATOR>},
    {"--right-decimal-separator", "CHAR", false, READING, "the same for the right file",
     set_read_option<ReadSide::right, DECIMAL_SEPARATOR>},
    {"--left-thousands-separator", "CHAR", false, READING,
     "the thousands separator of the left file's text numbers: , . ' or a blank, or '' for "
     "none",
     set_read_option<ReadSide::left, THOUSANDS_SEPARATOR>},
    {"--right-thousands-separator", "CHAR", false, READING, "the same for the right file",
     set_read_option<ReadSide::right, THOUSANDS_SEPARATOR>},
    {"--left-date-order", "ORDER", false, READING,
     "the order of the left file's text dates: YMD, DMY or MDY (default: year, day or month "
     "first, whichever fits first)",
     set_read_option<ReadSide::left, DATE_ORDER>},
    {"--right-date-order", "ORDER", false, READING, "the same for the right file",
     set_read_option<ReadSide::right, DATE_ORDER>},
    {"--left-trailing-empty-columns", "keep|drop", false, READING,
     "drop: columns whose header cells are left empty at the end of the left file's header "
     "row are dropped, and reading fails should a row hold a value in one (default: keep, "
     "which refuses them as blank headers)",
     set_read_option<ReadSide::left, TRAILING_EMPTY_COLUMNS>},
    {"--right-trailing-empty-columns", "keep|drop", false, READING, "the same for the right file",
     set_read_option<ReadSide::right, TRAILING_EMPTY_COLUMNS>},
    {"--left-database-driver", "DRIVER", false, COMPARE,
     "read the left side from a database instead of a file: postgresql, sqlite, odbc or "
     "clickhouse"},
    {"--left-database-connection", "TEXT", false, COMPARE,
     "the left database: a PostgreSQL connection text or service (service=NAME), a SQLite "
     "database file, an ODBC data source name or connection text, or a ClickHouse server "
     "(host=... port=... database=... user=...); never with a password"},
    {"--left-database-table", "NAME", false, COMPARE,
     "the left table, as table or schema.table (a part in double quotes when it holds a point)"},
    {"--left-database-query", "SQL", false, COMPARE,
     "instead of a table, a query whose rows are the left side; it runs read-only"},
    {"--left-database-password-env", "VARIABLE", false, COMPARE,
     "the environment variable that holds the left database's password (default: the "
     "client library's own: .pgpass, PGPASSWORD, odbc.ini)"},
    {"--left-database-timeout", "SECONDS", false, COMPARE,
     "the longest the left query may run (default: 3600)"},
    {"--right-database-driver", "DRIVER", false, COMPARE, "the same for the right side"},
    {"--right-database-connection", "TEXT", false, COMPARE, "the same for the right side"},
    {"--right-database-table", "NAME", false, COMPARE, "the same for the right side"},
    {"--right-database-query", "SQL", false, COMPARE, "the same for the right side"},
    {"--right-database-password-env", "VARIABLE", false, COMPARE, "the same for the right side"},
    {"--right-database-timeout", "SECONDS", false, COMPARE, "the same for the right side"},
    {"--relative-tolerance", "SHARE", false, COMPARE,
     "a relative tolerance for every number rule without one: values also agree when they "
     "differ by at most SHARE times the larger of the two (0.01 is 1%)",
     set_relative_tolerance},
    {"--context", "NAME[=LEFT:RIGHT]", true, COMPARE,
     "a context column shown beside every result: the column NAME on both sides, or LEFT "
     "and RIGHT (either may be empty for none)",
     add_context},
    {"--field-statistics", "", false, COMPARE,
     "also write field_statistics.csv: per COMPARE rule the rows compared and different, "
     "the rate, and for numbers the largest and total difference",
     set_field_statistics},
    {"--report-matches", "BOOL", false, COMPARE,
     "false leaves MATCH rows out of differences.csv, report.html and the workbook's "
     "Differences sheet (default: true)",
     set_report_matches},
    {"--allowed-differences", "N", false, COMPARE,
     "PASS when at most N rows are not MATCH (and no key repeats)", set_allowed_differences},
    {"--allowed-difference-rate", "SHARE", false, COMPARE,
     "PASS when at most SHARE (0 to 1) of the rows are not MATCH (and no key repeats)",
     set_allowed_difference_rate},
    {"--date-tolerance", "[RULE=]DAYS", true, COMPARE,
     "a window for date rules: dates at most DAYS apart agree (date-times measured to the "
     "second, 0.5 is twelve hours); for the COMPARE rule RULE, or every date rule"},
    {"--date-tolerance-direction", "[RULE=]DIRECTION", true, COMPARE,
     "which way the window opens: both (default), right_later (the right date on or up to "
     "DAYS after the left, never before) or right_earlier"},
    {"--left", "FILE", true, COMPARE,
     "a left file instead of LEFT; given more than once, or naming a folder (its CSV, TSV, "
     "XLSX and XLSM files in name order), the files are compared as one table"},
    {"--right", "FILE", true, COMPARE, "the same for the right side, instead of RIGHT"},
    {"--left-sheets", "NAME|*", true, COMPARE,
     "a sheet of the left workbooks to read, all read as one table; repeat it for more, or "
     "* for every sheet (not with --left-sheet)"},
    {"--right-sheets", "NAME|*", true, COMPARE, "the same for the right workbooks"},
    {"--left-source-column", "NAME", false, COMPARE,
     "add a column NAME to the left rows that names each row's sheet or file, for --context, "
     "--left-where and rules"},
    {"--right-source-column", "NAME", false, COMPARE, "the same for the right rows"},
    {"--left-where", "JSON", false, COMPARE,
     "the left rows to compare, as a rule file's \"where\": {\"all\": [conditions]} or "
     "{\"any\": [...]}, each {\"column\", \"op\", ...}; other rows are left out",
     set_left_where},
    {"--right-where", "JSON", false, COMPARE, "the same for the right file", set_right_where},
    {"--group-by", "LEFT[=RIGHT]", true, COMPARE,
     "a group column: totals are compared per group of the rows with the same values in "
     "LEFT (on the right side RIGHT, default LEFT); repeat it for more columns. The "
     "command line's groups replace a rule file's"},
    {"--group-sum", "NAME=LEFT[:RIGHT[:TOLERANCE]]", true, COMPARE,
     "a group measure NAME: the sum of the column LEFT (on the right RIGHT, default LEFT), "
     "totals agreeing when at most TOLERANCE apart (default 0)"},
    {"--group-count", "NAME[=LEFT:RIGHT]", true, COMPARE,
     "a group measure NAME: the rows of each group, or on a side that names a column the "
     "sum of that column (a ledger's line count; LEFT or RIGHT may be empty)"},
    {"--sheet", "NAME", false, INSPECT, "the worksheet of a workbook (default: the first)"},
    {"--lines", "N", false, INSPECT,
     "first print the first N lines of a text file as they stand in it, numbered, to find "
     "its header line, delimiter and encoding; they are printed even when the file cannot "
     "be read as a table"},
    {"--encoding", "NAME", false, INSPECT,
     "the encoding of a text file: auto (default: UTF-8, else code page 932), utf-8, cp932, "
     "windows-1252, latin-1, utf-16, windows-1250, windows-1251, cp850, mac-roman or gbk",
     set_read_option<ReadSide::inspected, ENCODING>},
    {"--delimiter", "CHAR", false, INSPECT,
     "the delimiter of a text file, one character (\\t for tab; default: detected)",
     set_read_option<ReadSide::inspected, DELIMITER>},
    {"--quote", "CHAR", false, INSPECT,
     "the quote character of a text file, or '' for none (default: detected)",
     set_read_option<ReadSide::inspected, QUOTE>},
    {"--header-row", "LINE", false, INSPECT,
     "the line of the headers, counted from 1; the lines above are skipped (default: 1)",
     set_read_option<ReadSide::inspected, HEADER_ROW>},
    {"--comment", "CHAR", false, INSPECT,
     "lines of a text file that start with this character are skipped",
     set_read_option<ReadSide::inspected, COMMENT>},
    {"--trailing-empty-columns", "keep|drop", false, INSPECT,
     "drop: columns whose header cells are left empty at the header row's end are dropped "
     "(default: keep, which refuses them as blank headers)",
     set_read_option<ReadSide::inspected, TRAILING_EMPTY_COLUMNS>},
    {"--out", "DIR", false, COMPARE,
     "the report folder (default: a new quellbrook_report, quellbrook_report_2, ... in the "
     "working folder)"},
    {"--memory-limit", "SIZE", false, COMPARE,
     "the most memory the comparison may take, in bytes or as 512M, 4G, ... (default: chosen "
     "from the memory available); a larger comparison works through files in a folder beside "
     "the report folder",
     set_memory_limit},
    {"--json", "", false, COMPARE | INSPECT | PROGRAM_VERSION,
     "print one JSON object instead of the text"},
    {"--quiet", "", false, COMPARE, "print nothing on standard output unless --json is given"},
    {"--register", "FILE", false, COMPARE | EXPLAIN,
     "compare: the review register (made when missing) that marks each difference NEW, "
     "RECURRING, EXPLAINED or RESOLVED and keeps this run; explain: the register to add to, "
     "whose last run holds the differences"},
    {"--fingerprints", "", false, COMPARE,
     "also write fingerprints.json: the size, modification time and SHA-256 of each file "
     "read, taken while reading (always with --register)",
     [](Config& config, const std::string&) { config.fingerprints = true; }},
    {"--pass-when-explained", "", false, COMPARE,
     "with a review register: PASS when every difference left is explained or accepted "
     "and no key repeats",
     [](Config& config, const std::string&) { config.pass_when_explained = true; }},
    {"--push-down", "", false, COMPARE,
     "compare database sides inside their databases: only rows the databases cannot prove "
     "equal are downloaded; matching rows count as MATCH and are not listed",
     [](Config& config, const std::string&) { config.push_down = true; }},
    {"--push-down-audit", "", false, COMPARE,
     "with --push-down: download and compare every row all the same, and say how many "
     "buckets the databases proved equal",
     [](Config& config, const std::string&) { config.push_down = config.push_down_audit = true; }},
    {"--ageing-buckets", "DAYS", false, COMPARE,
     "with a review register: the upper day limits of the buckets that count the open "
     "differences by age, rising and apart by commas (default: 30,60,90, for 0-30, 31-60, "
     "61-90 and over 90 days)",
     set_ageing_buckets},
    {"--balance", "RULE", false, COMPARE,
     "match the rows that share a key on each side as one set when their sums of RULE (a "
     "number or integer COMPARE rule) agree within its tolerance, instead of failing the key "
     "as repeated",
     [](Config& config, const std::string& value) {
       // The balance is created only when there is none yet, so a max_set that came earlier, from
       // --balance-max-set or already in the config, survives. The two options can therefore be
       // applied in either order.
       if (!config.balance) config.balance.emplace();
       // Only the rule's name is stored. Whether such a rule exists, and whether it is of a number
       // type, is not checked at this point.
       config.balance->amount = value;
     }},
    {"--balance-max-set", "N", false, COMPARE,
     "with --balance: the most rows a side may bring to one set; a larger set is reported, not "
     "matched (default: 100)",
     set_balance_max_set},
    {"--key", "KEY", true, EXPLAIN,
     "the key of a difference, as the reports show it; repeat it for several"},
    {"--keys-from", "CSV", false, EXPLAIN,
     "a CSV file with a KEY column and optionally FIELD (differences.csv serves), one difference "
     "a row; rows with the STATUS MATCH are passed over"},
    {"--field", "FIELD", false, EXPLAIN,
     "the rule of the difference, by its name or, with --rules, one of its columns (default: "
     "every difference of the key)"},
    {"--reason", "TEXT", false, EXPLAIN, "why the differences are as they are; required"},
    {"--who", "NAME", false, EXPLAIN, "who explains them (free text)"},
    {"--expires", "DATE", false, EXPLAIN,
     "the last day, YYYY-MM-DD, on which the explanation holds (default: no end)"},
    {"--status", "STATUS", false, EXPLAIN, "explained (the default) or accepted"},
    {"--register", "FILE", false, SIGN_OFF,
     "the review register whose run is signed off, and which keeps the sign-off; required"},
    {"--by", "NAME", false, SIGN_OFF, "who signs the run off; required"},
    {"--key", "PEM", false, SIGN_OFF,
     "signs the sign-off with this Ed25519 private key (a PEM file that only its owner may "
     "read; no passphrase)"},
    {"--note", "TEXT", false, SIGN_OFF, "a note kept with the sign-off"},
    {"--job", "NAME", false, SIGN_OFF,
     "the batch job whose last run is signed off (default: the register's last run, whichever "
     "job kept it)"},
    {"--allow-own-explanations", "", false, SIGN_OFF,
     "lets whoever explained one of the run's open differences sign it off too (otherwise "
     "refused: four eyes)"},
    {"--register", "FILE", false, VERIFY_SIGN_OFF,
     "the review register that keeps the sign-off; "
     "required"},
    {"--key", "PEM", false, VERIFY_SIGN_OFF,
     "the Ed25519 public key (PEM) to verify the signature with; required"},
    {"--job", "NAME", false, VERIFY_SIGN_OFF,
     "the batch job whose latest sign-off is verified (default: the register's latest "
     "sign-off)"},
};

}  // namespace

// The span refers to the static array, so it stays valid for the whole run and nothing is copied.
// Names repeat across rows: --key has one for compare, one for explain, one for sign-off and one
// for verifying it, each with its own meaning. A lookup therefore has to match the command's flag
// as well as the name; the name alone could find the wrong row.
std::span<const OptionSpec> option_table() { return OPTIONS; }

namespace {

// An option's value read as the rule file reads that "options" member, so that both
// refuse the same values; an error names the option.
void set_option_member(Config& config, const char* option, const char* member,
                       const std::string& value) {
  // The reader's message says what is wrong with the value but cannot know which option it came
  // from, so the catch puts the option's name in front of it.
  try {
    // The value goes in as a JSON string, "5" and not 5, so turning the text into a number and
    // checking its range are both left to the reader. The object holds this one member only, and
    // the result lands directly in the caller's config.
    read_reconciliation_options(JsonValue::object({{member, value}}), config);
  } catch (const Error& error) {
    throw UsageError{std::string("argument ") + option + ": " + error.what()};
  }
}

// This writes into the rules themselves instead of storing a general setting. It reaches only the
// rules already in config.fields, so the COMPARE rules must be there before it runs; a rule added
// later gets no share from it.
void set_relative_tolerance(Config& config, const std::string& value) {
  double share = 0.0;
  try {
    // The text is wrapped as a JSON string and converted by the JSON helper. Its error is replaced
    // by one that quotes the value, so the message shows what was typed.
    share = json_real_number(JsonValue(value));
  } catch (const Error&) {
    throw UsageError{"argument --relative-tolerance: '" + value + "' is not a number"};
  }
  // The isfinite test is needed beside the comparison because NaN < 0 is false and NaN would
  // otherwise get through. Zero is accepted and changes nothing, since the loop below would only
  // write 0 over 0.
  if (!std::isfinite(share) || share < 0) {
    throw UsageError{"argument --relative-tolerance: must be a finite number of at least 0"};
  }
  for (ColumnRule& rule : config.fields) {
    // A relative tolerance of 0 counts as having none. With a SHARE of 0.01, a number rule at 0.05
    // keeps 0.05 and one at 0 gets 0.01; a rule file that writes 0 on purpose gets 0.01 too. Rules
    // of other types are passed over.
    if (rule_type(rule.type) == RuleType::number && rule.relative_tolerance == 0) {
      rule.relative_tolerance = share;
    }
  }
}

void add_context(Config& config, const std::string& value) {
  const std::string option = "--context";
  // Splitting has to come before unescaping, or an escaped separator could no longer be told from
  // a real one. For "Cost\=Net=net:" the parts are "Cost\=Net" and "net:"; the name becomes
  // "Cost=Net", the left column "net", and the right side stays without a column.
  std::vector<std::string> named = split_unescaped(value, '=');
  if (named.size() > 2) {
    throw UsageError{"argument --context: too many '=' in '" + value +
                     "' (write \\= for a = in a column name)"};
  }
  ContextColumn column;
  column.name = unescape(option, named[0]);
  // Without '=' the one name serves as the heading and as the column on both sides. The value is
  // not split at ':' in this case, so a colon in a bare name needs no backslash.
  if (named.size() == 1) {
    column.left = column.name;
    column.right = column.name;
  } else {
    std::vector<std::string> sides = split_unescaped(named[1], ':');
    // Both sides must be spelled out. "NAME=COL" has no colon and gives one part, so it is refused
    // and not taken to mean COL on both sides.
    if (sides.size() != 2) {
      throw UsageError{"argument --context: expected NAME=LEFT:RIGHT in '" + value +
                       "' (write \\: for a : in a column name)"};
    }
    std::string left = unescape(option, sides[0]);
    std::string right = unescape(option, sides[1]);
    // An empty side leaves the optional unset, which is how "no column on this side" is expressed.
    // Storing an empty string instead would count as a column and defeat the check for two missing
    // sides below.
    if (!left.empty()) column.left = left;
    if (!right.empty()) column.right = right;
  }
  // Catches an empty value as well as one like "=a:b". It comes before the check on the sides
  // because an empty bare name has already filled both of them with empty strings.
  if (column.name.empty()) throw UsageError{"argument --context: the name is empty"};
  // Reached by "NAME=:", where both sides are empty and the context column would have nothing to
  // show.
  if (!column.left && !column.right) {
    throw UsageError{"argument --context: " + column.name + " names no left or right column"};
  }
  // Compares with every context column already in the config, wherever it came from, and not just
  // with those of earlier --context options. Names are compared exactly, so two that differ only
  // in case are both kept.
  for (const ContextColumn& other : config.context) {
    if (other.name == column.name) {
      throw UsageError{"argument --context: the name " + column.name + " is given twice"};
    }
  }
  // Nothing is added until all checks have passed, so a refused value leaves the list as it was.
  config.context.push_back(std::move(column));
}

// A flag takes no value, so the second parameter is ignored. The option can only switch the
// statistics on; leaving it out keeps whatever the config already says.
void set_field_statistics(Config& config, const std::string&) { config.field_statistics = true; }

void set_report_matches(Config& config, const std::string& value) {
  // Spelled out: the rule file's truthiness would read the text "false" as true.
  if (value == "true") {
    config.report_matches = true;
  } else if (value == "false") {
    config.report_matches = false;
  } else {
    // The match is exact: "True", "1" and an empty value all end here.
    throw UsageError{"argument --report-matches: expected true or false, not '" + value + "'"};
  }
}

// No check on N is made here. The reader behind set_option_member decides what counts as a valid
// number, and the option's name is passed only for the error text.
void set_allowed_differences(Config& config, const std::string& value) {
  set_option_member(config, "--allowed-differences", "allowed_differences", value);
}

void set_balance_max_set(Config& config, const std::string& value) {
  // The value is read into a separate config because max_set sits inside the balance object, which
  // is read together with an amount. The "-" fills that place and is dropped along with this
  // config; reading into the caller's config would put "-" in place of the rule that --balance
  // named.
  Config read;
  try {
    read_reconciliation_options(
        JsonValue::object({{"balance", JsonValue::object({{"amount", "-"}, {"max_set", value}})}}),
        read);
  } catch (const Error& error) {
    throw UsageError{std::string("argument --balance-max-set: ") + error.what()};
  }
  // Creates the balance when --balance has not done so yet. Only max_set is then copied over, so
  // an amount already set stays. This happens after the read has succeeded, so a refused value
  // creates no balance.
  if (!config.balance) config.balance.emplace();
  config.balance->max_set = read.balance->max_set;
}

void set_allowed_difference_rate(Config& config, const std::string& value) {
  set_option_member(config, "--allowed-difference-rate", "allowed_difference_rate", value);
}

// The text goes on with its suffix, so "512M" reaches the reader as typed and is turned into a
// size there.
void set_memory_limit(Config& config, const std::string& value) {
  set_option_member(config, "--memory-limit", "memory_limit", value);
}

// "7,30,90": the limits as the rule file's list of whole numbers.
void set_ageing_buckets(Config& config, const std::string& value) {
  // The limits stay strings here, and the reader judges each one. set_option_member does not fit
  // this option because it passes a single string, while this member is a list.
  JsonArray limits;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    // For "7,30,90" the commas are at 1 and 4, giving substr(0, 1) = "7" and substr(2, 2) = "30".
    // The last round finds no comma; npos minus start is then a very large length, which substr
    // cuts off at the end of the text, giving "90".
    limits.emplace_back(value.substr(start, comma - start));
    // The test comes after the piece is stored, so the last limit is kept, and a value without a
    // comma gives a list of one.
    if (comma == std::string::npos) break;
    // After a trailing comma, start equals the length of the text. That is still a valid position
    // for substr, so "7," yields "7" and an empty string. Empty pieces are passed on to the reader
    // and not skipped.
    start = comma + 1;
  }
  try {
    // The list is handed over whole, since a rule such as "rising" can only be checked across all
    // the limits together.
    read_reconciliation_options(JsonValue::object({{"ageing_buckets", JsonValue(limits)}}), config);
  } catch (const Error& error) {
    throw UsageError{std::string("argument --ageing-buckets: ") + error.what()};
  }
}

}  // namespace

}  // namespace quellbrook::cli_detail

// The command line's option table, its parser, the help texts and the --key and
// --compare values.

#include <algorithm>
#include <cmath>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/text.h"
#include "quellbrook/cli/cli_detail.h"
#include "quellbrook/model/read_options.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/rules/rule_grid.h"

namespace quellbrook::cli_detail {
namespace {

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
  const std::string member(READ_OPTION_MEMBERS[MEMBER]);
  const bool character = member == "delimiter" || member == "quote";
  const std::string text = character && value == "\\t" ? "\t" : value;
  ReadOptions& options =
      SIDE == ReadSide::right ? config.right_read_options : config.left_read_options;
  const std::string_view side = SIDE == ReadSide::left    ? "left"
                                : SIDE == ReadSide::right ? "right"
                                                          : INSPECTED_SIDE;
  try {
    options = read_options_from_json(JsonValue::object({{member, text}}), options, side);
  } catch (const InvalidValueError& error) {
    std::string name =
        SIDE == ReadSide::inspected ? "--" + member : "--" + std::string(side) + "-" + member;
    std::replace(name.begin(), name.end(), '_', '-');
    throw UsageError{"argument " + name + ": " + error.what()};
  }
}

constexpr std::size_t ENCODING = 0, DELIMITER = 1, QUOTE = 2, HEADER_ROW = 3, COMMENT = 4,
                      DECIMAL_SEPARATOR = 5, THOUSANDS_SEPARATOR = 6, DATE_ORDER = 7,
                      TRAILING_EMPTY_COLUMNS = 8;
constexpr std::uint8_t READING = COMPARE | SUGGEST_RULES;

// The reconciliation options; defined below, beside the escapes of --context.
void set_relative_tolerance(Config& config, const std::string& value);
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
       config.left_sheet = value.empty() ? std::nullopt : std::optional<std::string>(value);
       // One sheet named here replaces the rule file's several.
       config.left_sheets.reset();
     }},
    {"--right-sheet", "NAME", false, COMPARE | SUGGEST_RULES,
     "the worksheet of a right workbook (default: the first)",
     [](Config& config, const std::string& value) {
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
       if (!config.balance) config.balance.emplace();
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

struct CommandText {
  Command command;
  std::string_view name;
  std::string_view arguments;
  std::string_view summary;  // for the launcher's command list
  std::string_view description;
  std::string_view exit_status;
  std::string_view examples;
};

constexpr CommandText COMMANDS[] = {
    {COMPARE, "compare", "LEFT RIGHT", "compare two files and write a report set",
     "Compares LEFT with RIGHT (CSV, TSV, XLSX or XLSM) by KEY and COMPARE rules, writes\n"
     "report.html, differences.csv, evidence.json, audit_report.xlsx and used_config.json\n"
     "into the report folder and prints the verdict, the counts and the folder.\n"
     "\n"
     "The rules come from --rules, or from --key and --compare; the key is never guessed.\n"
     "With --key alone, every other column whose header is the same on both sides (letter\n"
     "case, blanks and punctuation aside) is compared, with the type the column analysis\n"
     "guesses from its header (dates, quantities, prices and amounts), and standard error\n"
     "names these rules with their types. TYPE is text, integer,\n"
     "number or date (default text); TOLERANCE is the largest difference a number rule\n"
     "still counts as equal. Inside COL, RIGHTCOL and TYPE write \\= for =, \\: for : and\n"
     "\\\\ for \\. A rule is named after its left column. --left-sheet and --right-sheet\n"
     "override the sheets of a rule file, and the read options (--left-encoding and the\n"
     "others) override the rule file's read options one by one, and --relative-tolerance,\n"
     "--context, --field-statistics, --report-matches and the allowances its\n"
     "reconciliation settings. --left and --right name a side's files instead of LEFT\n"
     "and RIGHT: given more than once, or naming a folder, the files are compared as one\n"
     "table.\n"
     "\n"
     "A side may be a database table or query instead of a file: --left-database-driver\n"
     "and the other --left-database-... options (or a rule file's \"database\" member)\n"
     "name it, and LEFT is then left out, so only the file sides are given.\n",
     "exit status: 0 PASS, 1 FAIL, 2 invalid command line, 3 could not run (the error on\n"
     "standard error; nothing written), 70 unexpected failure (a crash report is written)\n",
     "  Quellbrook compare orders_left.csv orders_right.csv --key \"Order ID\"\n"
     "  Quellbrook compare left.csv right.xlsx --right-sheet Orders --key id \\\n"
     "      --compare qty=Quantity:integer --compare \"Unit Price:number:0.01\" --out reports\n"
     "  Quellbrook compare left.csv right.csv --rules order_rules.json --json\n"
     "  Quellbrook compare right.csv --rules order_rules.json --left-database-driver sqlite \\\n"
     "      --left-database-connection erp.sqlite --left-database-table orders\n"},
    {INSPECT, "inspect", "FILE", "show the headers, sheets and format the reader finds",
     "Shows what the reader finds in FILE: the headers, the number of data rows, the\n"
     "sheets of a workbook and the sheet read, and for delimited text the encoding,\n"
     "delimiter, quote and header line it was read with. --encoding, --delimiter, --quote,\n"
     "--header-row and --comment read a text file as compare's --left-... options do.\n",
     "exit status: 0 read, 2 invalid command line, 3 could not read (the error on\n"
     "standard error), 70 unexpected failure (a crash report is written)\n",
     "  Quellbrook inspect orders_left.csv\n"
     "  Quellbrook inspect orders_warehouse.xlsx --sheet Shipments --json\n"
     "  Quellbrook inspect export.csv --delimiter ';' --header-row 3 --encoding windows-1252\n"},
    {SUGGEST_RULES, "suggest-rules", "LEFT RIGHT", "print a rule file proposed from the headers",
     "Runs the column analysis on the headers of LEFT and RIGHT and prints a rule file on\n"
     "standard output: pairs with the same header on both sides become COMPARE rules,\n"
     "and KEY rules where the pair looks like an identifier. Other candidate pairs and\n"
     "unmatched columns are listed on standard error for review. When no KEY candidate\n"
     "is found the file has no KEY rule, and it must get one before it can be used.\n",
     "exit status: 0 printed, 2 invalid command line, 3 could not read a file (the error\n"
     "on standard error), 70 unexpected failure (a crash report is written)\n",
     "  Quellbrook suggest-rules orders_left.csv orders_right.csv > rules.json\n"
     "  Quellbrook compare orders_left.csv orders_right.csv --rules rules.json\n"},
    {EXPLAIN, "explain", "", "record why differences of the last run are as they are",
     "Adds entries to a review register for differences of the register's last run,\n"
     "named by --key (and --field) or listed in a CSV file (--keys-from); each entry\n"
     "keeps the key, the field, both values as that run saw them, the reason, who\n"
     "and when. A later run marks a difference with the same key, field and values as\n"
     "EXPLAINED; should a value change, the difference is RECURRING again. Nothing is\n"
     "added unless every named difference is found.\n",
     "exit status: 0 added, 2 invalid command line, 3 not added (the error on standard\n"
     "error; the register is unchanged), 70 unexpected failure (a crash report is\n"
     "written)\n",
     "  Quellbrook explain --register monthly.register.json --key C-1007 --field Amount \\\n"
     "      --reason \"Paid on the 1st; booked next month\" --who \"J. Doe\"\n"
     "  Quellbrook explain --register monthly.register.json --keys-from reviewed.csv \\\n"
     "      --reason \"Rounding to cents\" --status accepted --expires 2027-03-31\n"},
    {SIGN_OFF, "sign-off", "", "record that a register's last run was reviewed and closed",
     "Records in the register that its last run (or the last run of --job) was reviewed\n"
     "and closed: who (--by), when, a note, the run's fingerprints (inputs and rule file),\n"
     "its counts and review counts, and its open differences with the explanations the\n"
     "register holds for them. With --key, the canonical JSON of exactly those facts is\n"
     "signed (Ed25519); verify-sign-off checks it. Whoever explained one of the open\n"
     "differences may not sign the run off unless --allow-own-explanations is given.\n"
     "A batch whose jobs share a register is signed off job by job with --job.\n",
     "exit status: 0 signed off, 2 invalid command line, 3 not signed off (the error on\n"
     "standard error; the register is unchanged), 70 unexpected failure (a crash report\n"
     "is written)\n",
     "  Quellbrook sign-off --register monthly.register.json --by \"A. Lee\" \\\n"
     "      --key ~/.keys/close.pem --note \"October close\"\n"
     "  Quellbrook sign-off --register shared.register.json --job \"ERP vs bank\" --by \"A. "
     "Lee\"\n"},
    {VERIFY_SIGN_OFF, "verify-sign-off", "", "check a sign-off against its key and the files",
     "Verifies the register's latest sign-off (or the latest of --job): that the key\n"
     "signed exactly its facts, that the files it fingerprinted are unchanged, that the\n"
     "explanations it recorded are still the register's, and, while the register keeps\n"
     "the run, that the run is as signed off. Prints whether it is verified, then each\n"
     "thing that failed.\n",
     "exit status: 0 verified, 1 not verified (what failed on standard output), 2 invalid\n"
     "command line, 3 could not verify (the error on standard error), 70 unexpected\n"
     "failure (a crash report is written)\n",
     "  Quellbrook verify-sign-off --register monthly.register.json --key close.pub.pem\n"},
    {PROGRAM_VERSION, "version", "", "print the program's version and its libraries'",
     "Prints the program's version on the first line (\"Quellbrook VERSION\"), then the\n"
     "compiler it was built with and the libraries it runs with, one a line with its\n"
     "version. The launcher's --version prints nothing.\n",
     "exit status: 0 printed, 2 invalid command line\n",
     "  Quellbrook version\n"
     "  Quellbrook version --json\n"},
};

const CommandText& command_text(Command command) {
  for (const CommandText& text : COMMANDS) {
    if (text.command == command) return text;
  }
  return COMMANDS[0];
}

// "compare LEFT RIGHT"; "explain", which takes options only.
std::string command_with_arguments(const CommandText& text) {
  std::string out(text.name);
  if (!text.arguments.empty()) out += " " + std::string(text.arguments);
  return out;
}

// Resolves a possibly shortened long option among the command's options.
const OptionSpec& find_option(Command command, const std::string& given) {
  // A name given in full is that option, even where it begins other names (--left,
  // --left-sheet).
  for (const OptionSpec& option : OPTIONS) {
    if ((option.commands & command) != 0 && option.name == given) return option;
  }
  const OptionSpec* found = nullptr;
  std::string candidates;
  for (const OptionSpec& option : OPTIONS) {
    if ((option.commands & command) == 0) continue;
    if (option.name.starts_with(given)) {
      if (!candidates.empty()) candidates += ", ";
      candidates += option.name;
      if (found) throw UsageError{"ambiguous option: " + given + " could match " + candidates};
      found = &option;
    }
  }
  if (!found) throw UsageError{"unrecognized arguments: " + given};
  return *found;
}

bool looks_like_option(const std::string& argument) {
  if (argument.size() < 2 || argument[0] != '-') return false;
  // No option name starts with a digit, so "-1" and "-.5" are negative numbers: the
  // value of the option before them, or an argument of their own.
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const bool negative_number =
      digit(argument[1]) || (argument[1] == '.' && argument.size() > 2 && digit(argument[2]));
  return !negative_number;
}

// One help entry: the head, then the text from column 24 (on a line of its own
// when the head is too wide), wrapped at word boundaries to fit 80 columns.
void append_help_entry(std::string& out, const std::string& head, std::string_view text) {
  constexpr std::size_t INDENT = 24;
  constexpr std::size_t WIDTH = 80;
  out += head;
  std::size_t column = head.size();
  if (column + 2 > INDENT) {
    out += '\n';
    column = 0;
  }
  out += std::string(INDENT - column, ' ');
  column = INDENT;
  bool line_start = true;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(pos, end - pos);
    if (!line_start && column + 1 + word.size() > WIDTH) {
      out += "\n" + std::string(INDENT, ' ');
      column = INDENT;
      line_start = true;
    }
    if (!line_start) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    line_start = false;
    pos = end + 1;
  }
  out += '\n';
}

void append_option_help(std::string& out, const OptionSpec& option) {
  std::string head = "  ";
  if (option.name == "--help") head += "-h, ";
  head += option.name;
  if (!option.value_name.empty()) head += ' ' + std::string(option.value_name);
  if (option.repeatable) head += " ...";
  append_help_entry(out, head, option.help);
}

}  // namespace

std::span<const OptionSpec> option_table() { return OPTIONS; }

std::optional<Command> command_named(std::string_view name) {
  for (const CommandText& text : COMMANDS) {
    if (text.name == name) return text.command;
  }
  return std::nullopt;
}

std::string commands_list() {
  std::string out = "\ncommands (\"Quellbrook COMMAND --help\" shows one):\n";
  for (const CommandText& text : COMMANDS) {
    append_help_entry(out, "  " + command_with_arguments(text), text.summary);
  }
  return out;
}

bool ParsedArguments::has(std::string_view name) const {
  return std::any_of(options.begin(), options.end(),
                     [&](const auto& given) { return given.first->name == name; });
}

std::optional<std::string> ParsedArguments::value(std::string_view name) const {
  for (const auto& [option, value] : options) {
    if (option->name == name) return value;
  }
  return std::nullopt;
}

std::vector<std::string> ParsedArguments::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [option, value] : options) {
    if (option->name == name) out.push_back(value);
  }
  return out;
}

void ParsedArguments::apply_config_setters(Config& config, std::string_view left_side) const {
  for (const auto& [option, value] : options) {
    if (option->set_config) option->set_config(config, value);
  }
  // Options that must differ are checked once all are set, whatever their order.
  try {
    check_read_options(config.left_read_options, left_side);
    check_read_options(config.right_read_options, "right");
  } catch (const InvalidValueError& error) {
    throw UsageError{error.what()};
  }
}

namespace {

// Where a command's reading and the launcher's differ.
struct ParseRules {
  // Arguments that are no options are kept, and "--" ends the options; else both are
  // refused where they stand.
  bool positionals;
  // A non-repeatable option given twice is a usage error; else it counts again.
  bool refuse_repeats;
};

constexpr ParseRules COMMAND_RULES{true, true};
constexpr ParseRules LAUNCHER_RULES{false, false};

ParsedArguments parse(Command command, const std::vector<std::string>& arguments,
                      ParseRules rules) {
  ParsedArguments parsed;
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (options_ended || !looks_like_option(argument)) {
      if (!rules.positionals) throw UsageError{"unrecognized arguments: " + argument};
      parsed.positionals.push_back(argument);
      continue;
    }
    if (argument == "--" && rules.positionals) {
      options_ended = true;
      continue;
    }
    std::string name = argument == "-h" ? "--help" : argument;
    if (name.size() < 3 || !name.starts_with("--")) {
      throw UsageError{"unrecognized arguments: " + argument};
    }
    std::size_t equals = name.find('=');
    const OptionSpec& option = find_option(command, name.substr(0, equals));
    const std::string full(option.name);
    std::string value;
    if (equals != std::string::npos) {
      if (option.value_name.empty()) {
        throw UsageError{"argument " + full + ": ignored explicit argument '" +
                         name.substr(equals + 1) + "'"};
      }
      value = name.substr(equals + 1);
    } else if (!option.value_name.empty()) {
      if (i + 1 >= arguments.size() || looks_like_option(arguments[i + 1])) {
        throw UsageError{"argument " + full + ": expected one argument"};
      }
      value = arguments[++i];
    }
    if (rules.refuse_repeats && !option.repeatable && parsed.has(full)) {
      throw UsageError{"argument " + full + ": may be given only once"};
    }
    parsed.options.emplace_back(&option, std::move(value));
  }
  return parsed;
}

}  // namespace

ParsedArguments parse_arguments(Command command, const std::vector<std::string>& arguments) {
  return parse(command, arguments, COMMAND_RULES);
}

std::string command_usage(Command command) {
  const CommandText& text = command_text(command);
  return "usage: Quellbrook " + command_with_arguments(text) + " [options]\n";
}

std::string command_help(Command command) {
  const CommandText& text = command_text(command);
  std::string out = command_usage(command) + "\n" + std::string(text.description) + "\noptions:\n";
  for (const OptionSpec& option : OPTIONS) {
    if (option.commands & command) append_option_help(out, option);
  }
  out += '\n';
  out += text.exit_status;
  out += "\nexamples:\n";
  out += text.examples;
  return out;
}

namespace {

// An option's value read as the rule file reads that "options" member, so that both
// refuse the same values; an error names the option.
void set_option_member(Config& config, const char* option, const char* member,
                       const std::string& value) {
  try {
    read_reconciliation_options(JsonValue::object({{member, value}}), config);
  } catch (const Error& error) {
    throw UsageError{std::string("argument ") + option + ": " + error.what()};
  }
}

void set_relative_tolerance(Config& config, const std::string& value) {
  double share = 0.0;
  try {
    share = json_real_number(JsonValue(value));
  } catch (const Error&) {
    throw UsageError{"argument --relative-tolerance: '" + value + "' is not a number"};
  }
  if (!std::isfinite(share) || share < 0) {
    throw UsageError{"argument --relative-tolerance: must be a finite number of at least 0"};
  }
  for (ColumnRule& rule : config.fields) {
    if (rule_type(rule.type) == RuleType::number && rule.relative_tolerance == 0) {
      rule.relative_tolerance = share;
    }
  }
}

void add_context(Config& config, const std::string& value) {
  const std::string option = "--context";
  std::vector<std::string> named = split_unescaped(value, '=');
  if (named.size() > 2) {
    throw UsageError{"argument --context: too many '=' in '" + value +
                     "' (write \\= for a = in a column name)"};
  }
  ContextColumn column;
  column.name = unescape(option, named[0]);
  if (named.size() == 1) {
    column.left = column.name;
    column.right = column.name;
  } else {
    std::vector<std::string> sides = split_unescaped(named[1], ':');
    if (sides.size() != 2) {
      throw UsageError{"argument --context: expected NAME=LEFT:RIGHT in '" + value +
                       "' (write \\: for a : in a column name)"};
    }
    std::string left = unescape(option, sides[0]);
    std::string right = unescape(option, sides[1]);
    if (!left.empty()) column.left = left;
    if (!right.empty()) column.right = right;
  }
  if (column.name.empty()) throw UsageError{"argument --context: the name is empty"};
  if (!column.left && !column.right) {
    throw UsageError{"argument --context: " + column.name + " names no left or right column"};
  }
  for (const ContextColumn& other : config.context) {
    if (other.name == column.name) {
      throw UsageError{"argument --context: the name " + column.name + " is given twice"};
    }
  }
  config.context.push_back(std::move(column));
}

void set_field_statistics(Config& config, const std::string&) { config.field_statistics = true; }

void set_report_matches(Config& config, const std::string& value) {
  // Spelled out: the rule file's truthiness would read the text "false" as true.
  if (value == "true") {
    config.report_matches = true;
  } else if (value == "false") {
    config.report_matches = false;
  } else {
    throw UsageError{"argument --report-matches: expected true or false, not '" + value + "'"};
  }
}

void set_allowed_differences(Config& config, const std::string& value) {
  set_option_member(config, "--allowed-differences", "allowed_differences", value);
}

void set_balance_max_set(Config& config, const std::string& value) {
  Config read;
  try {
    read_reconciliation_options(
        JsonValue::object({{"balance", JsonValue::object({{"amount", "-"}, {"max_set", value}})}}),
        read);
  } catch (const Error& error) {
    throw UsageError{std::string("argument --balance-max-set: ") + error.what()};
  }
  if (!config.balance) config.balance.emplace();
  config.balance->max_set = read.balance->max_set;
}

void set_allowed_difference_rate(Config& config, const std::string& value) {
  set_option_member(config, "--allowed-difference-rate", "allowed_difference_rate", value);
}

void set_memory_limit(Config& config, const std::string& value) {
  set_option_member(config, "--memory-limit", "memory_limit", value);
}

// "7,30,90": the limits as the rule file's list of whole numbers.
void set_ageing_buckets(Config& config, const std::string& value) {
  JsonArray limits;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    limits.emplace_back(value.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  try {
    read_reconciliation_options(JsonValue::object({{"ageing_buckets", JsonValue(limits)}}), config);
  } catch (const Error& error) {
    throw UsageError{std::string("argument --ageing-buckets: ") + error.what()};
  }
}

}  // namespace

std::vector<std::string> split_unescaped(std::string_view text, char separator) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      parts.back() += text.substr(i, 2);
      ++i;
    } else if (text[i] == separator) {
      parts.emplace_back();
    } else {
      parts.back() += text[i];
    }
  }
  return parts;
}

std::string unescape(std::string_view option, std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 == text.size() || std::string_view("=:\\").find(text[i + 1]) == std::string::npos) {
      throw UsageError{"argument " + std::string(option) +
                       ": a backslash must be followed by =, : or \\ in '" + std::string(text) +
                       "'"};
    }
    out += text[++i];
  }
  return out;
}

ColumnRule rule_from_option(std::string_view option, std::string_view value, bool is_key) {
  const std::string name(option);
  std::vector<std::string> parts = split_unescaped(value, ':');
  if (parts.size() > (is_key ? 2u : 3u)) {
    throw UsageError{"argument " + name + ": too many ':' in '" + std::string(value) +
                     "' (write \\: for a : in a column name)"};
  }
  std::vector<std::string> columns = split_unescaped(parts[0], '=');
  if (columns.size() > 2) {
    throw UsageError{"argument " + name + ": too many '=' in '" + std::string(value) +
                     "' (write \\= for a = in a column name)"};
  }
  ColumnRule rule;
  rule.left = unescape(option, columns[0]);
  rule.right = columns.size() > 1 ? unescape(option, columns[1]) : rule.left;
  if (rule.left.empty() || rule.right.empty()) {
    throw UsageError{"argument " + name + ": a column name is empty in '" + std::string(value) +
                     "'"};
  }
  rule.name = rule.left;
  if (parts.size() > 1 && !parts[1].empty()) rule.type = unescape(option, parts[1]);
  if (std::find(VALID_TYPES.begin(), VALID_TYPES.end(), rule.type) == VALID_TYPES.end()) {
    throw UsageError{"argument " + name + ": unsupported type '" + rule.type +
                     "'; expected one of date, integer, number, text"};
  }
  if (parts.size() > 2) {
    // A rule file keeps a tolerance on any rule, without effect; given here it would
    // only seem to work, so it is refused with the option that does what was meant.
    if (rule_type(rule.type) == RuleType::date) {
      throw UsageError{"argument " + name + ": a tolerance applies to number rules only; for a " +
                       "window of days on the date rule '" + rule.name +
                       "' use --date-tolerance '" + rule.name + "=" + parts[2] + "'"};
    }
    if (rule_type(rule.type) != RuleType::number) {
      throw UsageError{"argument " + name + ": a tolerance applies to number rules only, not to " +
                       "the " + rule.type + " rule '" + rule.name + "'; compare it as a number " +
                       "to give one ('" + parts[0] + ":number:" + parts[2] + "')"};
    }
    try {
      rule.tolerance = tolerance_from_text(unescape(option, parts[2]));
    } catch (const InvalidValueError&) {
      throw UsageError{"argument " + name + ": the tolerance '" + parts[2] + "' is not a number"};
    }
    if (rule.tolerance < 0) {
      throw UsageError{"argument " + name + ": Numeric tolerance cannot be negative"};
    }
  }
  return rule;
}

std::string terminal_json(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  std::size_t pos = 0;
  while (pos < json.size()) {
    std::size_t start = pos;
    char32_t c = next_code_point(json, pos);
    bool ill_formed = c == 0xFFFD && json.compare(start, pos - start, "\xEF\xBF\xBD") != 0;
    if (ill_formed) {
      // Raw bytes that are no UTF-8 would make the whole object unreadable.
      out += "\\ufffd";
    } else if (c >= 0x7F && is_terminal_control(c)) {
      // The writer escapes the controls below U+0020 itself, so the line ends left
      // are the layout's; these others can only stand inside strings.
      static constexpr char HEX[] = "0123456789abcdef";
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(c >> shift) & 0xF];
    } else {
      out.append(json, start, pos - start);
    }
  }
  return out;
}

}  // namespace quellbrook::cli_detail

namespace quellbrook::cli {

std::vector<GivenOption> parse_launcher_options(const std::vector<std::string>& arguments) {
  cli_detail::ParsedArguments parsed =
      cli_detail::parse(cli_detail::LAUNCHER, arguments, cli_detail::LAUNCHER_RULES);
  std::vector<GivenOption> given;
  for (auto& [option, value] : parsed.options) {
    given.push_back({std::string(option->name), std::move(value)});
  }
  return given;
}

std::string launcher_options_help(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::string_view name : names) {
    cli_detail::append_option_help(
        out, cli_detail::find_option(cli_detail::LAUNCHER, std::string(name)));
  }
  return out;
}

}  // namespace quellbrook::cli

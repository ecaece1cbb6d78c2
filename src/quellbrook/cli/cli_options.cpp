// The command line's parser, the commands' help texts and the --key and --compare values.

#include <algorithm>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/text.h"
#include "quellbrook/cli/cli_detail.h"
#include "quellbrook/model/read_options.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/rules/rule_grid.h"

namespace quellbrook::cli_detail {
namespace {

// The texts of one command. The summary is wrapped by append_help_entry, while description,
// exit_status and examples are printed as they stand, so these carry their own line breaks and
// must end with one.
struct CommandText {
  Command command;
  std::string_view name;
  // Shown after the name in the usage line and the command list; empty for a command that takes
  // options only.
  std::string_view arguments;
  std::string_view summary;  // for the launcher's command list
  std::string_view description;
  std::string_view exit_status;
  std::string_view examples;
};

// The order of the rows is the order of the command list. A new command needs a row here for
// command_named to find it, and its Command bit on the rows of the option table that it takes.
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

// A command without a row, as LAUNCHER is, gets the first row's texts, those of compare.
const CommandText& command_text(Command command) {
  for (const CommandText& text : COMMANDS) {
    if (text.command == command) return text;
  }
  return COMMANDS[0];
}

// "compare LEFT RIGHT"; "explain", which takes options only.
std::string command_with_arguments(const CommandText& text) {
  std::string out(text.name);
  // The blank is added only with arguments, so "explain" does not end in one and its usage line
  // has a single blank before "[options]".
  if (!text.arguments.empty()) out += " " + std::string(text.arguments);
  return out;
}

// Resolves a possibly shortened long option among the command's options.
const OptionSpec& find_option(Command command, const std::string& given) {
  // A name given in full is that option, even where it begins other names (--left,
  // --left-sheet).
  for (const OptionSpec& option : option_table()) {
    // `commands` is a set of bits, so an option belongs to the command when the two share one;
    // options of other commands neither match nor make a prefix ambiguous.
    if ((option.commands & command) != 0 && option.name == given) return option;
  }
  const OptionSpec* found = nullptr;
  std::string candidates;
  for (const OptionSpec& option : option_table()) {
    if ((option.commands & command) == 0) continue;
    if (option.name.starts_with(given)) {
      if (!candidates.empty()) candidates += ", ";
      candidates += option.name;
      // Thrown at the second match, so the message names the first two candidates in table order
      // and not every one. For a command that takes --left-sheet and --left-sheets, "--left-shee"
      // ends here, while "--left-sheet" was already returned by the exact pass above.
      if (found) throw UsageError{"ambiguous option: " + given + " could match " + candidates};
      found = &option;
    }
  }
  if (!found) throw UsageError{"unrecognized arguments: " + given};
  // The reference points into the option table, and ParsedArguments keeps its address, so the
  // table's rows must outlive every parsed command line.
  return *found;
}

// Decides both whether an argument is positional and whether it may be the value of the option
// before it. "" and a single "-" are no options; "-x" and "--" are. A value that begins with a
// dash and is no number has to be given after "=", as in "--note=-x".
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
  // Columns are counted in bytes, which matches what is seen as long as heads and help texts are
  // ASCII.
  constexpr std::size_t INDENT = 24;
  constexpr std::size_t WIDTH = 80;
  out += head;
  std::size_t column = head.size();
  // At least two blanks stay between head and text: a head of 22 characters still shares its line
  // with the text, one of 23 pushes the text to the next line.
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
    // The 1 is the blank before the word. From column 70 a word of 9 ends exactly at 80 and stays;
    // one of 10 moves to the next line. A word that starts a line is not tested, so one longer
    // than 56 runs past the width instead of leaving an empty line.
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
    // Steps over the blank; after the last word `pos` is one past the text's size, which ends the
    // loop.
    pos = end + 1;
  }
  out += '\n';
}

// Builds the head from the table row: the name, the value name unless it is a switch, and "..."
// when it may be repeated. A row of "--left-sheet" with "NAME" gives a head of 19 characters, its
// two leading blanks included, so its text starts on the same line after 5 more. "-h, " is written
// here because the short form is no row of its own.
void append_option_help(std::string& out, const OptionSpec& option) {
  std::string head = "  ";
  if (option.name == "--help") head += "-h, ";
  head += option.name;
  if (!option.value_name.empty()) head += ' ' + std::string(option.value_name);
  if (option.repeatable) head += " ...";
  append_help_entry(out, head, option.help);
}

}  // namespace

// Needs the full name: a command, unlike an option, cannot be shortened.
std::optional<Command> command_named(std::string_view name) {
  for (const CommandText& text : COMMANDS) {
    if (text.name == name) return text.command;
  }
  return std::nullopt;
}

// Starts with a line break because it is appended to another help text, from which the blank line
// sets it apart.
std::string commands_list() {
  std::string out = "\ncommands (\"Quellbrook COMMAND --help\" shows one):\n";
  for (const CommandText& text : COMMANDS) {
    append_help_entry(out, "  " + command_with_arguments(text), text.summary);
  }
  return out;
}

// Compares with the table's name, not with what was typed: the parser has already resolved a
// shortened option, so callers must ask for the full name, dashes included.
bool ParsedArguments::has(std::string_view name) const {
  return std::any_of(options.begin(), options.end(),
                     [&](const auto& given) { return given.first->name == name; });
}

// Takes the first match; the parser lets a command's non-repeatable option in only once, so there
// it is the only one. A switch that was given answers "", not nullopt.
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
  // The order matters where two options set the same member: the setter that runs later has the
  // last word. Options without a setter are left to the command that reads them.
  for (const auto& [option, value] : options) {
    if (option->set_config) option->set_config(config, value);
  }
  // Options that must differ are checked once all are set, whatever their order.
  try {
    // This looks at the finished read options of both sides, including those a rule file brought
    // along, since `config` may have been filled before the setters ran.
    check_read_options(config.left_read_options, left_side);
    check_read_options(config.right_read_options, "right");
  } catch (const InvalidValueError& error) {
    // Turned into a UsageError so that a bad combination ends with the usage line and status 2,
    // not as one of the program's errors with status 3.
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

// The values stand in the order of the members: positionals, then refuse_repeats.
constexpr ParseRules COMMAND_RULES{true, true};
constexpr ParseRules LAUNCHER_RULES{false, false};

// Goes through the arguments once from left to right, and the first one that breaks a rule ends
// the parse. Each argument is a positional, the "--" that ends the options, or an option, which
// may take the next argument as its value.
ParsedArguments parse(Command command, const std::vector<std::string>& arguments,
                      ParseRules rules) {
  ParsedArguments parsed;
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // After "--" even "--out" is a positional, which is how a file whose name starts with a dash
    // can be given.
    if (options_ended || !looks_like_option(argument)) {
      if (!rules.positionals) throw UsageError{"unrecognized arguments: " + argument};
      parsed.positionals.push_back(argument);
      continue;
    }
    // For the launcher "--" does not enter this branch and is refused by the length test below.
    if (argument == "--" && rules.positionals) {
      options_ended = true;
      continue;
    }
    std::string name = argument == "-h" ? "--help" : argument;
    // Refuses single-dash arguments such as "-x" and the launcher's "--". The latter must not
    // reach find_option, where it would be a prefix of every long option.
    if (name.size() < 3 || !name.starts_with("--")) {
      throw UsageError{"unrecognized arguments: " + argument};
    }
    // Only the first "=" separates name and value, so "--key=a=b" has the value "a=b". Without
    // one, `equals` is npos and substr takes the whole argument as the name.
    std::size_t equals = name.find('=');
    const OptionSpec& option = find_option(command, name.substr(0, equals));
    const std::string full(option.name);
    std::string value;
    if (equals != std::string::npos) {
      // A switch refuses any "=", even with nothing after it, so "--json=" is an error too.
      if (option.value_name.empty()) {
        throw UsageError{"argument " + full + ": ignored explicit argument '" +
                         name.substr(equals + 1) + "'"};
      }
      value = name.substr(equals + 1);
    } else if (!option.value_name.empty()) {
      // The bounds test comes first, since an option that needs a value may be the last argument.
      // "-1" passes as a value because looks_like_option takes it for a number.
      if (i + 1 >= arguments.size() || looks_like_option(arguments[i + 1])) {
        throw UsageError{"argument " + full + ": expected one argument"};
      }
      // Advancing `i` consumes the value, which the loop would otherwise read again as a
      // positional.
      value = arguments[++i];
    }
    // Compared by full name, so "--reas a --reason b" counts as the same option given twice.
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

// Ends with a line break, since it serves both as the line before an error message and as the
// first line of the help.
std::string command_usage(Command command) {
  const CommandText& text = command_text(command);
  return "usage: Quellbrook " + command_with_arguments(text) + " [options]\n";
}

// The option list comes from the same table the parser uses, filtered by the command's bit, so an
// option added there shows up here without a change to the texts above.
std::string command_help(Command command) {
  const CommandText& text = command_text(command);
  std::string out = command_usage(command) + "\n" + std::string(text.description) + "\noptions:\n";
  for (const OptionSpec& option : option_table()) {
    if (option.commands & command) append_option_help(out, option);
  }
  out += '\n';
  out += text.exit_status;
  out += "\nexamples:\n";
  out += text.examples;
  return out;
}

// Gives at least one part, an empty one for empty text, so callers may read parts[0] without a
// test. Two separators in a row, or one at the end, give an empty part, which the callers use to
// tell "left out" from "given".
std::vector<std::string> split_unescaped(std::string_view text, char separator) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash and the character after it are copied as a pair, so neither can act as a
    // separator: "a\:b:c" gives "a\:b" and "c". An escaped backslash does not shield what follows
    // it, so "a\\:b" still splits. A lone backslash at the end is kept for unescape to refuse.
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

// Has to run after the last split, and once per part: run earlier it would turn an escaped
// separator into a real one, run twice it would take a literal backslash for an escape. Each of
// the three escapes is accepted in every part, whichever separator the part was split at.
std::string unescape(std::string_view option, std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // The end test stands first because text[i + 1] must not be read past the last character.
    if (i + 1 == text.size() || std::string_view("=:\\").find(text[i + 1]) == std::string::npos) {
      throw UsageError{"argument " + std::string(option) +
                       ": a backslash must be followed by =, : or \\ in '" + std::string(text) +
                       "'"};
    }
    out += text[++i];
  }
  return out;
}

// Splits at ":" first, then the column part at "=", and unescapes each piece last.
// "qty=Quantity:integer" gives the parts "qty=Quantity" and "integer", hence left column and name
// qty, right column Quantity, type integer. The checks go from left to right, so the first faulty
// part decides the message.
ColumnRule rule_from_option(std::string_view option, std::string_view value, bool is_key) {
  const std::string name(option);
  std::vector<std::string> parts = split_unescaped(value, ':');
  // A key may have columns and a type; a third part, the tolerance, is accepted for a compare rule
  // only.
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
  // The left name stands in only when there is no "=" at all: "qty" gives qty on both sides, while
  // "qty=" gives an empty right name, refused just below.
  rule.right = columns.size() > 1 ? unescape(option, columns[1]) : rule.left;
  if (rule.left.empty() || rule.right.empty()) {
    throw UsageError{"argument " + name + ": a column name is empty in '" + std::string(value) +
                     "'"};
  }
  rule.name = rule.left;
  // An empty type keeps the default, so "Amount::0.5" is a text rule and its tolerance is refused
  // further down; the type number has to be written out.
  if (parts.size() > 1 && !parts[1].empty()) rule.type = unescape(option, parts[1]);
  // Checked before the tolerance, so rule_type below is given only names from VALID_TYPES.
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
    // "Qty:integer:1" ends here with the proposal 'Qty:number:1'. The proposal is built from the
    // unsplit parts, escapes included, so that it can be typed back as shown.
    if (rule_type(rule.type) != RuleType::number) {
      throw UsageError{"argument " + name + ": a tolerance applies to number rules only, not to " +
                       "the " + rule.type + " rule '" + rule.name + "'; compare it as a number " +
                       "to give one ('" + parts[0] + ":number:" + parts[2] + "')"};
    }
    try {
      // A bad escape in the tolerance raises UsageError, which the handler below does not catch,
      // so the message about the backslash reaches the user unchanged.
      rule.tolerance = tolerance_from_text(unescape(option, parts[2]));
    } catch (const InvalidValueError&) {
      throw UsageError{"argument " + name + ": the tolerance '" + parts[2] + "' is not a number"};
    }
    // Zero is allowed and equals giving no tolerance; "-0.01" is refused.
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
    // U+FFFD in the result can mean a replaced bad byte or a character that really stands in the
    // text. The latter was read from exactly the bytes EF BF BD, so anything else is ill-formed.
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

// Shares the commands' parser but passes the launcher's rules, then copies the names out of the
// option table, so callers get plain strings and need not know OptionSpec. Repeated options stay
// separate entries.
std::vector<GivenOption> parse_launcher_options(const std::vector<std::string>& arguments) {
  cli_detail::ParsedArguments parsed =
      cli_detail::parse(cli_detail::LAUNCHER, arguments, cli_detail::LAUNCHER_RULES);
  std::vector<GivenOption> given;
  for (auto& [option, value] : parsed.options) {
    given.push_back({std::string(option->name), std::move(value)});
  }
  return given;
}

// Looks each name up as the parser does, so one the launcher does not take throws UsageError
// instead of being left out of the help.
std::string launcher_options_help(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::string_view name : names) {
    cli_detail::append_option_help(
        out, cli_detail::find_option(cli_detail::LAUNCHER, std::string(name)));
  }
  return out;
}

}  // namespace quellbrook::cli

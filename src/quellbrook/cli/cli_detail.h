#pragma once
// Pieces shared by the command-line commands' source files: the option table, the
// argument parser, the help texts and the rule options. Not part of the cli unit's
// contract; tests reach the parser through it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quellbrook/cli/cli.h"
#include "quellbrook/model/model.h"

namespace quellbrook::cli_detail {

// The commands, and the launcher's command line that names none, as bits so that an
// option can belong to several.
enum Command : std::uint8_t {
  COMPARE = 1,
  INSPECT = 2,
  SUGGEST_RULES = 4,
  EXPLAIN = 8,
  LAUNCHER = 16,
  PROGRAM_VERSION = 32,
  SIGN_OFF = 64,
  VERIFY_SIGN_OFF = 128
};

// Sets a Config member from an option's value (a switch's value is ""). Such options
// are applied in command-line order after the rule set has been read or built, and
// before any data file is read, so they override what a rule file says. A setter
// throws UsageError for a value it refuses.
using ConfigSetter = void (*)(Config& config, const std::string& value);

// One option of the table. An option is added by one row here and, when it sets a
// rule set's member, a setter; help and parsing follow from the row.
struct OptionSpec {
  std::string_view name;        // the long name, "--left-sheet"
  std::string_view value_name;  // "NAME"; empty for a switch
  bool repeatable;              // may be given more than once (else a usage error)
  std::uint8_t commands;        // the Command bits of the commands that take it
  std::string_view help;
  ConfigSetter set_config = nullptr;
};

// Every option of every command and of the launcher, in the order a command's help
// lists them.
std::span<const OptionSpec> option_table();

// The command of that name, if any.
std::optional<Command> command_named(std::string_view name);
// One line per command with its arguments and what it does.
std::string commands_list();

// An invalid command line; the message is printed after the command's usage line.
using cli::UsageError;

// A command line after parsing: positional arguments and options in given order.
// How messages about read options name the one file "inspect" reads.
inline constexpr std::string_view INSPECTED_SIDE = "inspected";

struct ParsedArguments {
  std::vector<std::string> positionals;
  std::vector<std::pair<const OptionSpec*, std::string>> options;  // switches carry ""

  bool has(std::string_view name) const;
  // The value of a non-repeatable option, when given.
  std::optional<std::string> value(std::string_view name) const;
  // Every value of a repeatable option, in given order.
  std::vector<std::string> values(std::string_view name) const;
  // Runs the setters of the given options on `config`, in given order, then checks
  // the read options together; `left_side` names the left file in their messages
  // (INSPECTED_SIDE for the one file of "inspect").
  void apply_config_setters(Config& config, std::string_view left_side = "left") const;
};

// Parses a command's arguments (the command name not included): long options may
// be shortened to any prefix that is unambiguous among the command's options, a
// value follows after "=" or as the next argument (which must not look like an
// option), "-h" stands for "--help" and "--" ends the options. Throws UsageError.
ParsedArguments parse_arguments(Command command, const std::vector<std::string>& arguments);

// "usage: Quellbrook compare LEFT RIGHT [options]" and the full help with the
// option list and examples.
std::string command_usage(Command command);
std::string command_help(Command command);

// A rule from a --key or --compare value COL[=RIGHTCOL][:TYPE[:TOLERANCE]] (a key
// takes no tolerance): the rule's name and left column are COL, its right column
// RIGHTCOL or else COL, its type TYPE or else "text". "\=", "\:" and "\\" stand for
// "=", ":" and "\" inside the parts; a backslash before anything else is an error.
// Throws UsageError naming the option.
ColumnRule rule_from_option(std::string_view option, std::string_view value, bool is_key);

// Splits at each `separator` that no backslash escapes, keeping the escapes for
// unescape.
std::vector<std::string> split_unescaped(std::string_view text, char separator);
// A part of an option's value with "\=", "\:" and "\\" made "=", ":" and "\".
// Throws UsageError naming `option` for a backslash before anything else.
std::string unescape(std::string_view option, std::string_view text);

// Applies --date-tolerance [RULE=]DAYS and --date-tolerance-direction
// [RULE=]DIRECTION to the finished rule set: every window first, then every
// direction, each to the COMPARE rule named or, without a name, to every date
// COMPARE rule. Throws UsageError naming the option for a value that is no finite
// number of days from 0 on or no direction, a rule that is not there, not a date
// rule or a KEY rule, a direction for a rule without a window, and an option that
// reaches no date rule.
void apply_date_windows(const ParsedArguments& arguments, Config& config);

// --left-where JSON and --right-where JSON: a side's scope in the form of a rule
// file's "where", replacing the rule file's. Throws UsageError naming the option.
void set_left_where(Config& config, const std::string& value);
void set_right_where(Config& config, const std::string& value);

// Applies --left-sheets, --right-sheets, --left-source-column and
// --right-source-column to the finished rule set, each replacing the rule file's.
// Throws UsageError for "*" together with sheet names, a sheet named twice, a
// --left-sheet (or --right-sheet) beside sheets, or a blank source column.
void apply_sources(const ParsedArguments& arguments, Config& config);

// A command-line argument (UTF-8) as a path.
inline std::filesystem::path argument_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The commands themselves; each returns an exit status and throws the program's
// errors (status 3), UsageError (status 2) or anything unexpected (status 70).
int compare_command(const ParsedArguments& arguments, cli::CommandIo& io);
int inspect_command(const ParsedArguments& arguments, cli::CommandIo& io);
int suggest_rules_command(const ParsedArguments& arguments, cli::CommandIo& io);
int explain_command(const ParsedArguments& arguments, cli::CommandIo& io);
int version_command(const ParsedArguments& arguments, cli::CommandIo& io);
int sign_off_command(const ParsedArguments& arguments, cli::CommandIo& io);
int verify_sign_off_command(const ParsedArguments& arguments, cli::CommandIo& io);

// JSON text made safe for a terminal without changing what it parses to: DEL, the
// C1 controls and the bidirectional controls inside strings become \u escapes.
std::string terminal_json(const std::string& json);

}  // namespace quellbrook::cli_detail

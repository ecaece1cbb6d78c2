#pragma once
// The one-pair commands of the command line: "compare" two files into a report set,
// "inspect" one file as the reader sees it, "suggest-rules" for two files from the
// column analysis, "explain" differences in a review register, "sign-off" a run of
// a register and "verify-sign-off" it. Each command reads its options from one
// table, prints to the streams it is given and answers with an exit status for
// scripts.
//
// Everything printed that comes from outside (file names, headers, values, error
// texts) goes through terminal_text, so a data file cannot send a terminal sequence.

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quellbrook::cli {

// The exit statuses of every command.
inline constexpr int EXIT_PASS = 0;         // PASS, or a command other than compare succeeded
inline constexpr int EXIT_FAIL = 1;         // the comparison ran and found differences; a sign-off
                                            // did not verify
inline constexpr int EXIT_USAGE = 2;        // invalid command line: usage and error on err
inline constexpr int EXIT_NOT_RUN = 3;      // "Kind: message" on err; nothing written
inline constexpr int EXIT_UNEXPECTED = 70;  // a crash report was attempted

// A library the program is linked with, as the version command names it.
struct LibraryVersion {
  std::string name;
  std::string version;
};

// Where a command prints, and what it may assume about the error stream.
struct CommandIo {
  std::ostream& out;
  std::ostream& err;
  // A progress line is drawn on `err` only when it is a terminal.
  bool err_is_terminal = false;
  // The clock the progress line measures its one-second delay with.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  // The window's libraries, which the version command lists before the engine's;
  // the launcher takes them from the program's window.
  std::vector<LibraryVersion> window_libraries;
};

// True when `argument` names a command ("compare", "inspect", "suggest-rules",
// "explain", "sign-off", "verify-sign-off", "version").
bool is_command(std::string_view argument);

// Runs a command: `arguments` holds the command name first, then its arguments.
// Returns one of the exit statuses above. compare writes its report set and
// used_config.json into the output folder once the comparison succeeded; explain
// and sign-off replace the register they name; inspect, suggest-rules and
// verify-sign-off write no file. A failure outside the program's own error kinds
// writes a crash report with the phase "cli_compare", "cli_inspect",
// "cli_suggest_rules", "cli_explain", "cli_sign_off" or "cli_verify_sign_off" and
// names it on `err`. version prints the program's version and its libraries'.
// Throws nothing.
int run_command(const std::vector<std::string>& arguments, CommandIo& io);

// The libraries of the engine that the version command names, in its order: ICU,
// OpenSSL, libcurl, Expat, GMP, libzip and the workbooks' deflate library, each with
// the version of the library the program runs with where the library tells it.
std::vector<LibraryVersion> engine_libraries();

// The list of commands that the launcher's help appends to its own.
std::string commands_help();

// An invalid command line; the message is the parser's error text, printed after the
// usage line.
struct UsageError {
  std::string message;
};

// One option as given: its full name and its value ("" for a switch).
struct GivenOption {
  std::string name;
  std::string value;
};

// Reads the launcher's own command line, the one that names no command (--batch,
// --help, --self-test, --version), and returns its options in given order. As with a
// command, a long option may be shortened to any prefix that is unambiguous among
// them, a value follows after "=" or as the next argument (which must not look like
// an option) and "-h" stands for "--help". Unlike a command's, every argument must be
// an option (anything else, "--" included, is refused where it stands), and an option
// may be given again. Throws UsageError.
std::vector<GivenOption> parse_launcher_options(const std::vector<std::string>& arguments);

// The help entries of the launcher's options named, in that order, laid out as a
// command's help lays out its options.
std::string launcher_options_help(const std::vector<std::string_view>& names);

}  // namespace quellbrook::cli

#pragma once
// The program's entry point: reads the command line and chooses how to run.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quellbrook/cli/cli.h"

namespace quellbrook::portable {

// The exit status of a self-test that could not write its output folder or verdict.
inline constexpr int SELF_TEST_NOT_RUN = 62;

// What the command line asked for.
struct CommandLine {
  bool help = false;
  bool version = false;
  std::optional<std::string> self_test;  // the output folder; an empty value counts as absent
  std::optional<std::string> batch;      // the batch manifest; an empty value counts as absent
};

// Parses the arguments (without the program name): long options may be shortened to
// any unambiguous prefix, and a value may follow after "=" or as the next argument.
// Throws cli::UsageError, also when --batch and --self-test are both given.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

// The usage line and the option list.
std::string usage_text();
std::string help_text();

// Opens the main window and returns when it is closed; throws on failure.
using WindowEntry = std::function<void()>;

// Runs the program and returns its exit status: 0, 2 (invalid command line), 61
// (self-test verdict not PASS), 62 (the self-test could not write its verdict) or 70
// (the window failed; a crash report is attempted). With --batch, runs that manifest
// without a window (see run_batch_command). When the first argument names a command
// (compare, inspect, suggest-rules, explain, version), runs it on the standard
// streams instead and returns its status (see cli.h); the version command names
// `window_libraries` too.
int main(const std::vector<std::string>& arguments, const WindowEntry& open_window,
         const std::vector<cli::LibraryVersion>& window_libraries = {});

// The headless batch run: one line per finished job on standard error ("[n/N] name:
// PASS", FAIL, or "ERROR — Kind: message"), then on standard output the path of
// batch_summary.html and the batch's status line. Job names, paths and error texts
// are printed through terminal_text. Returns 0 when the batch passed,
// 1 when it ran and did not pass, 3 when it could not run (the program's own error,
// written as "Kind: message" on standard error), 70 for anything unexpected (a crash
// report with the phase "batch_cli" is attempted).
int run_batch_command(const std::string& manifest);

// The self-test path: runs the acceptance run into `output_dir` (UTF-8) with packaged
// mode required, writes the verdict's status and file on standard output (and a
// failing check's error on standard error), and returns 0 for PASS, 61 for FAIL, or
// SELF_TEST_NOT_RUN when the output folder or a verdict file cannot be written (the
// error goes to standard error). Opens no window and writes no crash report.
int run_self_test(const std::string& output_dir);

}  // namespace quellbrook::portable

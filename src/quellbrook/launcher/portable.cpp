#include "quellbrook/launcher/portable.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>

#include "quellbrook/app/diagnostics.h"
#include "quellbrook/app/paths.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/text.h"
#include "quellbrook/batch/batch.h"
#include "quellbrook/cli/cli.h"
#include "quellbrook/launcher/portable_acceptance.h"
#include "quellbrook/platform/platform.h"

namespace quellbrook::portable {
namespace {

// An unexpected failure ends the run with status 70. Nothing else would say what
// happened, so standard error gets the error (the program's own errors only: other
// texts are not the program's wording; running out of memory is put in its words)
// and the path of the crash report.
int crash_exit(const std::exception_ptr& caught, const char* phase) {
  std::exception_ptr failure = in_program_terms(caught);
  std::optional<std::filesystem::path> report;
  try {
    report = write_crash_report(failure, JsonObject{{"phase", phase}});
  } catch (...) {
    // The status stays 70 whether or not the report could be written.
  }
  try {
    std::cerr << "Quellbrook: unexpected failure";
    try {
      std::rethrow_exception(failure);
    } catch (const Error& error) {
      std::cerr << ": " << terminal_text(error_text(error));
    } catch (...) {
    }
    if (report) std::cerr << "\nDiagnostic report: " << terminal_text(path_text(*report));
    std::cerr << std::endl;
  } catch (...) {
    // Nothing more can be said.
  }
  return 70;
}

}  // namespace

std::string usage_text() {
  return "usage: Quellbrook [-h] [--self-test OUTPUT_DIR | --batch MANIFEST] [--version]\n";
}

std::string help_text() {
  // The options in the usage line's order.
  return usage_text() + "\noptions:\n" +
         cli::launcher_options_help({"--help", "--self-test", "--batch", "--version"}) +
         cli::commands_help();
}

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine command_line;
  for (const cli::GivenOption& option : cli::parse_launcher_options(arguments)) {
    if (option.name == "--help") {
      command_line.help = true;
    } else if (option.name == "--version") {
      command_line.version = true;
    } else if (option.name == "--self-test") {
      command_line.self_test = option.value;
    } else if (option.name == "--batch") {
      command_line.batch = option.value;
    }
  }
  // Both name what to run instead of the window; only one may be asked for.
  if (command_line.self_test && command_line.batch) {
    throw cli::UsageError{"argument --batch: not allowed with argument --self-test"};
  }
  if (command_line.batch && command_line.batch->empty()) command_line.batch.reset();
  if (command_line.self_test && command_line.self_test->empty()) command_line.self_test.reset();
  return command_line;
}

int main(const std::vector<std::string>& arguments, const WindowEntry& open_window,
         const std::vector<cli::LibraryVersion>& window_libraries) {
  if (!arguments.empty() && cli::is_command(arguments[0])) {
    cli::CommandIo io{std::cout, std::cerr, platform::standard_error_is_terminal()};
    io.window_libraries = window_libraries;
    return cli::run_command(arguments, io);
  }
  CommandLine command_line;
  try {
    command_line = parse_command_line(arguments);
  } catch (const cli::UsageError& error) {
    std::cerr << usage_text() << "Quellbrook: error: " << error.message << "\n";
    return 2;
  }
  if (command_line.help) {
    std::cout << help_text();
    return 0;
  }
  if (command_line.version) return 0;
  if (command_line.self_test) return run_self_test(*command_line.self_test);
  if (command_line.batch) return run_batch_command(*command_line.batch);
  try {
    if (!open_window) throw ConfigurationError("This build of Quellbrook has no window");
    open_window();
  } catch (...) {
    return crash_exit(std::current_exception(), "portable_startup");
  }
  return 0;
}

int run_batch_command(const std::string& manifest) {
  try {
    auto report_job = [](std::size_t number, std::size_t total, const BatchJobResult& job) {
      const std::string head = '[' + std::to_string(number) + "/" + std::to_string(total) + "] " +
                               terminal_text(job.name);
      for (const std::string& notice : job.notices) {
        std::cerr << head << ": " << terminal_text(notice) << "\n";
      }
      std::cerr << head << ": " << to_text(job.status);
      if (job.status == JobStatus::error) std::cerr << " \u2014 " << terminal_text(job.error);
      if (!job.error_detail.empty()) std::cerr << " (" << terminal_text(job.error_detail) << ")";
      std::cerr << std::endl;
    };
    BatchResult result = run_batch(
        std::filesystem::path(std::u8string(manifest.begin(), manifest.end())), report_job);
    std::cout << terminal_text(path_text(result.output_root / "batch_summary.html")) << "\n"
              << batch_status_text(result) << std::endl;
    return result.passed() ? 0 : 1;
  } catch (const Error& error) {
    // The batch could not run: a bad manifest or rule file, or a folder or summary
    // file that could not be written.
    std::cerr << terminal_text(error_text(error)) << std::endl;
    if (!error.detail().empty()) std::cerr << terminal_lines(error.detail()) << std::flush;
    return 3;
  } catch (...) {
    return crash_exit(std::current_exception(), "batch_cli");
  }
}

int run_self_test(const std::string& output_dir) {
  const std::filesystem::path folder(std::u8string(output_dir.begin(), output_dir.end()));
  try {
    AcceptanceVerdict verdict = run_portable_acceptance(folder);
    std::cout << "Self-test " << to_text(verdict.status) << ": "
              << path_text(folder / VERDICT_FILE_NAME) << std::endl;
    if (!verdict.passed()) std::cerr << verdict.error << std::endl;
    return verdict.passed() ? 0 : 61;
  } catch (...) {
    // Without a verdict file nothing else says what went wrong, so the error goes to
    // standard error and the status tells it apart from a failed check. The self-test
    // path writes no crash report.
    ErrorDescription described = describe_error(std::current_exception());
    std::cerr << "Quellbrook: self-test could not run: " << described.type << ": "
              << described.message << std::endl;
    return SELF_TEST_NOT_RUN;
  }
}

}  // namespace quellbrook::portable

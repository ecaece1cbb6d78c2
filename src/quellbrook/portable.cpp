/*
 * Turns the program's arguments into an exit status, opening the window when nothing else was
 * asked for. main hands the arguments to parse_command_line, which looks up long options through
 * find_option and throws UsageError at the first one it can't accept. A usage error gives status
 * 2, and a failure while opening the window gives 70 after an attempt at a crash report.
 */
#include "quellbrook/portable.h"

#include <iostream>

#include "quellbrook/diagnostics.h"
#include "quellbrook/errors.h"
#include "quellbrook/json.h"

namespace quellbrook::portable {
namespace {

struct OptionSpec {
  const char* name;
  bool takes_value;
};

// find_option goes through the names in this order, so a name that begins two longer ones must
// stand before the second of them to be found exactly.
constexpr OptionSpec OPTIONS[] = {
    {"--help", false},
    {"--self-test", true},
    {"--version", false},
};

// Resolves a possibly shortened long option to its full name.
const OptionSpec& find_option(const std::string& given) {
  // Holds the one name so far that begins with the given text: "--s" finds --self-test. A second
  // match throws at once, so "--=x", whose name part is "--", is reported as matching --help and
  // --self-test.
  const OptionSpec* found = nullptr;
  std::string candidates;
  for (const auto& option : OPTIONS) {
    std::string name = option.name;
    if (name == given) return option;
    if (name.compare(0, given.size(), given) == 0) {
      if (!candidates.empty()) candidates += ", ";
      candidates += name;
      if (found) {
        throw UsageError{"ambiguous option: " + given + " could match " + candidates};
      }
      found = &option;
    }
  }
  if (!found) throw UsageError{"unrecognized arguments: " + given};
  return *found;
}

}  // namespace

std::string usage_text() { return "usage: Quellbrook [-h] [--self-test OUTPUT_DIR] [--version]\n"; }

std::string help_text() {
  return usage_text() +
         "\n"
         "options:\n"
         "  -h, --help            show this help message and exit\n"
         "  --self-test OUTPUT_DIR\n"
         "                        run frozen-runtime acceptance and exit\n"
         "  --version             write version information and exit\n";
}

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine command_line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Taken first, because two characters would fail the length test below.
    if (argument == "-h") {
      command_line.help = true;
      continue;
    }
    if (argument.size() < 3 || argument.compare(0, 2, "--") != 0) {
      throw UsageError{"unrecognized arguments: " + argument};
    }
    // Only the first equals sign splits: "--self=a=b" gives the name "--self" and the value "a=b".
    // Without one, npos makes substr take the whole argument.
    std::size_t equals = argument.find('=');
    std::string name = argument.substr(0, equals);
    const OptionSpec& option = find_option(name);
    std::optional<std::string> value;
    if (equals != std::string::npos) {
      if (!option.takes_value) {
        throw UsageError{"argument " + std::string(option.name) + ": ignored explicit argument '" +
                         argument.substr(equals + 1) + "'"};
      }
      value = argument.substr(equals + 1);
    } else if (option.takes_value) {
      // A following argument that looks like an option is not taken as the value.
      if (i + 1 >= arguments.size() ||
          (arguments[i + 1].size() > 1 && arguments[i + 1][0] == '-')) {
        throw UsageError{"argument " + std::string(option.name) + ": expected one argument"};
      }
      // The increment keeps the loop from reading the value as an option. An empty argument or a
      // lone "-" is accepted here.
      value = arguments[++i];
    }
    std::string full = option.name;
    if (full == "--help") {
      command_line.help = true;
    } else if (full == "--version") {
      command_line.version = true;
    } else if (full == "--self-test") {
      command_line.self_test = value;
    }
  }
  // An empty directory counts as no self-test, so "--self-test=" alone goes on to open the window.
  if (command_line.self_test && command_line.self_test->empty()) command_line.self_test.reset();
  return command_line;
}

int main(const std::vector<std::string>& arguments, const WindowEntry& open_window) {
  CommandLine command_line;
  try {
    command_line = parse_command_line(arguments);
  } catch (const UsageError& error) {
    std::cerr << usage_text() << "Quellbrook: error: " << error.message << "\n";
    return 2;
  }
  if (command_line.help) {
    std::cout << help_text();
    return 0;
  }
  if (command_line.version) return 0;
  if (command_line.self_test) {
    std::cerr << "Quellbrook: the self-test is not available in this build\n";
    return 61;
  }
  try {
    // Thrown inside the try, so a missing entry also ends in a crash report and status 70.
    if (!open_window) throw ConfigurationError("This build of Quellbrook has no window");
    open_window();
  } catch (...) {
    try {
      write_crash_report(std::current_exception(), JsonObject{{"phase", "portable_startup"}});
    } catch (...) {
      // The status stays 70 whether or not the report could be written.
    }
    return 70;
  }
  return 0;
}

}  // namespace quellbrook::portable

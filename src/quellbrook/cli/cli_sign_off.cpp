// The sign-off and verify-sign-off commands: closing a register's run, and checking
// a sign-off against its key and the files.

#include <algorithm>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/text.h"
#include "quellbrook/cli/cli_detail.h"
#include "quellbrook/review/register.h"
#include "quellbrook/review/sign_off.h"

namespace quellbrook::cli_detail {
namespace {

// An option given with an empty value is treated like one that is absent, so the path is never
// built from empty text.
std::filesystem::path required_path(const ParsedArguments& arguments, std::string_view option) {
  const std::optional<std::string> value = arguments.value(option);
  if (!value || value->empty()) throw UsageError{std::string(option) + " is required"};
  return argument_path(*value);
}

// "the run of 2026-10-31T09:00:00+00:00 (job "ERP vs bank")".
std::string run_name(const std::string& when, const std::optional<std::string>& job) {
  std::string name = "the run of " + when;
  if (job) {
    name += " (job ";
    // Writing the job as a JSON string adds the quotes and escapes those within the name, so it
    // stays clear where the name ends.
    append_json_string(name, *job);
    name += ")";
  }
  return name;
}

}  // namespace

// Checks the options, reads the key if there is one, has sign_off_register do the closing, and
// then reports from the SignOff it returned, not from the request. Errors leave as exceptions; the
// only value returned is EXIT_PASS, also when differences are still open.
int sign_off_command(const ParsedArguments& arguments, cli::CommandIo& io) {
  if (!arguments.positionals.empty()) {
    throw UsageError{"unrecognized arguments: " + arguments.positionals[0]};
  }
  const std::filesystem::path path = required_path(arguments, "--register");
  const std::optional<std::string> by = arguments.value("--by");
  // Trimming serves only this test for a blank name; the request below gets the name exactly as
  // typed.
  if (!by || trim(*by).empty()) throw UsageError{"--by is required"};

  SignOffRequest request;
  request.by = *by;
  // A missing note becomes empty text, whereas a missing job stays unset in the next line.
  request.note = arguments.value("--note").value_or("");
  request.job = arguments.value("--job");
  request.allow_own_explanations = arguments.has("--allow-own-explanations");
  // The key is read before the register is locked: a key that cannot be used
  // changes nothing.
  const std::optional<std::string> key_file = arguments.value("--key");
  if (key_file) request.key = read_private_key(argument_path(*key_file));

  const SignOff made = sign_off_register(path, request);
  // The facts must hold a run with a textual time, which this command relies on;
  // verify_sign_off_command tests for each of them instead.
  const JsonValue& run = *made.facts.find("run");
  const JsonValue* when = run.find("when");
  io.out << "Signed off " << terminal_text(run_name(when->as_string(), made.job())) << " in "
         << terminal_text(path_text(path)) << "\n";
  io.out << "By " << terminal_text(sign_off_text(made));
  // The key's path is printed only for a signed result, and this relies on a signature being there
  // only when --key was given.
  if (made.signature) {
    io.out << " with the key " << terminal_text(*key_file) << " (public key SHA-256 "
           << made.signature->public_key_sha256 << ")";
  }
  io.out << "\n";
  const JsonArray& open = made.facts.find("open_differences")->as_array();
  // A difference counts as explained when it has an explanation member, whatever that member
  // holds. With 5 open differences, 3 of them having the member, the line reads 'Open differences:
  // 5 (3 explained)'.
  const auto explained = std::count_if(open.begin(), open.end(), [](const JsonValue& difference) {
    return difference.find("explanation") != nullptr;
  });
  io.out << "Open differences: " << open.size() << " (" << explained << " explained)\n";
  io.out.flush();
  return cli::EXIT_PASS;
}

// Tells two outcomes apart: a register without a matching sign-off is thrown as an error, while a
// sign-off that does not verify is reported on the output and returned as EXIT_FAIL.
int verify_sign_off_command(const ParsedArguments& arguments, cli::CommandIo& io) {
  if (!arguments.positionals.empty()) {
    throw UsageError{"unrecognized arguments: " + arguments.positionals[0]};
  }
  const std::filesystem::path path = required_path(arguments, "--register");
  // Required here, unlike in the sign-off command, and read as a public key.
  const std::filesystem::path key_file = required_path(arguments, "--key");
  const std::optional<std::string> job = arguments.value("--job");

  const PublicKey key = read_public_key(key_file);
  const Register register_file = load_register(path);
  // With --job the latest sign-off of that job is checked, otherwise the latest in the register.
  // The pointer was obtained from register_file, which therefore has to live until the report is
  // written.
  const SignOff* sign_off =
      job ? latest_sign_off_of(register_file, job) : latest_sign_off(register_file);
  if (sign_off == nullptr) {
    std::string message = "The register " + path_text(path) + " has no sign-off";
    if (job) {
      message += " of the job ";
      append_json_string(message, *job);
    }
    throw MissingEntryError(message);
  }
  const SignOffCheck check = verify_sign_off(register_file, *sign_off, key);
  // Each step is tested, so a sign-off whose facts lack the run or its time is still reported,
  // with the time left empty.
  const JsonValue* run = sign_off->facts.find("run");
  const JsonValue* when = run ? run->find("when") : nullptr;
  const std::string run_when = when && when->is_string() ? when->as_string() : std::string();
  io.out << "Sign-off of " << terminal_text(run_name(run_when, sign_off->job())) << " by "
         << terminal_text(sign_off_text(*sign_off)) << ": "
         << (check.verified() ? "verified" : "NOT verified") << "\n";
  // Problems and notes are both printed whatever the result; the exit code depends on verified()
  // alone.
  for (const std::string& problem : check.problems) io.out << terminal_text(problem) << "\n";
  for (const std::string& note : check.notes) io.out << terminal_text(note) << "\n";
  io.out.flush();
  return check.verified() ? cli::EXIT_PASS : cli::EXIT_FAIL;
}

}  // namespace quellbrook::cli_detail

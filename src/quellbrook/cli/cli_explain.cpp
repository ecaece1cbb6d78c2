// The explain command: entries for differences of a register's last run.

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/text.h"
#include "quellbrook/cli/cli_detail.h"
#include "quellbrook/review/register.h"
#include "quellbrook/rules/config.h"

namespace quellbrook::cli_detail {

// The command line is checked first: UsageError for a missing, conflicting or refused option
// leaves before the CSV, the rule file or the register is touched. The CSV and the rule file are
// loaded next, so an error in either comes before update_register is called.
int explain_command(const ParsedArguments& arguments, cli::CommandIo& io) {
  if (!arguments.positionals.empty()) {
    throw UsageError{"unrecognized arguments: " + arguments.positionals[0]};
  }
  const std::optional<std::string> register_path = arguments.value("--register");
  if (!register_path || register_path->empty()) throw UsageError{"--register is required"};
  const std::optional<std::string> reason = arguments.value("--reason");
  if (!reason) throw UsageError{"--reason is required"};
  const std::vector<std::string> keys = arguments.values("--key");
  const std::optional<std::string> keys_from = arguments.value("--keys-from");
  // The two sides are equal when both ways or neither are given: no --key and no --keys-from is
  // true == true, both together is false == false. Exactly one of them passes.
  if (keys.empty() == !keys_from) {
    throw UsageError{"give the differences either by --key or by --keys-from"};
  }
  const std::optional<std::string> field = arguments.value("--field");
  if (keys_from && field) {
    throw UsageError{"argument --field: not allowed with argument --keys-from"};
  }

  Explanation explanation;
  explanation.reason = *reason;
  explanation.who = arguments.value("--who").value_or("");
  explanation.status = arguments.value("--status").value_or(ENTRY_EXPLAINED);
  explanation.expires = arguments.value("--expires");
  // An InvalidValueError left alone would count as one of the program's errors and end with status
  // 3; as a UsageError it ends with status 2.
  try {
    check_explanation(explanation);
  } catch (const InvalidValueError& error) {
    throw UsageError{error.what()};
  }

  std::vector<DifferenceName> names;
  if (keys_from) {
    names = difference_names_from_csv(argument_path(*keys_from));
  } else {
    // One --field serves every --key; without it each name carries no field.
    for (const std::string& key : keys) names.push_back(DifferenceName{key, field});
  }
  std::optional<Config> rules;
  if (std::optional<std::string> rule_file = arguments.value("--rules")) {
    rules = load_config(argument_path(*rule_file));
  }
  const std::filesystem::path path = argument_path(*register_path);
  // The callback's result, the number of differences explain_last_run reports, comes back through
  // update_register and is the count printed below.
  const std::size_t added = update_register(path, [&](Register& register_file) {
    // Keys as the files spell them and rules by a column are taken as the register
    // spells them.
    std::vector<DifferenceName> spelled =
        spelled_as_registered(register_file, names, rules ? &*rules : nullptr);
    return explain_last_run(register_file, spelled, explanation);
  });
  io.out << "Explained " << added << (added == 1 ? " difference" : " differences") << " in "
         << terminal_text(path_text(path)) << "\n";
  io.out.flush();
  return cli::EXIT_PASS;
}

}  // namespace quellbrook::cli_detail

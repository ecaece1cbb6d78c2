#include "quellbrook/cli/cli.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <unordered_set>

#include "quellbrook/app/diagnostics.h"
#include "quellbrook/app/paths.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/progress.h"
#include "quellbrook/base/text.h"
#include "quellbrook/base/version.h"
#include "quellbrook/cli/cli_detail.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/reading/database.h"
#include "quellbrook/reading/fingerprint.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/report/report.h"
#include "quellbrook/review/register.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/rules/mapping.h"

namespace quellbrook {
namespace fs = std::filesystem;

namespace cli_detail {
namespace {

constexpr const char* REPORT_FOLDER_NAME = "quellbrook_report";

// One line on a terminal's error stream that shows the phase and its percentage,
// redrawn in place. It appears only once the run has lasted a second, so quick runs
// print nothing, and it is erased before anything else is printed.
class ProgressLine {
 public:
  ProgressLine(cli::CommandIo& io, bool wanted)
      : io_(io), enabled_(wanted && io.err_is_terminal), start_(enabled_ ? io.now() : Time{}) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() {
    try {
      clear();
    } catch (...) {
      // The error stream failed; the run's outcome is reported otherwise.
    }
  }

  void show(std::string_view phase, double fraction) {
    if (!enabled_) return;
    if (!drawn_ && io_.now() - start_ <= std::chrono::seconds(1)) return;
    const int percent = static_cast<int>(std::floor(fraction * 100.0));
    std::string line = std::string(phase) + " " + std::to_string(percent) + "%";
    if (drawn_ && line == last_) return;
    io_.err << "\r\x1b[K" << line << std::flush;
    drawn_ = true;
    last_ = std::move(line);
  }

  void clear() {
    if (!drawn_) return;
    drawn_ = false;
    io_.err << "\r\x1b[K" << std::flush;
  }

 private:
  using Time = std::chrono::steady_clock::time_point;
  cli::CommandIo& io_;
  bool enabled_;
  Time start_;
  bool drawn_ = false;
  std::string last_;
};

// Rule names are the left columns, and they must differ after case folding.
void check_unique_names(const Config& config) {
  std::unordered_set<std::string> folded;
  for (const auto* rules : {&config.keys, &config.fields}) {
    for (const ColumnRule& rule : *rules) {
      if (!folded.insert(case_fold(rule.name)).second) {
        throw UsageError{"the rule name '" + rule.name +
                         "' is given twice (rules are named after their left column, letter "
                         "case aside)"};
      }
    }
  }
}

// The headers of one side as its comparison will read them: a file's header row, the
// table of several sheets or files, or a database side's column names.
std::vector<std::string> side_headers(const std::vector<fs::path>& files, const Config& config,
                                      bool left) {
  const std::optional<DatabaseSide>& database = left ? config.left_database : config.right_database;
  if (database) return inspect_database(*database, left ? "left" : "right");
  const ReadOptions& options = left ? config.left_read_options : config.right_read_options;
  const std::optional<std::string>& sheet = left ? config.left_sheet : config.right_sheet;
  const auto& sheets = left ? config.left_sheets : config.right_sheets;
  const auto& column = left ? config.left_source_column : config.right_source_column;
  if (files.size() == 1 && !sheets && !column) {
    return inspect_file(files[0], sheet, options).headers;
  }
  return inspect_sources(files, SourceReading{sheets, sheet, column, options}).headers;
}

// COMPARE rules for every pair of columns whose headers match exactly under the
// column analysis's header rules, leaving out the KEY columns, each with the type the
// analysis guesses from its header (as the window's grid has them), so that 4.50 and
// 4.5 under "Unit Price" agree.
std::vector<ColumnRule> same_header_rules(const std::vector<fs::path>& left,
                                          const std::vector<fs::path>& right,
                                          const Config& config) {
  std::vector<std::string> left_headers = side_headers(left, config, true);
  std::vector<std::string> right_headers = side_headers(right, config, false);
  std::vector<ColumnRule> rules;
  for (const HeaderMapping& mapping : suggest_mappings(left_headers, right_headers)) {
    if (mapping.method != MappingMethod::exact) continue;
    bool key_column = false;
    for (const ColumnRule& key : config.keys) {
      key_column = key_column || key.left == mapping.left || key.right == mapping.right;
    }
    if (!key_column) {
      rules.push_back(
          ColumnRule{mapping.left, mapping.left, mapping.right, infer_type(mapping.left)});
    }
  }
  if (rules.empty()) {
    throw InvalidValueError(
        "No column other than the KEY columns has the same header in both files; name the "
        "columns to compare with --compare");
  }
  return rules;
}

// The default report folder: "quellbrook_report" in the working folder, or the first
// of "quellbrook_report_2", "_3", ... that does not exist yet. The folder is made
// here, so two runs at once never share one.
fs::path working_folder() {
  std::error_code error;
  fs::path base = fs::current_path(error);
  if (error) {
    throw FileSystemError("Could not find the working folder: " + error.message());
  }
  return base;
}

fs::path claim_report_folder() {
  std::error_code error;
  const fs::path base = working_folder();
  for (int n = 1;; ++n) {
    fs::path folder =
        base / (n == 1 ? REPORT_FOLDER_NAME : REPORT_FOLDER_NAME + ('_' + std::to_string(n)));
    if (fs::create_directory(folder, error)) return folder;
    std::error_code ignored;
    if (fs::exists(folder, ignored) || fs::is_symlink(folder, ignored)) continue;
    throw FileSystemError("Could not create " + path_text(folder) + ": " + error.message());
  }
}

// A report folder named by the user that stands as a file is said to be one, rather
// than left to the system's "File exists".
void refuse_file_as_folder(const fs::path& folder) {
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  if (fs::exists(status) && !fs::is_directory(status)) {
    throw AlreadyExistsError("The report folder is a file: " + path_text(folder));
  }
}

// The folders a run made for its reports, removed (when still empty) should the run
// fail before keep().
class MadeFolders {
 public:
  explicit MadeFolders(std::vector<fs::path> folders) : folders_(std::move(folders)) {}
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  ~MadeFolders() { remove_empty_folders(folders_); }
  void keep() { folders_.clear(); }

 private:
  std::vector<fs::path> folders_;
};

fs::path absolute_path(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) throw FileSystemError("Could not resolve " + path_text(path) + ": " + error.message());
  return absolute;
}

JsonValue compare_json(const ComparisonResult& result, const Config& config, const fs::path& folder,
                       const std::vector<fs::path>& reports, const fs::path& used_config,
                       const std::optional<Review>& review) {
  JsonObject counts;
  for (const auto& [name, count] : result.counts()) counts.emplace_back(name, count);
  JsonArray report_paths;
  for (const fs::path& path : reports) report_paths.emplace_back(path_text(path));
  JsonValue object = JsonValue::object({
      {"schema_version", 1},
      {"verdict", result.passed() ? "PASS" : "FAIL"},
      {"passed", result.passed()},
      {"left_file", path_text(result.left_file)},
      {"right_file", path_text(result.right_file)},
      {"counts", JsonValue(std::move(counts))},
      {"output_folder", path_text(folder)},
      {"reports", JsonValue(std::move(report_paths))},
      {"used_config", path_text(used_config)},
      {"rules", config_to_dict(config)},
  });
  if (std::string allowance = allowance_line(result); !allowance.empty()) {
    object.set("allowance", allowance);
  }
  if (JsonValue scope = scope_json(result); !scope.is_null()) object.set("scope", scope);
  if (JsonValue sources = sources_json(result); !sources.is_null()) object.set("sources", sources);
  if (JsonValue groups = groups_json(result); !groups.is_null()) {
    // The records themselves are in the report set; the verdict needs their counts.
    object.set("groups", JsonValue::object({{"passed", *groups.find("passed")},
                                            {"counts", *groups.find("counts")}}));
  }
  if (JsonValue balance = balance_json(result); !balance.is_null()) object.set("balance", balance);
  if (review) {
    JsonObject statuses;
    for (const auto& [name, count] : review->counts) statuses.emplace_back(name, count);
    object.set("review", JsonValue(std::move(statuses)));
  }
  object.set("version", VERSION);
  return object;
}

// A database side from the --{side}-database-... options; absent when none is given.
std::optional<DatabaseSide> database_option(const ParsedArguments& arguments,
                                            const std::string& side) {
  const std::string prefix = "--" + side + "-database-";
  const std::optional<std::string> driver = arguments.value(prefix + "driver");
  const std::optional<std::string> connection = arguments.value(prefix + "connection");
  const std::optional<std::string> table = arguments.value(prefix + "table");
  const std::optional<std::string> query = arguments.value(prefix + "query");
  const std::optional<std::string> password_env = arguments.value(prefix + "password-env");
  const std::optional<std::string> timeout = arguments.value(prefix + "timeout");
  if (!driver && !connection && !table && !query && !password_env && !timeout) return std::nullopt;
  if (!driver)
    throw UsageError{"argument " + prefix + "driver: required with the other " + prefix +
                     "... options"};
  DatabaseSide database;
  std::optional<DatabaseDriver> named = database_driver_named(*driver);
  if (!named) {
    throw UsageError{"argument " + prefix +
                     "driver: expected postgresql, sqlite, odbc or clickhouse, not " +
                     quoted_text(*driver)};
  }
  database.driver = *named;
  database.connection = connection.value_or("");
  database.table = table;
  database.query = query;
  database.password_env = password_env;
  if (timeout) {
    JsonValue seconds = parse_json(*timeout, false);
    try {
      database.timeout = json_whole_number(seconds).get_si();
    } catch (const Error&) {
      throw UsageError{"argument " + prefix + "timeout: expected whole seconds, not " +
                       quoted_text(*timeout)};
    }
  }
  try {
    check_database_side(database, side);
  } catch (const InvalidValueError& error) {
    throw UsageError{"argument " + prefix + "...: " + error.what()};
  }
  // A database file given here counts from the working folder, wherever the saved
  // rule file is read again.
  return database_file_from(database, fs::current_path());
}

// The file a side reads, for the checks that no output replaces it: a SQLite side's
// database file; nothing for other database sides.
fs::path input_path(const fs::path& file, const std::optional<DatabaseSide>& database) {
  if (!database) return file;
  return database_input_file(*database);
}

// The command line's database sides over the rule set's.
void apply_database_options(Config& config, const std::optional<DatabaseSide> (&databases)[2]) {
  if (databases[0]) config.left_database = databases[0];
  if (databases[1]) config.right_database = databases[1];
}

// Every file a side reads, for the checks that outputs never replace inputs: its
// listed files, with the files of a listed folder; a database side's file, if any.
std::vector<InputFile> side_inputs(const std::vector<fs::path>& files,
                                   const std::optional<DatabaseSide>& database, const char* role) {
  if (database || files.empty()) return {{role, input_path(fs::path(), database)}};
  std::error_code ignored;
  const bool one_file = files.size() == 1 && !fs::is_directory(files[0], ignored);
  std::vector<InputFile> inputs;
  for (const fs::path& file : one_file ? files : source_files(files)) {
    inputs.push_back({role, file});
  }
  return inputs;
}

// Each file a comparison read, for the check that the rules saved beside its reports
// replace none of them.
std::vector<InputFile> files_read(const ComparisonResult& result) {
  std::vector<InputFile> read = {
      {"left input file", input_path(result.left_file, result.left_database)},
      {"right input file", input_path(result.right_file, result.right_database)}};
  for (const SourceFacts& source : result.left_sources) {
    read.push_back({"left input file", source.path});
  }
  for (const SourceFacts& source : result.right_sources) {
    read.push_back({"right input file", source.path});
  }
  return read;
}

}  // namespace

int compare_command(const ParsedArguments& arguments, cli::CommandIo& io) {
  if (arguments.positionals.size() > 2) {
    throw UsageError{"expected the two files LEFT and RIGHT"};
  }
  const std::optional<DatabaseSide> databases[2] = {database_option(arguments, "left"),
                                                    database_option(arguments, "right")};
  const bool json = arguments.has("--json");
  const bool quiet = arguments.has("--quiet");
  const std::optional<std::string> rule_file = arguments.value("--rules");
  const std::vector<std::string> keys = arguments.values("--key");
  const std::vector<std::string> fields = arguments.values("--compare");
  if (rule_file && (!keys.empty() || !fields.empty())) {
    throw UsageError{"argument --rules: not allowed with argument --key or --compare"};
  }
  // Group totals alone (a subledger's lines against a ledger's totals) need no key.
  const bool grouped = arguments.has("--group-by");
  if (!rule_file && keys.empty() && !(grouped && fields.empty())) {
    throw UsageError{"--key is required without --rules (the key is never guessed)"};
  }

  // Everything the command line alone can get wrong is found before a file is read.
  Config config;
  for (const std::string& key : keys) config.keys.push_back(rule_from_option("--key", key, true));
  for (const std::string& field : fields) {
    config.fields.push_back(rule_from_option("--compare", field, false));
  }
  check_unique_names(config);
  arguments.apply_config_setters(config);
  apply_database_options(config, databases);

  const std::optional<std::string> register_option = arguments.value("--register");
  // With a register, the rule file is fingerprinted as it is read, like the inputs.
  std::vector<Fingerprint> rule_fingerprint;
  if (rule_file && register_option) {
    auto [loaded, fingerprint] = load_config_fingerprinted(argument_path(*rule_file));
    config = std::move(loaded);
    rule_fingerprint.push_back(std::move(fingerprint));
    database_files_from(config, argument_path(*rule_file).parent_path());
    arguments.apply_config_setters(config);
    apply_database_options(config, databases);
  } else if (rule_file) {
    config = load_config(argument_path(*rule_file));
    // Fingerprints (asked for, or for a register named by the rule file) include
    // the rules': they are taken again from the bytes fingerprinted.
    if (config.register_file || config.fingerprints) {
      auto [loaded, fingerprint] = load_config_fingerprinted(argument_path(*rule_file));
      config = std::move(loaded);
      rule_fingerprint.push_back(std::move(fingerprint));
    }
    // A database file the rule file names counts from the rule file's folder.
    database_files_from(config, argument_path(*rule_file).parent_path());
    arguments.apply_config_setters(config);
    apply_database_options(config, databases);
  }
  // The files given are the sides that read no database, left first; --left and
  // --right give a side's files instead of LEFT and RIGHT.
  std::vector<fs::path> listed[2];
  for (const std::string& path : arguments.values("--left"))
    listed[0].push_back(argument_path(path));
  for (const std::string& path : arguments.values("--right")) {
    listed[1].push_back(argument_path(path));
  }
  const bool lists = !listed[0].empty() || !listed[1].empty();
  const bool reads_database[2] = {config.left_database.has_value(),
                                  config.right_database.has_value()};
  for (int side = 0; side < 2; ++side) {
    if (reads_database[side] && !listed[side].empty()) {
      throw UsageError{std::string("argument --") + (side == 0 ? "left" : "right") + ": the " +
                       (side == 0 ? "left" : "right") + " side reads a database"};
    }
  }
  const std::size_t file_sides = (reads_database[0] || !listed[0].empty() ? 0 : 1) +
                                 (reads_database[1] || !listed[1].empty() ? 0 : 1);
  if (arguments.positionals.size() != file_sides) {
    if (lists) {
      const bool left_open = !reads_database[0] && listed[0].empty();
      throw UsageError{file_sides == 0 ? std::string("expected no LEFT or RIGHT beside --left and "
                                                     "--right")
                                       : std::string("expected the one file ") +
                                             (left_open ? "LEFT" : "RIGHT") + " beside --" +
                                             (left_open ? "right" : "left")};
    }
    throw UsageError{file_sides == 2   ? "expected the two files LEFT and RIGHT"
                     : file_sides == 1 ? std::string("expected one file, the ") +
                                             (config.left_database ? "right" : "left") +
                                             " side (the other reads a database)"
                                       : "expected no file: both sides read a database"};
  }
  std::size_t next_file = 0;
  for (int side = 0; side < 2; ++side) {
    if (!reads_database[side] && listed[side].empty()) {
      listed[side].push_back(argument_path(arguments.positionals[next_file++]));
    }
  }
  const fs::path left = config.left_database ? fs::path() : listed[0].front();
  const fs::path right = config.right_database ? fs::path() : listed[1].front();
  apply_sources(arguments, config);
  // Rules the command line made up are said once they ran, with their types.
  std::string made_up;
  apply_group_options(arguments, config);
  if (!rule_file && fields.empty() && !config.keys.empty()) {
    config.fields = same_header_rules(listed[0], listed[1], config);
    for (const ColumnRule& rule : config.fields) {
      made_up += (made_up.empty() ? "" : ", ") + terminal_text(rule.name) + " (" + rule.type + ")";
    }
  }
  apply_date_windows(arguments, config);
  // The rule file's own checks, for rules that did not come from a rule file.
  config = config_from_dict(config_to_dict(config));
  // The command line's register wins over the rule file's.
  std::optional<fs::path> register_path;
  if (register_option) {
    register_path = argument_path(*register_option);
  } else if (rule_file) {
    register_path = rule_file_register(config, argument_path(*rule_file));
  }
  const std::optional<std::string> out = arguments.value("--out");
  // An empty --out counts as absent, as empty option values do for the launcher.
  const bool out_given = out && !out->empty();
  // A register in use or damaged stops the run before anything is read or written,
  // and none of the files read or written may be replaced by it (a folder of its own
  // is made afresh, so it holds no register).
  std::optional<OpenRegister> review_register;
  if (register_path) {
    std::vector<InputFile> inputs = side_inputs(listed[0], config.left_database, "left input file");
    for (InputFile& input : side_inputs(listed[1], config.right_database, "right input file")) {
      inputs.push_back(std::move(input));
    }
    if (rule_file) inputs.push_back({"rule file", argument_path(*rule_file)});
    InputFiles(std::move(inputs)).check({*register_path});
    if (out_given) {
      Config planned = config;
      planned.fingerprints = true;
      check_register_outputs(*register_path,
                             report_folder_outputs(planned, absolute_path(argument_path(*out))));
    }
    review_register.emplace(*register_path);
    config.fingerprints = true;
    // The saved rule file names the register used, wherever the folder it is saved in.
    config.register_file = path_text(absolute_path(*register_path));
  }

  ProgressLine line(io, !json && !quiet);
  Progress progress([&line](std::string_view phase, double fraction) {
    try {
      line.show(phase, fraction);
    } catch (...) {
      // A progress line that cannot be drawn must not stop the comparison.
    }
  });
  // Sides named by --left and --right are lists, whose folders stand for their files. A
  // comparison too large for memory keeps its work files beside the report folder.
  const fs::path report_place =
      out_given ? absolute_path(argument_path(*out)) : working_folder() / REPORT_FOLDER_NAME;
  ComparisonResult result = lists ? compare_files(listed[0], listed[1], config, &progress)
                                  : compare_files(left, right, config, &progress, report_place);
  if (!rule_fingerprint.empty()) {
    result.rule_file = rule_fingerprint[0].path;
    result.rule_input = rule_fingerprint[0].input;
  }
  std::optional<Review> review;
  if (review_register) review = review_register->review(result);

  // How a file was read is said on standard error, never in the reports.
  if (!result.notices.empty()) {
    line.clear();
    for (const std::string& notice : result.notices) io.err << terminal_text(notice) << "\n";
    io.err.flush();
  }
  // Only a comparison that ran gets a folder.
  line.show(PHASE_WRITING_REPORTS, 0.0);
  const fs::path folder = out_given ? absolute_path(argument_path(*out)) : claim_report_folder();
  if (out_given) refuse_file_as_folder(folder);
  // A run that fails from here on takes away the folders it made and left empty.
  MadeFolders made(out_given ? missing_folders(folder) : std::vector<fs::path>{folder});
  // The rule file saved beside the reports may not replace a data file either.
  const fs::path used_config = folder / "used_config.json";
  InputFiles(files_read(result)).check({used_config});
  // The reports, the rules beside them and the register's run change together, or
  // none of them does.
  AtomicFileWriter used_config_file(used_config, AtomicFileWriter::Mode::Text);
  used_config_file.write(to_pretty_json(config_to_dict(config)));
  std::vector<fs::path> reports;
  auto write_reports = [&](std::vector<AtomicFileWriter*> along) {
    along.insert(along.begin(), &used_config_file);
    reports = write_report_set(result, folder, nullptr, along);
  };
  if (review_register) {
    review_register->keep(*review, comparison_fingerprints(result, rule_fingerprint),
                          write_reports);
  } else {
    write_reports({});
  }
  made.keep();
  line.clear();

  if (!made_up.empty() && !json && !quiet) {
    io.err << "Compared by their headers: " << made_up << "\n" << std::flush;
  }
  if (json) {
    io.out << terminal_json(
        to_pretty_json(compare_json(result, config, folder, reports, used_config, review)));
  } else if (!quiet) {
    io.out << verdict_line(result) << "\n";
    if (std::string allowance = allowance_line(result); !allowance.empty()) {
      io.out << allowance << "\n";
    }
    for (const std::string& scope : scope_lines(result)) io.out << terminal_text(scope) << "\n";
    for (const std::string& line : source_lines(result)) io.out << terminal_text(line) << "\n";
    if (std::string groups = group_verdict_line(result); !groups.empty()) {
      io.out << groups << "\n";
    }
    if (std::string balance = balance_line(result); !balance.empty()) {
      io.out << terminal_text(balance) << "\n";
    }
    if (review) io.out << review_line(*review) << "\n";
    io.out << "Report folder: " << terminal_text(path_text(folder)) << "\n";
  }
  io.out.flush();
  return result.passed() ? cli::EXIT_PASS : cli::EXIT_FAIL;
}

}  // namespace cli_detail

namespace cli {

using cli_detail::Command;

namespace {

const char* crash_phase(Command command) {
  switch (command) {
    case cli_detail::COMPARE:
      return "cli_compare";
    case cli_detail::INSPECT:
      return "cli_inspect";
    case cli_detail::SUGGEST_RULES:
      return "cli_suggest_rules";
    case cli_detail::EXPLAIN:
      return "cli_explain";
    case cli_detail::PROGRAM_VERSION:
      return "cli_version";
    case cli_detail::SIGN_OFF:
      return "cli_sign_off";
    case cli_detail::VERIFY_SIGN_OFF:
      return "cli_verify_sign_off";
    case cli_detail::LAUNCHER:
      break;
  }
  return "cli";
}

// The option that puts right an error whose remedy is known, for the file it names:
// "--left-encoding" for the left file of compare and suggest-rules, "--encoding" for
// the one file of inspect; "" when the error names no remedy the options give.
std::string remedy_line(Command command, const std::vector<std::string>& files,
                        const Error& error) {
  const std::size_t sides = command == cli_detail::INSPECT ? 1 : 2;
  std::string prefix;
  std::string which;
  bool found = false;
  for (std::size_t i = 0; i < sides && i < files.size() && !found; ++i) {
    if (path_text(cli_detail::argument_path(files[i])) != error.remedy_file()) continue;
    found = true;
    if (sides == 2) {
      prefix = i == 0 ? "left-" : "right-";
      which = i == 0 ? "the left file's " : "the right file's ";
    } else {
      which = "the file's ";
    }
  }
  if (!found) return {};
  const std::string first_lines =
      "; the inspect command with --lines 5 shows the first lines as they are.";
  switch (error.remedy()) {
    case Remedy::encoding:
      return "Give " + which + "encoding with --" + prefix +
             "encoding NAME (windows-1252 or latin-1 for most Western European exports)" +
             first_lines;
    case Remedy::header_line_or_delimiter:
      return "Give " + which + "header line with --" + prefix +
             "header-row N or its delimiter with --" + prefix + "delimiter CHAR" + first_lines;
    case Remedy::sheet:
      return "Give " + which + "sheet with --" + (sides == 2 ? prefix : "") + "sheet NAME.";
    case Remedy::columns:
    case Remedy::none:
      break;
  }
  return {};
}

}  // namespace

bool is_command(std::string_view argument) {
  return cli_detail::command_named(argument).has_value();
}

std::string commands_help() { return cli_detail::commands_list(); }

int run_command(const std::vector<std::string>& arguments, CommandIo& io) {
  std::optional<Command> named =
      arguments.empty() ? std::nullopt : cli_detail::command_named(arguments[0]);
  if (!named) {
    io.err << "Quellbrook: error: unknown command\n";
    return EXIT_USAGE;
  }
  const Command command = *named;
  // Kept for the remedy line of an error, which names the option of the file it
  // concerns.
  std::vector<std::string> files;
  try {
    cli_detail::ParsedArguments parsed = cli_detail::parse_arguments(
        command, std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    files = parsed.positionals;
    if (parsed.has("--help")) {
      io.out << cli_detail::command_help(command) << std::flush;
      return EXIT_PASS;
    }
    switch (command) {
      case cli_detail::COMPARE:
        return cli_detail::compare_command(parsed, io);
      case cli_detail::INSPECT:
        return cli_detail::inspect_command(parsed, io);
      case cli_detail::SUGGEST_RULES:
        return cli_detail::suggest_rules_command(parsed, io);
      case cli_detail::EXPLAIN:
        return cli_detail::explain_command(parsed, io);
      case cli_detail::PROGRAM_VERSION:
        return cli_detail::version_command(parsed, io);
      case cli_detail::SIGN_OFF:
        return cli_detail::sign_off_command(parsed, io);
      case cli_detail::VERIFY_SIGN_OFF:
        return cli_detail::verify_sign_off_command(parsed, io);
      case cli_detail::LAUNCHER:
        // No command is named so; the launcher reads its own options.
        break;
    }
    return EXIT_USAGE;
  } catch (const cli_detail::UsageError& error) {
    io.err << cli_detail::command_usage(command) << "Quellbrook " << arguments[0]
           << ": error: " << terminal_text(error.message) << std::endl;
    return EXIT_USAGE;
  } catch (const Error& error) {
    // The program's own errors: a file that cannot be read, a missing column, a bad
    // rule file, a folder that cannot be written; a cancelled run (CancelledError)
    // too, which is no crash.
    io.err << terminal_text(error_text(error)) << std::endl;
    if (!error.detail().empty()) io.err << terminal_lines(error.detail()) << std::flush;
    if (std::string remedy = remedy_line(command, files, error); !remedy.empty()) {
      io.err << terminal_text(remedy) << std::endl;
    }
    return EXIT_NOT_RUN;
  } catch (...) {
    std::exception_ptr failure = in_program_terms(std::current_exception());
    std::optional<fs::path> report;
    try {
      JsonArray given(arguments.begin(), arguments.end());
      report = write_crash_report(failure, JsonObject{{"phase", crash_phase(command)},
                                                      {"arguments", JsonValue(std::move(given))}});
    } catch (...) {
      // The status says it already; a second failure changes nothing.
    }
    try {
      // The failure's own text is not shown: it is not the program's wording.
      io.err << "Quellbrook: unexpected failure";
      if (report) io.err << "\nDiagnostic report: " << terminal_text(path_text(*report));
      io.err << std::endl;
    } catch (...) {
      // Nothing more can be said.
    }
    return EXIT_UNEXPECTED;
  }
}

}  // namespace cli
}  // namespace quellbrook

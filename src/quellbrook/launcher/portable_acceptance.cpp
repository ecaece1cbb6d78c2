/*
 * Runs a fixed sequence of end-to-end checks against the program's own compare, report, workbook,
 * update and batch code and turns the outcome into a verdict. Each check writes the small input
 * files it needs into the output folder, calls the same functions the product uses and throws when
 * a result differs from the expected one. The check runner turns that throw into a record and
 * passes it on, which ends the sequence. The run then reads the last record to settle the overall
 * status and writes the verdict files. The checks share one rule set, whose column names must
 * agree with the headers of the CSV files written here.
 */
#include "quellbrook/launcher/portable_acceptance.h"

#include <cstdlib>
#include <exception>
#include <optional>
#include <set>
#include <string_view>

#include "quellbrook/app/diagnostics.h"
#include "quellbrook/app/paths.h"
#include "quellbrook/app/product_config.h"
#include "quellbrook/app/update_check.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/text.h"
#include "quellbrook/base/version.h"
#include "quellbrook/batch/batch.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/platform/platform.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/report/report.h"
#include "quellbrook/report/xlsx_writer.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/rules/profiles.h"

namespace fs = std::filesystem;

namespace quellbrook {
namespace {

// A failed expectation: the check's record shows the kind alone.
void expect(bool condition) {
  if (!condition) throw CheckFailedError();
}

// A status missing from the counts reads as 0, so an expectation of 1 fails instead of reading a
// missing entry.
std::int64_t count_of(const Counts& counts, std::string_view name) {
  for (const auto& [status, count] : counts) {
    if (status == name) return count;
  }
  return 0;
}

// "Kind: message" for the program's errors; for anything else the name its crash
// report would give, so that no failure leaves an empty detail.
std::string current_error_text() {
  // Call this from inside a catch handler: elsewhere there is no current exception, and rethrowing
  // a null pointer is undefined. The rethrow lets the handlers below sort the error by type, while
  // `error` keeps it alive for describe_error.
  std::exception_ptr error = std::current_exception();
  try {
    std::rethrow_exception(error);
  } catch (const Error& known) {
    return error_text(known);
  } catch (...) {
    ErrorDescription described = describe_error(error);
    return described.type + ": " + described.message;
  }
}

// Turns a false result into an exception. The run calls this outside the check runner, so a
// failure here ends the run without a record or verdict files.
void set_environment(const char* name, const fs::path& value) {
  if (!platform::set_environment(name, value)) {
    throw FileSystemError(std::string("Cannot set ") + name);
  }
}

// A fixture CSV file: the lines joined by line ends, one after the last line.
void write_csv(const fs::path& path, const std::vector<std::string>& lines) {
  // The lines are written as given, with no quoting, so a value holding a comma or a quote must
  // arrive already quoted.
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  write_text_file(path, text);
}

void write_runtime_workbook(const fs::path& path) {
  AtomicFileWriter file(path, AtomicFileWriter::Mode::Binary);
  // The workbook sends its bytes through the callback into `file`, so `file` is declared first and
  // outlives it. The 2 and 3 agree with the two rows and three columns written below.
  xlsx::Workbook workbook([&file](std::string_view bytes) { file.write(bytes); },
                          {xlsx::SheetLayout{"Data", 2, 3, true}});
  xlsx::SheetWriter& sheet = workbook.sheet(0);
  const char* headers[] = {"Order ID", "QTY", "Price"};
  for (int column = 1; column <= 3; ++column) {
    // Sheet rows and columns count from 1, the header array from 0.
    sheet.text(1, column, headers[column - 1], xlsx::Style::None);
  }
  sheet.text(2, 1, "X-1", xlsx::Style::None);
  sheet.number(2, 2, 3, xlsx::Style::None);
  sheet.number(2, 3, 4.5, xlsx::Style::None);
  // Finishing comes before the commit, so that bytes the workbook still has to emit reach the file
  // first.
  workbook.finish();
  file.commit();
}

// A whole number may come back from the reader as an integer or as a double; both are accepted.
// The text "3" is not, so a number read back as text fails the check.
bool equals_three(const CellValue& value) {
  if (const auto* integer = std::get_if<mpz_class>(&value)) return *integer == 3;
  if (const auto* real = std::get_if<double>(&value)) return *real == 3.0;
  return false;
}

// --- The checks, in the order they run --------------------------------------------

void check_frozen_runtime(bool require_frozen, bool frozen) {
  if (require_frozen && !frozen) {
    throw CheckFailedError(
        "packaged mode is off: the program runs from a development tree on an external "
        "runtime");
  }
}

void check_single_compare(const fs::path& out, const Config& config) {
  // A-1 differs by 0.009 in Price, within the tolerance of 0.01, so it must match. A-2 differs by
  // 1 in QTY, which has tolerance 0.0, so it must count as different.
  write_csv(out / "left.csv", {"Order ID,QTY,Price", "A-1,10,100.000", "A-2,20,50.00"});
  write_csv(out / "right.csv", {"Order ID,QTY,Price", "A-1,10,100.009", "A-2,21,50.00"});
  ComparisonResult result = compare_files(out / "left.csv", out / "right.csv", config);
  Counts counts = result.counts();
  expect(count_of(counts, to_text(RowStatus::match)) == 1);
  expect(count_of(counts, to_text(RowStatus::different)) == 1);
  std::set<std::string> names;
  for (const fs::path& written : write_report_set(result, out / "single_report")) {
    names.insert(path_text(written.filename()));
  }
  // The sets must be equal: a missing report file fails the check, and so does an extra one. The
  // order in which they were written does not matter.
  expect(names == std::set<std::string>{"report.html", "differences.csv", "evidence.json",
                                        "audit_report.xlsx"});
}

void check_xlsx_runtime(const fs::path& out) {
  fs::path workbook = out / "runtime.xlsx";
  write_runtime_workbook(workbook);
  std::vector<std::string> headers = inspect_file(workbook, std::string("Data")).headers;
  std::vector<DataRow> rows = load_rows(workbook, std::string("Data"));
  // Must come before the lookups below, which take the first row without testing for one.
  expect(!rows.empty());
  auto cell = [&](std::string_view header) -> std::optional<CellValue> {
    // Finds the value by header text, not by position. The index is bounded by both lists, so a
    // row shorter than the header gives nullopt, which the expectations below treat as failure.
    for (std::size_t i = 0; i < headers.size() && i < rows.front().values.size(); ++i) {
      if (headers[i] == header) return rows.front().values[i];
    }
    return std::nullopt;
  };
  std::optional<CellValue> order_id = cell("Order ID");
  std::optional<CellValue> quantity = cell("QTY");
  expect(order_id && std::holds_alternative<std::string>(*order_id) &&
         std::get<std::string>(*order_id) == "X-1");
  expect(quantity && equals_three(*quantity));
}

// Compares the configuration found beside `executable` with the name and version compiled into
// this program, so one left from another release fails. The public key is only tested for being
// non-blank here.
void check_product_configuration(const fs::path& executable) {
  ProductConfig config = load_product_config(resource_root(executable));
  expect(config.product == PRODUCT_NAME);
  expect(config.version == VERSION);
  expect(!trim(config.update_public_key_pem).empty());
}

void check_signed_update_manifest() {
  const char* variable = std::getenv(ACCEPTANCE_MANIFEST_VARIABLE);
  // An unset variable and a blank one are treated alike, and both fail with a message that names
  // the cause.
  std::string source = trim(variable == nullptr ? "" : variable);
  if (source.empty()) throw CheckFailedError("acceptance update manifest is not configured");
  UpdateStatus status = check_for_update(source);
  expect(status.valid);
  expect(status.update_available);
  // The manifest must announce exactly this version; a later one fails too, so the manifest has to
  // be renewed whenever the program's version changes.
  expect(status.latest_version == NEXT_PATCH_VERSION);
}

void check_standard_workflows(const fs::path& out, const Config& config) {
  ProfileInfo profile = save_profile(out / "profiles", "Portable acceptance", config);
  expect(fs::is_regular_file(profile.path));

  fs::path rules = save_config(config, out / "batch_rules.json");
  // Both sides hold the same single row, so the batch job below must pass.
  write_csv(out / "batch_left.csv", {"Order ID,QTY,Price", "B-1,1,10"});
  write_csv(out / "batch_right.csv", {"Order ID,QTY,Price", "B-1,1,10"});

  JsonValue job = JsonValue::object({{"name", "match"},
                                     {"left", path_text(out / "batch_left.csv")},
                                     {"right", path_text(out / "batch_right.csv")}});
  JsonValue manifest = JsonValue::object({{"schema_version", 1},
                                          {"name", "portable acceptance batch"},
                                          {"config", path_text(fs::absolute(rules))},
                                          {"output_root", path_text(out / "batch_output")},
                                          {"jobs", JsonValue::array({job})}});
  fs::path manifest_path = out / "batch.json";
  // The manifest ends with its closing brace: no line end follows it.
  write_text_file(manifest_path, to_pretty_json(manifest, false));

  BatchResult result = run_batch(manifest_path);
  // The size is tested first, so that jobs[0] is read only when it exists.
  expect(result.jobs.size() == 1 && result.jobs[0].status == JobStatus::pass);
  expect(fs::is_regular_file(result.output_root / "batch_summary.xlsx"));
}

}  // namespace

std::string_view to_text(CheckStatus status) {
  return status == CheckStatus::pass ? "PASS" : "FAIL";
}

// The column names must equal the headers in the CSV lines above. The batch check saves this same
// rule set to a file, so a change here affects both comparisons.
Config acceptance_config() {
  Config config;
  config.keys.push_back({"ORDER_ID", "Order ID", "Order ID", "text", 0.0});
  config.fields.push_back({"QTY", "QTY", "QTY", "integer", 0.0});
  config.fields.push_back({"PRICE", "Price", "Price", "number", 0.01});
  return config;
}

// Copies the verdict as it stands and derives nothing, so status, error and time must be filled in
// before the call.
JsonValue verdict_to_json(const AcceptanceVerdict& verdict) {
  JsonArray checks;
  for (const CheckRecord& record : verdict.checks) {
    checks.push_back(JsonValue::object(
        {{"name", record.name}, {"status", to_text(record.status)}, {"detail", record.detail}}));
  }
  return JsonValue::object({{"schema_version", verdict.schema_version},
                            {"product", verdict.product},
                            {"version", verdict.version},
                            {"frozen", verdict.frozen},
                            {"executable", path_text(verdict.executable)},
                            {"runtime_version", verdict.runtime_version},
                            {"generated_utc", verdict.generated_utc},
                            {"status", to_text(verdict.status)},
                            {"error", verdict.error},
                            {"checks", JsonValue(std::move(checks))}});
}

void check(std::vector<CheckRecord>& records, const std::string& name,
           const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    records.push_back({name, CheckStatus::fail, current_error_text()});
    // Rethrows the original error with its type intact.
    throw;
  }
  // Stands after the try block, so an error while adding this record is not recorded as a failure
  // of the body.
  records.push_back({name, CheckStatus::pass, ""});
}

AcceptanceVerdict run_portable_acceptance(const fs::path& output_dir, bool require_frozen) {
  return run_portable_acceptance(output_dir, require_frozen, executable_path());
}

AcceptanceVerdict run_portable_acceptance(const fs::path& output_dir, bool require_frozen,
                                          const fs::path& executable) {
  // 1. The output folder, absolute and created.
  const fs::path out = make_folders(resolve_path(output_dir));
  // 2. Every default folder the run touches lies inside the output folder.
  set_environment("QUELLBROOK_DATA_DIR", out / "user_data");
  // 3. The rule set the checks share.
  const Config config = acceptance_config();

  AcceptanceVerdict verdict;
  verdict.version = VERSION;
  // Set before the checks start, because the first one reads it.
  verdict.frozen = is_frozen(executable);
  verdict.executable = executable;
  verdict.runtime_version = runtime_description();

  // 4. The checks, ending at the first failure.
  std::vector<CheckRecord>& records = verdict.checks;
  try {
    check(records, "frozen_runtime", [&] { check_frozen_runtime(require_frozen, verdict.frozen); });
    check(records, "single_compare", [&] { check_single_compare(out, config); });
    check(records, "xlsx_runtime", [&] { check_xlsx_runtime(out); });
    check(records, "product_configuration", [&] { check_product_configuration(executable); });
    check(records, "signed_update_manifest", [&] { check_signed_update_manifest(); });
    check(records, "standard_workflows", [&] { check_standard_workflows(out, config); });
  } catch (...) {
    // The failing check's record holds the error.
  }
  // The sequence stops at the first failure, so the last record alone decides. If the third check
  // fails, the records read PASS, PASS, FAIL and its detail becomes the verdict's error.
  const bool all_passed = !records.empty() && records.back().status == CheckStatus::pass;
  verdict.status = all_passed ? CheckStatus::pass : CheckStatus::fail;
  verdict.error = all_passed ? "" : records.back().detail;

  // 5. The verdict files, whatever the outcome.
  verdict.generated_utc = utc_timestamp();
  // The JSON is written first, so this run's status word appears only once the verdict it sums up
  // has been written.
  write_text_file(out / VERDICT_FILE_NAME, to_pretty_json(verdict_to_json(verdict)));
  write_text_file(out / STATUS_FILE_NAME, std::string(to_text(verdict.status)) + "\n");
  return verdict;
}

}  // namespace quellbrook

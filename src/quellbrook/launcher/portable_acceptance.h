#pragma once
// The headless acceptance run behind --self-test: proves on the machine where the
// program is installed that it runs as the packaged program, compares and reports,
// reads a workbook, finds its product configuration, verifies a signed update
// manifest, saves a profile and runs a batch. Everything it writes lies in one
// output folder, which ends up holding a JSON verdict and a one-word status file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/base/json.h"
#include "quellbrook/base/version.h"
#include "quellbrook/model/model.h"

namespace quellbrook {

inline constexpr const char* VERDICT_FILE_NAME = "portable_acceptance.json";
inline constexpr const char* STATUS_FILE_NAME = "PORTABLE_ACCEPTANCE_STATUS.txt";
// Holds the source of the signed manifest the run verifies.
inline constexpr const char* ACCEPTANCE_MANIFEST_VARIABLE = "QUELLBROOK_ACCEPTANCE_UPDATE_MANIFEST";

// Whether a check, or the whole run, passed.
enum class CheckStatus : std::uint8_t { pass, fail };
// "PASS" or "FAIL".
std::string_view to_text(CheckStatus status);

// The outcome of one check: PASS with an empty detail, or FAIL with the error's
// "Kind: message" text.
struct CheckRecord {
  std::string name;
  CheckStatus status = CheckStatus::fail;
  std::string detail;
  friend bool operator==(const CheckRecord&, const CheckRecord&) = default;
};

// The verdict of one run, with the members of portable_acceptance.json.
struct AcceptanceVerdict {
  int schema_version = 1;
  std::string product = "Quellbrook";
  std::string version = VERSION;
  bool frozen = false;
  std::filesystem::path executable;
  std::string runtime_version;
  std::string generated_utc;
  CheckStatus status = CheckStatus::fail;
  std::string error;                // "" for PASS, else the failing check's detail
  std::vector<CheckRecord> checks;  // the checks that ran, in order

  bool passed() const { return status == CheckStatus::pass; }
};

// The verdict as the JSON object written to portable_acceptance.json.
JsonValue verdict_to_json(const AcceptanceVerdict& verdict);

// The rule set the checks compare with: KEY ORDER_ID (text) on "Order ID", COMPARE
// QTY (integer) and PRICE (number, tolerance 0.01) on "QTY" and "Price".
Config acceptance_config();

// The check runner: runs `body` and appends its record to `records`. An error of
// any kind is recorded as FAIL with its "Kind: message" text and thrown on, so that
// it ends the sequence of checks.
void check(std::vector<CheckRecord>& records, const std::string& name,
           const std::function<void()>& body);

// Runs the six checks in order (frozen_runtime, single_compare, xlsx_runtime,
// product_configuration, signed_update_manifest, standard_workflows) into
// `output_dir`, stopping at the first that fails, then writes portable_acceptance.json
// and PORTABLE_ACCEPTANCE_STATUS.txt there and returns the verdict.
//
// The output folder is made absolute with links resolved and created with its
// parents. QUELLBROOK_DATA_DIR is set to its "user_data" folder for the rest of the
// process, so that no default folder outside it is touched. With `require_frozen`
// the first check fails unless the program runs in packaged mode.
//
// A failing check never throws. Throws FileSystemError when the output folder cannot
// be created or a verdict file cannot be written.
AcceptanceVerdict run_portable_acceptance(const std::filesystem::path& output_dir,
                                          bool require_frozen = true);

// The same run as if `executable` were the running program: it decides packaged
// mode, the verdict's "executable" and where the product configuration is looked
// for. The update check still finds its configuration through the running program,
// so a caller that lays out another program should name its configuration with
// QUELLBROOK_PRODUCT_CONFIG, which both look at first.
AcceptanceVerdict run_portable_acceptance(const std::filesystem::path& output_dir,
                                          bool require_frozen,
                                          const std::filesystem::path& executable);

}  // namespace quellbrook

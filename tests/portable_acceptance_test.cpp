/*
 * Runs the acceptance routine into a temporary output folder and compares the verdict it returns
 * with the files it leaves there. The run takes its product configuration and update manifest from
 * environment variables, so the fixture writes those files and sets the variables before a test
 * starts the run. Checks happen in a fixed order and the first failure ends the run, which is why
 * expected results are a row of passes followed by at most one failure. The later tests reach the
 * same routine through the launcher's main, and the last one exercises the check recorder by
 * itself.
 */
#include "quellbrook/launcher/portable_acceptance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quellbrook/app/paths.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/version.h"
#include "quellbrook/launcher/portable.h"
#include "support/signing.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using quellbrook::testing::read_file;
using quellbrook::testing::ScopedEnv;
using quellbrook::testing::SigningKey;
using quellbrook::testing::TempDir;

namespace quellbrook {
namespace {

// The order is the order in which the run records its checks. The counts used below are positions
// in this list: with 4 passes the failing check is index 4, signed_update_manifest.
const std::vector<std::string> CHECK_NAMES = {"frozen_runtime",         "single_compare",
                                              "xlsx_runtime",           "product_configuration",
                                              "signed_update_manifest", "standard_workflows"};

// The records of the first `passed` checks as passes, then `failed` with `detail`.
std::vector<CheckRecord> records(std::size_t passed, const std::string& detail = "") {
  // For example, records(3, "x") gives three passes and then product_configuration as a failure
  // with detail "x". The count must not exceed the number of names, as the loop indexes without a
  // bounds check.
  std::vector<CheckRecord> expected;
  for (std::size_t i = 0; i < passed; ++i)
    expected.push_back({CHECK_NAMES[i], CheckStatus::pass, ""});
  // With all six passed there is no failing record to add, and index 6 would lie past the end.
  if (passed < CHECK_NAMES.size())
    expected.push_back({CHECK_NAMES[passed], CheckStatus::fail, detail});
  return expected;
}

// Every variable the run reads or sets is restored afterwards. By default the
// product configuration names this test's key and the manifest announces the next
// patch release.
class AcceptanceTest : public ::testing::Test {
 public:
  // The body needs temp_ and key_, which are members and therefore already built. The four
  // variables are cleared first, so settings from the developer's shell cannot reach the run.
  AcceptanceTest()
      : key_(quellbrook::testing::new_signing_key()),
        data_dir_("QUELLBROOK_DATA_DIR", std::nullopt),
        profile_dir_("QUELLBROOK_PROFILE_DIR", std::nullopt),
        product_config_("QUELLBROOK_PRODUCT_CONFIG", std::nullopt),
        manifest_("QUELLBROOK_ACCEPTANCE_UPDATE_MANIFEST", std::nullopt) {
    use_config(key_.public_pem);
    use_manifest(sign(NEXT_PATCH_VERSION));
  }

  // An empty private_pem selects this test's key. Passing another key gives a well-formed manifest
  // whose signature does not match the configured public key.
  std::string sign(const std::string& version, const std::string& private_pem = {}) {
    return to_pretty_json(quellbrook::testing::sign_update_manifest(
        quellbrook::testing::update_payload(version),
        private_pem.empty() ? key_.private_pem : private_pem));
  }

  void use_config(const std::string& public_pem, const std::string& product = "Quellbrook") {
    JsonValue config = JsonValue::object({{"schema_version", 1},
                                          {"product", product},
                                          {"version", VERSION},
                                          {"update_public_key_pem", public_pem}});
    // A second call replaces the same file, so a test can change the default configuration just by
    // calling this again before the run.
    fs::path file = temp_.write("config/product_config.json", to_pretty_json(config));
    // emplace destroys the earlier override before it builds the new one, so the two never
    // overlap.
    product_config_override_.emplace("QUELLBROOK_PRODUCT_CONFIG", file.string());
  }

  // Without a value the variable is left unset, which the run reports differently from a path that
  // leads to no file.
  void use_manifest(const std::optional<std::string>& bytes) {
    if (!bytes) {
      manifest_override_.emplace("QUELLBROOK_ACCEPTANCE_UPDATE_MANIFEST", std::nullopt);
      return;
    }
    fs::path file = temp_.write("manifest/update.json", *bytes);
    // The blanks and the line end around the path are deliberate: the default run passes only if
    // the run trims the value before opening the file.
    manifest_override_.emplace("QUELLBROOK_ACCEPTANCE_UPDATE_MANIFEST",
                               "  " + file.string() + "\n");
  }

  // Just a path. The fixture does not create the folder; the run has to.
  fs::path out() const { return temp_ / "out"; }

  // The run with the packaged-mode requirement off, since tests run from the build.
  AcceptanceVerdict run() { return run_portable_acceptance(out(), false); }

  // Members are destroyed in reverse order, so the overrides go before the cleared variables
  // beneath them, and the temporary folder goes last. Moving the overrides up would undo the
  // environment changes in the wrong order.
  TempDir temp_;
  SigningKey key_;
  ScopedEnv data_dir_, profile_dir_, product_config_, manifest_;
  std::optional<ScopedEnv> product_config_override_, manifest_override_;
};

TEST_F(AcceptanceTest, FullRunPassesAndLeavesItsFilesInTheOutputFolder) {
  AcceptanceVerdict verdict = run();
  EXPECT_EQ(verdict.checks, records(6));
  EXPECT_EQ(verdict.status, CheckStatus::pass);
  EXPECT_EQ(verdict.error, "");
  EXPECT_FALSE(verdict.frozen);
  EXPECT_EQ(verdict.executable, executable_path());

  // canonical needs an existing folder, so this must follow the run. It also resolves symbolic
  // links, so the path can be compared with the absolute paths the run writes.
  fs::path folder = fs::canonical(out());
  EXPECT_EQ(read_file(folder / "PORTABLE_ACCEPTANCE_STATUS.txt"), "PASS\n");
  EXPECT_EQ(read_file(folder / "left.csv"), "Order ID,QTY,Price\nA-1,10,100.000\nA-2,20,50.00\n");
  for (const char* name :
       {"report.html", "differences.csv", "evidence.json", "audit_report.xlsx"}) {
    EXPECT_TRUE(fs::is_regular_file(folder / "single_report" / name)) << name;
  }
  EXPECT_TRUE(fs::is_regular_file(folder / "runtime.xlsx"));
  EXPECT_TRUE(fs::is_regular_file(folder / "profiles" / "Portable_acceptance.json"));
  EXPECT_TRUE(fs::is_regular_file(folder / "batch_output" / "batch_summary.xlsx"));

  // The batch manifest is pretty JSON without a final line end, naming absolute paths.
  std::string manifest = read_file(folder / "batch.json");
  EXPECT_EQ(manifest.back(), '}');
  JsonValue batch = parse_json(manifest, false);
  EXPECT_EQ(batch.find("config")->as_string(), path_text(folder / "batch_rules.json"));
  EXPECT_EQ(batch.find("output_root")->as_string(), path_text(folder / "batch_output"));
  // Writing the parsed value again must give the same bytes, which fixes spacing and member order
  // without spelling out the whole text.
  EXPECT_EQ(manifest, to_pretty_json(batch, false));

  // Default folders asked for during the run lie inside the output folder.
  const char* data_dir = std::getenv("QUELLBROOK_DATA_DIR");
  // The run leaves this variable set in the process. A fatal assertion is needed because the next
  // line builds a path from the pointer.
  ASSERT_NE(data_dir, nullptr);
  EXPECT_EQ(fs::path(data_dir), folder / "user_data");
}

TEST_F(AcceptanceTest, VerdictFileHoldsTheVerdictInMemberOrder) {
  // Requiring packaged mode makes this run fail at once, yet the verdict file is still written in
  // full, with one entry under checks.
  AcceptanceVerdict verdict = run_portable_acceptance(out(), true);
  std::string text = read_file(out() / "portable_acceptance.json");
  EXPECT_EQ(text, to_pretty_json(verdict_to_json(verdict)));
  JsonValue file = parse_json(text, false);
  std::vector<std::string> members;
  for (const auto& [name, value] : file.as_object()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"schema_version", "product", "version", "frozen",
                                               "executable", "runtime_version", "generated_utc",
                                               "status", "error", "checks"}));
  EXPECT_EQ(file.find("product")->as_string(), "Quellbrook");
  EXPECT_EQ(file.find("version")->as_string(), VERSION);
  EXPECT_FALSE(file.find("runtime_version")->as_string().empty());
  std::string generated = file.find("generated_utc")->as_string();
  // The time carries a numeric UTC offset, not the letter Z.
  EXPECT_TRUE(generated.ends_with("+00:00")) << generated;
  JsonValue first_check = file.find("checks")->as_array().at(0);
  std::vector<std::string> check_members;
  for (const auto& [name, value] : first_check.as_object()) check_members.push_back(name);
  EXPECT_EQ(check_members, (std::vector<std::string>{"name", "status", "detail"}));
}

TEST_F(AcceptanceTest, DevelopmentModeFailsTheFirstCheckAlone) {
  AcceptanceVerdict verdict = run_portable_acceptance(out(), true);
  ASSERT_EQ(verdict.checks.size(), 1u);
  EXPECT_EQ(verdict.checks[0].name, "frozen_runtime");
  EXPECT_EQ(verdict.checks[0].status, CheckStatus::fail);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // detail is left open and is printed on failure.
  EXPECT_EQ(verdict.checks[0].detail.rfind("CheckFailedError: packaged mode is off", 0), 0u)
      << verdict.checks[0].detail;
  EXPECT_EQ(verdict.error, verdict.checks[0].detail);
  EXPECT_EQ(verdict.status, CheckStatus::fail);
  EXPECT_EQ(read_file(out() / "PORTABLE_ACCEPTANCE_STATUS.txt"), "FAIL\n");
  // The first check failed, so the comparison that uses this input never began.
  EXPECT_FALSE(fs::exists(out() / "left.csv"));
}

// arrange runs after the fixture's constructor, so each case changes just one thing in a setup
// that would otherwise pass. The detail is compared whole, so "CheckFailedError: " means an error
// with an empty message.
struct FailureCase {
  const char* name;
  std::function<void(AcceptanceTest&)> arrange;
  std::size_t passed;  // checks that pass before the failing one
  std::string detail;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class AcceptanceFailureTest : public AcceptanceTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AcceptanceFailureTest, StopsAtTheFailingCheck) {
  const FailureCase& c = GetParam();
  c.arrange(*this);
  AcceptanceVerdict verdict = run();
  std::string detail = c.detail;
  // The message contains the temporary folder's path, which is unknown when the table is built, so
  // the marker is replaced here.
  if (detail == "{config}") {
    detail = "ConfigurationError: Invalid product configuration: " +
             (temp_ / "config" / "product_config.json").string() +
             ": product_config product mismatch";
  }
  EXPECT_EQ(verdict.checks, records(c.passed, detail));
  EXPECT_EQ(verdict.status, CheckStatus::fail);
  EXPECT_EQ(verdict.error, detail);
  EXPECT_EQ(read_file(out() / "PORTABLE_ACCEPTANCE_STATUS.txt"), "FAIL\n");
}

INSTANTIATE_TEST_SUITE_P(
    Acceptance, AcceptanceFailureTest,
    ::testing::Values(
        FailureCase{"ManifestNotConfigured",
                    [](AcceptanceTest& t) { t.use_manifest(std::nullopt); }, 4,
                    "CheckFailedError: acceptance update manifest is not configured"},
        FailureCase{"ManifestOnlyBlanks",
                    [](AcceptanceTest& t) {
                      // The variable is set directly because use_manifest would put a file path in
                      // it. A value of blanks alone counts as not configured.
                      t.manifest_override_.emplace("QUELLBROOK_ACCEPTANCE_UPDATE_MANIFEST", " \t ");
                    },
                    4, "CheckFailedError: acceptance update manifest is not configured"},
        FailureCase{"ManifestAnnouncesCurrentVersion",
                    [](AcceptanceTest& t) { t.use_manifest(t.sign(VERSION)); }, 4,
                    "CheckFailedError: "},
        FailureCase{"ManifestSignedWithAnotherKey",
                    [](AcceptanceTest& t) {
                      t.use_manifest(t.sign(NEXT_PATCH_VERSION,
                                            quellbrook::testing::new_signing_key().private_pem));
                    },
                    4, "CheckFailedError: "},
        FailureCase{"ManifestMissing",
                    [](AcceptanceTest& t) {
                      // The variable names a file that was never written, so the detail is the
                      // bare error and not the "not configured" message.
                      t.manifest_override_.emplace("QUELLBROOK_ACCEPTANCE_UPDATE_MANIFEST",
                                                   (t.temp_ / "nothing.json").string());
                    },
                    4, "CheckFailedError: "},
        FailureCase{"ConfigurationWithoutKey", [](AcceptanceTest& t) { t.use_config(" \n "); }, 3,
                    "CheckFailedError: "},
        FailureCase{"ConfigurationOfAnotherProduct",
                    [](AcceptanceTest& t) { t.use_config(t.key_.public_pem, "Other"); }, 3,
                    "{config}"}),
    [](const auto& info) { return info.param.name; });

TEST_F(AcceptanceTest, SecondRunIntoTheSameFolderKeepsTheFirstProfile) {
  ASSERT_EQ(run().status, CheckStatus::pass);
  fs::path profile = out() / "profiles" / "Portable_acceptance.json";
  std::string first_profile = read_file(profile);

  AcceptanceVerdict second = run();
  // The first five checks can be repeated in a used folder. The sixth stops at the stored profile,
  // so a passing run needs a folder without one.
  EXPECT_EQ(second.checks,
            records(5, "AlreadyExistsError: Profile already exists: Portable acceptance"));
  EXPECT_EQ(read_file(profile), first_profile);
  EXPECT_EQ(read_file(out() / "PORTABLE_ACCEPTANCE_STATUS.txt"), "FAIL\n");
  EXPECT_EQ(
      parse_json(read_file(out() / "portable_acceptance.json"), false).find("status")->as_string(),
      "FAIL");
}

// An installed program is simulated by a folder holding an executable and its assets.
TEST_F(AcceptanceTest, PackagedLayoutPassesFrozenRuntimeAndReadsItsOwnConfiguration) {
  // With the override gone, the configuration has to come from the assets folder beside the
  // executable.
  product_config_override_.emplace("QUELLBROOK_PRODUCT_CONFIG", std::nullopt);
  fs::path executable = temp_.write("install/quellbrook", "");
  // This configuration has no public key, so the run passes three checks and fails at
  // product_configuration.
  temp_.write("install/quellbrook_assets/product_config.json",
              std::string(R"({"product": "Quellbrook", "version": ")") + VERSION + "\"}");

  AcceptanceVerdict verdict = run_portable_acceptance(out(), true, executable);
  EXPECT_TRUE(verdict.frozen);
  EXPECT_EQ(verdict.executable, executable);
  EXPECT_EQ(verdict.checks, records(3, "CheckFailedError: "));
}

TEST_F(AcceptanceTest, OutputFolderThatCannotBeMadeIsNotAVerdict) {
  // No folder can be created below a regular file, so the run throws before it has anywhere to put
  // a verdict. The launcher turns that into a status of its own.
  fs::path blocker = temp_.write("blocker", "a file");
  EXPECT_THROW(run_portable_acceptance(blocker / "out", false), FileSystemError);
  EXPECT_EQ(portable::main({"--self-test", (blocker / "out").string()}, {}),
            portable::SELF_TEST_NOT_RUN);
}

TEST_F(AcceptanceTest, LauncherEndsWithTheVerdict) {
  int opened = 0;
  // The launcher demands packaged mode, so a test build gets a failed verdict and status 61, and
  // the window entry is not called.
  EXPECT_EQ(portable::main({"--self-test=" + out().string()}, [&] { ++opened; }), 61);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(read_file(out() / "PORTABLE_ACCEPTANCE_STATUS.txt"), "FAIL\n");
  EXPECT_EQ(parse_json(read_file(out() / "portable_acceptance.json"), false)
                .find("checks")
                ->as_array()
                .at(0)
                .find("name")
                ->as_string(),
            "frozen_runtime");
}

TEST(CheckRunnerTest, RecordsEveryKindOfFailureAndPassesItOn) {
  std::vector<CheckRecord> log;
  check(log, "ok", [] {});
  // A failing check is logged and the exception goes on with its type unchanged, so the caller can
  // stop the run. The detail is the type name, a colon and the message; a foreign exception keeps
  // its qualified name.
  EXPECT_THROW(check(log, "kind", [] { throw NotFoundError("gone"); }), NotFoundError);
  EXPECT_THROW(check(log, "bare", [] { throw CheckFailedError(); }), CheckFailedError);
  EXPECT_THROW(check(log, "foreign", [] { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(log,
            (std::vector<CheckRecord>{{"ok", CheckStatus::pass, ""},
                                      {"kind", CheckStatus::fail, "NotFoundError: gone"},
                                      {"bare", CheckStatus::fail, "CheckFailedError: "},
                                      {"foreign", CheckStatus::fail, "std::runtime_error: boom"}}));
}

}  // namespace
}  // namespace quellbrook

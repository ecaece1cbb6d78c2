// The sign-off and verify-sign-off commands, run as the built program.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "quellbrook/base/fileio.h"
#include "quellbrook/review/register.h"
#include "support/signing.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::read_file;
using testing::run_program;
using testing::TempDir;

// Two files compared into a register whose difference J. Doe explained.
class CliSignOffTest : public ::testing::Test {
 protected:
  // Leaves a register with two open differences: k2 has 2 against 5, and k3 is missing on the
  // right. Only k2 is explained, hence the "2 (1 explained)" expected later. Status 1 is the
  // normal end of a comparison that found differences, so the ASSERTs stop only on a run that went
  // otherwise.
  void SetUp() override {
    dir.write("left.csv", "id,amount\nk1,1\nk2,2\nk3,3\n");
    dir.write("right.csv", "id,amount\nk1,1\nk2,5\n");
    ProgramRun run = program({"compare", "left.csv", "right.csv", "--key", "id", "--register",
                              "monthly.register.json", "--out", "october"});
    ASSERT_EQ(run.status, 1) << run.err;
    run = program({"explain", "--register", "monthly.register.json", "--key", "k2", "--reason",
                   "Booked late", "--who", "J. Doe"});
    ASSERT_EQ(run.status, 0) << run.err;
    keys = testing::write_key_files(dir.path(), "close");
  }

  ProgramRun program(const std::vector<std::string>& arguments) {
    return run_program(dir.path(), arguments);
  }

  ProgramRun sign_off(const std::string& by) {
    return program({"sign-off", "--register", "monthly.register.json", "--by", by, "--key",
                    "close.pem", "--note", "October close"});
  }

  ProgramRun verify(const std::string& key = "close.pub.pem") {
    return program({"verify-sign-off", "--register", "monthly.register.json", "--key", key});
  }

  TempDir dir;
  // Declared after dir because its initializer uses dir's path; members are built in the order
  // they are declared.
  testing::ScopedEnv data_dir{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  testing::KeyFiles keys;
};

// A regular expression piece for a UTC time stamp, to be joined into larger patterns. The plus
// sign is escaped, since it would otherwise repeat what stands before it.
const char* const STAMP = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+\\+00:00";

TEST_F(CliSignOffTest, SignsOffAndVerifiesUntilAnInputChanges) {
  ProgramRun run = sign_off("A. Lee");
  ASSERT_EQ(run.status, 0) << run.err;
  // The expected key hash is read from the stored sign-off, so the printed hash is checked against
  // the register; at(0) throws if no sign-off was recorded.
  const std::string sha256 =
      load_register(dir / "monthly.register.json").sign_offs.at(0).signature->public_key_sha256;
  // regex_match has to cover the whole output, so an extra or missing line fails too. The dots of
  // names and files are escaped to match only themselves.
  EXPECT_TRUE(std::regex_match(
      run.out, std::regex(std::string("Signed off the run of ") + STAMP +
                          " in monthly\\.register\\.json\nBy A\\. Lee at " + STAMP +
                          ", signed with the key close\\.pem \\(public key SHA-256 " + sha256 +
                          "\\)\nOpen differences: 2 \\(1 explained\\)\n")))
      << run.out;

  run = verify();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(
      std::regex_match(run.out, std::regex(std::string("Sign-off of the run of ") + STAMP +
                                           " by A\\. Lee at " + STAMP + ", signed: verified\n")))
      << run.out;

  // Only the amount of k2 changes, from 5 to 6; register and key stay as they were, so the failure
  // can come from the input file alone.
  dir.write("right.csv", "id,amount\nk1,1\nk2,6\n");
  run = verify();
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find(": NOT verified\nThe right input file changed since the sign-off: " +
                         path_text(fs::absolute(dir / "right.csv")) + "\n"),
            std::string::npos)
      << run.out;
}

TEST_F(CliSignOffTest, AnotherKeyDoesNotVerify) {
  ASSERT_EQ(sign_off("A. Lee").status, 0);
  // A second key pair beside the first: the sign-off was made with close.pem and is now checked
  // against the other public key.
  testing::write_key_files(dir.path(), "other");
  ProgramRun run = verify("other.pub.pem");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find(": NOT verified\nThe sign-off was signed with another key"),
            std::string::npos)
      << run.out;
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::string error;  // the end of standard error
};

// Deriving from the fixture gives each case a freshly built register through SetUp;
// WithParamInterface adds the parameter to a fixture that is not itself a TestWithParam.
class CliSignOffRefusalTest : public CliSignOffTest,
                              public ::testing::WithParamInterface<RefusalCase> {};

// What is refused leaves the register as it was.
TEST_P(CliSignOffRefusalTest, ChangesNothing) {
  const RefusalCase& c = GetParam();
  // The same key in a file that others may read.
  const fs::path shared = dir.write("shared.pem", read_file(dir / "close.pem"));
  // Owner read and write plus read for group and others is 0644, the value the KeyReadableByOthers
  // message quotes. The file is made for all the cases, though only that one names it.
  fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  // The bytes are taken after SetUp and before the command, so even a rewrite with equal meaning
  // but other formatting would be noticed.
  const std::string before = read_file(dir / "monthly.register.json");
  ProgramRun run = program(c.arguments);
  EXPECT_EQ(run.status, c.status);
  // Only the end is compared, so a usage text printed ahead of the error does not matter.
  EXPECT_TRUE(run.err.ends_with(c.error)) << run.err;
  EXPECT_EQ(read_file(dir / "monthly.register.json"), before);
}

// FourEyes rests on SetUp, where J. Doe explained k2 and so may not sign off as well. A missing
// option is a usage error with status 2; the other refusals end with 3.
INSTANTIATE_TEST_SUITE_P(
    Refusals, CliSignOffRefusalTest,
    ::testing::Values(
        RefusalCase{"FourEyes",
                    {"sign-off", "--register", "monthly.register.json", "--by", "J. Doe"},
                    3,
                    "InvalidValueError: J. Doe explained 1 open difference of the run (key "
                    "\"k2\", field \"amount\") and may not also sign it off: another person signs "
                    "off, unless own explanations are allowed\n"},
        RefusalCase{"KeyReadableByOthers",
                    {"sign-off", "--register", "monthly.register.json", "--by", "A. Lee", "--key",
                     "shared.pem"},
                    3,
                    "FileSystemError: The key file shared.pem may be read by others (permissions "
                    "0644): make it readable by its owner only (chmod 600)\n"},
        RefusalCase{"NoName",
                    {"sign-off", "--register", "monthly.register.json"},
                    2,
                    "Quellbrook sign-off: error: --by is required\n"},
        RefusalCase{
            "NoSignOffYet",
            {"verify-sign-off", "--register", "monthly.register.json", "--key", "close.pub.pem"},
            3,
            "MissingEntryError: The register monthly.register.json has no sign-off\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quellbrook

// Signing a run off: the facts recorded, the signature and its verification against
// the files and the register, the four-eyes rule, the key files, and the runs of a
// batch's jobs.

#include "quellbrook/review/sign_off.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/reading/fingerprint.h"
#include "quellbrook/review/register.h"
#include "support/signing.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::throws_error;

// The files are matched on "id" and compared on the single number field "amount", so an open
// difference in these tests names the field "amount", or an empty field when the whole row is
// missing on one side.
constexpr const char* RULES = R"({"keys": [{"name": "id", "left": "id", "right": "id"}],
    "fields": [{"name": "amount", "left": "amount", "right": "amount", "type": "number"}]})";
// Fixed times keep the expected texts exact. The date part of this one comes back as the
// "first_seen" of the differences, and the sign-off time is later on the same day.
constexpr const char* RUN_TIME = "2026-10-31T09:00:00+00:00";
constexpr const char* SIGN_OFF_TIME = "2026-10-31T17:00:00+00:00";

// A month's run kept in a register: k1 and k2 differ, k3 is missing on the right;
// J. Doe explained k2.
class SignOffTest : public ::testing::Test {
 public:
  void SetUp() override {
    left = dir.write("left.csv", "id,amount\nk1,1\nk2,2\nk3,3\nk4,4\n");
    right = dir.write("right.csv", "id,amount\nk1,5\nk2,6\nk4,4\n");
    rules = dir.write("rules.json", RULES);
    // The register file does not exist yet, so this first run creates it. It has to come before
    // the explanation below, which attaches to a difference of the last run kept. No job is given,
    // which later tests rely on.
    keep_run(std::nullopt);
    Register register_file = load_register(path);
    Explanation explanation;
    explanation.reason = "Booked in November";
    explanation.who = "J. Doe";
    explanation.when = "2026-10-31T12:00:00+00:00";
    // The difference is picked by key and field. Because the explanation arrives after the run was
    // recorded, the run's own review counts still show three NEW and no EXPLAINED.
    explain_last_run(register_file, {{"k2", "amount"}}, explanation);
    save_register(register_file, path);
    // The pair is called "lee" so that a second pair can be written to the same folder under
    // another name without replacing it.
    keys = testing::write_key_files(dir / "keys", "lee");
  }

  // Compares the files by the rule file and keeps the run as `job`'s.
  void keep_run(const std::optional<std::string>& job, const char* now = RUN_TIME) {
    // The rule file's fingerprint comes from the same load as the configuration and is added to
    // those of the two inputs, so the recorded run carries the roles left, right and rules, in
    // that order.
    auto [config, rule_fingerprint] = load_config_fingerprinted(rules);
    config.fingerprints = true;
    ComparisonResult result = compare_files(left, right, config);
    OpenRegister open(path, job);
    // The clock is set before recording because the run takes its "when" from it. The lambda
    // copies the pointer, not the text, so the argument must outlive the register object; the
    // callers pass string literals, which do.
    open.set_clock([now] { return std::string(now); });
    open.record(result, comparison_fingerprints(result, {rule_fingerprint}));
  }

  // The defaults make a request that is accepted as it stands, so a test changes just the part it
  // is about. With signed_with_key false the key stays unset, and the sign-off is recorded without
  // a signature.
  SignOffRequest request(const std::string& by = "A. Lee", bool signed_with_key = true) {
    SignOffRequest made;
    made.by = by;
    made.note = "October close";
    made.when = SIGN_OFF_TIME;
    if (signed_with_key) made.key = read_private_key(keys.private_key);
    return made;
  }

  // The register is read from disk again on each call, so edits made to the file after the
  // sign-off are seen by the verification.
  SignOffCheck verify(const fs::path& public_key) {
    const Register register_file = load_register(path);
    const SignOff* sign_off = latest_sign_off(register_file);
    // ASSERT macros need a function that returns void, so the failure is added by hand. The
    // conditional below then returns an empty check instead of dereferencing null.
    if (sign_off == nullptr) ADD_FAILURE() << "no sign-off";
    return sign_off ? verify_sign_off(register_file, *sign_off, read_public_key(public_key))
                    : SignOffCheck{};
  }

  // Members are initialised in the order they are declared, and path is built from dir, so dir has
  // to stay first. The members are public because the case tables change them through plain
  // lambdas.
  TempDir dir;
  fs::path path = dir / "monthly.register.json";
  fs::path left;
  fs::path right;
  fs::path rules;
  testing::KeyFiles keys;
};

// The facts name who, when, the run's fingerprints and counts, and each open
// difference with its age and explanation; the signature covers exactly them.
TEST_F(SignOffTest, RecordsTheFactsAndSignsThem) {
  // The returned sign-off is compared with the one loaded back from the file, which shows that the
  // facts survive being saved and read.
  const SignOff made = sign_off_register(path, request());
  const Register register_file = load_register(path);
  ASSERT_EQ(register_file.sign_offs.size(), 1u);
  const SignOff& kept = register_file.sign_offs[0];
  EXPECT_EQ(kept.facts, made.facts);
  EXPECT_EQ(sign_off_text(kept), "A. Lee at 2026-10-31T17:00:00+00:00, signed");

  // k4 is absent because 4 equals 4. k3 has an empty field and empty values because its whole row
  // is missing on the right. Only k2 carries an explanation member; k1 and k3 have none.
  JsonValue expected = parse_json(R"({
    "by": "A. Lee", "when": "2026-10-31T17:00:00+00:00", "note": "October close",
    "open_differences": [
      {"status": "DIFFERENT", "key": "k1", "field": "amount", "left_value": "1",
       "right_value": "5", "first_seen": "2026-10-31", "recurrences": 0},
      {"status": "DIFFERENT", "key": "k2", "field": "amount", "left_value": "2",
       "right_value": "6", "first_seen": "2026-10-31", "recurrences": 0,
       "explanation": {"status": "explained", "reason": "Booked in November", "who": "J. Doe",
                       "when": "2026-10-31T12:00:00+00:00"}},
      {"status": "MISSING_RIGHT", "key": "k3", "field": "", "left_value": "",
       "right_value": "", "first_seen": "2026-10-31", "recurrences": 0}
    ]})",
                                  false);
  // The "run" member is left out of this comparison and checked piece by piece below, since it
  // holds paths in the temporary folder that a fixed text cannot name.
  for (const char* member : {"by", "when", "note", "open_differences"}) {
    EXPECT_EQ(*kept.facts.find(member), *expected.find(member)) << member;
  }
  const JsonValue& run = *kept.facts.find("run");
  EXPECT_EQ(run.find("when")->as_string(), RUN_TIME);
  EXPECT_EQ(run.find("left_file")->as_string(), path_text(fs::absolute(left)));
  // k1 and k2 give DIFFERENT 2, k3 gives MISSING_RIGHT 1 and k4 gives MATCH 1. Kinds that did not
  // occur are still listed, with 0.
  EXPECT_EQ(run.find("counts")->as_object(), (JsonObject{{"DIFFERENT", 2},
                                                         {"MISSING_RIGHT", 1},
                                                         {"MATCH", 1},
                                                         {"DUPLICATE_LEFT_KEYS", 0},
                                                         {"DUPLICATE_RIGHT_KEYS", 0}}));
  // These counts date from the moment the run was recorded. k2 is therefore among the three NEW
  // ones, although the open differences above already show its explanation.
  EXPECT_EQ(run.find("review_counts")->as_object(),
            (JsonObject{{"NEW", 3}, {"RECURRING", 0}, {"EXPLAINED", 0}, {"RESOLVED", 0}}));
  std::vector<std::string> roles;
  for (const JsonValue& fingerprint : run.find("fingerprints")->as_array()) {
    roles.push_back(fingerprint.find("role")->as_string());
  }
  EXPECT_EQ(roles, (std::vector<std::string>{"left", "right", "rules"}));

  // Verified independently of the program's own signing code: the signature is
  // Ed25519 over the canonical JSON of the facts, by the key the file holds.
  ASSERT_TRUE(kept.signature.has_value());
  EXPECT_EQ(kept.signature->algorithm, "Ed25519");
  const PublicKey key = PublicKey::from_pem(read_file(keys.public_key));
  EXPECT_EQ(kept.signature->public_key_sha256, key.sha256());
  // The facts are printed and parsed again before they are put in canonical form, so the signed
  // bytes depend on the JSON content and not on how the values were built in memory. The stored
  // value is base64 and is decoded to raw bytes first.
  EXPECT_TRUE(key.verifies(decode_base64_strict(kept.signature->value),
                           to_canonical_json(parse_json(to_pretty_json(kept.facts), false))));

  // Problems and notes are separate: a problem makes the check fail, while a note can accompany a
  // verified sign-off, as the batch test below shows.
  const SignOffCheck check = verify(keys.public_key);
  EXPECT_TRUE(check.verified()) << ::testing::PrintToString(check.problems);
  EXPECT_TRUE(check.notes.empty());
}

// One change made after signing and the single problem it must lead to. The name becomes part of
// the test's name, so it has to be unique and made of letters, digits or underscores.
struct TamperCase {
  const char* name;
  // Changes something after the sign-off; the test's files and register are at hand.
  std::function<void(SignOffTest&)> change;
  // The problem verification reports, with {dir} for the test's folder.
  std::string problem;
  // The default lets a case leave this out. When true, the register stays as signed and
  // verification is given a second key pair's public key.
  bool other_key = false;
};

// Taking the parameter interface as a second base keeps SignOffTest usable for the plain tests,
// and its SetUp still builds a new folder, register and key pair for each case.
class SignOffTamperTest : public SignOffTest, public ::testing::WithParamInterface<TamperCase> {};

// Whatever changed after a sign-off, verification fails and names it.
TEST_P(SignOffTamperTest, VerificationNamesWhatChanged) {
  const TamperCase& c = GetParam();
  // The order matters: the sign-off must be on disk before the change is made, because the
  // register edits look for text that the sign-off may have written, and verification must come
  // last.
  sign_off_register(path, request());
  c.change(*this);
  const testing::KeyFiles other = testing::write_key_files(dir / "keys", "other");
  const SignOffCheck check = verify(c.other_key ? other.public_key : keys.public_key);
  std::string problem = c.problem;
  const std::string marker = "{dir}";
  // Only the first marker is replaced, which is enough as no case holds more than one. The path is
  // made absolute because the recorded facts hold absolute paths.
  if (auto at = problem.find(marker); at != std::string::npos) {
    problem.replace(at, marker.size(), path_text(fs::absolute(dir.path())));
  }
  // The digests are known only once the key files exist, so the table's text stops after "its
  // public key's " and is finished here: first the signing key's digest, then that of the key used
  // to verify.
  if (c.other_key) {
    problem += "SHA-256 is " + read_public_key(keys.public_key).sha256() + ", this key's " +
               read_public_key(other.public_key).sha256() + ")";
  }
  // The whole list is compared, so a change that set off a second, unrelated problem would fail
  // the case too.
  EXPECT_EQ(check.problems, std::vector<std::string>{problem});
}

// Edits the register's JSON text.
void edit_register(SignOffTest& test, const std::string& from, const std::string& to) {
  std::string text = read_file(test.path);
  const std::size_t at = text.find(from);
  // If the text is not found, this fails the test and leaves the helper before anything is
  // replaced. A fatal assertion ends this function only, not the test that called it.
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  test.dir.write(test.path.filename().string(), text);
}

// The rule file case adds one trailing blank, which leaves the rules the same but changes the
// fingerprint, so any change of the bytes counts. TamperedRun alters k3 to "k3 " in the kept run;
// the signed copy of the facts stays intact, so no signature problem is reported beside it.
INSTANTIATE_TEST_SUITE_P(
    Changes, SignOffTamperTest,
    ::testing::Values(
        TamperCase{"ChangedInput",
                   [](SignOffTest& t) { t.dir.write("left.csv", "id,amount\nk1,1\nk2,2\nk4,4\n"); },
                   "The left input file changed since the sign-off: {dir}/left.csv"},
        TamperCase{"InputGone", [](SignOffTest& t) { fs::remove(t.right); },
                   "The right input file is gone since the sign-off: {dir}/right.csv"},
        TamperCase{"ChangedRuleFile",
                   [](SignOffTest& t) { t.dir.write("rules.json", std::string(RULES) + " "); },
                   "The rule file changed since the sign-off: {dir}/rules.json"},
        TamperCase{"TamperedEntry",
                   [](SignOffTest& t) {
                     // The reason stands in the register's entry and again in the signed facts.
                     // The edit hits the entry, which comes first in the file, so the signature
                     // still matches and the mismatch with the entry is what is reported.
                     edit_register(t, "\"reason\": \"Booked in November\"",
                                   "\"reason\": \"Booked in December\"");
                   },
                   "The register's explanation of key \"k2\", field \"amount\" is not the one "
                   "signed off: it was changed or removed"},
        TamperCase{"TamperedFacts",
                   [](SignOffTest& t) {
                     // Here the signed facts themselves change while the stored signature stays,
                     // so the signature no longer fits them.
                     edit_register(t, "\"note\": \"October close\"", "\"note\": \"All fine\"");
                   },
                   "The signature does not match the facts of the sign-off: they were changed "
                   "after it was signed, or another key signed them"},
        TamperCase{
            "TamperedRun",
            [](SignOffTest& t) { edit_register(t, "\"key\": \"k3\",", "\"key\": \"k3 \","); },
            "The run signed off was changed in the register: its open differences"},
        TamperCase{"WrongKey", [](SignOffTest&) {},
                   "The sign-off was signed with another key (its public key's ", true}),
    [](const auto& info) { return info.param.name; });

// Reformatting the register (indentation, member order) changes no signed fact.
TEST_F(SignOffTest, AReformattedRegisterStillVerifies) {
  sign_off_register(path, request());
  const JsonValue json = parse_json(read_file(path), false);
  // The register is overwritten with the same content in another layout. Verification holds
  // because the signature covers the canonical form of the facts, not the file's text.
  dir.write(path.filename().string(), to_canonical_json(json));
  const SignOffCheck check = verify(keys.public_key);
  EXPECT_TRUE(check.verified()) << ::testing::PrintToString(check.problems);
}

// A sign-off without a key records the same facts, and does not verify as signed.
TEST_F(SignOffTest, AnUnsignedSignOffIsRecordedButNotVerified) {
  const SignOff made = sign_off_register(path, request("A. Lee", false));
  EXPECT_FALSE(made.signature.has_value());
  EXPECT_EQ(sign_off_text(made), "A. Lee at 2026-10-31T17:00:00+00:00, not signed");
  EXPECT_EQ(verify(keys.public_key).problems,
            std::vector<std::string>{"The sign-off is not signed"});
}

// Whoever explained one of the run's open differences may not sign it off too, whatever
// the letter case and blanks of the name, unless that is allowed.
TEST_F(SignOffTest, TheFourEyesRuleRefusesWhoeverExplained) {
  const std::string before = read_file(path);
  // The given " j. DOE" matches the recorded "J. Doe" once blanks and letter case are set aside,
  // and the message shows the name trimmed but with its case kept. The count is 1 because k2 is
  // the only explained difference.
  EXPECT_TRUE(throws_error(
      [&] { sign_off_register(path, request(" j. DOE")); },
      "InvalidValueError: j. DOE explained 1 open difference of the run (key \"k2\", field "
      "\"amount\") and may not also sign it off: another person signs off, unless own "
      "explanations are allowed"));
  // Comparing the whole text shows that a refused sign-off leaves the register file as it was.
  EXPECT_EQ(read_file(path), before);
  SignOffRequest allowed = request("J. Doe");
  allowed.allow_own_explanations = true;
  EXPECT_EQ(sign_off_register(path, allowed).by(), "J. Doe");
}

// The change spoils one part of a request that would otherwise be accepted, so the expected error
// can only come from that part.
struct RefusedRequestCase {
  const char* name;
  std::function<void(SignOffRequest&)> change;
  std::string error;
};

class SignOffRefusalTest : public SignOffTest,
                           public ::testing::WithParamInterface<RefusedRequestCase> {};

TEST_P(SignOffRefusalTest, NothingIsWritten) {
  const RefusedRequestCase& c = GetParam();
  const std::string before = read_file(path);
  SignOffRequest made = request();
  c.change(made);
  EXPECT_TRUE(throws_error([&] { sign_off_register(path, made); }, c.error));
  EXPECT_EQ(read_file(path), before);
}

// A name of two blanks counts as no name. The job "payroll" is refused because the one run kept by
// SetUp belongs to no job.
INSTANTIATE_TEST_SUITE_P(
    Requests, SignOffRefusalTest,
    ::testing::Values(
        RefusedRequestCase{"NoName", [](SignOffRequest& r) { r.by = "  "; },
                           "InvalidValueError: A sign-off needs the name of who signs off"},
        RefusedRequestCase{"UnknownJob", [](SignOffRequest& r) { r.job = "payroll"; },
                           "MissingEntryError: The register keeps no run of the job "
                           "\"payroll\""}),
    [](const auto& info) { return info.param.name; });

// A run that an older version kept has no counts to sign off.
TEST(SignOff, ARunWithoutCountsIsNotSignedOff) {
  TempDir dir;
  // The register is written by hand because its last run must lack the counts that a run recorded
  // by the fixture has.
  const auto path = dir.write("r.json", R"({"register_version": 2, "entries": [], "last_run": {
      "when": "2026-09-30T08:00:00+00:00", "fingerprints": [], "records": []}})");
  SignOffRequest request;
  request.by = "A. Lee";
  EXPECT_TRUE(throws_error([&] { sign_off_register(path, request); },
                           "InvalidValueError: The run of 2026-09-30T08:00:00+00:00 was kept by "
                           "an older version of the program, without its counts: compare again "
                           "before signing off"));
  // A register file that does not exist is reported as a register without a run, not as a file
  // that could not be read.
  EXPECT_TRUE(throws_error([&] { sign_off_register(dir / "none.json", request); },
                           "MissingEntryError: The register has no run yet"));
}

// Jobs that share a register are signed off one by one; a later run of the job
// leaves the earlier sign-off verifiable against the files, with a note.
TEST_F(SignOffTest, EachJobOfABatchIsSignedOffOnItsOwn) {
  // The register now holds three runs: SetUp's without a job, the warehouse's of 10:00 and the
  // bank's of 11:00, which is the last one.
  keep_run(std::string("ERP vs warehouse"), "2026-10-31T10:00:00+00:00");
  keep_run(std::string("ERP vs bank"), "2026-10-31T11:00:00+00:00");
  SignOffRequest warehouse = request();
  warehouse.job = "ERP vs warehouse";
  const SignOff made = sign_off_register(path, warehouse);
  EXPECT_EQ(made.job(), "ERP vs warehouse");
  EXPECT_EQ(made.facts.find("run")->find("when")->as_string(), "2026-10-31T10:00:00+00:00");
  // Without a job, the register's last run: the bank's.
  const SignOff last = sign_off_register(path, request());
  EXPECT_EQ(last.job(), "ERP vs bank");

  const Register register_file = load_register(path);
  // The pointer is checked with a fatal assertion because the next statement dereferences the same
  // lookup.
  ASSERT_NE(latest_sign_off_of(register_file, std::string("ERP vs warehouse")), nullptr);
  EXPECT_EQ(latest_sign_off_of(register_file, std::string("ERP vs warehouse"))->when(),
            SIGN_OFF_TIME);
  // Here nullopt means the run without a job, not any job. SetUp's run was not signed off, so
  // nothing is found although two sign-offs exist.
  EXPECT_EQ(latest_sign_off_of(register_file, std::nullopt), nullptr);
  EXPECT_EQ(latest_sign_off(register_file)->job(), "ERP vs bank");

  // November's run of the warehouse job takes the place of October's.
  keep_run(std::string("ERP vs warehouse"), "2026-11-30T10:00:00+00:00");
  const Register later = load_register(path);
  // The input and rule files have not changed since October, so their fingerprints still agree
  // with the signed facts. The replaced run can no longer be compared, which gives a note and not
  // a problem.
  const SignOffCheck check =
      verify_sign_off(later, *latest_sign_off_of(later, std::string("ERP vs warehouse")),
                      read_public_key(keys.public_key));
  EXPECT_TRUE(check.verified()) << ::testing::PrintToString(check.problems);
  EXPECT_EQ(check.notes, std::vector<std::string>{"The register no longer keeps the run signed "
                                                  "off: a later run of its job took its place"});
}

// The file is made by a function because its path, contents and permissions depend on the
// temporary folder of the test.
struct KeyFileCase {
  const char* name;
  std::function<fs::path(const TempDir&)> make;
  std::string error;  // with {path} for the key file
};

class PrivateKeyFileTest : public ::testing::TestWithParam<KeyFileCase> {};

// A private key is read only from a file no one else may read, and only when it is
// an unencrypted Ed25519 key.
TEST_P(PrivateKeyFileTest, IsRefusedWithItsReason) {
  const KeyFileCase& c = GetParam();
  TempDir dir;
  // The file has to be made before the expected text is completed, since the path in the message
  // is known only now.
  const fs::path key = c.make(dir);
  std::string error = c.error;
  const std::string marker = "{path}";
  if (auto at = error.find(marker); at != std::string::npos) {
    error.replace(at, marker.size(), path_text(key));
  }
  EXPECT_TRUE(throws_error([&] { read_private_key(key); }, error));
}

fs::path key_with_permissions(const TempDir& dir, fs::perms permissions) {
  const fs::path key = testing::write_key_files(dir.path(), "key").private_key;
  // This replaces the whole set of permission bits, so the file ends up with exactly those given,
  // whatever it was created with.
  fs::permissions(key, permissions);
  return key;
}

// With read and write for the owner alone, the permissions give no reason to refuse the file, and
// the error must come from its contents.
fs::path owner_only(const TempDir& dir, const std::string& name, const std::string& text) {
  const fs::path key = dir.write(name, text);
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  return key;
}

// The cases cover who may read the file, then what it holds, then a file that is not there. The
// reason in parentheses for the public key is OpenSSL's own error text, so that expectation
// depends on the library's wording.
INSTANTIATE_TEST_SUITE_P(
    Keys, PrivateKeyFileTest,
    ::testing::Values(
        KeyFileCase{"ReadableByOthers",
                    [](const TempDir& dir) {
                      // The bits add up to the number in the message: 0400 + 0200 for the owner,
                      // 0040 for the group and 0004 for others make 0644.
                      return key_with_permissions(
                          dir, fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read);
                    },
                    "FileSystemError: The key file {path} may be read by others (permissions "
                    "0644): make it readable by its owner only (chmod 600)"},
        KeyFileCase{"ReadableByTheGroup",
                    [](const TempDir& dir) {
                      // 0400 + 0040 make 0440: read access for the group alone is enough to refuse
                      // the key.
                      return key_with_permissions(dir,
                                                  fs::perms::owner_read | fs::perms::group_read);
                    },
                    "FileSystemError: The key file {path} may be read by others (permissions "
                    "0440): make it readable by its owner only (chmod 600)"},
        KeyFileCase{"Encrypted",
                    [](const TempDir& dir) {
                      return owner_only(dir, "locked.pem",
                                        testing::encrypted_private_pem("secret"));
                    },
                    "InvalidValueError: The key file {path} is protected by a passphrase, which "
                    "is not asked for"},
        KeyFileCase{"NotEd25519",
                    [](const TempDir& dir) {
                      return owner_only(dir, "rsa.pem", testing::rsa_private_pem());
                    },
                    "InvalidValueError: The key file {path} holds no Ed25519 key"},
        KeyFileCase{"APublicKey",
                    [](const TempDir& dir) {
                      // A valid Ed25519 public key is still refused here, since the file must hold
                      // the private half.
                      return owner_only(dir, "pub.pem", testing::new_signing_key().public_pem);
                    },
                    "InvalidValueError: The key file {path} is no private key in PEM form "
                    "(DECODER routines: unsupported)"},
        KeyFileCase{"Missing", [](const TempDir& dir) { return dir / "none.pem"; },
                    "NotFoundError: Could not read {path}: No such file or directory"}),
    [](const auto& info) { return info.param.name; });

// A key made readable by its owner only is read; the public key file need not be.
TEST(KeyFiles, AnOwnerOnlyKeyAndAnyPublicKeyAreRead) {
  TempDir dir;
  const testing::KeyFiles files = testing::write_key_files(dir.path(), "key");
  // The public key file gets 0444, which would be refused for a private key.
  fs::permissions(files.public_key,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const PrivateKey key = read_private_key(files.private_key);
  // Equal digests show that the public key derived from the private one is the key in the other
  // file of the pair.
  EXPECT_EQ(key.public_key().sha256(), read_public_key(files.public_key).sha256());
  // The reverse mix-up is refused as well: a private key file is not accepted where a public key
  // is expected.
  EXPECT_TRUE(throws_error([&] { read_public_key(files.private_key); },
                           "InvalidValueError: The key file " + path_text(files.private_key) +
                               " is no public key in PEM form (DECODER routines: unsupported)"));
}

}  // namespace
}  // namespace quellbrook

/*
 * Runs the batch code on real files in a temporary folder and checks what it returns and what it
 * leaves on disk. A JSON manifest becomes a BatchManifest, run_batch then works through its jobs
 * in order, giving a job its own numbered folder, and the batch closes with four summary files in
 * the output root. A bad pair of data files costs one job, while a bad manifest, a bad rule file,
 * an output root that cannot be used or a cancel ends the whole run. The summary tests skip the
 * running and hand a fixed BatchResult to write_batch_summary, so that whole files can be compared
 * byte for byte.
 */
#include "quellbrook/batch/batch.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/text.h"
#include "quellbrook/platform/platform.h"
#include "quellbrook/reading/loader.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::throws_error;

// Rows are paired by id, and qty is compared as an integer. The data files of the tests need these
// two column names, or a job ends as ERROR instead of the verdict the test is after.
constexpr const char* RULES =
    R"({"keys": [{"name": "ID", "left": "id", "right": "id"}],
        "fields": [{"name": "QTY", "left": "qty", "right": "qty", "type": "integer"}]})";

// A folder with a rule file and three data files: same.csv matches left.csv,
// other.csv differs from it in one value.
class BatchFolder : public ::testing::Test {
 protected:
  // same.csv holds the rows of left.csv in reverse order, so a PASS also shows that rows are
  // paired by key and not by position. Against other.csv, id 1 matches (5 and 5) and id 2 differs
  // (6 and 7), which gives one MATCH and one DIFFERENT.
  void SetUp() override {
    dir.write("rules.json", RULES);
    dir.write("left.csv", "id,qty\n1,5\n2,6\n");
    dir.write("same.csv", "id,qty\n2,6\n1,5\n");
    dir.write("other.csv", "id,qty\n1,5\n2,7\n");
  }
  // Expected paths start from the canonical folder. Where the temporary folder is itself reached
  // through a link, a path built from dir.path() would be spelled differently from the resolved
  // one the batch reports.
  fs::path root() const { return fs::canonical(dir.path()); }
  // The file name matters: with no "name" or "output_root" in the text, "nightly.json" gives the
  // batch name "nightly" and the output folder "nightly_output". A second call with the same name
  // in one test replaces the earlier manifest.
  fs::path manifest(const std::string& text, const std::string& name = "nightly.json") const {
    return dir.write(name, text);
  }

  // googletest builds a new fixture object for each test, so every test has its own folder and
  // sees no files of another.
  TempDir dir;
};

// --- reading manifests ------------------------------------------------------------

struct ManifestErrorCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores only.
  const char* name;
  // Written to the file as it stands, so a case can hold wrong types and leave out members.
  const char* manifest;
  // The error's type name, then ": " and its message, in the one text that throws_error compares.
  const char* expected;
};

// Takes the data folder from BatchFolder and the case from the parameter. The files "a" and "b"
// named by many cases do not exist, which does no harm because reading a manifest does not look at
// the job files.
class ManifestErrorTest : public BatchFolder,
                          public ::testing::WithParamInterface<ManifestErrorCase> {};

// One manifest per case, and the error must come from load_batch_manifest alone: no job is run
// here.
TEST_P(ManifestErrorTest, StopsAtTheFirstFailure) {
  fs::path path = manifest(GetParam().manifest);
  EXPECT_TRUE(throws_error([&] { load_batch_manifest(path); }, GetParam().expected));
}

// A job whose two files match, ready to be joined into the "jobs" list of a manifest. It has no
// name, so it takes the default one of its position.
constexpr const char* JOB = R"({"left": "left.csv", "right": "same.csv"})";

// Values are read loosely before they are judged: the text " 2 " counts as 2 and false as 0, while
// an empty text, null or the number 0 counts as not given. Job names are compared trimmed and
// case-folded: "STRASSE" and " straße " both fold to "strasse", and the message shows the second
// name trimmed but not folded. A default name takes part too, so an unnamed second job, job_002,
// collides with "JOB_002". Job numbers in messages start at 1.
INSTANTIATE_TEST_SUITE_P(
    Batch, ManifestErrorTest,
    ::testing::Values(
        ManifestErrorCase{"SchemaTwo", R"({"schema_version": 2, "config": "r", "jobs": []})",
                          "InvalidValueError: Unsupported batch schema_version 2; expected 1"},
        ManifestErrorCase{"SchemaTwoAsText", R"({"schema_version": " 2 ", "config": "r"})",
                          "InvalidValueError: Unsupported batch schema_version 2; expected 1"},
        ManifestErrorCase{"SchemaZeroAsFalse", R"({"schema_version": false, "config": "r"})",
                          "InvalidValueError: Unsupported batch schema_version 0; expected 1"},
        ManifestErrorCase{"NoRuleFile", R"({"config": "", "profile": null, "jobs": []})",
                          "InvalidValueError: Batch manifest requires 'config' or 'profile'"},
        ManifestErrorCase{"JobsMissing", R"({"config": "rules.json"})",
                          "InvalidValueError: Batch manifest requires at least one job"},
        ManifestErrorCase{"JobsEmpty", R"({"config": "rules.json", "jobs": []})",
                          "InvalidValueError: Batch manifest requires at least one job"},
        ManifestErrorCase{"JobsObject", R"({"config": "rules.json", "jobs": {"a": 1}})",
                          "InvalidValueError: Batch manifest requires at least one job"},
        ManifestErrorCase{"JobNotObject",
                          R"({"config": "rules.json", "jobs": [{"left": "a", "right": "b"}, "x"]})",
                          "InvalidValueError: Batch job #2 must be an object"},
        ManifestErrorCase{"RightEmpty",
                          R"({"config": "rules.json", "jobs": [{"left": "a", "right": ""}]})",
                          "InvalidValueError: Batch job #1 requires left and right files"},
        ManifestErrorCase{"LeftZero",
                          R"({"config": "rules.json", "jobs": [{"left": 0, "right": "b"}]})",
                          "InvalidValueError: Batch job #1 requires left and right files"},
        ManifestErrorCase{"DuplicateByCaseFolding",
                          R"({"config": "rules.json", "jobs": [
                               {"name": "STRASSE", "left": "a", "right": "b"},
                               {"name": " straße ", "left": "a", "right": "b"}]})",
                          "InvalidValueError: Duplicate batch job name: straße"},
        ManifestErrorCase{"DuplicateOfDefaultName",
                          R"({"config": "rules.json", "jobs": [
                               {"name": "JOB_002", "left": "a", "right": "b"},
                               {"left": "a", "right": "b"}]})",
                          "InvalidValueError: Duplicate batch job name: job_002"},
        // Checks run in order: the schema fails before the missing jobs.
        ManifestErrorCase{"SchemaBeforeJobs", R"({"schema_version": 3})",
                          "InvalidValueError: Unsupported batch schema_version 3; expected 1"}),
    [](const auto& info) { return info.param.name; });

// Separates the error types a caller can get before any job is looked at: a missing file, text
// that is not valid JSON, and valid JSON of the wrong shape.
TEST_F(BatchFolder, ManifestFailuresOfReadingAndShape) {
  EXPECT_THROW(load_batch_manifest(dir / "absent.json"), NotFoundError);
  // A byte-order mark makes the file malformed JSON.
  EXPECT_THROW(load_batch_manifest(manifest("\xEF\xBB\xBF{\"config\": \"r\"}")), InvalidValueError);
  // The byte FF occurs nowhere in valid UTF-8, so the text is refused even though its JSON syntax
  // is complete.
  EXPECT_THROW(load_batch_manifest(manifest("{\"config\": \"r\xFF\"}")), InvalidValueError);
  // Well-formed JSON, but an array where the manifest must be an object: a matter of type, not of
  // value.
  EXPECT_THROW(load_batch_manifest(manifest("[1]")), WrongTypeError);
  // A null here is not the same as leaving the member out. A manifest without schema_version is
  // accepted, as other tests here show, but null cannot be turned into a number and is a type
  // error.
  EXPECT_THROW(load_batch_manifest(manifest(R"({"schema_version": null})")), WrongTypeError);
  // Text is an accepted type for the version, as "1" is below, so text that holds no number is a
  // bad value and not a wrong type.
  EXPECT_THROW(load_batch_manifest(manifest(R"({"schema_version": "one"})")), InvalidValueError);
}

TEST_F(BatchFolder, ManifestDefaults) {
  // Seven jobs: one without a name, one with a blank name, one named by a number, one named by
  // true, and three more without names. The version given as the text "1" is accepted.
  BatchManifest read = load_batch_manifest(manifest(
      R"({"schema_version": "1", "config": "rules.json", "jobs": [)" + std::string(JOB) +
      R"(, {"name": "  ", "left": "a", "right": "b"}, {"name": 12, "left": "a", "right": "b"},
                  {"name": true, "left": "a", "right": "b"}, {"left": "a", "right": "b"},
                  {"left": "a", "right": "b"}, {"left": "a", "right": "b"}]})"));
  // No "name" is given, so the batch takes the manifest's file name without its extension, and the
  // output root adds "_output" to that, beside the manifest.
  EXPECT_EQ(read.name, "nightly");
  EXPECT_EQ(read.config_path, root() / "rules.json");
  EXPECT_EQ(read.output_root, root() / "nightly_output");
  std::vector<std::string> names;
  for (const BatchJob& job : read.jobs) names.push_back(job.name);
  // The number in a default name is the job's position in the list, not a count of unnamed jobs:
  // the fifth job is job_005 although only two before it were unnamed. A blank name counts as
  // none, the number 12 becomes "12" and true becomes "True".
  EXPECT_EQ(names, (std::vector<std::string>{"job_001", "job_002", "12", "True", "job_005",
                                             "job_006", "job_007"}));
  EXPECT_EQ(read.jobs[0].left, root() / "left.csv");
  EXPECT_EQ(read.jobs[0].right, root() / "same.csv");
}

TEST_F(BatchFolder, ManifestNamesProfilesAndPaths) {
  // "~" is expanded from HOME, so the variable is pointed into the test's folder. Otherwise the
  // expected paths would depend on who runs the test.
  ScopedEnv home("HOME", (dir / "home").string());
  fs::create_directories(dir / "sub" / "data");
  // The version 1.9 is cut to 1 and accepted. "config": false counts as not given, so "profile"
  // supplies the rule file, and "../rules.json" is followed from sub/ up to the root folder.
  fs::path path = dir.write("sub/Q3.run.json",
                            R"({"schema_version": 1.9, "name": "  Quarter 3 ", "config": false,
                                "profile": "../rules.json", "output_root": "~/out",
                                "jobs": [{"name": "a", "left": "data/l.csv", "right": "~/r.csv"}]})");
  BatchManifest read = load_batch_manifest(path);
  EXPECT_EQ(read.name, "Quarter 3");
  EXPECT_EQ(read.config_path, root() / "rules.json");
  EXPECT_EQ(read.output_root, root() / "home" / "out");
  // Relative job paths count from the manifest's folder, not the working folder.
  EXPECT_EQ(read.jobs[0].left, root() / "sub" / "data" / "l.csv");
  // The same "~" rule holds for job files and for the output root: the path starts at HOME and not
  // at the manifest's folder.
  EXPECT_EQ(read.jobs[0].right, root() / "home" / "r.csv");

  // "config" wins over "profile"; the default output root takes the last extension off.
  read = load_batch_manifest(dir.write(
      "sub/Q3.run.json",
      R"({"config": "/x/../abs.json", "profile": "p.json", "jobs": [{"left": "a", "right": "b"}]})"));
  // Just the last extension goes: "Q3.run.json" leaves "Q3.run", so the default output folder is
  // "Q3.run_output".
  EXPECT_EQ(read.name, "Q3.run");
  // The ".." is worked out in the path itself: "/x/../abs.json" becomes "/abs.json", with no need
  // for the file to exist.
  EXPECT_EQ(read.config_path, fs::path("/abs.json"));
  EXPECT_EQ(read.output_root, root() / "sub" / "Q3.run_output");
}

TEST(BatchSlugTest, FolderNames) {
  // A run of characters outside the allowed set becomes one "_": "a!?b  c" gives "a_b_c", and the
  // two bytes of "ä" give a single "_". Then ".", "_" and "-" are taken off both ends, and a name
  // with nothing left, such as "日本語", becomes "job". The cut to 80 characters comes last: 79 x's
  // and " y" make 81 characters, and the cut leaves the 79 x's and the "_".
  struct Case {
    std::string name;
    std::string slug;
  } cases[] = {
      {"Q3 Umsätze/Nord", "Q3_Ums_tze_Nord"},
      {"日本語", "job"},
      {"  job_007  ", "job_007"},
      {"..--__", "job"},
      {"-a.b_c-", "a.b_c"},
      {"a!?b  c", "a_b_c"},
      {"=total", "total"},
      {std::string(100, 'x'), std::string(80, 'x')},
      // The cut may leave a "_" at the end.
      {std::string(79, 'x') + " y", std::string(79, 'x') + "_"},
  };
  for (const Case& c : cases) EXPECT_EQ(slug(c.name), c.slug) << c.name;
}

// --- running batches --------------------------------------------------------------

TEST_F(BatchFolder, FailingJobNeverEndsTheBatch) {
  // The jobs end as PASS, ERROR, FAIL and PASS. The broken one stands second so that the two after
  // it show the batch going on. Its missing file is no manifest error: it is found out when the
  // job runs.
  fs::path path = manifest(R"({"config": "rules.json", "jobs": [
      {"name": "first", "left": "left.csv", "right": "same.csv"},
      {"name": "Broken One", "left": "missing.csv", "right": "same.csv"},
      {"left": "left.csv", "right": "other.csv"},
      {"name": "last", "left": "same.csv", "right": "left.csv"}]})");
  std::vector<std::string> seen;
  BatchResult result =
      run_batch(path, [&](std::size_t n, std::size_t total, const BatchJobResult& job) {
        seen.push_back(std::to_string(n) + "/" + std::to_string(total) + " " + job.name + " " +
                       std::string(to_text(job.status)));
      });
  EXPECT_EQ(seen, (std::vector<std::string>{"1/4 first PASS", "2/4 Broken One ERROR",
                                            "3/4 job_003 FAIL", "4/4 last PASS"}));
  // The three statuses are listed in this fixed order, and their numbers add up to the number of
  // jobs: 2 + 1 + 1 = 4.
  EXPECT_EQ(result.counts(), (Counts{{"PASS", 2}, {"FAIL", 1}, {"ERROR", 1}}));
  // passed() and has_errors() answer different questions: one job that is not PASS is enough to
  // lose the first, and it takes an ERROR job to set the second.
  EXPECT_FALSE(result.passed());
  EXPECT_TRUE(result.has_errors());
  EXPECT_EQ(result.manifest, root() / "nightly.json");
  EXPECT_EQ(result.output_root, root() / "nightly_output");

  const BatchJobResult& broken = result.jobs[1];
  std::string error = "DataFileError: File not found: " + (root() / "missing.csv").string();
  // A job folder is the job's position in three digits, "_" and the slug of its name: job 2,
  // "Broken One", goes to "002_Broken_One". The number keeps folders apart even when two names
  // give the same slug.
  EXPECT_EQ(broken.output_dir, root() / "nightly_output" / "002_Broken_One");
  EXPECT_EQ(broken.error, error);
  // The comparison never took place, so there are no counts at all, not counts of zero.
  EXPECT_TRUE(broken.counts.empty());
  // ERROR.txt holds the same text as the result's error field and a line feed, so the cause can be
  // read from the folder alone.
  EXPECT_EQ(read_file(broken.output_dir / "ERROR.txt"), error + "\n");
  EXPECT_FALSE(fs::exists(broken.output_dir / "report.html"));

  const BatchJobResult& failed = result.jobs[2];
  // The unnamed job's default name goes through the same rule, which is why the number appears
  // twice in the folder name.
  EXPECT_EQ(failed.output_dir, root() / "nightly_output" / "003_job_003");
  // The two duplicate counts are there even at zero, while row statuses that did not occur, such
  // as MISSING_LEFT, are left out. The comparison is exact, so an added or reordered entry breaks
  // it.
  EXPECT_EQ(failed.counts, (Counts{{"MATCH", 1},
                                   {"DIFFERENT", 1},
                                   {"DUPLICATE_LEFT_KEYS", 0},
                                   {"DUPLICATE_RIGHT_KEYS", 0}}));
  EXPECT_EQ(failed.error, "");
  // A FAIL is a finished comparison: its reports are written in full, as for a PASS, and its error
  // stays empty.
  for (const char* report :
       {"report.html", "differences.csv", "evidence.json", "audit_report.xlsx"}) {
    EXPECT_TRUE(fs::exists(failed.output_dir / report)) << report;
  }
  // The summaries go into the output root beside the job folders, and an ERROR among the jobs does
  // not hold them back.
  for (const char* summary :
       {"batch_summary.csv", "batch_summary.json", "batch_summary.html", "batch_summary.xlsx"}) {
    EXPECT_TRUE(fs::exists(result.output_root / summary)) << summary;
  }
}

TEST_F(BatchFolder, RerunReplacesReportsAndKeepsOtherFiles) {
  // gone.csv is missing at first, so the first run makes the job an ERROR and leaves an ERROR.txt.
  // The output root is the same for both runs, which puts both into the folder 001_j.
  fs::path path = manifest(R"({"config": "rules.json", "output_root": "out",
                               "jobs": [{"name": "j", "left": "left.csv", "right": "gone.csv"}]})");
  EXPECT_TRUE(run_batch(path).has_errors());
  // Supplying the file is the one change between the runs, so the PASS that follows comes from it
  // and not from a different manifest.
  dir.write("gone.csv", "id,qty\n1,5\n2,6\n");
  BatchResult again = run_batch(path);
  EXPECT_TRUE(again.passed());
  EXPECT_FALSE(again.has_errors());
  // An ERROR.txt of the earlier run stays; the new run writes the reports beside it.
  EXPECT_TRUE(fs::exists(dir / "out" / "001_j" / "ERROR.txt"));
  EXPECT_TRUE(fs::exists(dir / "out" / "001_j" / "report.html"));
}

TEST_F(BatchFolder, ManifestAndRuleFileErrorsWriteNothing) {
  // All three manifests are named nightly.json and set no output root, so one check for
  // nightly_output at the end covers all of them.
  fs::path bad_manifest = manifest("\xEF\xBB\xBF{}");
  EXPECT_THROW(run_batch(bad_manifest), InvalidValueError);
  // The manifest itself is sound here. The error arises when the rule file is opened, and it
  // leaves run_batch as an exception because no job could run without rules.
  fs::path missing_rules =
      manifest(R"({"config": "nope.json", "jobs": [)" + std::string(JOB) + "]}");
  EXPECT_THROW(run_batch(missing_rules), NotFoundError);
  dir.write("bad_rules.json", R"({"keys": []})");
  fs::path bad_rules =
      manifest(R"({"profile": "bad_rules.json", "jobs": [)" + std::string(JOB) + "]}");
  // Error is the common base, so the test fixes that a bad rule file ends the batch but not which
  // kind of error it gives.
  EXPECT_THROW(run_batch(bad_rules), Error);
  EXPECT_FALSE(fs::exists(dir / "nightly_output"));
}

TEST_F(BatchFolder, UnwritableOutputRootEndsTheBatch) {
  // A plain file stands where a folder is needed, so "taken/out" cannot be created. This fails for
  // a privileged user too, which a folder without write permission would not ensure.
  dir.write("taken", "a file where the output root should be");
  fs::path path = manifest(R"({"config": "rules.json", "output_root": "taken/out", "jobs": [)" +
                           std::string(JOB) + "]}");
  // Without an output root there is no place for an ERROR.txt or a summary, so the failure is
  // thrown and not booked on a job.
  EXPECT_THROW(run_batch(path), FileSystemError);
}

TEST_F(BatchFolder, ALockedOutputRootEndsTheBatchWritingNothing) {
  fs::path path = manifest(R"({"config": "rules.json", "output_root": "out", "jobs": [)" +
                           std::string(JOB) + "]}");
  // The lock file lies inside the output root, so the folder must exist before the test can take
  // the lock itself.
  fs::create_directory(dir / "out");
  std::error_code error;
  // Holds the lock that run_batch needs, as a second batch on the same folder would. It is refused
  // even though both holders are in one process.
  std::optional<platform::FileLock> held =
      platform::FileLock::try_acquire(dir / "out" / ".quellbrook.lock", error);
  ASSERT_TRUE(held);
  EXPECT_TRUE(throws_error([&] { run_batch(path); },
                           "FileSystemError: Another batch is writing to the output folder " +
                               (root() / "out").string()));
  // One entry is the lock file the test made. A second one would mean that the refused batch had
  // written something.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), {}), 1);
  // The lock must be let go before the next run. That run passing shows that the refusal came from
  // the lock and left nothing behind that blocks a later batch.
  held.reset();
  EXPECT_TRUE(run_batch(path).passed());
}

// No output of a batch may replace a file the batch reads, however it is named.
TEST_F(BatchFolder, AnOutputThatWouldReplaceAnInputIsRefused) {
  // An earlier run left reports; the new manifest reads one of them back.
  fs::path first = manifest(R"({"config": "rules.json", "output_root": "out", "jobs": [
      {"name": "j", "left": "left.csv", "right": "same.csv"}]})");
  // Fills out/001_j with real reports. The manifests below keep a job "j" in first place, so they
  // aim at the same folder and would overwrite these files.
  run_batch(first);
  const fs::path reports = root() / "out" / "001_j";
  // The bytes to compare with later: that the file still exists would not show that it was left
  // alone.
  const std::string earlier = read_file(reports / "differences.csv");
  // A second name for a report. Comparing paths as text would miss it, so the check has to follow
  // the link, and the error names the real file, not the link.
  fs::create_symlink(reports / "evidence.json", dir / "evidence_link.json");

  // The expected error names the job that reads the file, which need not be the job that would
  // write it. In AnotherJobsInput, job j is refused because of the input of job k.
  struct Case {
    const char* name;
    std::string jobs;
    std::string error;
  } cases[] = {
      {"OwnLeftFile", R"({"name": "j", "left": "out/001_j/differences.csv", "right": "same.csv"})",
       "FileSystemError: Output would replace the left input file of job j: " +
           (reports / "differences.csv").string()},
      {"ThroughALink", R"({"name": "j", "left": "left.csv", "right": "evidence_link.json"})",
       "FileSystemError: Output would replace the right input file of job j: " +
           (reports / "evidence.json").string()},
      // The second job reads what the first would overwrite.
      {"AnotherJobsInput",
       R"({"name": "j", "left": "left.csv", "right": "same.csv"},
          {"name": "k", "left": "out/001_j/differences.csv", "right": "same.csv"})",
       "FileSystemError: Output would replace the left input file of job k: " +
           (reports / "differences.csv").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path path =
        manifest(R"({"config": "rules.json", "output_root": "out", "jobs": [)" + c.jobs + "]}");
    BatchResult result = run_batch(path);
    // The first job is the one that would write into 001_j, so it carries the error in all three
    // cases, also when the input belongs to the second job.
    EXPECT_EQ(result.jobs[0].status, JobStatus::error);
    EXPECT_EQ(result.jobs[0].error, c.error);
    // ERROR.txt can still be written, since in these cases it is not an input itself. The reports
    // beside it stay as the first run left them.
    EXPECT_EQ(read_file(reports / "ERROR.txt"), c.error + "\n");
    EXPECT_EQ(read_file(reports / "differences.csv"), earlier);
    // Taken away so that the next case has to write its own ERROR.txt and cannot pass on the one
    // left here.
    fs::remove(reports / "ERROR.txt");
  }

  // An input named like the job's ERROR.txt: the job is ERROR, and ERROR.txt stays the
  // input it is.
  dir.write("out/001_j/ERROR.txt", "id,qty\n1,5\n2,6\n");
  // Now the file for the error text is itself an input. The job's error can go into the result,
  // but writing it to the folder would destroy the data the manifest names.
  fs::path error_as_input = manifest(R"({"config": "rules.json", "output_root": "out", "jobs": [
      {"name": "j", "left": "out/001_j/ERROR.txt", "right": "same.csv"}]})");
  BatchResult refused = run_batch(error_as_input);
  EXPECT_EQ(refused.jobs[0].error,
            "FileSystemError: Output would replace the left input file of job j: " +
                (reports / "ERROR.txt").string());
  EXPECT_EQ(read_file(reports / "ERROR.txt"), "id,qty\n1,5\n2,6\n");

  // A summary file that is an input ends the batch before anything is written.
  dir.write("batch_summary.csv", "id,qty\n1,5\n2,6\n");
  // The output root "." is the manifest's own folder, so the summary batch_summary.csv would land
  // on the job's left file. Summaries belong to the batch as a whole, so this ends the run and not
  // just one job.
  fs::path summary_as_input = manifest(R"({"config": "rules.json", "output_root": ".", "jobs": [
      {"name": "s", "left": "batch_summary.csv", "right": "same.csv"}]})");
  EXPECT_TRUE(throws_error([&] { run_batch(summary_as_input); },
                           "FileSystemError: Output would replace the left input file of job s: " +
                               (root() / "batch_summary.csv").string()));
  EXPECT_EQ(read_file(dir / "batch_summary.csv"), "id,qty\n1,5\n2,6\n");
  EXPECT_FALSE(fs::exists(dir / "001_s"));
  // Not even the lock file is there: the check of the summary names comes before the lock is taken
  // and before a job folder is made.
  EXPECT_FALSE(fs::exists(dir / ".quellbrook.lock"));
}

// A job folder that is a link is never written through: the job is ERROR and the
// link's target stays as it was.
TEST_F(BatchFolder, ALinkedJobFolderIsRefused) {
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "out");
  // The link stands at the exact path the job would use, so writing "into" 001_j would in truth
  // write into elsewhere.
  fs::create_directory_symlink(dir / "elsewhere", dir / "out" / "001_j");
  fs::path path = manifest(R"({"config": "rules.json", "output_root": "out", "jobs": [
      {"name": "j", "left": "left.csv", "right": "same.csv"}]})");
  BatchResult result = run_batch(path);
  EXPECT_EQ(result.jobs[0].status, JobStatus::error);
  EXPECT_EQ(result.jobs[0].error, "FileSystemError: Job folder is a symbolic link: " +
                                      (root() / "out" / "001_j").string());
  // Empty means no reports and no ERROR.txt either: the error of this job is found in the result
  // and not in its folder.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  // The refusal stays with the one job, so the batch goes on to its summaries.
  EXPECT_TRUE(fs::exists(dir / "out" / "batch_summary.xlsx"));
}

// A folder name that is not UTF-8 is written as U+FFFD into every text output, so
// that the JSON files stay JSON; the files themselves go where the bytes say.
TEST_F(BatchFolder, FolderNamesThatAreNotUtf8GiveValidTextOutputs) {
  // FF is never valid in UTF-8, and EF BF BD is U+FFFD in UTF-8. The folder on disk keeps the
  // first spelling, and texts show the second. The test needs a file system that accepts such
  // names.
  const std::string folder = "export\xFF";
  const std::string shown = "export\xEF\xBF\xBD";
  dir.write(folder + "/rules.json", RULES);
  dir.write(folder + "/left.csv", "id,qty\n1,5\n");
  dir.write(folder + "/other.csv", "id,qty\n1,6\n");
  // One job yields reports and the other an ERROR.txt, so both kinds of job output are covered,
  // with the summaries on top.
  fs::path path = dir.write(folder + "/nightly.json", R"({"config": "rules.json", "jobs": [
      {"name": "differs", "left": "left.csv", "right": "other.csv"},
      {"name": "missing", "left": "left.csv", "right": "absent.csv"}]})");
  BatchResult result = run_batch(path);
  fs::path output = root() / folder / "nightly_output";
  // The result keeps the real path with its raw byte. Replacing the byte here would point at a
  // folder that does not exist.
  EXPECT_EQ(result.output_root, output);

  // The order counts: entries 0, 3 and 5 are picked out by index below.
  std::vector<std::string> texts = {read_file(output / "batch_summary.json"),
                                    read_file(output / "batch_summary.csv"),
                                    read_file(output / "batch_summary.html"),
                                    read_file(output / "001_differs" / "evidence.json"),
                                    read_file(output / "001_differs" / "report.html"),
                                    read_file(output / "002_missing" / "ERROR.txt")};
  // Valid UTF-8 alone would also hold if the folder name were dropped, so the replaced name must
  // be found as well.
  for (const std::string& text : texts) {
    EXPECT_TRUE(is_valid_utf8(text)) << text.substr(0, 200);
    EXPECT_NE(text.find(shown), std::string::npos) << text.substr(0, 200);
  }
  // Parsing shows that the file is still JSON, and the value found is the path in its text form,
  // as path_text gives it.
  JsonValue summary = parse_json(texts[0], false);
  EXPECT_EQ(summary.find("output_root")->as_string(), path_text(output));
  JsonValue evidence = parse_json(texts[3], false);
  EXPECT_EQ(evidence.find("left_file")->as_string(), (root() / shown / "left.csv").string());
  EXPECT_EQ(texts[5],
            "DataFileError: File not found: " + (root() / shown / "absent.csv").string() + "\n");
}

// With a job folder that cannot take ERROR.txt the batch ends, and its error keeps
// the failed job's own error beside the write failure.
TEST_F(BatchFolder, UnwritableErrorFileKeepsTheJobsError) {
  fs::path path = manifest(R"({"config": "rules.json", "output_root": "out",
                               "jobs": [{"name": "j", "left": "left.csv", "right": "gone.csv"}]})");
  // An existing folder of that name cannot be opened as a file, so the job's own failure is
  // followed by a second one while it is being recorded.
  fs::create_directories(dir / "out" / "001_j" / "ERROR.txt");  // a folder where the file goes
  // The start and the end of the message are fixed, but the part between them can hold the
  // system's wording. So the error is caught and checked in pieces instead of being compared
  // whole.
  try {
    run_batch(path);
    FAIL() << "no error";
  } catch (const FileSystemError& error) {
    std::string text = error.what();
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(text.rfind("Could not ", 0), 0u) << text;
    EXPECT_NE(text.find("ERROR.txt"), std::string::npos) << text;
    std::string job_error =
        "; job j had failed with DataFileError: File not found: " + (root() / "gone.csv").string();
    // Compares the end of the message. The min keeps the subtraction from wrapping: for a text of
    // 10 characters and a job_error of 80, the start is 10 - 10 = 0 and the check fails normally,
    // where 10 - 80 would give a huge position and make substr throw.
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), job_error.size())), job_error);
  }
}

// Running out of memory in a job is that job's DataFileError; the batch goes on.
TEST_F(BatchFolder, JobThatRunsOutOfMemoryIsAnErrorJob) {
  if (!testing::ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "address-space limits do not hold here";
  fs::path huge = dir.write("huge.csv", "id,qty\n");
  // Stretches the file to 4 * 2^30 = 4,294,967,296 bytes, the number in the expected message. The
  // 64-bit type is needed because 4 << 30 does not fit a 32-bit int. File systems with sparse
  // files store hardly any of it.
  fs::resize_file(huge, std::uint64_t{4} << 30);
  // The job that needs too much memory comes first, so the second shows that the process can still
  // do ordinary work afterwards.
  fs::path path = manifest(R"({"config": "rules.json", "output_root": "out", "jobs": [
      {"name": "huge", "left": "left.csv", "right": "huge.csv"},
      {"name": "fine", "left": "left.csv", "right": "same.csv"}]})");
  std::string outcome = testing::outcome_with_memory_headroom(
      [&] {
        BatchResult result = run_batch(path);
        // The helper reports its outcome as the text of an error, so the body throws on purpose to
        // carry both findings out: the first job's error and the second job's status, joined by "
        // | ".
        throw InvalidValueError(result.jobs.at(0).error + " | " +
                                std::string(to_text(result.jobs.at(1).status)));
      },
      std::uint64_t{128} << 20);
  EXPECT_EQ(outcome, "InvalidValueError: DataFileError: Not enough memory to read " +
                         (root() / "huge.csv").string() + ": a file of 4,294,967,296 bytes | PASS");
}

// --- progress and cancel ------------------------------------------------------------

struct Heard {
  // A copy, because the callback gets a view that need not outlive the call.
  std::string phase;
  // The share of the whole batch and not of the current job.
  double fraction;
};

TEST_F(BatchFolder, ProgressNamesTheJobAndCountsTheWholeBatch) {
  // The second job's left file is missing, so the test also covers the progress of a job that
  // fails early.
  fs::path path = manifest(R"({"config": "rules.json", "jobs": [
      {"name": "a", "left": "left.csv", "right": "same.csv"},
      {"name": "b", "left": "missing.csv", "right": "same.csv"}]})");
  std::vector<Heard> heard;
  Progress progress([&](std::string_view phase, double fraction) {
    heard.push_back({std::string(phase), fraction});
  });
  // The empty braces leave out the callback for finished jobs, which is optional. The test listens
  // to progress alone.
  BatchResult result = run_batch(path, {}, &progress);
  EXPECT_EQ(result.counts(), (Counts{{"PASS", 1}, {"FAIL", 0}, {"ERROR", 1}}));
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front().phase, "job 1 of 2: reading left");
  EXPECT_EQ(heard.front().fraction, 0.0);
  // The failing job reads nothing but still starts; the fraction never goes back.
  bool saw_second = false;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    if (i > 0) {
      EXPECT_GE(heard[i].fraction, heard[i - 1].fraction) << heard[i].phase;
    }
    bool second = heard[i].phase.rfind("job 2 of 2: ", 0) == 0;
    saw_second = saw_second || second;
    // Two jobs split the scale in halves: a phase of job 1 stays below 0.5, and job 2 starts at
    // 0.5 or above. The equality checks both directions at once, so a job 1 phase that reaches 0.5
    // fails just like a job 2 phase below it.
    EXPECT_EQ(heard[i].fraction >= 0.5, second) << heard[i].phase;
  }
  // Without this the loop would also hold if the failing job had reported nothing.
  EXPECT_TRUE(saw_second);
  bool wrote = false;
  // Searches all phases, since where the report phase falls in the list depends on how many calls
  // reading and comparing make.
  for (const Heard& h : heard) wrote = wrote || h.phase == "job 1 of 2: writing reports";
  EXPECT_TRUE(wrote);
}

// Cancels the batch when a given phase is first heard, as a Cancel button would.
struct CancelCase {
  const char* name;
  // Compared with the whole phase text. A text that is never heard cancels nothing, the batch then
  // ends normally and the test fails for want of an error.
  const char* cancel_at;  // a phase text, or "" to cancel before the batch starts
  // Jobs run in order, so this is also a bound: the jobs with an index below it are done and the
  // others are not.
  std::size_t jobs_done;  // jobs whose reports exist afterwards
};

// googletest finds this by argument lookup, so it must stay in the namespace of CancelCase.
// Without it, a failure would print the parameter as raw bytes.
void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.name; }

class BatchCancelTest : public BatchFolder, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(BatchCancelTest, StopsWithoutSummary) {
  const CancelCase& c = GetParam();
  fs::path path = manifest(R"({"config": "rules.json", "output_root": "out", "jobs": [
      {"name": "a", "left": "left.csv", "right": "same.csv"},
      {"name": "b", "left": "left.csv", "right": "other.csv"}]})");
  // The callback has to cancel the very object it is handed to, which does not exist yet while the
  // lambda is being written. It captures this pointer by reference, and the pointer must be set
  // before run_batch makes the first call.
  Progress* self = nullptr;
  Progress progress([&](std::string_view phase, double) {
    if (phase == c.cancel_at) self->cancel();
  });
  self = &progress;
  if (std::string(c.cancel_at).empty()) progress.cancel();
  std::vector<std::string> finished;
  // A cancel leaves run_batch as an exception, so there is no BatchResult. What was finished can
  // be learned only from the job callback and from the disk.
  EXPECT_TRUE(throws_error(
      [&] {
        run_batch(
            path,
            [&](std::size_t, std::size_t, const BatchJobResult& job) {
              finished.push_back(job.name);
            },
            &progress);
      },
      "CancelledError: Cancelled"));
  // The callback is heard for completed jobs only: the job that was cut short is not reported to
  // it.
  EXPECT_EQ(finished.size(), c.jobs_done);
  const char* folders[] = {"001_a", "002_b"};
  for (std::size_t i = 0; i < 2; ++i) {
    fs::path job = dir / "out" / folders[i];
    // With jobs_done 1, 001_a has its report and 002_b has none. Finished jobs keep their reports
    // after a cancel.
    EXPECT_EQ(fs::exists(job / "report.html"), i < c.jobs_done) << folders[i];
    // A cancel is not a failure of the job it falls into, so no error is recorded for that job.
    EXPECT_FALSE(fs::exists(job / "ERROR.txt")) << folders[i];
  }
  // A summary would pass for a complete batch, so none is written when some jobs did not run, even
  // if one finished.
  EXPECT_FALSE(fs::exists(dir / "out" / "batch_summary.json"));
  EXPECT_FALSE(fs::exists(dir / "out" / "batch_summary.html"));
}

// The phases cover both jobs. A cancel during reading or comparing drops the current job, so job 1
// gives 0 finished jobs and job 2 gives 1.
INSTANTIATE_TEST_SUITE_P(
    Phases, BatchCancelTest,
    ::testing::Values(CancelCase{"BeforeTheFirstJob", "", 0},
                      CancelCase{"WhileReadingTheFirstJob", "job 1 of 2: reading left", 0},
                      CancelCase{"WhileComparingTheFirstJob", "job 1 of 2: comparing", 0},
                      // Reports once begun are finished; the batch stops before job 2.
                      CancelCase{"WhileWritingTheFirstJob", "job 1 of 2: writing reports", 1},
                      CancelCase{"WhileReadingTheSecondJob", "job 2 of 2: reading right", 1},
                      CancelCase{"WhileComparingTheSecondJob", "job 2 of 2: comparing", 1}),
    [](const auto& info) { return info.param.name; });

// --- summary files ----------------------------------------------------------------

std::string zip_entry(const fs::path& archive, const std::string& name) {
  // Gives the entry's bytes. A missing entry gives an empty text and an archive that does not open
  // gives a note, so a search for expected markup fails in both cases.
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (!zip) return "(cannot open " + archive.string() + ")";
  std::string bytes;
  if (zip_file_t* file = zip_fopen(zip, name.c_str(), 0)) {
    char buffer[4096];
    zip_int64_t n;
    // zip_fread returns 0 at the end of the entry and -1 on an error, and the loop stops at
    // either. The result is appended by length, so zero bytes in an entry are kept.
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
      bytes.append(buffer, static_cast<std::size_t>(n));
    // The entry is closed before its archive, since it belongs to it.
    zip_fclose(file);
  }
  zip_close(zip);
  return bytes;
}

class SummaryTest : public ::testing::Test {
 protected:
  // Three jobs: a PASS whose counts come in the comparison's own order, a FAIL
  // named like a formula, and an ERROR whose text holds a line break.
  BatchResult result() const {
    // The data files named below do not exist. Writing a summary uses their paths as text and
    // needs only the output root to be there.
    fs::path root = dir.path();
    // The values are picked to meet the rules of the formats: "<run>" needs escaping in HTML, "r,
    // 2.csv" needs quotes in CSV, and "=total" would be taken for a formula by a spreadsheet. The
    // fixed time at the end makes an exact comparison possible.
    return BatchResult{"Nightly <run>",
                       root / "nightly.json",
                       root / "rules.json",
                       root,
                       {BatchJobResult{"a",
                                       root / "l.csv",
                                       root / "r.csv",
                                       root / "001_a",
                                       JobStatus::pass,
                                       {{"INVALID_KEY", 0},
                                        {"MATCH", 3},
                                        {"DUPLICATE_LEFT_KEYS", 0},
                                        {"DUPLICATE_RIGHT_KEYS", 0}},
                                       ""},
                        BatchJobResult{"=total",
                                       root / "l.csv",
                                       root / "r, 2.csv",
                                       root / "002_total",
                                       JobStatus::fail,
                                       {{"DIFFERENT", 2},
                                        {"MISSING_RIGHT", 1},
                                        {"DUPLICATE_LEFT_KEYS", 1},
                                        {"DUPLICATE_RIGHT_KEYS", 0}},
                                       ""},
                        BatchJobResult{"c",
                                       root / "x.csv",
                                       root / "r.csv",
                                       root / "003_c",
                                       JobStatus::error,
                                       {},
                                       "InvalidValueError: two\nlines \"quoted\""}},
                       "2026-01-02T03:04:05.000006+00:00"};
  }

  TempDir dir;
};

TEST_F(SummaryTest, WritesFourFilesInTheirForms) {
  BatchResult batch = result();
  std::vector<fs::path> written = write_batch_summary(batch);
  // Refers into batch, so batch must outlive it. The output root is the test's own folder.
  const fs::path& root = batch.output_root;
  // The returned order is part of the check: html, csv, json, xlsx. ASSERT stops here, since the
  // reads below would make no sense without the files.
  ASSERT_EQ(written,
            (std::vector<fs::path>{root / "batch_summary.html", root / "batch_summary.csv",
                                   root / "batch_summary.json", root / "batch_summary.xlsx"}));
  std::string r = root.string();

  // Starts with a UTF-8 byte-order mark and ends rows with CR LF. Counts go into fixed columns
  // whatever their order in the job, and absent ones are 0: job 2 has DIFFERENT 2, MISSING_RIGHT 1
  // and DUPLICATE_LEFT_KEYS 1, which gives 0,2,0,1,0,1,0. "=total" gets a leading apostrophe. A
  // field with a comma, quote or line break is quoted, with inner quotes doubled, and the line
  // break inside it stays a bare LF.
  EXPECT_EQ(read_file(root / "batch_summary.csv"),
            "\xEF\xBB\xBF"
            "JOB,STATUS,LEFT,RIGHT,OUTPUT_DIR,MATCH,DIFFERENT,MISSING_LEFT,MISSING_RIGHT,"
            "INVALID_KEY,DUPLICATE_LEFT_KEYS,DUPLICATE_RIGHT_KEYS,ERROR\r\n"
            "a,PASS," +
                r + "/l.csv," + r + "/r.csv," + r +
                "/001_a,3,0,0,0,0,0,0,\r\n"
                "'=total,FAIL," +
                r + "/l.csv,\"" + r + "/r, 2.csv\"," + r +
                "/002_total,0,2,0,1,0,1,0,\r\n"
                "c,ERROR," +
                r + "/x.csv," + r + "/r.csv," + r +
                "/003_c,0,0,0,0,0,0,0,"
                "\"InvalidValueError: two\nlines \"\"quoted\"\"\"\r\n");

  // JSON keeps the data as it is: "=total" has no apostrophe, the counts stay in the job's own
  // order, and absent ones are not filled in, so the ERROR job has an empty object. Order and
  // indentation are part of the comparison.
  EXPECT_EQ(read_file(root / "batch_summary.json"),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"generated_utc\": \"2026-01-02T03:04:05.000006+00:00\",\n"
            "  \"name\": \"Nightly <run>\",\n"
            "  \"manifest\": \"" +
                r +
                "/nightly.json\",\n"
                "  \"config\": \"" +
                r +
                "/rules.json\",\n"
                "  \"output_root\": \"" +
                r +
                "\",\n"
                "  \"passed\": false,\n"
                "  \"counts\": {\n"
                "    \"PASS\": 1,\n"
                "    \"FAIL\": 1,\n"
                "    \"ERROR\": 1\n"
                "  },\n"
                "  \"jobs\": [\n"
                "    {\n"
                "      \"name\": \"a\",\n"
                "      \"status\": \"PASS\",\n"
                "      \"left\": \"" +
                r +
                "/l.csv\",\n"
                "      \"right\": \"" +
                r +
                "/r.csv\",\n"
                "      \"output_dir\": \"" +
                r +
                "/001_a\",\n"
                "      \"counts\": {\n"
                "        \"INVALID_KEY\": 0,\n"
                "        \"MATCH\": 3,\n"
                "        \"DUPLICATE_LEFT_KEYS\": 0,\n"
                "        \"DUPLICATE_RIGHT_KEYS\": 0\n"
                "      },\n"
                "      \"error\": \"\"\n"
                "    },\n"
                "    {\n"
                "      \"name\": \"=total\",\n"
                "      \"status\": \"FAIL\",\n"
                "      \"left\": \"" +
                r +
                "/l.csv\",\n"
                "      \"right\": \"" +
                r +
                "/r, 2.csv\",\n"
                "      \"output_dir\": \"" +
                r +
                "/002_total\",\n"
                "      \"counts\": {\n"
                "        \"DIFFERENT\": 2,\n"
                "        \"MISSING_RIGHT\": 1,\n"
                "        \"DUPLICATE_LEFT_KEYS\": 1,\n"
                "        \"DUPLICATE_RIGHT_KEYS\": 0\n"
                "      },\n"
                "      \"error\": \"\"\n"
                "    },\n"
                "    {\n"
                "      \"name\": \"c\",\n"
                "      \"status\": \"ERROR\",\n"
                "      \"left\": \"" +
                r +
                "/x.csv\",\n"
                "      \"right\": \"" +
                r +
                "/r.csv\",\n"
                "      \"output_dir\": \"" +
                r +
                "/003_c\",\n"
                "      \"counts\": {},\n"
                "      \"error\": \"InvalidValueError: two\\nlines \\\"quoted\\\"\"\n"
                "    }\n"
                "  ]\n"
                "}\n");

  // Joins cells into one table row without escaping them, so a caller passes text already in its
  // HTML form, such as &quot;.
  auto row = [](std::vector<std::string> cells) {
    std::string out = "<tr>";
    for (const std::string& cell : cells) out += "<td>" + cell + "</td>";
    return out + "</tr>";
  };
  // Markup characters are escaped, but "=total" stays bare because a page does not run formulas.
  // The counts are filled with zeros in the same fixed columns as in the CSV. The overall verdict
  // knows only PASS and FAIL, so a batch with an ERROR job shows FAIL.
  EXPECT_EQ(
      read_file(root / "batch_summary.html"),
      "<!doctype html><html><head><meta charset='utf-8'><title>Quellbrook Batch Summary</title>"
      "<style>body{font-family:Segoe UI,Arial,sans-serif;margin:32px;color:#1f2328}"
      "table{border-collapse:collapse;width:100%}"
      "th,td{border:1px solid #d0d7de;padding:7px;text-align:left;vertical-align:top}"
      "th{background:#f6f8fa}</style></head><body><h1>Quellbrook Batch Summary</h1>"
      "<p>Batch: Nightly &lt;run&gt;</p><p>Overall: <b>FAIL</b></p>"
      "<p>Generated UTC: 2026-01-02T03:04:05.000006+00:00</p><table><thead><tr>"
      "<th>JOB</th><th>STATUS</th><th>LEFT</th><th>RIGHT</th><th>OUTPUT_DIR</th><th>MATCH</th>"
      "<th>DIFFERENT</th><th>MISSING_LEFT</th><th>MISSING_RIGHT</th><th>INVALID_KEY</th>"
      "<th>DUPLICATE_LEFT_KEYS</th><th>DUPLICATE_RIGHT_KEYS</th><th>ERROR</th></tr></"
      "thead><tbody>" +
          row({"a", "PASS", r + "/l.csv", r + "/r.csv", r + "/001_a", "3", "0", "0", "0", "0", "0",
               "0", ""}) +
          row({"=total", "FAIL", r + "/l.csv", r + "/r, 2.csv", r + "/002_total", "0", "2", "0",
               "1", "0", "1", "0", ""}) +
          row({"c", "ERROR", r + "/x.csv", r + "/r.csv", r + "/003_c", "0", "0", "0", "0", "0", "0",
               "0", "InvalidValueError: two\nlines &quot;quoted&quot;"}) +
          "</tbody></table></body></html>");
}

TEST_F(SummaryTest, WorkbookCellsFillsPaneFilterAndWidths) {
  BatchResult batch = result();
  write_batch_summary(batch);
  fs::path workbook = batch.output_root / "batch_summary.xlsx";

  // Reads the workbook back through the program's own loader, which proves that the cells can be
  // read. The look of the sheet is checked in the XML further down.
  DataFileInfo info = inspect_file(workbook);
  EXPECT_EQ(info.sheets, std::vector<std::string>{"Batch Summary"});
  EXPECT_EQ(info.headers.size(), 13u);
  EXPECT_EQ(info.headers[12], "ERROR");
  std::vector<DataRow> rows = load_rows(workbook);
  // The rows are indexed below, so a wrong number has to stop the test here.
  ASSERT_EQ(rows.size(), 3u);
  // The formula guard applies here; counts are number cells; an empty error is blank.
  EXPECT_EQ(rows[1].values[0], CellValue(std::string("'=total")));
  EXPECT_EQ(cell_text(rows[0].values[5]), "3");
  // The text "3" above would look the same for a number and a text cell, so the type is checked
  // apart from it.
  EXPECT_FALSE(std::holds_alternative<std::string>(rows[0].values[5]));
  EXPECT_TRUE(is_empty(rows[0].values[12]));
  EXPECT_EQ(rows[2].values[12], CellValue(std::string("InvalidValueError: two\nlines \"quoted\"")));

  // Pane, filter and widths are not part of the loaded rows, so the sheet's XML is searched for
  // them.
  std::string sheet = zip_entry(workbook, "xl/worksheets/sheet1.xml");
  std::string styles = zip_entry(workbook, "xl/styles.xml");
  EXPECT_NE(
      sheet.find(
          "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"),
      std::string::npos);
  // M is the 13th column, and row 4 is the header plus three jobs, so the filter covers exactly
  // the filled area.
  EXPECT_NE(sheet.find("<autoFilter ref=\"A1:M4\"/>"), std::string::npos);
  // No cell is stored as a formula. An empty sheet text would pass this too, but the searches
  // around it would then fail.
  EXPECT_EQ(sheet.find("<f>"), std::string::npos);
  for (const char* fill : {"FFD9EAF7", "FFE6F4EA", "FFFCE8E6"}) {
    EXPECT_NE(styles.find(fill), std::string::npos) << fill;
  }
  // Widths of A to M, each stored with the usual padding of the column unit.
  EXPECT_NE(sheet.find("<col min=\"1\" max=\"1\" width=\"24.7109375\""), std::string::npos);
  // Column 13 is M, the ERROR column, with 50 plus the same padding of 0.7109375 that turns A's 24
  // into 24.7109375.
  EXPECT_NE(sheet.find("<col min=\"13\" max=\"13\" width=\"50.7109375\""), std::string::npos);
}

TEST_F(SummaryTest, StatusFillsFollowTheStatus) {
  BatchResult batch = result();
  write_batch_summary(batch);
  std::string sheet =
      zip_entry(batch.output_root / "batch_summary.xlsx", "xl/worksheets/sheet1.xml");
  std::string styles = zip_entry(batch.output_root / "batch_summary.xlsx", "xl/styles.xml");
  // The STATUS cells B2..B4 carry a style; PASS's differs from FAIL's and ERROR's,
  // which share one.
  auto style_of = [&](const std::string& cell) {
    std::size_t at = sheet.find("<c r=\"" + cell + "\"");
    std::size_t s = sheet.find(" s=\"", at);
    std::size_t end = sheet.find('"', s + 4);
    return at == std::string::npos || s > sheet.find('>', at) ? std::string()
                                                              : sheet.substr(s + 4, end - s - 4);
  };
  std::string pass = style_of("B2"), fail = style_of("B3"), error = style_of("B4");
  // Checked first, because an empty style would also differ from FAIL's and so pass the next line.
  EXPECT_FALSE(pass.empty());
  EXPECT_NE(pass, fail);
  EXPECT_EQ(fail, error);
  // The fill is on the status cell alone: the job name in the same row has no style of its own.
  EXPECT_EQ(style_of("A2"), "");
}

TEST_F(SummaryTest, WorkbookKeepsEveryCharacter) {
  BatchResult batch = result();
  // The length is given because a string built from the bare literal would end at the first NUL.
  // XML cannot hold NUL, the 01 byte or U+FFFF as such, and a parser turns a bare CR into LF.
  // "_x0041_" is ordinary text here, but in a workbook it is the escape for "A", so it has to be
  // escaped itself.
  const std::string name("nul\0 bell\x01 cr\r U+FFFF \xEF\xBF\xBF _x0041_", 34);
  batch.jobs[2].name = name;
  batch.jobs[2].error = "InvalidValueError: " + name;
  write_batch_summary(batch);
  std::vector<DataRow> rows = load_rows(batch.output_root / "batch_summary.xlsx");
  ASSERT_EQ(rows.size(), 3u);
  // The loader must undo what the writer did: the name comes back byte for byte, both alone and
  // inside the longer error text.
  EXPECT_EQ(rows[2].values[0], CellValue(name));
  EXPECT_EQ(rows[2].values[12], CellValue("InvalidValueError: " + name));
}

// Only values that could reorder the text around them are isolated in the page.
TEST_F(SummaryTest, PageIsolatesRightToLeftValues) {
  BatchResult batch = result();
  // Hebrew letters run from right to left and would pull the neighbouring text along. The job name
  // below uses U+202E instead, an override that turns even Latin letters around.
  batch.name = "\u05D1\u05D3\u05D9\u05E7\u05D4";
  batch.jobs[0].name = "\u202Eabc";
  write_batch_summary(batch);
  std::string html = read_file(batch.output_root / "batch_summary.html");
  EXPECT_NE(html.find("<p>Batch: <bdi>\u05D1\u05D3\u05D9\u05E7\u05D4</bdi></p>"),
            std::string::npos);
  EXPECT_NE(html.find("<tr><td><bdi>\u202Eabc</bdi></td><td>PASS</td>"), std::string::npos);
  // Plain left-to-right text gets no bdi element, so pages without such values stay as they were.
  EXPECT_NE(html.find("<tr><td>=total</td><td>FAIL</td>"), std::string::npos);
}

TEST_F(SummaryTest, MissingOutputRootWritesNothing) {
  BatchResult batch = result();
  // Names a folder that is never created. write_batch_summary expects its output root to exist and
  // does not make one, unlike run_batch.
  batch.output_root = dir / "not_there";
  EXPECT_THROW(write_batch_summary(batch), NotFoundError);
  EXPECT_FALSE(fs::exists(batch.output_root));
}

TEST(BatchResultTest, VerdictAndCounts) {
  // A batch without jobs has not passed, although nothing failed: passing takes at least one job
  // and all of them PASS. The counts still list all three statuses.
  BatchResult empty;
  EXPECT_FALSE(empty.passed());
  EXPECT_FALSE(empty.has_errors());
  EXPECT_EQ(empty.counts(), (Counts{{"PASS", 0}, {"FAIL", 0}, {"ERROR", 0}}));
  EXPECT_EQ(batch_status_text(empty), "Batch FAIL \u2014 PASS=0, FAIL=0, ERROR=0");

  BatchResult all_pass;
  // The values go by position: name, left, right, output folder, status, counts, error. The paths
  // can stay empty because verdict and counts look at the status alone.
  all_pass.jobs = {BatchJobResult{"a", {}, {}, {}, JobStatus::pass, {}, ""},
                   BatchJobResult{"b", {}, {}, {}, JobStatus::pass, {}, ""}};
  EXPECT_TRUE(all_pass.passed());
  EXPECT_EQ(batch_status_text(all_pass), "Batch PASS \u2014 PASS=2, FAIL=0, ERROR=0");

  BatchResult one_fail = all_pass;
  one_fail.jobs[1].status = JobStatus::fail;
  EXPECT_FALSE(one_fail.passed());
  // A FAIL is a result and not an error, so has_errors() stays false until a job has the status
  // error.
  EXPECT_FALSE(one_fail.has_errors());
  // Both jobs have now left PASS, one as ERROR and one as FAIL, and the status text counts them
  // separately under one overall FAIL.
  one_fail.jobs[0].status = JobStatus::error;
  EXPECT_TRUE(one_fail.has_errors());
  EXPECT_EQ(batch_status_text(one_fail), "Batch FAIL \u2014 PASS=0, FAIL=1, ERROR=1");
}

}  // namespace
}  // namespace quellbrook

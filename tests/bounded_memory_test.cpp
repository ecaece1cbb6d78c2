// Comparisons larger than memory: results kept in work files read the same as
// results held in memory, in every report, byte for byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quellbrook/base/byte_size.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/work_files.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/compare/compare_memory.h"
#include "quellbrook/model/row_log.h"
#include "quellbrook/platform/platform.h"
#include "quellbrook/report/report.h"
#include "quellbrook/review/register.h"
#include "quellbrook/rules/config.h"
#include "support/report_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;
using compare_detail::compare_through_files;
using testing::golden;
using testing::mixed_result;
using testing::read_file;
using testing::TempDir;
using testing::throws_error;
using testing::wait_for;
using testing::without_timestamps;
using testing::WorkbookCell;

// ---------------------------------------------------------------- the memory limit

struct LimitCase {
  const char* name;
  const char* member;  // the JSON value of "memory_limit"
  // Empty both for a limit left out and for one refused; `error` tells the two apart, and when it
  // is set this value is not looked at.
  std::optional<std::uint64_t> bytes;
  const char* error = nullptr;  // "Kind: message" of a limit refused
};

// GoogleTest finds this by argument lookup and prints the case's name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class MemoryLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(MemoryLimitTest, IsReadFromTheRuleFile) {
  const LimitCase& c = GetParam();
  // The member goes into the JSON as it stands, so a case that means a JSON string brings its own
  // quotes: "1G" has to be written with them, 1073741824 without.
  const std::string text = std::string(R"({"keys":[{"name":"ID","left":"id","right":"id"}],)") +
                           R"("fields":[{"name":"A","left":"a","right":"a"}],)" +
                           R"("options":{"memory_limit":)" + c.member + "}}";
  if (!c.error) {
    EXPECT_EQ(config_from_dict(parse_json(text, false)).memory_limit, c.bytes);
  } else {
    // Reading the rules is itself what must throw; the whole "Kind: message" text is compared, so
    // a change of wording shows up here.
    EXPECT_TRUE(throws_error([&] { config_from_dict(parse_json(text, false)); }, c.error));
  }
}

// A bare letter or an "iB" unit counts in powers of 1024, a unit ending in plain "B" in powers of
// 1000: "1.5k" is 1.5 * 1024 = 1536, while "2GB" is 2,000,000,000. Zero is refused rather than
// read as no limit; only null means that.
INSTANTIATE_TEST_SUITE_P(
    Limits, MemoryLimitTest,
    ::testing::Values(
        LimitCase{"whole_number", "1073741824", 1073741824},
        LimitCase{"number_text", R"("4096")", 4096},
        LimitCase{"binary_unit", R"("1G")", std::uint64_t{1} << 30},
        LimitCase{"binary_unit_spelled_out", R"("512 MiB")", std::uint64_t{512} << 20},
        LimitCase{"decimal_unit", R"("2GB")", 2000000000}, LimitCase{"fraction", R"("1.5k")", 1536},
        LimitCase{"lower_case", R"("3t")", std::uint64_t{3} << 40},
        LimitCase{"null_is_absent", "null", std::nullopt},
        LimitCase{"zero", "0", std::nullopt,
                  "InvalidValueError: memory_limit must be a number of bytes or a size such as "
                  "\"1G\", not 0"},
        LimitCase{"negative", "-5", std::nullopt,
                  "InvalidValueError: memory_limit must be a number of bytes or a size such as "
                  "\"1G\", not -5"},
        LimitCase{"unknown_unit", R"("5X")", std::nullopt,
                  "InvalidValueError: memory_limit must be a number of bytes or a size such as "
                  "\"1G\", not \"5X\""},
        LimitCase{"no_number", R"("G")", std::nullopt,
                  "InvalidValueError: memory_limit must be a number of bytes or a size such as "
                  "\"1G\", not \"G\""},
        LimitCase{"boolean", "true", std::nullopt,
                  "InvalidValueError: memory_limit must be a number of bytes or a size such as "
                  "\"1G\", not true"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain test beside the parameterized ones of the same name: the prefix "Limits/" in the
// instantiation keeps the two suites apart, and this one runs once.
TEST(MemoryLimitTest, IsWrittenOnlyWhenSetAsBytes) {
  Config config;
  config.keys.push_back(ColumnRule{"ID", "id", "id"});
  config.fields.push_back(ColumnRule{"A", "a", "a"});
  EXPECT_EQ(to_pretty_json(config_to_dict(config)).find("memory_limit"), std::string::npos);
  config.memory_limit = std::uint64_t{3} << 30;
  const std::string saved = to_pretty_json(config_to_dict(config));
  // The search text fixes the place as well as the value: directly after ignore_blank_rows and,
  // with no comma after the number, last in its object. 3 << 30 is written out as 3221225472, not
  // as a size with a unit.
  EXPECT_NE(saved.find("\"ignore_blank_rows\": true,\n    \"memory_limit\": 3221225472\n"),
            std::string::npos)
      << saved;
  EXPECT_EQ(config_from_dict(config_to_dict(config)).memory_limit, config.memory_limit);
}

// Megabytes here are 1,000,000 bytes. One byte already counts as 1 MB, an exact million stays at
// 1, and 1,234,567,890 bytes, or 1234.57 MB, become 1,235.
TEST(ByteSizeTest, MegabytesRoundUp) {
  EXPECT_EQ(megabytes_text(1), "1 MB");
  EXPECT_EQ(megabytes_text(1000000), "1 MB");
  EXPECT_EQ(megabytes_text(1234567890), "1,235 MB");
}

// ---------------------------------------------------------------- work files

TEST(WorkFilesTest, RecordsReadBackInOrderAcrossBufferBoundaries) {
  TempDir dir;
  auto folder = std::make_shared<WorkFolder>(dir / "out");
  WorkFile file(*folder, "records");
  std::vector<std::string> records;
  // The sizes run from an empty record to one far larger than the reader's buffer, with a short
  // one last, so a reader that has grown its buffer still has to find where the next small record
  // starts.
  for (std::size_t size : {0u, 1u, 127u, 128u, 5000u, 70000u, 3u}) {
    // The letter is taken before the record is added, so the first record would be of 'a', the
    // second is of 'b', and no two share their content.
    records.push_back(std::string(size, static_cast<char>('a' + records.size())));
    file.append(records.back());
  }
  // Writing ends before the reader is opened, so that whatever the file still buffers is there to
  // be read.
  file.finish();
  // A buffer smaller than most records: the reader grows it where one needs more.
  WorkFileReader reader(file, 100);
  std::vector<std::string> read;
  // The reader hands out views; each is copied into a string of its own at once, so the check does
  // not depend on how long the viewed bytes stay valid.
  for (std::string_view record; reader.next(record);) read.emplace_back(record);
  EXPECT_EQ(read, records);
}

TEST(WorkFilesTest, FolderStandsBesideTheOutputAndGoesWithItsFiles) {
  TempDir dir;
  // Declared outside the block so that the path can still be asked for after the folder object is
  // gone.
  fs::path where;
  {
    // The "reports" folder does not exist yet, so the work folder has to make its parent as well
    // as itself.
    WorkFolder folder(dir / "reports" / "run");
    where = folder.path();
    EXPECT_EQ(where.parent_path(), dir / "reports");
    // Only the start and the end of the name are fixed; the tests leave open what stands between
    // them.
    EXPECT_TRUE(where.filename().string().starts_with("run.qb"));
    EXPECT_TRUE(where.filename().string().ends_with(".work"));
    // Declared after the folder and therefore destroyed before it: the file is closed by the time
    // its folder is removed.
    WorkFile file(folder, "a");
    file.append("x");
    file.finish();
    EXPECT_TRUE(fs::exists(where / "a"));
  }
  EXPECT_FALSE(fs::exists(where));
  // The parent it made for itself goes too.
  EXPECT_FALSE(fs::exists(dir / "reports"));
}

// ---------------------------------------------------------------- reports of a spilled result

ComparisonResult spilled(ComparisonResult result, const TempDir& dir) {
  // The shared pointer is not kept here, so how long the work files live after this returns
  // depends on what the result holds on to.
  return spill_rows(std::move(result), std::make_shared<WorkFolder>(dir / "out"));
}

struct GoldenCase {
  const char* name;
  std::function<fs::path(const ComparisonResult&, const fs::path&)> write;
  // Chooses a default-constructed result in place of the mixed one, to cover reports with no rows
  // at all.
  bool empty_result;
  const char* golden;
};

void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }

class SpilledReportTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(SpilledReportTest, MatchesGoldenBytes) {
  TempDir dir;
  const GoldenCase& c = GetParam();
  const ComparisonResult result =
      spilled(c.empty_result ? ComparisonResult{} : mixed_result(), dir);
  // Without this the test could pass on rows that never left memory and would show nothing about
  // the work files.
  ASSERT_TRUE(result.spilled);
  // Generation times change from run to run and are taken out before the bytes are compared with
  // the stored file.
  EXPECT_EQ(without_timestamps(read_file(c.write(result, dir / "report"))), golden(c.golden));
}

INSTANTIATE_TEST_SUITE_P(
    Goldens, SpilledReportTest,
    ::testing::Values(GoldenCase{"differences_csv",
                                 [](auto& r, auto& p) { return write_csv(r, p); }, false,
                                 "mixed_differences.csv"},
                      GoldenCase{"evidence_json", [](auto& r, auto& p) { return write_json(r, p); },
                                 false, "mixed_evidence.json"},
                      GoldenCase{"report_html", [](auto& r, auto& p) { return write_html(r, p); },
                                 false, "mixed_report.html"},
                      GoldenCase{"empty_report_html",
                                 [](auto& r, auto& p) { return write_html(r, p); }, true,
                                 "empty_report.html"}),
    [](const auto& info) { return std::string(info.param.name); });

// The result is built twice from the same helper because spilling takes its argument over by move;
// the held copy stays whole for comparison.
TEST(SpilledReportTest, CountsAndVerdictAreTheHeldResults) {
  TempDir dir;
  const ComparisonResult held = mixed_result();
  const ComparisonResult result = spilled(mixed_result(), dir);
  EXPECT_EQ(result.counts(), held.counts());
  EXPECT_EQ(result.passed(), held.passed());
  // The held side counts its vector, the spilled side is asked through row_count(), which has to
  // be right with the rows in files; the cast brings the sizes to its signed type.
  EXPECT_EQ(result.row_count(), static_cast<std::int64_t>(held.rows.size()));
  EXPECT_EQ(result_record_count(result), result_record_count(held));
  EXPECT_EQ(verdict_line(result), verdict_line(held));
}

// ---------------------------------------------------------------- both ways on real files

// A workbook as text: every sheet's cells with their kinds, values and styles, its
// filters, panes, merges and widths; the generation time left out.
std::string workbook_text(const fs::path& file) {
  std::ostringstream out;
  for (const testing::Sheet& sheet : testing::read_workbook(file).sheets) {
    out << "sheet " << sheet.name << " filter " << sheet.filter << " pane " << sheet.pane
        << " rows " << sheet.last_row << "\n";
    for (const std::string& merge : sheet.merges) out << "merge " << merge << "\n";
    for (const auto& [column, width] : sheet.widths)
      out << "width " << column << " " << width << "\n";
    for (const auto& [ref, cell] : sheet.cells) {
      // Cell B3 of the Summary sheet is the one that carries the generation time, which differs
      // between two otherwise equal workbooks.
      if (sheet.name == "Summary" && ref == "B3") continue;
      const testing::Style& style = cell.style;
      // The brackets around the value make an empty cell text, or spaces at its ends, visible in a
      // failed comparison.
      out << ref << " " << cell.kind << " [" << cell.value << "] " << style.fill << " "
          << style.bold << style.font_size << style.font_colour << style.horizontal
          << style.vertical << style.wrap << style.number_format << "\n";
    }
  }
  return out.str();
}

// Every file of a report folder, as it reads apart from its generation times.
std::map<std::string, std::string> report_folder_texts(const fs::path& folder) {
  // Keyed and sorted by file name, since a directory is listed in no set order and two folders
  // must compare equal whatever order theirs is.
  std::map<std::string, std::string> texts;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // An .xlsx file is a zip archive whose bytes can differ while the workbook reads the same, so
    // it is compared by its cells and styles; the other files are compared as text.
    texts[name] = entry.path().extension() == ".xlsx" ? workbook_text(entry.path())
                                                      : without_timestamps(read_file(entry.path()));
  }
  return texts;
}

struct ShapeCase {
  const char* name;
  std::string left;  // CSV text, or empty for the workbook below
  std::string right;
  std::string rules;  // the rule file's JSON
  // A non-empty table here is what makes the left side a workbook; the CSV cases leave it out. The
  // right side is CSV in either case.
  std::vector<std::vector<WorkbookCell>> left_workbook = {};
};

void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }

// Left open on purpose: the closing brace is missing so that rules() can add further members
// before it.
const char* ONE_KEY = R"({"keys":[{"name":"ID","left":"id","right":"id"}],)"
                      R"("fields":[{"name":"amount","left":"amount","right":"amount",)"
                      R"("type":"number","tolerance":0.01},)"
                      R"({"name":"note","left":"note","right":"note"}])";

// With no argument this only closes the object; otherwise a comma, the extra members and then the
// brace follow. The extra text therefore brings neither a leading comma nor a closing brace.
std::string rules(const std::string& extra = "") {
  return std::string(ONE_KEY) + (extra.empty() ? "" : "," + extra) + "}";
}

// Rows enough to make many runs at the smallest budget, in no order, with repeats,
// differences and keys on one side only.
std::string many_rows(bool left) {
  std::string text = "id,amount,note\n";
  for (int i = 0; i < 2500; ++i) {
    // 7919 shares no factor with 2500, so every id from 0 to 2499 comes up exactly once, in
    // scattered order: 0, 419, 838 and so on. Both sides use the same order.
    const int id = (i * 7919) % 2500;
    // Each side drops different ids: the left 5, 102, 199 and so on, the right 3, 92, 181 and so
    // on. That gives keys on one side only in both directions.
    if (left && id % 97 == 5) continue;
    if (!left && id % 89 == 3) continue;
    // On the right, every id divisible by 11 has .50 instead of .00, well past the tolerance of
    // 0.01, and every id divisible by 17 has a note that differs in case only. Id 22 reads 9.00 on
    // the left and 9.50 on the right.
    text += "K" + std::to_string(id) + "," + std::to_string(id % 13) +
            (left || id % 11 != 0 ? ".00" : ".50") + "," + (id % 17 == 0 && !left ? "X" : "x") +
            "\n";
    // Ids 7, 108, 209 and so on get a second row whose key differs only in its lower-case k, so
    // repeats also test how keys are folded. An id dropped above gets no second row either.
    if (id % 101 == 7) text += "k" + std::to_string(id) + ",1,again\n";
  }
  return text;
}

const ShapeCase SHAPES[] = {
    {"differences_and_missing_keys",
     "id,amount,note\nA,1.00,x\nB,2,y\nC,3,\"a, b\"\nE,5,\"say \"\"hi\"\"\"\n",
     "id,amount,note\nB,2.5,y\nA,1.005,X\nD,4,z\nE,5,\"say \"\"hi\"\"\"\n", rules()},
    {"invalid_keys_come_first", "id,amount,note\nB,1,x\n,2,y\n   ,3,z\nA,4,w\n",
     "id,amount,note\nA,4,w\n,9,q\nB,1,x\n", rules()},
    {"number_key_that_does_not_read", "id,amount,note\n1,1,a\nabc,2,b\n1E+2,3,c\n",
     "id,amount,note\n100,3,c\n1.0,1,a\nxyz,5,d\n",
     R"({"keys":[{"name":"ID","left":"id","right":"id","type":"number"}],)"
     R"("fields":[{"name":"note","left":"note","right":"note"}]})"},
    {"repeated_keys", "id,amount,note\nA,1,x\nB,2,y\nA,1,x\nC,3,z\nA,9,w\nC,3,z\n",
     "id,amount,note\nC,3,z\nB,2,y\nB,2,q\nD,4,d\n", rules()},
    {"number_keys_listed_by_their_text",
     "id,note\n100,a\n9,b\n10,c\n-5,d\n-10,e\n2,f\n1E+3,g\n100.0,h\n",
     "id,note\n1e3,g\n100,a\n9.00,b\n10,C\n7,x\n-10,e\n",
     R"({"keys":[{"name":"ID","left":"id","right":"id","type":"number"}],)"
     R"("fields":[{"name":"note","left":"note","right":"note"}]})"},
    {"integer_keys", "id,note\n100,a\n9,b\n10,c\n", "id,note\n10,c\n9,x\n1000,y\n",
     R"({"keys":[{"name":"ID","left":"id","right":"id","type":"integer"}],)"
     R"("fields":[{"name":"note","left":"note","right":"note"}]})"},
    {"two_keys_with_bars_in_them", "a,b,note\na | b,c,1\na,b | c,2\na | b,c,3\na,b | c,4\nx,1,5\n",
     "a,b,note\na,b | c,2\nx,1,6\n",
     R"({"keys":[{"name":"A","left":"a","right":"a"},{"name":"B","left":"b","right":"b",)"
     R"("type":"text"}],"fields":[{"name":"note","left":"note","right":"note"}]})"},
    {"number_and_text_keys", "n,t,note\n1.50,x,a\n1.5,y,b\n10,x,c\n2,x,d\n",
     "n,t,note\n1.500,x,a\n2.0,x,e\n10,X,c\n",
     R"({"keys":[{"name":"N","left":"n","right":"n","type":"number"},)"
     R"({"name":"T","left":"t","right":"t"}],"fields":[{"name":"note","left":"note","right":"note"}]})"},
    {"dates_and_folded_texts",
     "id,day,note\nStraße,2024-01-05,a\nA-1,05/01/2024,b\nZ,2024-02-30,c\n",
     "id,day,note\nSTRASSE,2024/01/05,A\na-1,2024-01-05,b\nZ,2024-03-01,c\n",
     R"({"keys":[{"name":"ID","left":"id","right":"id"}],)"
     R"("fields":[{"name":"day","left":"day","right":"day","type":"date"},)"
     R"({"name":"note","left":"note","right":"note","case_sensitive":true}]})"},
    {"context_columns", "id,amount,note,who\nA,1,x,ann\nB,2,y,bob\n,3,z,cid\n",
     "id,amount,note,region\nA,1,x,north\nC,2,y,south\nB,3,y,east\n",
     rules(R"("context":[{"name":"who","left":"who","right":null},)"
           R"({"name":"where","left":null,"right":"region"},)"
           R"({"name":"note","left":"note","right":"note"}])")},
    {"field_statistics", "id,amount,note\nA,1,x\nB,2,\nC,,z\nD,4.5,w\n",
     "id,amount,note\nA,1.5,x\nB,2,y\nC,3,\nD,abc,w\n",
     rules(R"("options":{"field_statistics":true})")},
    {"allowance", "id,amount,note\nA,1,x\nB,2,y\nC,3,z\n", "id,amount,note\nA,1,x\nB,3,y\n",
     rules(R"("options":{"allowed_differences":2,"allowed_difference_rate":0.9})")},
    {"matches_left_out_of_the_listings", "id,amount,note\nA,1,x\nB,2,y\nC,3,z\nC,3,z\n",
     "id,amount,note\nA,1,x\nB,3,y\nC,3,z\n", rules(R"("options":{"report_matches":false})")},
    {"blank_rows_kept", "id,amount,note\nA,1,x\n,,\nB,2,y\n", "id,amount,note\n,,\nA,1,x\n",
     rules(R"("options":{"ignore_blank_rows":false})")},
    {"headers_only", "id,amount,note\n", "id,amount,note\n", rules()},
    {"one_side_empty", "id,amount,note\n", "id,amount,note\nB,1,x\nA,2,y\n", rules()},
    {"many_rows", many_rows(true), many_rows(false),
     rules(R"("options":{"field_statistics":true})")},
    {"workbook_values",
     "",
     "id,amount,note\n2,1.5,2024-01-05 10:30:00\nx,TRUE,1\n3,4,a\n",
     rules(),
     {{std::string("id"), std::string("amount"), std::string("note")},
      {2.0, 1.5, DateTime{{2024, 1, 5}, {10, 30, 0, 0}}},
      {std::string("x"), true, 1.0},
      {3.0, std::monostate{}, TimeOfDay{12, 0, 1, 0}},
      {std::monostate{}, std::monostate{}, std::monostate{}}}},
};

class BothWaysTest : public ::testing::TestWithParam<ShapeCase> {};

// The same reports, whether the comparison is held in memory or goes through files
// (runs of a record each, merged many times over, or one run).
TEST_P(BothWaysTest, ReportsAreTheSame) {
  const ShapeCase& c = GetParam();
  TempDir dir;
  fs::path left;
  if (c.left_workbook.empty()) {
    left = dir.write("left.csv", c.left);
  } else {
    // A workbook gives typed cells (numbers, dates, booleans, blanks), so this way the work files
    // have to carry more than text.
    left = dir / "left.xlsx";
    testing::write_workbook(left, {{"Sheet1", c.left_workbook}});
  }
  const fs::path right = dir.write("right.csv", c.right);
  const Config config = config_from_dict(parse_json(c.rules, false));

  // The reference for everything below. The check that follows makes sure it really was held in
  // memory; otherwise the files would be compared with themselves.
  ComparisonResult held = compare_files(left, right, config);
  ASSERT_FALSE(held.spilled);
  write_report_set(held, dir / "held");
  const std::map<std::string, std::string> expected = report_folder_texts(dir / "held");

  // A budget of one byte forces a run per record and many merges; 1,048,576 bytes is enough for
  // these inputs to fit in one run.
  for (std::size_t budget : {std::size_t{1}, std::size_t{1} << 20}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    const fs::path folder = dir / ("through_files_" + std::to_string(budget));
    {
      // Lives in a block of its own so that the result is destroyed, and its work files with it,
      // before the directory is searched below.
      ComparisonResult spilled = compare_through_files(left, right, config, folder, budget);
      ASSERT_TRUE(spilled.spilled);
      EXPECT_EQ(spilled.counts(), held.counts());
      EXPECT_EQ(spilled.passed(), held.passed());
      EXPECT_EQ(spilled.field_statistics.size(), held.field_statistics.size());
      write_report_set(spilled, folder);
      const std::map<std::string, std::string> actual = report_folder_texts(folder);
      // Equal counts together with the lookup of every expected name mean the two folders hold the
      // same names; at() throws, and so fails the test, where one is missing.
      ASSERT_EQ(actual.size(), expected.size());
      for (const auto& [name, text] : expected) {
        SCOPED_TRACE(name);
        EXPECT_EQ(actual.at(name), text);
      }
    }
    // The work files went with the result; only the reports are left beside them.
    std::set<std::string> names;
    // One level is enough: the work folder stands beside the output folder, directly in this
    // directory, not inside it.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      names.insert(entry.path().filename().string());
    }
    for (const std::string& name : names) EXPECT_EQ(name.find(".work"), std::string::npos) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BothWaysTest, ::testing::ValuesIn(SHAPES),
                         [](const auto& info) { return std::string(info.param.name); });

// A review against a register marks the same records either way: NEW, RECURRING,
// EXPLAINED (with its reason) and RESOLVED.
TEST(BothWaysTest, ReviewAgainstARegisterIsTheSame) {
  TempDir dir;
  const Config config = config_from_dict(parse_json(rules(), false));
  const fs::path left = dir.write("left.csv", "id,amount,note\nA,1,x\nB,2,y\nC,3,z\n");
  const fs::path right = dir.write("right.csv", "id,amount,note\nA,5,x\nB,2,q\nC,4,z\n");
  const fs::path register_file = dir / "register.json";
  // The first run has to be recorded before the next step, which explains a difference found in
  // the last recorded run.
  OpenRegister(register_file).record(compare_files(left, right, config), {});
  update_register(register_file, [](Register& kept) {
    // The key is given as "b" although the files say "B": the register is asked for the key in its
    // folded form.
    return explain_last_run(kept, {{"b", "note"}}, {"agreed with the client", "ann"});
  });
  // This month: A matches now, B and C still differ, D is new.
  dir.write("left.csv", "id,amount,note\nA,1,x\nB,2,y\nC,3,z\nD,1,d\n");
  // Measured against the first run, A (1 against 5, now equal) is RESOLVED, B (y against q,
  // explained above) is EXPLAINED, C (3 against 4 again) is RECURRING and D (1 against 2) is NEW.
  dir.write("right.csv", "id,amount,note\nA,1,x\nB,2,q\nC,4,z\nD,2,d\n");

  ComparisonResult held = compare_files(left, right, config);
  // The register is reviewed, not recorded to: if this run were added to it, D would no longer be
  // new when the spilled result is reviewed below.
  OpenRegister(register_file).review(held);
  write_report_set(held, dir / "held");
  ComparisonResult spilled = compare_through_files(left, right, config, dir / "spilled", 1);
  // The review comes before the reports are written, because the reports show the marks it sets.
  // Here it has to mark rows that are already in work files.
  OpenRegister(register_file).review(spilled);
  ASSERT_TRUE(spilled.spilled);
  write_report_set(spilled, dir / "spilled");
  EXPECT_EQ(report_folder_texts(dir / "spilled"), report_folder_texts(dir / "held"));
  // Two reports that both lacked the marks would be equal too, so each of the four is looked for
  // by name.
  for (const char* status : {"NEW", "RECURRING", "EXPLAINED", "RESOLVED"}) {
    EXPECT_NE(read_file(dir / "spilled" / "differences.csv").find(status), std::string::npos)
        << status;
  }
}

// A side with a scope is read in memory whatever the limit: the work files hold every
// row of a side, and the scope decides row by row as the side is indexed.
TEST(BothWaysTest, ASideWithAScopeIsComparedInMemory) {
  TempDir dir;
  const fs::path left = dir.write("left.csv", "id,amount,note\nA,1,x\nB,2,open\nC,3,open\n");
  const fs::path right = dir.write("right.csv", "id,amount,note\nA,1,x\nB,5,y\nD,4,z\n");
  // The scope keeps the left rows whose note is "open": A drops out and is found only on the
  // right, B differs (2 against 5), C is only on the left and D only on the right.
  const Config config = config_from_dict(parse_json(
      R"({"left":{"where":{"all":[{"column":"note","op":"equals","value":"open"}]}},)"
      R"("keys":[{"name":"ID","left":"id","right":"id"}],)"
      R"("fields":[{"name":"amount","left":"amount","right":"amount","type":"number"}]})",
      false));
  ComparisonResult held = compare_files(left, right, config);
  write_report_set(held, dir / "held");
  ComparisonResult through = compare_through_files(left, right, config, dir / "through", 1);
  // Even a budget of one byte must not send this comparison through files.
  EXPECT_FALSE(through.spilled);
  write_report_set(through, dir / "through");
  EXPECT_EQ(report_folder_texts(dir / "through"), report_folder_texts(dir / "held"));
}

// ---------------------------------------------------------------- endings

// Inputs whose comparison takes a while through files: `rows` keys, some differing.
void write_large_pair(const TempDir& dir, int rows) {
  std::string left = "id,amount,note\n";
  std::string right = "id,amount,note\n";
  for (int i = 0; i < rows; ++i) {
    const std::string key = "K" + std::to_string((i * 7919) % rows);
    left += key + "," + std::to_string(i % 1000) + ",a note of some length\n";
    // Every seventh row, counting from the first, is one higher on the right: row 7 has 7 against
    // 8, row 8 has 8 on both sides. The pair therefore always has differences.
    right += key + "," + std::to_string(i % 1000 + (i % 7 == 0)) + ",a note of some length\n";
  }
  dir.write("left.csv", left);
  dir.write("right.csv", right);
}

// Ends with an option that still wants its value: each test copies the list and adds the limit
// last. The file names are relative, so the program has to be started in the folder of the inputs.
const std::vector<std::string> COMPARE_THROUGH_FILES = {
    "compare",       "left.csv",  "right.csv", "--key", "id",  "--compare",
    "amount:number", "--compare", "note",      "--out", "out", "--memory-limit"};

// Starts the built program in `folder` on `arguments`, its standard error going to
// `err` and standard output nowhere; `file_size` caps the size of every file it writes
// (a write beyond fails as on a full disk).
pid_t start_program(const fs::path& folder, const std::vector<std::string>& arguments,
                    const fs::path& err, rlim_t file_size = RLIM_INFINITY) {
  // Built before the fork, so the child allocates nothing between fork and exec. The pointers lead
  // into `arguments`, which must stay alive until then, and execv needs the null pointer at the
  // end.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(QUELLBROOK_EXECUTABLE));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // Done first, so that the relative input and output names in the arguments are found in the
    // test's folder.
    if (chdir(folder.c_str()) != 0) _exit(126);
    const int quiet = open("/dev/null", O_WRONLY);
    const int errors = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(quiet, 1);
    dup2(errors, 2);
    // The signal's default action would kill the program at the cap. Ignored, it lets the write
    // fail with an error the program can report, and both the ignoring and the limit carry over
    // through execv.
    signal(SIGXFSZ, SIG_IGN);
    rlimit cap{file_size, file_size};
    // The cap counts for the error file too, so the program's message has to fit into the smallest
    // cap used, 1024 bytes.
    setrlimit(RLIMIT_FSIZE, &cap);
    execv(QUELLBROOK_EXECUTABLE, argv.data());
    // Reached only if execv failed. _exit leaves the child without running the exit handlers or
    // flushing the buffers it copied from the test process.
    _exit(127);
  }
  // Only the parent gets here; the caller has to collect the child with wait_for.
  return child;
}

// The names under `folder` (the folders' too), relative to it.
std::set<std::string> names_under(const fs::path& folder) {
  std::set<std::string> names;
  // With an error code the walk ends quietly when a folder vanishes under it, and the names found
  // so far are returned.
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    // Lexically: files come and go while the program runs.
    names.insert(it->path().lexically_relative(folder).string());
  }
  return names;
}

// A work file of the merge (the rows of one of its parts), if one is there yet.
bool merge_started(const fs::path& folder) {
  // A name missed while files come and go only yields false; the caller polls again.
  for (const std::string& name : names_under(folder)) {
    if (name.ends_with(".rows")) return true;
  }
  return false;
}

// The parameter is the cap, in bytes, on each file the program writes.
class FullDiskTest : public ::testing::TestWithParam<rlim_t> {};

// A disk that fills while the work files are written (every file the program writes
// capped at a few kilobytes: the writes fail as on a full disk) ends the comparison
// with status 3 and a message naming the work folder and the space needed; nothing is
// left beside the inputs, neither work files nor reports.
TEST_P(FullDiskTest, NamesTheFolderAndTheSpaceAndLeavesNothing) {
  TempDir dir;
  // The inputs are written by the test process, which has no cap, so they may be larger than what
  // the program can write.
  write_large_pair(dir, 4000);
  std::vector<std::string> arguments = COMPARE_THROUGH_FILES;
  arguments.push_back("1");
  const int status = wait_for(start_program(dir.path(), arguments, dir / "err.txt", GetParam()));
  const std::string err = read_file(dir / "err.txt");
  EXPECT_EQ(status, 3) << err;
  // The message is checked in pieces because the middle of the folder's name and the amount needed
  // are not known beforehand.
  const std::string named =
      "Not enough disk space for the work files in " + (dir.path() / "out.qb").string();
  EXPECT_NE(err.find(named), std::string::npos) << err;
  EXPECT_NE(err.find(".work: about "), std::string::npos) << err;
  EXPECT_NE(err.find(" MB needed"), std::string::npos) << err;
  // The whole tree is listed, so neither a work folder nor a half-written "out" folder could go
  // unnoticed; err.txt is the test's own.
  EXPECT_EQ(names_under(dir.path()), (std::set<std::string>{"err.txt", "left.csv", "right.csv"}));
}

INSTANTIATE_TEST_SUITE_P(Limits, FullDiskTest, ::testing::Values(1024, 16384, 65536),
                         [](const auto& info) { return std::to_string(info.param) + "_bytes"; });

TEST(FullDiskTest, TooLittleFreeSpaceIsSaidBeforeAnythingIsWritten) {
  TempDir dir;
  write_large_pair(dir, 10);
  WorkFolder folder(dir / "out");
  // 2^62 bytes is 4,611,686,018,427,387,904, more than a disk has free; rounded up to whole
  // megabytes it is the 4,611,686,018,428 in the expected message.
  EXPECT_TRUE(throws_error([&] { folder.need_space(std::uint64_t{1} << 62); },
                           "FileSystemError: Not enough disk space for the work files in " +
                               folder.path().string() + ": about 4,611,686,018,428 MB needed, " +
                               megabytes_text(*platform::free_disk_space(folder.path())) +
                               " free"));
}

class InterruptedMergeTest : public ::testing::TestWithParam<int> {};

// A comparison stopped while it merges from its work files leaves none of them after
// SIGINT or SIGTERM, and no report folder; the process ends as the signal ends it.
// What SIGKILL leaves, the next comparison beside the same output removes.
TEST_P(InterruptedMergeTest, LeavesNoWorkFiles) {
  const int signal = GetParam();
  TempDir dir;
  // The inputs are large and the limit small so that the merge lasts long enough to be caught in
  // the middle.
  write_large_pair(dir, 300000);
  std::vector<std::string> arguments = COMPARE_THROUGH_FILES;
  arguments.push_back("4M");
  const pid_t child = start_program(dir.path(), arguments, dir / "err.txt");
  bool seen = false;
  // At most 120,000 looks with at least half a millisecond between them, so about a minute or
  // more, before the test gives up waiting for the merge.
  for (int waited = 0; waited < 120000 && !seen; ++waited) {
    seen = merge_started(dir.path());
    if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  // Sent and waited for even if no merge was seen: the check comes after, so that a failing test
  // does not leave the program running in a folder about to be removed.
  kill(child, signal);
  const int status = wait_for(child);
  ASSERT_TRUE(seen) << "the comparison never merged: " << read_file(dir / "err.txt");
  // A process ended by a signal is reported as 128 plus its number: 130 for SIGINT, 143 for
  // SIGTERM, 137 for SIGKILL.
  EXPECT_EQ(status, 128 + signal);
  const std::set<std::string> inputs = {"err.txt", "left.csv", "right.csv"};
  // SIGKILL cannot be caught, so the program has no chance to clean up; only for the other two
  // must the folder be back to the inputs at once.
  if (signal != SIGKILL) {
    EXPECT_EQ(names_under(dir.path()), inputs);
    return;
  }
  // The next comparison removes the folder of the one killed, as its process ended.
  ASSERT_NE(names_under(dir.path()), inputs);
  // Replaces the 4M added above. The output name stays the same, since the leftovers are looked
  // for beside that output.
  arguments.back() = "64M";
  // Status 1 rather than 0, as the two inputs differ; the comparison itself must have run to its
  // end.
  EXPECT_EQ(wait_for(start_program(dir.path(), arguments, dir / "err.txt")), 1)
      << read_file(dir / "err.txt");
  for (const std::string& name : names_under(dir.path())) {
    EXPECT_EQ(name.find(".work"), std::string::npos) << name;
  }
  EXPECT_TRUE(fs::exists(dir / "out" / "report.html"));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedMergeTest, ::testing::Values(SIGINT, SIGTERM, SIGKILL),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, and a word
                           // tells more in a failure than a signal's number.
                           return std::string(info.param == SIGINT    ? "Interrupt"
                                              : info.param == SIGTERM ? "Terminate"
                                                                      : "Kill");
                         });

}  // namespace
}  // namespace quellbrook

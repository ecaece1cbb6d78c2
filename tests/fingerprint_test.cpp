#include "quellbrook/reading/fingerprint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/model/read_options.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/reading/loader_internal.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::TempDir;
using testing::throws_error;

// What the system's own tool says of a file, as the reference.
std::string sha256sum(const std::filesystem::path& path) {
  // The quotes keep a path with spaces together as one argument for the shell.
  std::string command = "sha256sum '" + path.string() + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  // An empty string means that the tool could not be started; it can never pass for a digest.
  if (pipe == nullptr) return "";
  // The tool prints 64 hexadecimal digits and then the file name, so only the first 64 characters
  // are read. If the tool fails, fewer arrive and the result is shorter, which the callers can
  // tell by its length.
  char digest[65] = {};
  std::size_t got = std::fread(digest, 1, 64, pipe);
  pclose(pipe);
  return std::string(digest, got);
}

TEST(Sha256, DigestsOfKnownTexts) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Pieces give the digest of the whole, and the hasher starts again afterwards.
  Sha256 hash;
  hash.update("a");
  hash.update("bc");
  EXPECT_EQ(hash.hex_digest(), sha256_hex("abc"));
  // Asking for the digest also resets the hasher, so a second call without an update gives the
  // digest of empty text.
  EXPECT_EQ(hash.hex_digest(), sha256_hex(""));
}

// One input file: its name and bytes (or a workbook), and how it is read.
struct FileCase {
  // Also used as the name of the test case, so it must be unique and consist of letters and
  // digits.
  std::string name;
  std::string file;
  // Left empty for a workbook, whose content the test builds itself.
  std::string bytes;
  ReadOptions options = {};
};

std::string ascii_rows(std::size_t rows) {
  std::string text = "id,amount\n";
  for (std::size_t i = 0; i < rows; ++i) text += 'K' + std::to_string(i) + ",12.50\n";
  return text;
}

// Declares the encoding, so that a lone byte such as E9 is read as a letter without any detection.
ReadOptions latin_1() {
  ReadOptions options;
  options.encoding = TextEncoding::latin_1;
  return options;
}

class FingerprintWhileReadingTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(FingerprintWhileReadingTest, EqualsTheSystemDigestOfTheFile) {
  const FileCase& given = GetParam();
  TempDir dir;
  std::filesystem::path path = dir / given.file;
  // The extension decides how the input is made: a workbook has to be generated, while the other
  // cases are written byte for byte.
  if (given.file.ends_with(".xlsx")) {
    testing::write_workbook(path, {{"Sheet1", {{"id", "amount"}, {"K1", 12.5}, {"K2", 3.0}}}});
  } else {
    dir.write(given.file, given.bytes);
  }
  const std::string expected = sha256sum(path);
  // Stops the test if the tool gave no full digest, since the comparisons below would then have no
  // reference.
  ASSERT_EQ(expected.size(), 64u);

  // The last argument asks for the digest; the call at the end of this test omits it and must get
  // none.
  DataTable table = load_table(
      path, std::nullopt, [](const std::vector<std::string>&) { return true; }, given.options,
      true);
  ASSERT_TRUE(table.input().sha256.has_value());
  EXPECT_EQ(*table.input().sha256, expected);
  // Size and modification time are recorded beside the digest and must be those of the file on
  // disk.
  EXPECT_EQ(table.input().size, std::filesystem::file_size(path));
  EXPECT_EQ(table.input().modified, std::filesystem::last_write_time(path));

  // The comparison reads delimited files its own way, and takes the same digest.
  if (!given.file.ends_with(".xlsx")) {
    // This reader is built directly because load_table does not show what digest the comparison
    // would record.
    loader_detail::DelimitedFile file(path, {}, given.options, true);
    EXPECT_EQ(file.input().sha256, expected);
  }
  // Without the request no digest is taken.
  EXPECT_FALSE(load_table(path, std::nullopt, given.options).input().sha256.has_value());
}

// The cases cover the ways bytes might escape the hash: a byte order mark, a file with no bytes at
// all, text that is not UTF-8 and content longer than one piece. In each, the digest must cover
// the bytes on disk and not the decoded text.
INSTANTIATE_TEST_SUITE_P(
    Files, FingerprintWhileReadingTest,
    ::testing::Values(FileCase{"SmallUtf8", "small.csv", "id,amount\nK1,1\n"},
                      FileCase{"ByteOrderMarkIsHashed", "bom.csv", "\xEF\xBB\xBFid,amount\nK1,1\n"},
                      FileCase{"EmptyFile", "empty.csv", ""},
                      // The walk that checks UTF-8 stops at the first byte that is not; the rest is
                      // hashed before the text is decoded as code page 932.
                      FileCase{"FallsBackToCodePage932", "sjis.csv",
                               "id,name\nK1,\x83\x65\x83\x58\x83\x67\n"},
                      FileCase{"DeclaredEncoding", "latin.csv", "id,name\nK1,caf\xE9\n", latin_1()},
                      // Beyond one piece of the walk, so the digest spans several pieces.
                      FileCase{"SeveralPieces", "large.csv", ascii_rows(700000)},
                      FileCase{"Workbook", "book.xlsx", ""}),
    [](const auto& info) { return info.param.name; });

TEST(Fingerprint, ComparisonCarriesTheDigestsOfBothInputs) {
  TempDir dir;
  auto left = dir.write("left.csv", "id,amount\nK1,1\nK2,2\n");
  auto right = dir.write("right.csv", "id,amount\nK1,1\nK2,3\n");
  Config config;
  config.keys = {ColumnRule{"id", "id", "id", "text"}};
  config.fields = {ColumnRule{"amount", "amount", "amount", "number"}};
  // Fingerprints are off in a default Config, so this run sets the baseline for the switch below.
  EXPECT_FALSE(compare_files(left, right, config).left_input->sha256.has_value());

  config.fingerprints = true;
  ComparisonResult result = compare_files(left, right, config);
  EXPECT_EQ(result.left_input->sha256, sha256sum(left));
  EXPECT_EQ(result.right_input->sha256, sha256sum(right));

  auto rules = dir.write("rules.json", "{}");
  // Returns the bytes together with their digest, so the rules that are used and the digest that
  // is recorded belong together.
  FingerprintedBytes rule_file = read_fingerprinted(rules);
  EXPECT_EQ(rule_file.bytes, "{}");
  EXPECT_EQ(rule_file.input.sha256, sha256sum(rules));
  // The two inputs come from the result and the rule file is passed as an extra entry; the list
  // keeps the order left, right, extras.
  JsonValue json =
      fingerprints_json(comparison_fingerprints(result, {{"rules", rules, rule_file.input}}));
  const JsonArray& files = json.find("files")->as_array();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].find("role")->as_string(), "left");
  EXPECT_EQ(files[0].find("sha256")->as_string(), sha256sum(left));
  // The path is listed in absolute form, so it stays meaningful outside the folder where the
  // program ran.
  EXPECT_EQ(files[1].find("path")->as_string(), path_text(std::filesystem::absolute(right)));
  EXPECT_EQ(files[2].find("role")->as_string(), "rules");
  EXPECT_EQ(files[2].find("size")->as_integer(), 2);
}

struct ChangeCase {
  const char* name;
  bool right;  // the right file changes, else the left
  // Changes the file once both are read; nothing for the case that passes.
  std::function<void(const std::filesystem::path&)> change;
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class InputChangeTest : public ::testing::TestWithParam<ChangeCase> {};

// A file rewritten while it is compared would give records of its new bytes while the
// fingerprints (and a register) keep the digest of the old: the comparison fails.
TEST_P(InputChangeTest, AFileChangedDuringTheComparisonFailsIt) {
  TempDir dir;
  auto left = dir.write("left.csv", "id,amount\nK1,1\nK2,2\n");
  auto right = dir.write("right.csv", "id,amount\nK1,1\nK2,3\n");
  Config config;
  config.keys = {ColumnRule{"id", "id", "id", "text"}};
  config.fields = {ColumnRule{"amount", "amount", "amount", "number"}};
  config.fingerprints = true;
  const std::filesystem::path& changed = GetParam().right ? right : left;
  auto compare = [&] {
    compare_files(left, right, config, [&](std::string_view phase) {
      if (phase == "compare" && GetParam().change) GetParam().change(changed);
    });
  };
  if (!GetParam().change) {
    EXPECT_NO_THROW(compare());
    return;
  }
  EXPECT_TRUE(throws_error(
      compare, std::string("DataFileError: The ") + (GetParam().right ? "right" : "left") +
                   " input file changed while it was compared: " + path_text(changed)));
}

// Same bytes in number, a later time: the clock may not have moved on by itself.
void rewrite_in_place(const std::filesystem::path& path) {
  auto before = std::filesystem::last_write_time(path);
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::fseek(file, -2, SEEK_END);
  std::fputs("9\n", file);
  std::fclose(file);
  std::filesystem::last_write_time(path, before + std::chrono::seconds(1));
}

void append_row(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  ASSERT_NE(file, nullptr);
  std::fputs("K3,3\n", file);
  std::fclose(file);
}

// Another file of the same size and time put in its place.
void replace(const std::filesystem::path& path) {
  std::filesystem::path other = path;
  other += ".new";
  std::filesystem::copy_file(path, other);
  std::filesystem::last_write_time(other, std::filesystem::last_write_time(path));
  std::filesystem::rename(other, path);
}

INSTANTIATE_TEST_SUITE_P(Changes, InputChangeTest,
                         ::testing::Values(ChangeCase{"Untouched", false, nullptr},
                                           ChangeCase{"RewrittenInPlace", false, rewrite_in_place},
                                           ChangeCase{"RowAppended", true, append_row},
                                           ChangeCase{"ReplacedByACopy", false, replace}),
                         [](const auto& info) { return std::string(info.param.name); });

// fingerprints.json joins the report set when the rule file asks for it, and lists
// what the system's own tool says of each file read.
TEST(Fingerprint, ReportFolderGainsFingerprintsWhenTheRulesAskForThem) {
  TempDir dir;
  testing::ScopedEnv data_dir{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  auto left = dir.write("left.csv", "id,amount\nK1,1\nK2,2\n");
  auto right = dir.write("right.csv", "id,amount\nK1,1\nK2,3\n");
  // Has no closing brace on purpose: one file adds just the brace, the other an options member as
  // well. The two rule files thus differ in nothing but the fingerprints setting.
  const std::string rules_head = R"({"keys": [{"name": "id", "left": "id", "right": "id"}],
      "fields": [{"name": "amount", "left": "amount", "right": "amount"}])";
  auto plain = dir.write("plain.json", rules_head + "}");
  auto rules = dir.write("rules.json", rules_head + R"(, "options": {"fingerprints": true}})");

  testing::ProgramRun run = testing::run_program(
      dir.path(), {"compare", "left.csv", "right.csv", "--rules", "plain.json", "--out", "plain"});
  // The amounts for K2 differ, 2 against 3, and status 1 is what such a run returns. The program's
  // error output is shown if it does not.
  ASSERT_EQ(run.status, 1) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "plain" / "fingerprints.json"));

  run = testing::run_program(
      dir.path(), {"compare", "left.csv", "right.csv", "--rules", "rules.json", "--out", "out"});
  ASSERT_EQ(run.status, 1) << run.err;
  JsonValue json = parse_json(testing::read_file(dir / "out" / "fingerprints.json"), false);
  const JsonArray& files = json.find("files")->as_array();
  // The loop below indexes three entries, so any other count has to end the test here.
  ASSERT_EQ(files.size(), 3u);
  const std::pair<const char*, std::filesystem::path> expected[] = {
      {"left", left}, {"right", right}, {"rules", rules}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(files[i].find("role")->as_string(), expected[i].first);
    EXPECT_EQ(files[i].find("sha256")->as_string(), sha256sum(expected[i].second));
    // file_size is unsigned while JSON integers are signed; the cast gives both sides the same
    // type.
    EXPECT_EQ(files[i].find("size")->as_integer(),
              static_cast<std::int64_t>(std::filesystem::file_size(expected[i].second)));
  }
}

}  // namespace
}  // namespace quellbrook

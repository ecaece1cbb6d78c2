// Differences named as a person writes them, matched to the register's spelling.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/review/register.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

// The last run of a comparison whose key rule ignored letter case: keys kept folded.
Register last_run() {
  Register register_file;
  register_file.last_run = RegisterRun{};
  register_file.last_run->records = {
      {RecordStatus::different, "a-1002", "QTY", "2", "3"},
      {RecordStatus::different, "a-1002", "UNIT_PRICE", "1", "2"},
      {RecordStatus::missing_right, "a-1004", "", "", ""},
      {RecordStatus::different, "=x", "QTY", "1", "2"},
  };
  return register_file;
}

struct NameCase {
  const char* name;
  DifferenceName given;
  DifferenceName spelled;  // key "" for a refusal
  std::string detail;      // of the refusal
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class SpelledAsRegisteredTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SpelledAsRegisteredTest, MatchesOrListsWhatThereIs) {
  const NameCase& c = GetParam();
  Config rules;
  rules.fields = {{"QTY", "Qty", "Quantity", "integer"}, {"UNIT_PRICE", "Unit Price", "Price"}};
  try {
    std::vector<DifferenceName> spelled = spelled_as_registered(last_run(), {c.given}, &rules);
    ASSERT_EQ(spelled.size(), 1u);
    EXPECT_EQ(spelled[0].key, c.spelled.key);
    EXPECT_EQ(spelled[0].field, c.spelled.field);
    EXPECT_TRUE(c.detail.empty());
  } catch (const MissingEntryError& error) {
    EXPECT_TRUE(c.spelled.key.empty()) << error.what();
    EXPECT_EQ(error.detail(), c.detail);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Review, SpelledAsRegisteredTest,
    ::testing::Values(
        NameCase{"AsRegistered", {"a-1002", "QTY"}, {"a-1002", "QTY"}, ""},
        NameCase{"AsTheFileSpellsIt", {" A-1002 ", std::nullopt}, {"a-1002", std::nullopt}, ""},
        NameCase{"FieldInOtherCase", {"A-1002", "qty"}, {"a-1002", "QTY"}, ""},
        NameCase{"FieldByItsLeftColumn", {"A-1002", "Unit Price"}, {"a-1002", "UNIT_PRICE"}, ""},
        NameCase{"FieldByItsRightColumn", {"A-1002", "Quantity"}, {"a-1002", "QTY"}, ""},
        // explain_last_run reads the reports' formula guard itself.
        NameCase{"GuardedAsInTheReports", {"'=x", "QTY"}, {"'=x", "QTY"}, ""},
        NameCase{"NearKeys",
                 {"A-102", std::nullopt},
                 {"", std::nullopt},
                 "Keys of the last run like it: \"a-1002\", \"a-1004\""},
        NameCase{"FieldsOfTheKey",
                 {"A-1004", "QTY"},
                 {"", std::nullopt},
                 "Fields of key \"a-1004\" in the last run: \"(none: the key is missing or "
                 "repeated)\""},
        NameCase{"NothingAlike",
                 {"zzzzzz", std::nullopt},
                 {"", std::nullopt},
                 "The last run has 3 keys with differences; none is like it."}),
    [](const auto& info) { return std::string(info.param.name); });

// Two keys that differ only in letter case (a case-sensitive key rule): a name that
// folds alike with both is refused rather than guessed.
TEST(SpelledAsRegisteredTest, AmbiguousCaseIsRefused) {
  Register register_file = last_run();
  register_file.last_run->records.push_back({RecordStatus::different, "A-1002", "QTY", "2", "4"});
  EXPECT_EQ(spelled_as_registered(register_file, {{"A-1002", "QTY"}})[0].key, "A-1002");
  try {
    spelled_as_registered(register_file, {{"a-1002 ", "QTY"}});
    ADD_FAILURE() << "no error";
  } catch (const MissingEntryError& error) {
    EXPECT_EQ(std::string(error.what()),
              "No difference with key \"a-1002 \" (field \"QTY\") in the last run of the register");
    EXPECT_EQ(error.detail(),
              "Keys of the last run that differ only in letter case: \"a-1002\", \"A-1002\"; give "
              "one as it is written there.");
  }
  // Without a rule set, a column names no rule; the refusal says how it would.
  try {
    spelled_as_registered(last_run(), {{"a-1002", "Quantity"}});
    ADD_FAILURE() << "no error";
  } catch (const MissingEntryError& error) {
    EXPECT_EQ(error.detail(),
              "Fields of key \"a-1002\" in the last run: \"QTY\", \"UNIT_PRICE\"; --rules with the "
              "run's used_config.json also takes a rule's column");
  }
}

// On the command line: the key as the file spells it and the rule by its right
// column, with the run's used_config.json; a refusal lists what the run holds.
TEST(SpelledAsRegisteredTest, ExplainTakesTheFilesSpelling) {
  testing::TempDir dir;
  testing::ScopedEnv data_dir{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  dir.write("left.csv", "Order ID,Qty\nA-1001,5\nA-1002,2\n");
  dir.write("right.csv", "Order ID,Quantity\nA-1001,5\nA-1002,3\n");
  testing::ProgramRun run = testing::run_program(
      dir.path(), {"compare", "left.csv", "right.csv", "--key", "Order ID", "--compare",
                   "Qty=Quantity:integer", "--register", "r.json", "--out", "out"});
  ASSERT_EQ(run.status, 1) << run.err;
  run = testing::run_program(
      dir.path(), {"explain", "--register", "r.json", "--key", "A-1003", "--reason", "late"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err,
            "MissingEntryError: No difference with key \"A-1003\" in the last run of the "
            "register\nKeys of the last run like it: \"a-1002\"\n");
  run = testing::run_program(
      dir.path(), {"explain", "--register", "r.json", "--key", "A-1002", "--field", "Quantity",
                   "--rules", "out/used_config.json", "--reason", "late"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Explained 1 difference in r.json\n");
  EXPECT_EQ(load_register(dir / "r.json").entries.at(0).field, "Qty");
}

}  // namespace
}  // namespace quellbrook

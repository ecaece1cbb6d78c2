// The balancing match: rows sharing a key on each side matched as one set by the
// sums of an amount, and how rule files, the command line and the reports carry it.

#include "quellbrook/compare/balance.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/compare/compare_memory.h"
#include "quellbrook/report/report.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/window_model/reconciliation_texts.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using quellbrook::testing::read_file;
using quellbrook::testing::TempDir;
using quellbrook::testing::throws_error;

// Payments (left) against invoices (right), by reference; the amount with a
// tolerance of one cent, the currency beside it.
Config payment_rules(std::optional<std::int64_t> max_set = std::nullopt, bool balance = true) {
  // The rules shared by the set tests: key and currency have no type named, so they keep the
  // default of ColumnRule, while the amount is a number, as a balancing match demands of the rule
  // it sums. Tests that need another shape change the returned copy, for example its key type.
  Config config;
  config.keys = {{"ref", "ref", "ref"}};
  ColumnRule amount{"amount", "amount", "amount", "number"};
  // For a set the tolerance applies to the difference of the two totals, not to each row: 100.00
  // against 33.33 + 66.66 = 99.99 is off by 0.01 and balances, 100.00 against 33.33 + 66.65 =
  // 99.98 is off by 0.02 and does not.
  amount.tolerance = 0.01;
  config.fields = {amount, {"currency", "currency", "currency"}};
  if (balance) {
    // The option refers to the field rule by its name, so this text must stay equal to the name
    // given to the amount rule above. The bound is overwritten only when the caller passes one;
    // otherwise the default of BalanceOption holds.
    config.balance = BalanceOption{"amount"};
    if (max_set) config.balance->max_set = *max_set;
  }
  return config;
}

// One key's rows on both sides and the result they must give. An empty left or right text leaves a
// file with only its header, which makes the key one-sided. When set is absent the test stops
// before it reads the row counts and totals, so those cases carry 0 and "" as fillers.
struct SetCase {
  const char* name;
  const char* left;   // rows after the header "ref,amount,currency"
  const char* right;  // likewise
  std::optional<std::int64_t> max_set;
  RowStatus status;
  std::optional<SetStatus> set;  // absent: the key is no set
  std::int64_t left_rows;
  std::int64_t right_rows;
  const char* left_total;  // "" for none
  const char* right_total;
  const char* note;
  std::vector<std::string> differing;  // the fields of the row's differences
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// SetCase. Without it a failure would dump the bytes of the struct instead of the case's name.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class BalanceSetTest : public ::testing::TestWithParam<SetCase> {};

// Writes both sides as CSV files, compares them and checks the single row, then the set behind it.
// Every case uses the one key P1, so however many rows a side has, the result must hold exactly
// one row.
TEST_P(BalanceSetTest, MatchesTheRowsOfAKeyAsOneSet) {
  const SetCase& c = GetParam();
  TempDir dir;
  auto left = dir.write("left.csv", std::string("ref,amount,currency\n") + c.left);
  auto right = dir.write("right.csv", std::string("ref,amount,currency\n") + c.right);
  ComparisonResult result = compare_files(left, right, payment_rules(c.max_set));
  // An assertion that ends the test, because rows[0] below would be read out of range if the key
  // gave no row.
  ASSERT_EQ(result.rows.size(), 1u);
  const RowResult& row = result.rows[0];
  EXPECT_EQ(row.status, c.status);
  EXPECT_EQ(row.note, c.note);
  // Only the names of the differing fields are compared, in the order reported. An empty list is
  // expected for a set over the bound even though its row is different: nothing was summed, so no
  // field can be said to differ.
  std::vector<std::string> differing;
  for (const FieldDifference& difference : row.differences) differing.push_back(difference.field);
  EXPECT_EQ(differing, c.differing);
  // With the option on, a repeated key is a set and not a duplicate, and this holds for sets that
  // fail to balance or exceed the bound as well.
  EXPECT_TRUE(result.duplicate_left.empty());
  EXPECT_TRUE(result.duplicate_right.empty());
  // Looks the set up by the index of its row in result.rows. A null pointer means that the key had
  // no set, which is the expected answer for one row against one row.
  const BalanceSet* set = result.balance_set(0);
  if (!c.set) {
    EXPECT_EQ(set, nullptr);
    return;
  }
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->status, *c.set);
  EXPECT_EQ(static_cast<std::int64_t>(set->left.rows.size()), c.left_rows);
  EXPECT_EQ(static_cast<std::int64_t>(set->right.rows.size()), c.right_rows);
  // Totals are compared as text, so their decimal places count: 70 + 30.5 must read "100.5" and
  // 60.25 + 40.25 must read "100.50", although both are the same number. A side without a total,
  // as one over the bound or without rows, is read as "".
  EXPECT_EQ(set->left.total ? set->left.total->to_string() : "", c.left_total);
  EXPECT_EQ(set->right.total ? set->right.total->to_string() : "", c.right_total);
  // The row is the whole result, so the comparison passes exactly when it matches. The cases
  // without a set have returned by now and are not checked here.
  EXPECT_EQ(result.passed(), c.status == RowStatus::match);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, BalanceSetTest,
    ::testing::Values(
        SetCase{"OnePaymentThreeInvoices",
                "P1,300.00,EUR\n",
                "P1,100.00,EUR\nP1,150.00,EUR\nP1,50.00,EUR\n",
                std::nullopt,
                RowStatus::match,
                SetStatus::balanced,
                1,
                3,
                "300.00",
                "300.00",
                "balanced set: 1 left row totalling 300.00, 3 right rows totalling 300.00",
                {}},
        SetCase{"TwoAgainstTwo",
                "P1,70,EUR\nP1,30.5,EUR\n",
                "P1,60.25,EUR\nP1,40.25,EUR\n",
                std::nullopt,
                RowStatus::match,
                SetStatus::balanced,
                2,
                2,
                "100.5",
                "100.50",
                "balanced set: 2 left rows totalling 100.5, 2 right rows totalling 100.50",
                {}},
        SetCase{"WithinTolerance",
                "P1,100.00,EUR\n",
                "P1,33.33,EUR\nP1,66.66,EUR\n",
                std::nullopt,
                RowStatus::match,
                SetStatus::balanced,
                1,
                2,
                "100.00",
                "99.99",
                "balanced set: 1 left row totalling 100.00, 2 right rows totalling 99.99",
                {}},
        SetCase{"BeyondTolerance",
                "P1,100.00,EUR\n",
                "P1,33.33,EUR\nP1,66.65,EUR\n",
                std::nullopt,
                RowStatus::different,
                SetStatus::not_balanced,
                1,
                2,
                "100.00",
                "99.98",
                "set does not balance: 1 left row totalling 100.00, 2 right rows totalling 99.98",
                {"amount"}},
        SetCase{"CreditNoteInTheSet",
                "P1,80.00,EUR\n",
                "P1,100.00,EUR\nP1,-20.00,EUR\n",
                std::nullopt,
                RowStatus::match,
                SetStatus::balanced,
                1,
                2,
                "80.00",
                "80.00",
                "balanced set: 1 left row totalling 80.00, 2 right rows totalling 80.00",
                {}},
        SetCase{"RefundAgainstNegativeLines",
                "P1,-50,EUR\nP1,-25,EUR\n",
                "P1,-75.00,EUR\n",
                std::nullopt,
                RowStatus::match,
                SetStatus::balanced,
                2,
                1,
                "-75",
                "-75.00",
                "balanced set: 2 left rows totalling -75, 1 right row totalling -75.00",
                {}},
        SetCase{"BlankAmountIsNoZero",
                "P1,100.00,EUR\n",
                "P1,100.00,EUR\nP1,,EUR\n",
                std::nullopt,
                RowStatus::different,
                SetStatus::unreadable,
                1,
                2,
                "100.00",
                "100.00",
                "set not matched, amounts blank or unreadable: 1 left row totalling 100.00, 2 "
                "right rows totalling 100.00; 1 blank "
                "right",
                {"amount"}},
        SetCase{"UnreadableAmount",
                "P1,abc,EUR\nP1,100,EUR\n",
                "P1,100,EUR\n",
                std::nullopt,
                RowStatus::different,
                SetStatus::unreadable,
                2,
                1,
                "100",
                "100",
                "set not matched, amounts blank or unreadable: 2 left rows totalling 100, 1 right "
                "row totalling 100; 1 "
                "unreadable left",
                {"amount"}},
        SetCase{"OverTheBound",
                "P1,10,EUR\nP1,10,EUR\nP1,10,EUR\n",
                "P1,30,EUR\n",
                2,
                RowStatus::different,
                SetStatus::over_bound,
                3,
                1,
                "",
                "",
                "set over the bound of 2 rows a side, not matched: 3 left rows, 1 right row",
                {}},
        SetCase{"OverTheBoundOnOneSideOnly",
                "P1,10,EUR\nP1,10,EUR\nP1,10,EUR\n",
                "",
                2,
                RowStatus::missing_right,
                SetStatus::over_bound,
                3,
                0,
                "",
                "",
                "set over the bound of 2 rows a side, not matched: 3 left rows, 0 right rows",
                {}},
        SetCase{"AtTheBound",
                "P1,10,EUR\nP1,20,EUR\n",
                "P1,30,EUR\n",
                2,
                RowStatus::match,
                SetStatus::balanced,
                2,
                1,
                "30",
                "30",
                "balanced set: 2 left rows totalling 30, 1 right row totalling 30",
                {}},
        SetCase{"OneValueEachSideCompared",
                "P1,30,EUR\n",
                "P1,10,USD\nP1,20,USD\n",
                std::nullopt,
                RowStatus::different,
                SetStatus::balanced,
                1,
                2,
                "30",
                "30",
                "balanced set: 1 left row totalling 30, 2 right rows totalling 30",
                {"currency"}},
        SetCase{"VaryingValuesNoted",
                "P1,30,EUR\n",
                "P1,10,EUR\nP1,20,USD\n",
                std::nullopt,
                RowStatus::match,
                SetStatus::balanced,
                1,
                2,
                "30",
                "30",
                "balanced set: 1 left row totalling 30, 2 right rows totalling 30; not compared, "
                "values vary within the "
                "set: currency",
                {}},
        SetCase{"SetOnOneSideOnly",
                "P1,10,EUR\nP1,20,EUR\n",
                "",
                std::nullopt,
                RowStatus::missing_right,
                SetStatus::one_side,
                2,
                0,
                "30",
                "",
                "set of 2 left rows totalling 30",
                {}},
        SetCase{"OneToOneAsBefore",
                "P1,30,EUR\n",
                "P1,30.001,EUR\n",
                std::nullopt,
                RowStatus::match,
                std::nullopt,
                0,
                0,
                "",
                "",
                "",
                {}},
        SetCase{"OneToOneDifferenceAsBefore",
                "P1,30,EUR\n",
                "P1,31,EUR\n",
                std::nullopt,
                RowStatus::different,
                std::nullopt,
                0,
                0,
                "",
                "",
                "",
                {"amount"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart to the set tests: 300.00 against 100.00 and 200.00 would balance as a set.
// Without the option the key is reported as a duplicate and the amounts are not summed, so the row
// differs whichever right row it is compared with.
TEST(BalanceTest, WithoutTheOptionRepeatedKeysStayDuplicateAndFail) {
  TempDir dir;
  auto left = dir.write("left.csv", "ref,amount,currency\nP1,300.00,EUR\n");
  auto right = dir.write("right.csv", "ref,amount,currency\nP1,100.00,EUR\nP1,200.00,EUR\n");
  ComparisonResult result = compare_files(left, right, payment_rules(std::nullopt, false));
  ASSERT_EQ(result.duplicate_right.size(), 1u);
  // Row numbers count the header as row 1, so the first two data rows are 2 and 3.
  EXPECT_EQ(result.duplicate_right[0].second, (std::vector<std::int64_t>{2, 3}));
  EXPECT_TRUE(result.balance_sets.empty());
  EXPECT_FALSE(result.passed());
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0].status, RowStatus::different);
}

// The left side has the keys A, B, C and D, with B twice, and the right side adds E, which makes
// five result rows. B stands where it first occurs, at index 1, and its second row must not move
// it or add a row of its own.
TEST(BalanceTest, SetsKeepRowOrderAmongOtherKeys) {
  TempDir dir;
  auto left =
      dir.write("left.csv", "ref,amount,currency\nA,1,EUR\nB,5,EUR\nC,2,EUR\nB,5,EUR\nD,4,EUR\n");
  auto right = dir.write("right.csv", "ref,amount,currency\nA,1,EUR\nB,10,EUR\nC,3,EUR\nE,1,EUR\n");
  ComparisonResult result = compare_files(left, right, payment_rules());
  ASSERT_EQ(result.rows.size(), 5u);
  ASSERT_EQ(result.balance_sets.size(), 1u);
  EXPECT_EQ(result.balance_sets[0].row, 1u);
  // Keys are held in their compared form, which is lower case here, so "B" in the files is "b" in
  // the result.
  EXPECT_EQ(result.rows[1].key[0].text(), "b");
  // Counted with the header as row 1, the left side has A in 2, B in 3, C in 4 and B again in 5.
  // The set lists all its rows, while left_row of the result row gives just the first, 3.
  EXPECT_EQ(result.balance_sets[0].left.rows, (std::vector<std::int64_t>{3, 5}));
  EXPECT_EQ(result.balance_sets[0].right.rows, (std::vector<std::int64_t>{3}));
  EXPECT_EQ(result.rows[1].left_row, 3);
  // Index 2 is key C, with one row on each side. It has no set and is compared field by field, 2
  // against 3, which is beyond the tolerance.
  EXPECT_EQ(result.balance_set(2), nullptr);
  EXPECT_EQ(result.rows[2].status, RowStatus::different);
}

// With a number key, 2 and 2.0 are the same key, so their amounts 4 + 6 = 10 balance the one right
// row of 10. Grouping by the spelling would split them and leave no set. The key 10 is there
// because it sorts before 2 as text but after it as a number.
TEST(BalanceTest, NumberKeysSpelledApartKeepTheirSets) {
  TempDir dir;
  auto left = dir.write("left.csv", "ref,amount,currency\n10,1,EUR\n2,4,EUR\n2.0,6,EUR\n");
  auto right = dir.write("right.csv", "ref,amount,currency\n10,1,EUR\n2,10,EUR\n");
  Config config = payment_rules();
  config.keys[0].type = "number";
  ComparisonResult result = compare_files(left, right, config);
  ASSERT_EQ(result.rows.size(), 2u);
  ASSERT_EQ(result.balance_sets.size(), 1u);
  const BalanceSet& set = result.balance_sets[0];
  // The row is reached through set.row and not by a fixed index, so the test holds whatever order
  // the two keys come in. What matters is that the index still points at the set's own row.
  EXPECT_EQ(result.rows[set.row].key[0].text(), "2");
  EXPECT_EQ(result.rows[set.row].status, RowStatus::match);
}

// Sides too large for memory are compared through sorted work files, which see a
// key's rows one at a time: a balancing match stays in memory, where its sets are.
TEST(BalanceTest, SetsAreMatchedInMemoryWhateverTheMemory) {
  TempDir dir;
  auto left = dir.write("left.csv", "ref,amount,currency\nP1,300.00,EUR\nP2,5,EUR\n");
  auto right =
      dir.write("right.csv", "ref,amount,currency\nP1,100.00,EUR\nP1,200.00,EUR\nP2,5,EUR\n");
  // Both calls in this test pass the same files and the same last argument, so the balance option
  // alone decides between memory and work files.
  ComparisonResult result =
      compare_detail::compare_through_files(left, right, payment_rules(), dir / "out", 4096);
  // A null spilled member tells that the rows are held in memory. P2 has one row on each side, so
  // just P1 becomes a set.
  EXPECT_EQ(result.spilled, nullptr);
  ASSERT_EQ(result.balance_sets.size(), 1u);
  // Without the option the same sides go through files.
  EXPECT_NE(compare_detail::compare_through_files(left, right, payment_rules(std::nullopt, false),
                                                  dir / "plain", 4096)
                .spilled,
            nullptr);
  EXPECT_EQ(result.balance_sets[0].status, SetStatus::balanced);
  EXPECT_TRUE(result.passed());
}

struct OptionErrorCase {
  const char* name;
  const char* options;  // the "options" object of a rule file
  const char* error;    // "Kind: message"
};

void PrintTo(const OptionErrorCase& c, std::ostream* os) { *os << c.name; }

class BalanceOptionErrorTest : public ::testing::TestWithParam<OptionErrorCase> {};

// Places the options text of the case in an otherwise valid rule file and expects config_from_dict
// to refuse it. The rules cover the three ways to name a wrong amount: ref is a key rule, memo is
// a field without a number type, and total is no rule at all.
TEST_P(BalanceOptionErrorTest, RefusesWithTheMemberNamed) {
  const OptionErrorCase& c = GetParam();
  std::string text = std::string(R"({"keys": [{"name": "ref", "left": "ref", "right": "ref"}],
    "fields": [{"name": "amount", "left": "amount", "right": "amount", "type": "number"},
               {"name": "memo", "left": "memo", "right": "memo"}],
    "options": )") + c.options +
                     "}";
  // The expected text holds the kind of the error as well as its message. Parsing happens inside
  // the same callable, so a slip in the JSON above would show as a different error and fail the
  // test, not pass as a refusal.
  EXPECT_TRUE(throws_error([&] { config_from_dict(parse_json(text, false)); }, c.error));
}

// The checks tell apart a missing amount, a name that is no field rule and a field rule of the
// wrong type, each with its own message. A balance member that is not an object is a
// WrongTypeError, the others are InvalidValueError.
INSTANTIATE_TEST_SUITE_P(
    Options, BalanceOptionErrorTest,
    ::testing::Values(
        OptionErrorCase{
            "NoAmount", R"({"balance": {}})",
            "InvalidValueError: balance needs an \"amount\": the name of a comparison field rule"},
        OptionErrorCase{
            "UnknownRule", R"({"balance": {"amount": "total"}})",
            "InvalidValueError: balance amount names no comparison field rule: 'total'"},
        OptionErrorCase{"KeyRuleIsNoAmount", R"({"balance": {"amount": "ref"}})",
                        "InvalidValueError: balance amount names no comparison field rule: 'ref'"},
        OptionErrorCase{
            "TextRule", R"({"balance": {"amount": "memo"}})",
            "InvalidValueError: balance amount must be a number or integer rule: 'memo'"},
        OptionErrorCase{"ZeroBound", R"({"balance": {"amount": "amount", "max_set": 0}})",
                        "InvalidValueError: balance max_set must be at least 1"},
        OptionErrorCase{
            "NotAnObject", R"({"balance": "amount"})",
            "WrongTypeError: \"balance\" must be an object with \"amount\" and \"max_set\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Setting ageing_buckets gives the options a member that must come before balance, so the search
// text fixes the order as well as the layout. Reading the text back must give an equal Config, and
// a rule set without the option must not mention balance at all.
TEST(BalanceTest, RuleFileKeepsTheOptionAfterTheOthers) {
  Config config = payment_rules(25);
  config.ageing_buckets = std::vector<std::int64_t>{30};
  std::string text = to_pretty_json(config_to_dict(config));
  EXPECT_NE(text.find("\"ageing_buckets\": [\n      30\n    ],\n    \"balance\": {\n      "
                      "\"amount\": \"amount\",\n      \"max_set\": 25\n    }"),
            std::string::npos)
      << text;
  EXPECT_EQ(config_from_dict(parse_json(text, false)), config);
  Config plain = payment_rules(std::nullopt, false);
  EXPECT_EQ(to_pretty_json(config_to_dict(plain)).find("balance"), std::string::npos);
}

// The window's "Options…" texts: a blank rule is no balancing match, a blank bound
// the default; a bound needs a rule.
TEST(BalanceTest, OptionTextsRoundTrip) {
  Config plain = payment_rules(std::nullopt, false);
  EXPECT_EQ(reconciliation_option_texts(plain).balance_amount, "");
  ReconciliationOptionTexts texts;
  // The spaces are on purpose: the stored rule name must be "amount", since a name with its spaces
  // would match no field rule.
  texts.balance_amount = " amount ";
  Config set = with_reconciliation_options(plain, texts);
  ASSERT_TRUE(set.balance.has_value());
  EXPECT_EQ(*set.balance, (BalanceOption{"amount", BALANCE_MAX_SET}));
  texts.balance_max_set = "7";
  set = with_reconciliation_options(plain, texts);
  EXPECT_EQ(set.balance->max_set, 7);
  ReconciliationOptionTexts shown = reconciliation_option_texts(set);
  EXPECT_EQ(shown.balance_amount, "amount");
  EXPECT_EQ(shown.balance_max_set, "7");
  // Blank texts take the option away again instead of leaving it as it was, so applying them to a
  // rule set with a balance gives back the plain one.
  EXPECT_EQ(with_reconciliation_options(set, {}), plain);

  ReconciliationOptionTexts bound_only;
  bound_only.balance_max_set = "5";
  EXPECT_TRUE(throws_error([&] { with_reconciliation_options(plain, bound_only); },
                           "InvalidValueError: balance needs an \"amount\": the name of a "
                           "comparison field rule"));
  // These texts still hold the amount from above, so the bound is the only thing wrong. The
  // bound_only texts have a valid bound and no amount, which gives the other message.
  texts.balance_max_set = "0";
  EXPECT_TRUE(throws_error([&] { with_reconciliation_options(plain, texts); },
                           "InvalidValueError: balance max_set must be at least 1"));
}

// The worked example's files, in a folder of the test's own.
void copy_example(const TempDir& dir) {
  // The files are read from the source tree but written to the temporary folder, so that reports
  // and registers made by the tests never land among the examples. The program tests then run with
  // that folder as their current one and use bare file names.
  for (const char* name : {"payments.csv", "invoices_open.csv", "payment_rules_balance.json"}) {
    dir.write(name, read_file(std::filesystem::path(QUELLBROOK_SOURCE_ROOT) / "examples" / name));
  }
}

TEST(BalanceReportTest, SetColumnsComeLastAndOnlyWithTheOption) {
  TempDir dir;
  copy_example(dir);
  Config config = load_config(dir / "payment_rules_balance.json");
  ComparisonResult result = compare_files(dir / "payments.csv", dir / "invoices_open.csv", config);
  std::string csv = read_file(write_csv(result, dir / "differences.csv"));
  // The file starts with the UTF-8 byte order mark, and its lines end in CR LF. The set columns
  // follow NOTE, so the columns before them keep their positions for a reader that counts columns.
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "\xEF\xBB\xBFKEY,STATUS,LEFT_ROW,RIGHT_ROW,FIELD,LEFT_VALUE,RIGHT_VALUE,NOTE,SET,"
            "SET_LEFT_ROWS,SET_LEFT_TOTAL,SET_RIGHT_ROWS,SET_RIGHT_TOTAL");
  // The note is quoted because it contains a comma. After it come the set's status, then row count
  // and total for each side: 1 row of 300.00 on the left and 2 rows of 290.00 on the right.
  // LEFT_ROW and RIGHT_ROW, 6 and 9, are single numbers even though the right side has two rows.
  EXPECT_NE(csv.find("\r\nra-504,DIFFERENT,6,9,AMOUNT,300.00,290.00,\"set does not balance: 1 left "
                     "row totalling 300.00, 2 right rows totalling 290.00\",NOT_BALANCED,1,"
                     "300.00,2,290.00\r\n"),
            std::string::npos)
      << csv;
  // A key of one row a side carries no set.
  EXPECT_NE(csv.find("\r\nra-505,MATCH,7,11,,,,,,,,,\r\n"), std::string::npos) << csv;

  // The same files are compared again with just this option removed, so what changes in the
  // reports comes from it alone. The repeated keys turn back into duplicates, and neither report
  // may hold a trace of sets.
  config.balance.reset();
  ComparisonResult plain = compare_files(dir / "payments.csv", dir / "invoices_open.csv", config);
  std::string plain_csv = read_file(write_csv(plain, dir / "plain.csv"));
  EXPECT_EQ(plain_csv.find("SET"), std::string::npos);
  EXPECT_FALSE(plain.duplicate_right.empty());
  std::string plain_json = read_file(write_json(plain, dir / "plain.json"));
  EXPECT_EQ(plain_json.find("\"balance\""), std::string::npos);
  EXPECT_EQ(plain_json.find("\"set\""), std::string::npos);
}

// The same JSON, whatever the spacing.
std::string canonical(const JsonValue& value) { return to_canonical_json(value); }
// Expected texts are parsed and written by the same writer as the actual values, so the raw
// strings in the test can be broken and spaced freely.
std::string canonical(const char* text) { return to_canonical_json(parse_json(text, false)); }

// The example gives six rows, five of them with a set. The JSON evidence carries each set inside
// its row and a summary of the balancing match as the last member of the whole document.
TEST(BalanceReportTest, EvidenceGivesEachSetBesideItsRowAndTheMatchLast) {
  TempDir dir;
  copy_example(dir);
  ComparisonResult result = compare_files(dir / "payments.csv", dir / "invoices_open.csv",
                                          load_config(dir / "payment_rules_balance.json"));
  JsonValue evidence = parse_json(read_file(write_json(result, dir / "evidence.json")), false);
  const JsonArray& rows = evidence.find("rows")->as_array();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(canonical(*rows[0].find("set")),
            canonical(R"({"status":"BALANCED","left":{"rows":[2],"total":"1250.00","blank":0,)"
                      R"("unreadable":0},"right":{"rows":[2,3,4],"total":"1250.00","blank":0,)"
                      R"("unreadable":0},"not_compared":[]})"));
  // This key has one row on each side, so its member is left out, not written as null.
  EXPECT_EQ(rows[4].find("set"), nullptr);
  // The total of 320.00 covers only the amounts that could be read. The blank is counted beside
  // it, which lets a reader see why the set is not matched.
  EXPECT_EQ(canonical(*rows[5].find("set")->find("right")),
            canonical(R"({"rows":[12,13],"total":"320.00","blank":1,"unreadable":0})"));
  const JsonObject& members = evidence.as_object();
  EXPECT_EQ(members.back().first, "balance");
  // The counts name every status, zeros included, and add up to the sets: 3 + 1 + 1 = 5. The line
  // of balance_line is shorter and lists only the statuses that occurred.
  EXPECT_EQ(canonical(members.back().second),
            canonical(R"({"amount":"AMOUNT","max_set":20,"sets":5,"counts":{"BALANCED":3,)"
                      R"("NOT_BALANCED":1,"UNREADABLE_AMOUNT":1,"OVER_BOUND":0,"ONE_SIDE":0}})"));
  EXPECT_EQ(balance_line(result),
            "Balanced by AMOUNT: 5 sets (BALANCED=3, NOT_BALANCED=1, UNREADABLE_AMOUNT=1)");
}

// The order of the three runs matters: the first comparison writes the register, explain records a
// reason in it for one key, and the second comparison, with the same arguments, must show that
// reason beside the set.
TEST(BalanceCommandLineTest, OptionsMatchSetsAndARegisterExplainsThem) {
  TempDir dir;
  copy_example(dir);
  // The compare argument reads as left column, right column, type and tolerance. Its rule is named
  // after the left column, so the balance option and the FIELD column of the report both say Paid.
  const std::vector<std::string> compare = {"compare",
                                            "payments.csv",
                                            "invoices_open.csv",
                                            "--key",
                                            "Remittance",
                                            "--compare",
                                            "Paid=Open Amount:number:0.01",
                                            "--balance",
                                            "Paid",
                                            "--register",
                                            "pay.register.json",
                                            "--out",
                                            "out"};
  testing::ProgramRun first = testing::run_program(dir.path(), compare);
  EXPECT_EQ(first.status, 1) << first.err;
  EXPECT_NE(first.out.find("Balanced by Paid: 5 sets (BALANCED=3, NOT_BALANCED=1, "
                           "UNREADABLE_AMOUNT=1)\n"),
            std::string::npos)
      << first.out;
  std::string csv = read_file(dir / "out" / "differences.csv");
  // The register's columns for a new difference: status NEW, no reason, an age of 0 days, then the
  // date first seen. That date depends on the day of the run, so the search stops before it. The
  // next check fixes that these columns stand before those of the set.
  EXPECT_NE(csv.find(",NEW,,0,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("REVIEW_STATUS,REVIEW_REASON,AGE_DAYS,FIRST_SEEN,SET,"), std::string::npos);

  // The key is given as RA-504 while the report shows ra-504, so explain has to find it whatever
  // its case.
  testing::ProgramRun explained =
      testing::run_program(dir.path(), {"explain", "--register", "pay.register.json", "--key",
                                        "RA-504", "--reason", "short payment agreed"});
  EXPECT_EQ(explained.status, 0) << explained.err;
  testing::ProgramRun second = testing::run_program(dir.path(), compare);
  // Explaining one difference does not remove it, and the set with a blank amount is still there
  // too, so the exit status stays 1.
  EXPECT_EQ(second.status, 1) << second.err;
  csv = read_file(dir / "out" / "differences.csv");
  EXPECT_NE(csv.find("ra-504,DIFFERENT,6,9,Paid,300.00,290.00,\"set does not balance: 1 left row "
                     "totalling 300.00, 2 right rows totalling 290.00\",EXPLAINED,short payment "
                     "agreed,"),
            std::string::npos)
      << csv;
}

// A batch job takes the balancing match from its rule file: its sets balance, and
// its report folder holds them.
TEST(BalanceCommandLineTest, BatchJobsMatchSetsOfTheirRuleFile) {
  // Two jobs share one rule file. In the first, 10 + 5 = 15 balances 15.00 and the job passes; the
  // example job holds a set that does not balance and fails. One failed job is enough for the
  // batch to exit with 1.
  TempDir dir;
  copy_example(dir);
  dir.write("pay.csv", "Remittance,Customer,Currency,Paid\nRA-1,A,EUR,10\nRA-1,A,EUR,5\n");
  dir.write("inv.csv", "Remittance,Invoice,Customer,Currency,Open Amount\nRA-1,I1,A,EUR,15.00\n");
  dir.write("batch.json", R"({"schema_version": 1, "config": "payment_rules_balance.json",
    "jobs": [{"name": "settled", "left": "pay.csv", "right": "inv.csv"},
             {"name": "example", "left": "payments.csv", "right": "invoices_open.csv"}]})");
  testing::ProgramRun run = testing::run_program(dir.path(), {"--batch", "batch.json"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("Batch FAIL \u2014 PASS=1, FAIL=1, ERROR=0"), std::string::npos)
      << run.out;
  std::string csv;
  // The test names no output folder, so it searches for the report by file name and by the job's
  // name in the folder above it. If none is found the text stays empty, and the check below fails
  // instead of passing unnoticed.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.path().filename() == "differences.csv" &&
        entry.path().parent_path().filename().string().find("settled") != std::string::npos) {
      csv = read_file(entry.path());
    }
  }
  // A matched set is one line: its first row on each side, both 2, with field and values empty.
  // The totals keep the decimal places of their side, 15 and 15.00.
  EXPECT_NE(csv.find("ra-1,MATCH,2,2,,,,\"balanced set: 2 left rows totalling 15, 1 right row "
                     "totalling 15.00\",BALANCED,2,15,1,15.00\r\n"),
            std::string::npos)
      << csv;
}

struct UsageCase {
  const char* name;
  std::vector<std::string> options;
  int status;         // 2 for a usage error, 3 for rules the comparison refuses
  const char* error;  // a line of standard error
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class BalanceUsageTest : public ::testing::TestWithParam<UsageCase> {};

// Adds the options of the case to a command line that is otherwise complete, so the refusal can
// come only from them. Both the exit status and a part of the error output are checked.
TEST_P(BalanceUsageTest, RefusesWithAMessage) {
  const UsageCase& c = GetParam();
  TempDir dir;
  copy_example(dir);
  std::vector<std::string> arguments = {"compare",
                                        "payments.csv",
                                        "invoices_open.csv",
                                        "--key",
                                        "Remittance",
                                        "--compare",
                                        "Paid=Open Amount:number:0.01",
                                        "--out",
                                        "out"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  testing::ProgramRun run = testing::run_program(dir.path(), arguments);
  EXPECT_EQ(run.status, c.status) << run.out;
  EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
}

// The two statuses show where a mistake is found. A bound that is 0 or no number is refused while
// the arguments are read, with 2 and the argument's name. An unknown rule or a bound without an
// amount shows only once the rules are put together, with 3. For "many" just the start of the
// message is fixed, so its wording after the colon is free.
INSTANTIATE_TEST_SUITE_P(
    Usage, BalanceUsageTest,
    ::testing::Values(UsageCase{"ZeroBound",
                                {"--balance", "Paid", "--balance-max-set", "0"},
                                2,
                                "argument --balance-max-set: balance max_set must be at least 1"},
                      UsageCase{"NoWholeNumber",
                                {"--balance", "Paid", "--balance-max-set", "many"},
                                2,
                                "argument --balance-max-set: "},
                      UsageCase{"UnknownRule",
                                {"--balance", "Total"},
                                3,
                                "balance amount names no comparison field rule: 'Total'"},
                      UsageCase{
                          "BoundWithoutAmount",
                          {"--balance-max-set", "5"},
                          3,
                          "balance needs an \"amount\": the name of a comparison field rule"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quellbrook

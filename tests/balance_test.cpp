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
#include "quellbrook/report/report.h"
#include "quellbrook/rules/config.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using quellbrook::testing::read_file;
using quellbrook::testing::TempDir;
using quellbrook::testing::throws_error;

// Payments (left) against invoices (right), by reference; the amount with a
// tolerance of one cent, the currency beside it.
Config payment_rules(std::optional<std::int64_t> max_set = std::nullopt, bool balance = true) {
  Config config;
  config.keys = {{"ref", "ref", "ref"}};
  ColumnRule amount{"amount", "amount", "amount", "number"};
  amount.tolerance = 0.01;
  config.fields = {amount, {"currency", "currency", "currency"}};
  if (balance) {
    config.balance = BalanceOption{"amount"};
    if (max_set) config.balance->max_set = *max_set;
  }
  return config;
}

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

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class BalanceSetTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(BalanceSetTest, MatchesTheRowsOfAKeyAsOneSet) {
  const SetCase& c = GetParam();
  TempDir dir;
  auto left = dir.write("left.csv", std::string("ref,amount,currency\n") + c.left);
  auto right = dir.write("right.csv", std::string("ref,amount,currency\n") + c.right);
  ComparisonResult result = compare_files(left, right, payment_rules(c.max_set));
  ASSERT_EQ(result.rows.size(), 1u);
  const RowResult& row = result.rows[0];
  EXPECT_EQ(row.status, c.status);
  EXPECT_EQ(row.note, c.note);
  std::vector<std::string> differing;
  for (const FieldDifference& difference : row.differences) differing.push_back(difference.field);
  EXPECT_EQ(differing, c.differing);
  EXPECT_TRUE(result.duplicate_left.empty());
  EXPECT_TRUE(result.duplicate_right.empty());
  const BalanceSet* set = result.balance_set(0);
  if (!c.set) {
    EXPECT_EQ(set, nullptr);
    return;
  }
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->status, *c.set);
  EXPECT_EQ(static_cast<std::int64_t>(set->left.rows.size()), c.left_rows);
  EXPECT_EQ(static_cast<std::int64_t>(set->right.rows.size()), c.right_rows);
  EXPECT_EQ(set->left.total ? set->left.total->to_string() : "", c.left_total);
  EXPECT_EQ(set->right.total ? set->right.total->to_string() : "", c.right_total);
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
                "30",
                "30",
                "set over the bound of 2 rows a side, not matched: 3 left rows totalling 30, 1 "
                "right row totalling 30",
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

TEST(BalanceTest, WithoutTheOptionRepeatedKeysStayDuplicateAndFail) {
  TempDir dir;
  auto left = dir.write("left.csv", "ref,amount,currency\nP1,300.00,EUR\n");
  auto right = dir.write("right.csv", "ref,amount,currency\nP1,100.00,EUR\nP1,200.00,EUR\n");
  ComparisonResult result = compare_files(left, right, payment_rules(std::nullopt, false));
  ASSERT_EQ(result.duplicate_right.size(), 1u);
  EXPECT_EQ(result.duplicate_right[0].second, (std::vector<std::int64_t>{2, 3}));
  EXPECT_TRUE(result.balance_sets.empty());
  EXPECT_FALSE(result.passed());
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0].status, RowStatus::different);
}

TEST(BalanceTest, SetsKeepRowOrderAmongOtherKeys) {
  TempDir dir;
  auto left =
      dir.write("left.csv", "ref,amount,currency\nA,1,EUR\nB,5,EUR\nC,2,EUR\nB,5,EUR\nD,4,EUR\n");
  auto right = dir.write("right.csv", "ref,amount,currency\nA,1,EUR\nB,10,EUR\nC,3,EUR\nE,1,EUR\n");
  ComparisonResult result = compare_files(left, right, payment_rules());
  ASSERT_EQ(result.rows.size(), 5u);
  ASSERT_EQ(result.balance_sets.size(), 1u);
  EXPECT_EQ(result.balance_sets[0].row, 1u);
  EXPECT_EQ(result.rows[1].key[0].text(), "b");
  EXPECT_EQ(result.balance_sets[0].left.rows, (std::vector<std::int64_t>{3, 5}));
  EXPECT_EQ(result.balance_sets[0].right.rows, (std::vector<std::int64_t>{3}));
  EXPECT_EQ(result.rows[1].left_row, 3);
  EXPECT_EQ(result.balance_set(2), nullptr);
  EXPECT_EQ(result.rows[2].status, RowStatus::different);
}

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
  EXPECT_EQ(result.rows[set.row].key[0].text(), "2");
  EXPECT_EQ(result.rows[set.row].status, RowStatus::match);
}

struct OptionErrorCase {
  const char* name;
  const char* options;  // the "options" object of a rule file
  const char* error;    // "Kind: message"
};

void PrintTo(const OptionErrorCase& c, std::ostream* os) { *os << c.name; }

class BalanceOptionErrorTest : public ::testing::TestWithParam<OptionErrorCase> {};

TEST_P(BalanceOptionErrorTest, RefusesWithTheMemberNamed) {
  const OptionErrorCase& c = GetParam();
  std::string text = std::string(R"({"keys": [{"name": "ref", "left": "ref", "right": "ref"}],
    "fields": [{"name": "amount", "left": "amount", "right": "amount", "type": "number"},
               {"name": "memo", "left": "memo", "right": "memo"}],
    "options": )") + c.options +
                     "}";
  EXPECT_TRUE(throws_error([&] { config_from_dict(parse_json(text, false)); }, c.error));
}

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

}  // namespace
}  // namespace quellbrook

#include "quellbrook/window_model/reconciliation_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::throws_error;

TEST(ReconciliationTextsTest, OptionsRoundTripAndBlankClears) {
  Config config;
  // A key and a changed trim setting that the option texts do not cover; they would show it if
  // applying options rebuilt the rule set from scratch.
  config.keys = {{"id", "ID", "ID", "text", 0.0, true}};
  config.trim_strings = false;
  // The defaults of the texts stand for the defaults of the rule set, so applying empty texts to
  // it changes nothing.
  EXPECT_EQ(reconciliation_option_texts(config), ReconciliationOptionTexts{});
  EXPECT_EQ(with_reconciliation_options(config, {}), config);

  // The count is typed with spaces around it. The rate has enough digits to show up any rounding
  // when it is turned back into text.
  Config set =
      with_reconciliation_options(config, {true, false, " 12 ", "0.0012345678", true, true});
  EXPECT_TRUE(set.field_statistics);
  EXPECT_TRUE(set.fingerprints);
  EXPECT_TRUE(set.pass_when_explained);
  EXPECT_FALSE(set.report_matches);
  EXPECT_EQ(set.allowed_differences, 12);
  EXPECT_EQ(set.allowed_difference_rate, 0.0012345678);
  EXPECT_FALSE(set.trim_strings);  // the rest of the rule set stays
  EXPECT_EQ(set.keys, config.keys);
  // The count comes back as "12", without the spaces, and the rate with the same digits as typed.
  EXPECT_EQ(reconciliation_option_texts(set),
            (ReconciliationOptionTexts{true, false, "12", "0.0012345678", true, true}));
  // Options are replaced as a whole, not merged: empty texts remove both allowances and put the
  // switches back to their defaults.
  EXPECT_EQ(with_reconciliation_options(set, {}), config);
}

struct OptionErrorCase {
  const char* name;
  ReconciliationOptionTexts texts;
  const char* message;
};

class OptionErrorTest : public ::testing::TestWithParam<OptionErrorCase> {};

// Applies the texts to a default rule set, so that only the typed option can cause the refusal.
TEST_P(OptionErrorTest, RefusedWithTheRuleFileMessage) {
  const OptionErrorCase& c = GetParam();
  EXPECT_TRUE(throws_error([&] { with_reconciliation_options({}, c.texts); }, c.message));
}

// HugeCount is one more than the largest 64-bit signed number. "5%" fails while it is being read
// as a number, whereas "2" and "nan" are read and then fail the range check; that is why the
// message shows 2.0, the value, and not the 2 that was typed. A count of 1.5 is refused, not
// rounded.
INSTANTIATE_TEST_SUITE_P(
    ReconciliationTexts, OptionErrorTest,
    ::testing::Values(
        OptionErrorCase{"NegativeCount",
                        {false, true, "-1", ""},
                        "InvalidValueError: allowed_differences cannot be negative"},
        OptionErrorCase{"HugeCount",
                        {false, true, "9223372036854775808", ""},
                        "InvalidValueError: allowed_differences is too large: "
                        "9223372036854775808"},
        OptionErrorCase{"CountNotWhole",
                        {false, true, "1.5", ""},
                        "InvalidValueError: Invalid whole number: '1.5'"},
        OptionErrorCase{"RateAboveOne",
                        {false, true, "", "2"},
                        "InvalidValueError: allowed_difference_rate must be between 0 and 1, "
                        "not 2.0"},
        OptionErrorCase{"RateNan",
                        {false, true, "", "nan"},
                        "InvalidValueError: allowed_difference_rate must be between 0 and 1, "
                        "not nan"},
        OptionErrorCase{"RatePercent",
                        {false, true, "", "5%"},
                        "InvalidValueError: Invalid real number: '5%'"}),
    [](const auto& info) { return std::string(info.param.name); });

// A side without a column is an unset value in the rule set and an empty text in the row, and each
// must turn into the other.
TEST(ReconciliationTextsTest, ContextRowsRoundTrip) {
  Config config;
  config.context = {{"Customer", "Cust", "Kunde"}, {"Region", std::nullopt, "Region"}};
  std::vector<ContextTexts> rows = context_texts(config);
  EXPECT_EQ(rows,
            (std::vector<ContextTexts>{{"Customer", "Cust", "Kunde"}, {"Region", "", "Region"}}));
  // Spaces alone still count as blank, so a row left unused at the end is no error.
  rows.push_back({" ", "", "  "});  // a blank row is skipped
  rows[0].left = " Cust ";
  EXPECT_EQ(context_from_texts(rows), config.context);
  EXPECT_TRUE(context_from_texts({}).empty());
}

struct ContextErrorCase {
  const char* name;
  std::vector<ContextTexts> rows;
  const char* message;
};

class ContextErrorTest : public ::testing::TestWithParam<ContextErrorCase> {};

TEST_P(ContextErrorTest, RefusedWithTheRuleFileMessage) {
  const ContextErrorCase& c = GetParam();
  EXPECT_TRUE(throws_error([&] { context_from_texts(c.rows); }, c.message));
}

// NoName has a column filled in, so it is not a blank row to be skipped but an incomplete one. The
// other two cases depend on trimming: a column of one space is no column, and " Customer" is the
// same name as "Customer".
INSTANTIATE_TEST_SUITE_P(
    ReconciliationTexts, ContextErrorTest,
    ::testing::Values(
        ContextErrorCase{"NoName",
                         {{"", "Cust", ""}},
                         "InvalidValueError: context entry missing required key: name"},
        ContextErrorCase{"NoColumn",
                         {{"Customer", " ", ""}},
                         "InvalidValueError: context entry 'Customer' names no left or right "
                         "column"},
        ContextErrorCase{"SameNameTwice",
                         {{"Customer", "A", ""}, {" Customer", "", "B"}},
                         "InvalidValueError: context names must be unique: 'Customer'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReconciliationTextsTest, ExplanationTextsAreTrimmedAndBlankExpiryIsNone) {
  // The texts are given in the order reason, who, status, expiry.
  Explanation explanation =
      explanation_from_texts({"  Booked a day late ", " J. Doe ", "accepted", "  "});
  EXPECT_EQ(explanation.reason, "Booked a day late");
  EXPECT_EQ(explanation.who, "J. Doe");
  EXPECT_EQ(explanation.status, ENTRY_ACCEPTED);
  EXPECT_EQ(explanation.expires, std::nullopt);
  // Left empty, the time is taken when the entries are added.
  EXPECT_EQ(explanation.when, "");
  // An empty name is accepted, unlike an empty reason, and the expiry is trimmed before it is
  // checked as a date.
  EXPECT_EQ(explanation_from_texts({"r", "", "explained", " 2027-01-31 "}).expires, "2027-01-31");
}

struct ExplanationErrorCase {
  const char* name;
  ExplanationTexts texts;
  const char* message;
};

class ExplanationErrorTest : public ::testing::TestWithParam<ExplanationErrorCase> {};

// The dialog refuses what the register would refuse, in the command line's words.
TEST_P(ExplanationErrorTest, RefusedWithTheRegisterMessage) {
  const ExplanationErrorCase& c = GetParam();
  EXPECT_TRUE(throws_error([&] { explanation_from_texts(c.texts); }, c.message));
  // Puts the same input into an explanation directly, without trimming, so check_explanation must
  // refuse it by itself. For BlankReason this means that it has to treat spaces and a tab as no
  // reason.
  Explanation direct;
  direct.reason = c.texts.reason;
  direct.status = c.texts.status;
  // An empty text stays unset here, just as explanation_from_texts leaves a blank expiry unset.
  if (!c.texts.expires.empty()) direct.expires = c.texts.expires;
  EXPECT_TRUE(throws_error([&] { check_explanation(direct); }, c.message));
}

// The two dates fail for different reasons: 31.01.2027 is a real day in the wrong form, while
// 2027-02-30 has the right form but names a day that February does not have. Checking the pattern
// alone would miss the second.
INSTANTIATE_TEST_SUITE_P(
    ReconciliationTexts, ExplanationErrorTest,
    ::testing::Values(
        ExplanationErrorCase{"NoReason",
                             {"", "me", "explained", ""},
                             "InvalidValueError: An explanation needs a reason"},
        ExplanationErrorCase{"BlankReason",
                             {" \t ", "", "explained", ""},
                             "InvalidValueError: An explanation needs a reason"},
        ExplanationErrorCase{"UnknownStatus",
                             {"r", "", "ignored", ""},
                             "InvalidValueError: Cannot explain differences: the status "
                             "\"ignored\" is neither \"explained\" nor \"accepted\""},
        ExplanationErrorCase{"ExpiryDayFirst",
                             {"r", "", "explained", "31.01.2027"},
                             "InvalidValueError: Cannot explain differences: the expiry "
                             "\"31.01.2027\" is not a date written YYYY-MM-DD"},
        ExplanationErrorCase{"ExpiryNoSuchDay",
                             {"r", "", "accepted", "2027-02-30"},
                             "InvalidValueError: Cannot explain differences: the expiry "
                             "\"2027-02-30\" is not a date written YYYY-MM-DD"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quellbrook

/*
 * Checks how a comparison result sums itself up and how normalized values compare. Small builders
 * assemble results from row statuses, and the tests read back the ordered counts and the pass
 * verdict. The rest covers the values that make up keys: their text forms, and their equality and
 * hash, which must agree because keys are looked up in hashed sets.
 */
#include "quellbrook/model/model.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace quellbrook {
namespace {

// Rows built here share one key; the tests that use them depend on the statuses alone.
RowResult row_with(RowStatus status) {
  RowResult row;
  row.key = {NormalizedValue("k")};
  row.status = status;
  return row;
}

ComparisonResult result_with(std::vector<RowStatus> statuses) {
  ComparisonResult result;
  for (RowStatus status : statuses) result.rows.push_back(row_with(status));
  return result;
}

TEST(Counts, EmptyResultHasOnlyDuplicateEntriesAndPasses) {
  ComparisonResult result;
  Counts expected = {{"DUPLICATE_LEFT_KEYS", 0}, {"DUPLICATE_RIGHT_KEYS", 0}};
  EXPECT_EQ(result.counts(), expected);
  EXPECT_TRUE(result.passed());
}

// A status gets its entry where it first appears: the match in the fourth row opens the third
// entry, and the one in the sixth row raises it to 2. Statuses that do not occur get no entry, but
// the two duplicate entries close the list even at zero.
TEST(Counts, StatusesInOrderOfFirstAppearance) {
  ComparisonResult result =
      result_with({RowStatus::invalid_key, RowStatus::invalid_key, RowStatus::missing_right,
                   RowStatus::match, RowStatus::different, RowStatus::match});
  Counts expected = {{"INVALID_KEY", 2}, {"MISSING_RIGHT", 1},       {"MATCH", 2},
                     {"DIFFERENT", 1},   {"DUPLICATE_LEFT_KEYS", 0}, {"DUPLICATE_RIGHT_KEYS", 0}};
  EXPECT_EQ(result.counts(), expected);

  Counts different_first = result_with({RowStatus::different, RowStatus::match}).counts();
  EXPECT_EQ(different_first[0].first, "DIFFERENT");
  EXPECT_EQ(different_first[1].first, "MATCH");
}

TEST(Passed, EveryStatusButMatchFails) {
  EXPECT_TRUE(result_with({RowStatus::match, RowStatus::match}).passed());
  for (RowStatus status : {RowStatus::different, RowStatus::invalid_key, RowStatus::missing_left,
                           RowStatus::missing_right}) {
    EXPECT_FALSE(result_with({RowStatus::match, status}).passed()) << to_text(status);
  }
}

// A review register stores record statuses as text and reads them back.
TEST(Statuses, RecordStatusesReadBackExactlyAsWritten) {
  for (RecordStatus status :
       {RecordStatus::match, RecordStatus::different, RecordStatus::missing_left,
        RecordStatus::missing_right, RecordStatus::invalid_key, RecordStatus::duplicate_left,
        RecordStatus::duplicate_right}) {
    EXPECT_EQ(parse_record_status(to_text(status)), status) << to_text(status);
  }
  // Reading is strict about case and spaces. DUPLICATE_LEFT_KEYS is a label used by the counts,
  // not by a record, so it is refused as well.
  for (const char* text : {"", "match", " MATCH", "MATCH ", "DUPLICATE_LEFT_KEYS", "NEW"}) {
    EXPECT_EQ(parse_record_status(text), std::nullopt) << text;
  }
}

TEST(Passed, OneRepeatedKeyCountsOnceAndFails) {
  ComparisonResult result = result_with({RowStatus::match});
  result.duplicate_left.push_back({Key{NormalizedValue("k")}, {2, 5, 9}});
  // Index 1 follows the single MATCH entry. The key has three positions, yet repeated keys are
  // counted and not their rows, so the number is 1.
  EXPECT_EQ(result.counts()[1], (std::pair<std::string, std::int64_t>{"DUPLICATE_LEFT_KEYS", 1}));
  EXPECT_FALSE(result.passed());

  ComparisonResult right = result_with({RowStatus::match});
  right.duplicate_right.push_back({Key{NormalizedValue("k")}, {2, 3}});
  EXPECT_FALSE(right.passed());
}

TEST(NormalizedValue, TextForms) {
  EXPECT_EQ(NormalizedValue().text(), "");
  EXPECT_EQ(NormalizedValue("2024-01-05").text(), "2024-01-05");
  EXPECT_EQ(NormalizedValue(mpz_class("-12345678901234567890123")).text(),
            "-12345678901234567890123");
  // A decimal keeps the spelling it was parsed from, with trailing zeros, exponent and the sign of
  // zero, although equality ignores all of these.
  for (const char* spelling : {"100.000", "1E+3", "0.00001", "-0", "1.50"}) {
    EXPECT_EQ(NormalizedValue(Decimal::parse(spelling)).text(), spelling);
  }
}

TEST(NormalizedValue, EqualityAndHashByValue) {
  NormalizedValue spelled(Decimal::parse("100.000"));
  NormalizedValue plain(Decimal::parse("100"));
  NormalizedValue exponent(Decimal::parse("1E+2"));
  EXPECT_EQ(spelled, plain);
  EXPECT_EQ(plain, exponent);
  // Equal values need equal hashes, or an unordered container could miss a key that is present.
  EXPECT_EQ(spelled.hash(), plain.hash());
  EXPECT_EQ(plain.hash(), exponent.hash());
  EXPECT_EQ(NormalizedValue(Decimal::parse("0")), NormalizedValue(Decimal::parse("-0.00")));
  EXPECT_EQ(NormalizedValue(Decimal::parse("0")).hash(),
            NormalizedValue(Decimal::parse("-0.00")).hash());
  EXPECT_NE(NormalizedValue(Decimal::parse("100.001")), plain);

  // Different kinds never meet, even with the same text form.
  EXPECT_NE(NormalizedValue("100"), NormalizedValue(mpz_class(100)));
  EXPECT_NE(NormalizedValue(mpz_class(100)), plain);
  // Both have an empty text form, so comparing text() could not tell them apart.
  EXPECT_NE(NormalizedValue(), NormalizedValue(""));
  EXPECT_EQ(NormalizedValue(), NormalizedValue(Absent{}));

  mpz_class wide("98765432109876543210987654321");
  // The copy has its own storage for the digits, so equality and hash must rest on the number and
  // not on an address.
  EXPECT_EQ(NormalizedValue(wide), NormalizedValue(mpz_class(wide)));
  EXPECT_EQ(NormalizedValue(wide).hash(), NormalizedValue(mpz_class(wide)).hash());
  EXPECT_NE(NormalizedValue(wide), NormalizedValue(mpz_class(-wide)));
}

TEST(KeyHash, EqualKeysMeetInASet) {
  std::unordered_set<Key, KeyHash> keys;
  keys.insert({NormalizedValue("a"), NormalizedValue(Decimal::parse("1.0"))});
  EXPECT_EQ(keys.count({NormalizedValue("a"), NormalizedValue(Decimal::parse("1"))}), 1u);
  EXPECT_EQ(keys.count({NormalizedValue("a"), NormalizedValue(Decimal::parse("1.01"))}), 0u);
  // A key that is only the beginning of a stored key is a different key.
  EXPECT_EQ(keys.count({NormalizedValue("a")}), 0u);
}

}  // namespace
}  // namespace quellbrook

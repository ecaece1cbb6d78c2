/*
 * Pins down how headers from a left and a right list are paired, starting with the small steps and
 * ending with whole lists. Table-driven tests fix the normalized form of a header, its alias
 * group, its guessed type, whether it looks like a key, and the ratio that scores two texts. The
 * parameterized suite then runs suggest_mappings on complete lists, where exact, alias and fuzzy
 * pairs and the leftovers of both sides meet in one ordered result.
 */
#include "quellbrook/rules/mapping.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "quellbrook/base/text.h"

namespace quellbrook {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// HeaderMapping and not in the unnamed one below.
void PrintTo(const HeaderMapping& m, std::ostream* out) {
  *out << "{" << m.left << " | " << m.right << " | " << to_text(m.method) << " | " << m.score
       << " | " << (m.auto_accept ? "auto" : "review") << "}";
}

namespace {

struct TextCase {
  const char* header;
  const char* expected;
};

// NFKC turns the Roman numeral twelve into XII, folding makes it xii, and the space goes, which
// leaves lotxii. One half becomes 1, a fraction slash and 2, of which the digits stay. A header
// made of symbols alone ends up empty, a case the pairing tests return to.
TEST(MappingTest, NormalizedHeaderKeepsLettersAndNumbersAfterNfkcAndFolding) {
  const TextCase cases[] = {
      {"Order ID", "orderid"},
      {"P.O. No.", "pono"},
      {"Qty (pcs)", "qtypcs"},
      {"\uFF31\uFF54\uFF59", "qty"},  // full-width letters
      {"Due-Date", "duedate"},
      {"#", ""},
      {"", ""},
      {"Stra\u00DFe", "strasse"},
      {"Caf\u00E9", "caf\u00E9"},
      {"x\u0301y", "xy"},        // a combining mark without a composed form is dropped
      {"Lot \u216B", "lotxii"},  // Roman numeral twelve spells out under NFKC
      {"\u00BD", "12"},          // the fraction slash is a symbol
      {"\u0661\u0662 \u4E00", "\u0661\u0662\u4E00"},  // other scripts' digits and numerals
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalized_header(c.header), c.expected) << c.header;
  }
}

// Smallest means first in text order: count sorts before qty and quantity, so both headers give
// count.
TEST(MappingTest, CanonicalHeaderUsesTheSmallestMemberOfTheAliasGroup) {
  const TextCase cases[] = {
      {"Quantity", "count"},
      {"Qty", "count"},
      {"Unit Price", "priceperunit"},
      {"Order ID", "orderid"},
      {"P.O. Number", "orderid"},
      {"Line No", "itemid"},
      {"SKU", "partid"},
      {"Due Date", "deliverydate"},
      {"Currency", "ccy"},
      {"Total Amount", "amount"},
      {"Item Description", "description"},
      {"Order Date", "orderdate"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_header(c.header), c.expected) << c.header;
  }
}

// The order of the tests decides headers that fit several types: Update Rate holds the letters of
// date and is a date, although Exchange Rate is a number. Discount and Counts both contain the
// letters of count and stay text, so a plain substring search for count would break this table.
TEST(MappingTest, InferTypeTestsDateThenIntegerThenNumber) {
  const TextCase cases[] = {
      {"Ship Date", "date"},
      {"Birthday", "date"},
      {"Update Rate", "date"},
      {"Candidate ID", "date"},
      {"Qty", "integer"},
      {"Line Number", "integer"},
      {"Item Count", "integer"},
      {"Total Qty", "integer"},
      {"Order Qty", "integer"},
      {"Counts", "text"},
      {"Unit Price", "number"},
      {"Amount", "number"},
      {"Cost", "number"},
      {"Exchange Rate", "number"},
      {"Grand Total", "number"},
      {"Value", "number"},
      {"Discount", "text"},
      {"Name", "text"},
      {"#", "text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(infer_type(c.header), c.expected) << c.header;
  }
}

// Endings are compared without regard to word boundaries: Paid is accepted because it ends in id,
// and Casino because it ends in no. The same letters at the start do not help, so Identifier,
// Keyword and Keys are refused.
TEST(MappingTest, LikelyKeyLooksAtNamesAndEndings) {
  struct Case {
    const char* header;
    bool expected;
  };
  const Case cases[] = {
      {"Order ID", true},     {"SKU", true},      {"Key", true},         {"Phone Number", true},
      {"Product Code", true}, {"Item No.", true}, {"Paid", true},        {"Casino", true},
      {"Code", true},         {"Name", false},    {"Keyword", false},    {"Keys", false},
      {"Description", false}, {"#", false},       {"Identifier", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(likely_key(c.header), c.expected) << c.header;
  }
}

// The ratio is twice the number of matched characters divided by the combined length. The longest
// common block is taken first, then the search repeats to its left and to its right. For orderid
// and orderdate that is order, then d, so 2 * 6 / 16 = 0.75. Two empty texts count as equal, where
// the formula alone would divide by zero.
TEST(MappingTest, SimilarityRatioWorkedScores) {
  struct Case {
    const char* a;
    const char* b;
    double expected;
  };
  const Case cases[] = {
      {"shipdate", "shippingdate", 0.8},
      {"customername", "custname", 0.8},
      {"orderid", "orderdate", 0.75},
      {"count", "counts", 10.0 / 11.0},
      {"priceperunit", "price", 10.0 / 17.0},
      {"ab", "ba", 0.5},
      {"abc", "abc", 1.0},
      {"abc", "xyz", 0.0},
      {"abc", "", 0.0},
      {"", "", 1.0},
      // "ab" then "ab" again on the right side of the first block.
      {"abxab", "abyab", 0.8},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(similarity_ratio(to_utf32(c.a), to_utf32(c.b)), c.expected)
        << c.a << " / " << c.b;
  }
}

TEST(MappingTest, SimilarityRatioTakesTheEarliestLongestBlock) {
  // "abcd" appears twice in the second text; the first is taken, which leaves
  // nothing before it to match "PX" against (the second would have let "P" match).
  EXPECT_DOUBLE_EQ(similarity_ratio(U"PXabcd", U"abcdPabcd"), 2.0 * 4 / 15);
  // Equal blocks "ab" and "cd": the one earliest in the first text wins and the
  // other cannot be matched on either side of it.
  EXPECT_DOUBLE_EQ(similarity_ratio(U"abcd", U"cdab"), 2.0 * 2 / 8);
}

// A popular character cannot start a block, but a block found through another character can grow
// over it. In SeedWidensBackwards the b is the one usable start and grows back over three a,
// giving 4 matched characters in a combined length of 5 + 200.
TEST(MappingTest, PopularCharactersOfLongTextsCannotSeedABlock) {
  std::u32string many_a(200, U'a');
  struct Case {
    const char* name;
    std::u32string a;
    std::u32string b;
    double expected;
  };
  const Case cases[] = {
      // With 200 characters "a" is popular: the block "b" is found and cannot widen.
      {"PopularSkipped", U"baaa", many_a + U"b", 2.0 * 1 / 205},
      // 199 characters: nothing is popular and "aaa" is the longest block.
      {"ShortTextNothingPopular", U"baaa", std::u32string(198, U'a') + U"b", 2.0 * 3 / 203},
      // No seed at all: the empty block at the start widens only over equal characters.
      {"EmptySeedWidensForward", U"aaa", many_a, 2.0 * 3 / 203},
      {"EmptySeedBlockedAtStart", U"xaaa", many_a, 0.0},
      // A seed widens backwards over popular characters.
      {"SeedWidensBackwards", U"xaaab", U"y" + std::u32string(198, U'a') + U"b", 2.0 * 4 / 205},
      // The limit is 200 / 100 + 1 = 3 occurrences: three are allowed, four are popular.
      {"AtLimitNotPopular", U"x", U".xxx" + std::u32string(196, U'.'), 2.0 * 1 / 201},
      {"AboveLimitPopular", U"x", U".xxxx" + std::u32string(195, U'.'), 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(similarity_ratio(c.a, c.b), c.expected) << c.name;
  }
}

struct SuggestCase {
  const char* name;
  std::vector<std::string> left;
  std::vector<std::string> right;
  // One entry per left header in left order, followed by the right headers that found no partner.
  // The missing side of an unmatched entry is an empty string.
  std::vector<HeaderMapping> expected;
};

void PrintTo(const SuggestCase& c, std::ostream* out) { *out << c.name; }

// Leftover right headers sort by case-folded text. STRASSE and its spelling with a sharp s fold to
// the same text, so their position in the right list decides. Headers whose normalized form is
// empty may pair exactly but are not paired by alias or fuzzy score, even though two empty texts
// have a ratio of 1.0.
class SuggestTest : public ::testing::TestWithParam<SuggestCase> {};

// An exact pair needs the normalized form to be unique on the right. With Qty and QTY both there,
// qty is left to the fuzzy pass, which scores 1.0 and still leaves auto_accept off. On the left a
// repeated form is allowed, and the first header takes the partner.
TEST_P(SuggestTest, PairsAndOrdersHeaders) {
  const SuggestCase& c = GetParam();
  EXPECT_EQ(suggest_mappings(c.left, c.right), c.expected);
}

// A score of 0.72 still pairs: nine shared characters in 9 + 16 give 18 / 25, while one more
// character on the right gives 18 / 26 and no pair. Price stays alone because unitprice and price
// reach only 10 / 14. Candidates are taken by falling score, not by left order, so Ship Dt with 12
// / 14 beats Shipping Date with 0.8. Ties go to the smaller case-folded text: abce sorts before
// abcf, whereas ABCF would come first by byte value.
INSTANTIATE_TEST_SUITE_P(
    Mapping, SuggestTest,
    ::testing::Values(
        SuggestCase{"Empty", {}, {}, {}},
        SuggestCase{"AliasesAndExact",
                    {"Order ID", "Qty", "Price"},
                    {"Price", "Quantity", "Order No", "Extra"},
                    {{"Order ID", "Order No", MappingMethod::alias, 0.92, false},
                     {"Qty", "Quantity", MappingMethod::alias, 0.92, false},
                     {"Price", "Price", MappingMethod::exact, 1.0, true},
                     {"", "Extra", MappingMethod::unmatched_right, 0.0, false}}},
        SuggestCase{"TwoRightHeadersShareTheNormalizedHeader",
                    {"qty"},
                    {"Qty", "QTY"},
                    {{"qty", "Qty", MappingMethod::fuzzy, 1.0, false},
                     {"", "QTY", MappingMethod::unmatched_right, 0.0, false}}},
        SuggestCase{"ExactPassUsesEachRightHeaderOnce",
                    {"Qty", "qty"},
                    {"QTY"},
                    {{"Qty", "QTY", MappingMethod::exact, 1.0, true},
                     {"qty", "", MappingMethod::unmatched_left, 0.0, false}}},
        SuggestCase{"SymbolOnlyHeadersPairExactly",
                    {"#", "Name"},
                    {"%", "name"},
                    {{"#", "%", MappingMethod::exact, 1.0, true},
                     {"Name", "name", MappingMethod::exact, 1.0, true}}},
        SuggestCase{"EmptyFormsNeverAlias",
                    {"#", "Note"},
                    {"%", "*"},
                    {{"#", "", MappingMethod::unmatched_left, 0.0, false},
                     {"Note", "", MappingMethod::unmatched_left, 0.0, false},
                     {"", "%", MappingMethod::unmatched_right, 0.0, false},
                     {"", "*", MappingMethod::unmatched_right, 0.0, false}}},
        SuggestCase{"FuzzyPairsAndLeftovers",
                    {"Ship Date", "Customer Name", "Unit Price"},
                    {"Shipping Date", "Cust Name", "Price", "zeta", "Alpha"},
                    {{"Ship Date", "Shipping Date", MappingMethod::fuzzy, 0.8, false},
                     {"Customer Name", "Cust Name", MappingMethod::fuzzy, 0.8, false},
                     {"Unit Price", "", MappingMethod::unmatched_left, 0.0, false},
                     {"", "Alpha", MappingMethod::unmatched_right, 0.0, false},
                     {"", "Price", MappingMethod::unmatched_right, 0.0, false},
                     {"", "zeta", MappingMethod::unmatched_right, 0.0, false}}},
        SuggestCase{"FuzzyIsOfferedForReview",
                    {"Order ID"},
                    {"Order Date"},
                    {{"Order ID", "Order Date", MappingMethod::fuzzy, 0.75, false}}},
        SuggestCase{"ScoreAtThresholdIsAccepted",
                    {"abcdefghi"},
                    {"abcdefghijklmnop"},
                    {{"abcdefghi", "abcdefghijklmnop", MappingMethod::fuzzy, 0.72, false}}},
        SuggestCase{"ScoreBelowThresholdIsNot",
                    {"abcdefghi"},
                    {"abcdefghijklmnopq"},
                    {{"abcdefghi", "", MappingMethod::unmatched_left, 0.0, false},
                     {"", "abcdefghijklmnopq", MappingMethod::unmatched_right, 0.0, false}}},
        SuggestCase{"HigherScoreWinsAcrossLeftOrder",
                    {"Shipping Date", "Ship Dt"},
                    {"Ship Date"},
                    {{"Shipping Date", "", MappingMethod::unmatched_left, 0.0, false},
                     {"Ship Dt", "Ship Date", MappingMethod::fuzzy, 12.0 / 14.0, false}}},
        SuggestCase{"EqualScoresGoToTheFirstCaseFoldedLeft",
                    {"ABCF", "abce"},
                    {"abcd"},
                    {{"ABCF", "", MappingMethod::unmatched_left, 0.0, false},
                     {"abce", "abcd", MappingMethod::fuzzy, 0.75, false}}},
        SuggestCase{"EqualScoresGoToTheFirstCaseFoldedRight",
                    {"abcd"},
                    {"ABCF", "abce"},
                    {{"abcd", "abce", MappingMethod::fuzzy, 0.75, false},
                     {"", "ABCF", MappingMethod::unmatched_right, 0.0, false}}},
        SuggestCase{"UnmatchedRightByFoldedTextThenRightOrder",
                    {"Key"},
                    {"key", "b", "STRASSE", "A", "Stra\u00DFe"},
                    {{"Key", "key", MappingMethod::exact, 1.0, true},
                     {"", "A", MappingMethod::unmatched_right, 0.0, false},
                     {"", "b", MappingMethod::unmatched_right, 0.0, false},
                     {"", "STRASSE", MappingMethod::unmatched_right, 0.0, false},
                     {"", "Stra\u00DFe", MappingMethod::unmatched_right, 0.0, false}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quellbrook

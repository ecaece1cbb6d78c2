/*
 * Builds small ComparisonResult objects in memory and checks how a ResultTable flattens them into
 * records and then filters, sorts, steps through and marks them. The sample has six rows and two
 * duplicate groups, which become nine records; reviewed_sample adds a review entry for each record
 * and aged_sample adds an age to those entries. Record order is row order, then the left
 * duplicates, then the right ones, and the expected lists rely on it, so moving a sample row
 * shifts many expectations. Indexes passed to the table count the rows shown at that moment, so
 * the same number can mean another record after set_filter or sort_by.
 */
#include "quellbrook/window_model/result_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/report/report.h"

namespace quellbrook {
namespace {

Key key(std::initializer_list<NormalizedValue> parts) { return Key(parts); }

// The differences default to none because the DIFFERENT row is the only sample row that carries
// any. Key and list are taken by value and moved into the result.
RowResult row(Key k, RowStatus status, std::optional<std::int64_t> left,
              std::optional<std::int64_t> right, std::vector<FieldDifference> differences = {}) {
  return RowResult{std::move(k), status, left, right, std::move(differences), ""};
}

// Nine records: MATCH rows around a two-field difference, both missing sides, an
// invalid key and one duplicate on each side.
std::shared_ptr<const ComparisonResult> sample() {
  // Filled through a non-const pointer and returned as pointer to const, so a test that wants a
  // changed sample has to copy it first, as reviewed_sample does.
  auto result = std::make_shared<ComparisonResult>();
  Config config;
  config.keys = {ColumnRule{"id", "ID", "ID"}};
  // memo is configured, but no row differs in it, which gives the filter test a known field name
  // that finds nothing.
  config.fields = {ColumnRule{"qty", "Qty", "Qty", "integer"}, ColumnRule{"name", "Name", "Name"},
                   ColumnRule{"memo", "Memo", "Memo"}};
  result->config = config;
  // The left row numbers are 5, 2, 10, 3, none and 4, so neither record order nor text order
  // equals numeric order: as text, 10 would come before 2. The Straße row holds two differences
  // and so becomes two records.
  result->rows = {
      row(key({"ROW_5"}), RowStatus::invalid_key, 5, std::nullopt),
      row(key({"A-1"}), RowStatus::match, 2, 2),
      row(key({"Straße"}), RowStatus::different, 10, 3,
          {{"qty", std::string("9"), mpz_class(10)}, {"name", std::string("x"), std::string("y")}}),
      row(key({"b-2"}), RowStatus::match, 3, 4),
      row(key({"C-3"}), RowStatus::missing_left, std::nullopt, 6),
      row(key({"d-4"}), RowStatus::missing_right, 4, std::nullopt),
  };
  // Each entry pairs a key with the row numbers that share it. Both duplicate keys also appear as
  // MATCH rows, so one key can be found under two statuses.
  result->duplicate_left = {{key({"A-1"}), {2, 7}}};
  result->duplicate_right = {{key({"b-2"}), {4, 9}}};
  return result;
}

// "key status field" of every shown record, in order.
std::vector<std::string> shown(const ResultTable& table) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < table.size(); ++i) {
    std::string line = table.text(i, KEY_COLUMN) + " " + table.text(i, STATUS_COLUMN);
    // Records without a field would otherwise end in a space and not equal texts such as "ROW_5
    // INVALID_KEY".
    if (!table.text(i, FIELD_COLUMN).empty()) line += " " + table.text(i, FIELD_COLUMN);
    out.push_back(line);
  }
  return out;
}

TEST(ResultTableTest, StartsWithEverythingButMatches) {
  ResultTable table(sample());
  // total counts all nine records whatever the filter, while size and shown see the seven that
  // remain once the two MATCH records are hidden.
  EXPECT_EQ(table.total(), 9);
  // These are counts of records: the Straße row adds 2 to DIFFERENT, one for each field. The
  // verdict line further down counts rows, so there DIFFERENT is 1.
  EXPECT_EQ(table.status_counts(), (std::array<std::int64_t, 7>{2, 2, 1, 1, 1, 1, 1}));
  EXPECT_EQ(table.fields(), (std::vector<std::string>{"qty", "name", "memo"}));
  EXPECT_EQ(table.filter(), default_result_filter());
  EXPECT_EQ(shown(table), (std::vector<std::string>{"ROW_5 INVALID_KEY", "Straße DIFFERENT qty",
                                                    "Straße DIFFERENT name", "C-3 MISSING_LEFT",
                                                    "d-4 MISSING_RIGHT", "A-1 DUPLICATE_LEFT",
                                                    "b-2 DUPLICATE_RIGHT"}));
  // Shown row 1 leads back to row 2 of the result, difference 0, because row 1 of the result is
  // the hidden A-1 match.
  EXPECT_EQ(table.source(1), (RecordSource{RecordSource::From::row, 2, 0}));
  EXPECT_EQ(table.text(1, LEFT_ROW_COLUMN), "10");
  // This 10 is the qty value held as an mpz_class and shown in plain decimal; that the left row
  // number above is also 10 is a coincidence of the sample.
  EXPECT_EQ(table.text(1, RIGHT_VALUE_COLUMN), "10");
  EXPECT_EQ(table.text(3, LEFT_ROW_COLUMN), "");
  // A duplicate record lists all the row numbers of its key in one cell, separated by commas.
  EXPECT_EQ(table.text(5, LEFT_ROW_COLUMN), "2,7");
  EXPECT_EQ(verdict_line(table.result()),
            "FAIL \u2014 DIFFERENT=1, DUPLICATE_LEFT_KEYS=1, DUPLICATE_RIGHT_KEYS=1, "
            "INVALID_KEY=1, MATCH=2, MISSING_LEFT=1, MISSING_RIGHT=1");
  // Seven records are shown, so 6 is the last index and 7 the first one refused.
  EXPECT_THROW(table.record(7), InvalidValueError);
}

// One filter and the lines it should leave, shared by the status filter and review filter tests.
// The braces fill ResultFilter in the order statuses, field, key text, review statuses, ages, and
// a case may leave off the last ones.
struct FilterCase {
  const char* name;
  ResultFilter filter;
  std::vector<std::string> shown;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it the object would be dumped as bytes.
void PrintTo(const FilterCase& c, std::ostream* out) { *out << c.name; }

class ResultFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ResultFilterTest, ShowsThePassingRecordsInOrder) {
  ResultTable table(sample());
  table.set_filter(GetParam().filter);
  EXPECT_EQ(shown(table), GetParam().shown);
}

// An empty status list shows nothing, whereas an empty field or key text sets no limit. Choosing a
// field also removes records that have none: OneField admits three statuses, yet C-3 and the
// duplicate A-1 go and just the name difference stays. In KeyCaseFolded the key Straße and the
// text STRASSE both fold to strasse, since ß folds to ss.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultFilterTest,
    ::testing::Values(
        FilterCase{"MatchesOnly", {{RecordStatus::match}, "", ""}, {"A-1 MATCH", "b-2 MATCH"}},
        FilterCase{"NoStatus", {{}, "", ""}, {}},
        FilterCase{
            "OneField",
            {{RecordStatus::different, RecordStatus::missing_left, RecordStatus::duplicate_left},
             "name",
             ""},
            {"Straße DIFFERENT name"}},
        FilterCase{"FieldWithoutDifferences", {{RecordStatus::different}, "memo", ""}, {}},
        // ASCII keys are searched without regard to letter case.
        FilterCase{
            "KeyPartAnyCase",
            {{RecordStatus::match, RecordStatus::duplicate_left, RecordStatus::duplicate_right},
             "",
             "b-"},
            {"b-2 MATCH", "b-2 DUPLICATE_RIGHT"}},
        // Other keys are compared after full case folding.
        FilterCase{"KeyCaseFolded",
                   {{RecordStatus::different}, "", "STRASSE"},
                   {"Straße DIFFERENT qty", "Straße DIFFERENT name"}},
        FilterCase{"KeyNowhere", {{RecordStatus::match, RecordStatus::different}, "", "zz"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected keys are written as key:field, so that the two Straße records can be told apart.
// Column -1 asks for record order.
struct SortCase {
  const char* name;
  int column;
  bool descending;
  std::vector<std::string> keys;
};

void PrintTo(const SortCase& c, std::ostream* out) { *out << c.name; }

class ResultSortTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(ResultSortTest, SortsTheShownRecordsTiesInRecordOrder) {
  ResultTable table(sample());
  // Leaves out the invalid key and the duplicates, so six records remain: one for each of the
  // other rows and a second one for Straße.
  table.set_filter({{RecordStatus::match, RecordStatus::different, RecordStatus::missing_left,
                     RecordStatus::missing_right},
                    "",
                    ""});
  table.sort_by(GetParam().column, GetParam().descending);
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < table.size(); ++i) {
    keys.push_back(table.text(i, KEY_COLUMN) + ":" + table.text(i, FIELD_COLUMN));
  }
  EXPECT_EQ(keys, GetParam().keys);
  // A new filter keeps the sort.
  table.set_filter(table.filter());
  EXPECT_EQ(table.size(), keys.size());
  // In record order the first entry would be A-1, so the cases that begin with another key show
  // that the sort survived the new filter.
  EXPECT_EQ(table.text(0, KEY_COLUMN) + ":" + table.text(0, FIELD_COLUMN), keys.front());
}

// By code point, capitals come before small letters, so A, C and S precede b and d. Descending
// order turns the keys round but not the ties: qty stays before name. By left row the numbers run
// none, 2, 3, 4, 10, 10. By right value descending, the text y comes first, then the number 10,
// then the records without a value in record order.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultSortTest,
    ::testing::Values(SortCase{"RecordOrder",
                               -1,
                               false,
                               {"A-1:", "Straße:qty", "Straße:name", "b-2:", "C-3:", "d-4:"}},
                      SortCase{"KeyByCodePoint",
                               KEY_COLUMN,
                               false,
                               {"A-1:", "C-3:", "Straße:qty", "Straße:name", "b-2:", "d-4:"}},
                      SortCase{"KeyDescendingTiesStay",
                               KEY_COLUMN,
                               true,
                               {"d-4:", "b-2:", "Straße:qty", "Straße:name", "C-3:", "A-1:"}},
                      // Row numbers sort by value (10 after 4), absent ones first.
                      SortCase{"LeftRowByNumber",
                               LEFT_ROW_COLUMN,
                               false,
                               {"C-3:", "A-1:", "b-2:", "d-4:", "Straße:qty", "Straße:name"}},
                      // Empty values first, then numbers by value, then other texts.
                      SortCase{"LeftValue",
                               LEFT_VALUE_COLUMN,
                               false,
                               {"A-1:", "b-2:", "C-3:", "d-4:", "Straße:qty", "Straße:name"}},
                      SortCase{"RightValueDescending",
                               RIGHT_VALUE_COLUMN,
                               true,
                               {"Straße:name", "Straße:qty", "A-1:", "b-2:", "C-3:", "d-4:"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResultTableTest, StepsBetweenDifferencesAndColoursDifferingValues) {
  ResultTable table(sample());
  table.set_filter(
      {{RecordStatus::match, RecordStatus::different, RecordStatus::missing_left}, "", ""});
  // A-1 MATCH, Straße qty, Straße name, b-2 MATCH, C-3 MISSING_LEFT
  ASSERT_EQ(table.size(), 5u);
  // Without a current row, forward starts at the top and finds 1, and back starts at the bottom
  // and finds 4. There is no wrapping: 4 forward and 1 back give nothing. Going forward from 2
  // skips the match at 3, and that match is itself a valid place to start, leading back to 2.
  struct Step {
    std::optional<std::size_t> from;
    bool forward;
    std::optional<std::size_t> to;
  } steps[] = {{std::nullopt, true, 1},  {1, true, 2},  {2, true, 4},
               {4, true, std::nullopt},  {4, false, 2}, {1, false, std::nullopt},
               {std::nullopt, false, 4}, {3, false, 2}};
  for (const Step& step : steps) {
    // In a failure message 99 means that no start row was given; the table has just five rows.
    EXPECT_EQ(table.next_difference(step.from, step.forward), step.to)
        << step.from.value_or(99) << (step.forward ? " forward" : " back");
  }
  EXPECT_TRUE(table.differs(1, LEFT_VALUE_COLUMN));
  EXPECT_TRUE(table.differs(2, RIGHT_VALUE_COLUMN));
  EXPECT_FALSE(table.differs(1, KEY_COLUMN));
  EXPECT_FALSE(table.differs(0, LEFT_VALUE_COLUMN));
  // C-3 is a stop for next_difference, but a row missing on one side has no pair of field values
  // to compare, so its value cell is not coloured.
  EXPECT_FALSE(table.differs(4, RIGHT_VALUE_COLUMN));
  EXPECT_FALSE(table.is_difference(0));
  EXPECT_TRUE(table.is_difference(4));

  // A default result has no rows, which gives a PASS verdict. The duplicate counts are printed
  // even at 0, while row statuses that do not occur are left out.
  ResultTable empty(std::make_shared<ComparisonResult>());
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.next_difference(std::nullopt, true), std::nullopt);
  EXPECT_EQ(verdict_line(empty.result()),
            "PASS \u2014 DUPLICATE_LEFT_KEYS=0, DUPLICATE_RIGHT_KEYS=0");
}

// The sample reviewed against a register, record by record: NEW, "", EXPLAINED,
// RECURRING, RESOLVED, NEW, EXPLAINED, RECURRING, NEW.
std::shared_ptr<const ComparisonResult> reviewed_sample() {
  // sample returns a pointer to const, so the result is copied before a review can be attached.
  auto result = std::make_shared<ComparisonResult>(*sample());
  ResultReview review;
  review.records = {{ReviewStatus::new_difference, ""},     {ReviewStatus::none, ""},
                    {ReviewStatus::explained, "timing"},    {ReviewStatus::recurring, ""},
                    {ReviewStatus::resolved, ""},           {ReviewStatus::new_difference, ""},
                    {ReviewStatus::explained, "cancelled"}, {ReviewStatus::recurring, ""},
                    {ReviewStatus::new_difference, ""}};
  // The index of each row's first review entry: Straße takes 2 and 3, so b-2 starts at 4. The
  // duplicates follow at 7 and 8 and have no entry here. If the sample changes, these numbers and
  // the nine entries above must change with it.
  review.row_start = {0, 1, 2, 4, 5, 6};
  result->review = review;
  return result;
}

// A RESOLVED record is a MATCH, which default_result_filter hides, so the review cases choose all
// statuses to be able to see it.
std::vector<RecordStatus> every_status() {
  return std::vector<RecordStatus>(RECORD_STATUSES.begin(), RECORD_STATUSES.end());
}

class ReviewFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ReviewFilterTest, ShowsTheRecordsOfTheChosenReviewStatuses) {
  ResultTable table(reviewed_sample());
  table.set_filter(GetParam().filter);
  EXPECT_EQ(shown(table), GetParam().shown);
  // Without a review no record has a review status to choose.
  ResultTable plain(sample());
  plain.set_filter(GetParam().filter);
  // The guard is for the case that chooses no review status: there the plain table shows its
  // records as usual.
  if (!GetParam().filter.review_statuses.empty()) {
    EXPECT_EQ(plain.size(), 0u);
  }
}

// An empty review list lets all records pass, unlike an empty status list. The order of the chosen
// statuses does not matter: ExplainedOrRecurring names RECURRING first and still gives records 2,
// 3, 6 and 7 in that order. WithFieldAndKey narrows in steps: the statuses leave the two Straße
// records and d-4, the text str leaves Straße, and the field name leaves record 3, which is
// RECURRING.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReviewFilterTest,
    ::testing::Values(
        FilterCase{"NoneChosenShowsAll",
                   {every_status(), "", "", {}},
                   {"ROW_5 INVALID_KEY", "A-1 MATCH", "Straße DIFFERENT qty",
                    "Straße DIFFERENT name", "b-2 MATCH", "C-3 MISSING_LEFT", "d-4 MISSING_RIGHT",
                    "A-1 DUPLICATE_LEFT", "b-2 DUPLICATE_RIGHT"}},
        FilterCase{"New",
                   {every_status(), "", "", {ReviewStatus::new_difference}},
                   {"ROW_5 INVALID_KEY", "C-3 MISSING_LEFT", "b-2 DUPLICATE_RIGHT"}},
        FilterCase{"ExplainedOrRecurring",
                   {every_status(), "", "", {ReviewStatus::recurring, ReviewStatus::explained}},
                   {"Straße DIFFERENT qty", "Straße DIFFERENT name", "d-4 MISSING_RIGHT",
                    "A-1 DUPLICATE_LEFT"}},
        // A MATCH whose key differed in the last run; the other MATCH has no status.
        FilterCase{"Resolved", {every_status(), "", "", {ReviewStatus::resolved}}, {"b-2 MATCH"}},
        FilterCase{"ResolvedButMatchesHidden",
                   {default_result_filter().statuses, "", "", {ReviewStatus::resolved}},
                   {}},
        // The other filters still apply, a field picking one record of a row.
        FilterCase{"WithFieldAndKey",
                   {{RecordStatus::different, RecordStatus::missing_right},
                    "name",
                    "str",
                    {ReviewStatus::recurring}},
                   {"Straße DIFFERENT name"}},
        FilterCase{
            "WithKeySearch",
            {every_status(), "", "b-", {ReviewStatus::new_difference, ReviewStatus::resolved}},
            {"b-2 MATCH", "b-2 DUPLICATE_RIGHT"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResultTableTest, ReviewColumnsCountsAndRecordsExplainedInTheWindow) {
  ResultTable plain(sample());
  EXPECT_FALSE(plain.reviewed());
  // A review adds three columns, 8 here against 11 below. Asking a plain table for one of them is
  // still allowed and gives an empty text.
  EXPECT_EQ(plain.column_count(), 8);
  EXPECT_EQ(plain.review(0).status, ReviewStatus::none);
  EXPECT_EQ(plain.review_counts(), (std::array<std::int64_t, 4>{0, 0, 0, 0}));
  // Without a review there is nothing to mark, and the call reports 0 rather than throwing.
  EXPECT_EQ(plain.mark_explained({0}, "r"), 0u);
  EXPECT_EQ(plain.text(0, REVIEW_STATUS_COLUMN), "");

  ResultTable table(reviewed_sample());
  EXPECT_TRUE(table.reviewed());
  EXPECT_EQ(table.column_count(), 11);
  EXPECT_STREQ(result_column_heading(REVIEW_STATUS_COLUMN), "REVIEW_STATUS");
  EXPECT_STREQ(result_column_heading(REVIEW_REASON_COLUMN), "REVIEW_REASON");
  // The order is NEW, RECURRING, EXPLAINED, RESOLVED. The resolved b-2 is counted although the
  // default filter hides it; the A-1 match has no status and is not counted, so the sum is 8 and
  // not 9.
  EXPECT_EQ(table.review_counts(), (std::array<std::int64_t, 4>{3, 2, 2, 1}));
  // Shown: ROW_5, Straße qty, Straße name, C-3, d-4, A-1 dup, b-2 dup.
  ASSERT_EQ(table.size(), 7u);
  EXPECT_EQ(table.text(1, REVIEW_STATUS_COLUMN), "EXPLAINED");
  EXPECT_EQ(table.text(1, REVIEW_REASON_COLUMN), "timing");
  EXPECT_EQ(table.text(5, REVIEW_STATUS_COLUMN), "RECURRING");
  EXPECT_EQ(table.text(6, REVIEW_STATUS_COLUMN), "NEW");

  // Sorting by review status: EXPLAINED, NEW, RECURRING by code point, ties in
  // record order.
  table.sort_by(REVIEW_STATUS_COLUMN, false);
  EXPECT_EQ(shown(table), (std::vector<std::string>{"Straße DIFFERENT qty", "d-4 MISSING_RIGHT",
                                                    "ROW_5 INVALID_KEY", "C-3 MISSING_LEFT",
                                                    "b-2 DUPLICATE_RIGHT", "Straße DIFFERENT name",
                                                    "A-1 DUPLICATE_LEFT"}));
  // Back to record order, so that the indexes below follow the sample again.
  table.sort_by(-1, false);

  // Explaining the NEW records shown as such: they leave a filter of NEW records,
  // the counts follow, and the result keeps its own review.
  table.set_filter({every_status(), "", "", {ReviewStatus::new_difference}});
  ASSERT_EQ(table.size(), 3u);
  // The indexes are those of the rows shown before the call: 0 is ROW_5 and 2 is the duplicate
  // b-2. Index 2 is given twice but marked and counted once. Had the filter been applied again
  // after the first mark, index 2 would already be out of range.
  EXPECT_EQ(table.mark_explained({0, 2, 2}, "agreed"), 2u);
  EXPECT_EQ(shown(table), (std::vector<std::string>{"C-3 MISSING_LEFT"}));
  // Two records moved: NEW goes from 3 to 1 and EXPLAINED from 2 to 4.
  EXPECT_EQ(table.review_counts(), (std::array<std::int64_t, 4>{1, 2, 4, 1}));
  EXPECT_EQ(table.result().review->records[0].status, ReviewStatus::new_difference);
  table.set_filter({every_status(), "", "", {ReviewStatus::explained}});
  EXPECT_EQ(shown(table), (std::vector<std::string>{"ROW_5 INVALID_KEY", "Straße DIFFERENT qty",
                                                    "d-4 MISSING_RIGHT", "b-2 DUPLICATE_RIGHT"}));
  EXPECT_EQ(table.review(0).status, ReviewStatus::explained);
  EXPECT_EQ(table.review(0).reason, "agreed");
  EXPECT_EQ(table.text(3, REVIEW_REASON_COLUMN), "agreed");
  // A MATCH is no difference to explain; a row not shown is refused.
  table.set_filter({{RecordStatus::match}, "", "", {}});
  EXPECT_EQ(table.mark_explained({0, 1}, "x"), 0u);
  // review takes the index of a shown row, not of a record: row 1 is b-2 here, which is record 4
  // and stays RESOLVED.
  EXPECT_EQ(table.review(1).status, ReviewStatus::resolved);
  EXPECT_THROW(table.mark_explained({2}, "x"), InvalidValueError);
}

// The sample reviewed, each difference with an age: 0 to 95 days.
std::shared_ptr<const ComparisonResult> aged_sample() {
  auto result = std::make_shared<ComparisonResult>(*reviewed_sample());
  // One age for each of the nine records, in record order, so the array must grow with the sample.
  // -1 goes to the two matches, which have no age. Most of the others sit on bucket edges, such as
  // 30 and 31, or 61 and 90.
  const std::int32_t ages[] = {0, -1, 95, 40, -1, 61, 30, 31, 90};
  for (std::size_t i = 0; i < result->review->records.size(); ++i) {
    result->review->records[i].age_days = ages[i];
    result->review->records[i].first_seen = Date{2026, 1, 1};
  }
  return result;
}

// No range means no limit by age; a range without an upper limit is open-ended, as in OverNinety.
struct AgeFilterCase {
  const char* name;
  std::optional<AgeRange> ages;
  std::vector<std::string> shown;
};

class AgeFilterTest : public ::testing::TestWithParam<AgeFilterCase> {};

// An ageing bucket shows the differences of its ages, both limits included.
TEST_P(AgeFilterTest, ShowsTheDifferencesOfTheChosenAges) {
  ResultTable table(aged_sample());
  table.set_filter({every_status(), "", "", {}, GetParam().ages});
  EXPECT_EQ(shown(table), GetParam().shown);
  // Without a review no record has an age to choose.
  ResultTable plain(sample());
  plain.set_filter({every_status(), "", "", {}, GetParam().ages});
  if (GetParam().ages) {
    EXPECT_EQ(plain.size(), 0u);
  }
}

// A range also removes the two matches, whose age is -1, while AllAges keeps them. The age 30
// falls in the first bucket and 31 in the second, so no age belongs to two buckets.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgeFilterTest,
    ::testing::Values(
        AgeFilterCase{"AllAges",
                      std::nullopt,
                      {"ROW_5 INVALID_KEY", "A-1 MATCH", "Straße DIFFERENT qty",
                       "Straße DIFFERENT name", "b-2 MATCH", "C-3 MISSING_LEFT",
                       "d-4 MISSING_RIGHT", "A-1 DUPLICATE_LEFT", "b-2 DUPLICATE_RIGHT"}},
        AgeFilterCase{"UpToThirty", AgeRange{0, 30}, {"ROW_5 INVALID_KEY", "d-4 MISSING_RIGHT"}},
        AgeFilterCase{
            "ThirtyOneToSixty", AgeRange{31, 60}, {"Straße DIFFERENT name", "A-1 DUPLICATE_LEFT"}},
        AgeFilterCase{
            "SixtyOneToNinety", AgeRange{61, 90}, {"C-3 MISSING_LEFT", "b-2 DUPLICATE_RIGHT"}},
        AgeFilterCase{"OverNinety", AgeRange{91, std::nullopt}, {"Straße DIFFERENT qty"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The "Ageing" column shows the days, sorts by them, and keeps them when a record is
// explained in the window; the buckets count the differences.
TEST(ResultTableTest, AgeingColumnBucketsAndSort) {
  ResultTable table(aged_sample());
  EXPECT_STREQ(result_column_heading(AGEING_COLUMN), "Ageing");
  std::vector<std::pair<std::string, std::int64_t>> buckets;
  for (const ResultTable::AgeBucket& bucket : table.age_buckets()) {
    buckets.emplace_back(bucket.name, bucket.count);
  }
  // The ages are 0 and 30, then 40 and 31, then 61 and 90, then 95 alone: seven differences, with
  // the two matches left out.
  EXPECT_EQ(buckets, (std::vector<std::pair<std::string, std::int64_t>>{
                         {"0-30", 2}, {"31-60", 2}, {"61-90", 2}, {"over 90", 1}}));
  EXPECT_EQ(table.age_buckets().back().ages, (AgeRange{91, std::nullopt}));

  table.sort_by(AGEING_COLUMN, true);
  EXPECT_EQ(shown(table), (std::vector<std::string>{"Straße DIFFERENT qty", "b-2 DUPLICATE_RIGHT",
                                                    "C-3 MISSING_LEFT", "Straße DIFFERENT name",
                                                    "A-1 DUPLICATE_LEFT", "d-4 MISSING_RIGHT",
                                                    "ROW_5 INVALID_KEY"}));
  EXPECT_EQ(table.text(0, AGEING_COLUMN), "95");
  // Row 6 is ROW_5, the youngest record and so the last in descending order. The filter in use
  // does not limit review statuses, so the record keeps its place once explained.
  EXPECT_EQ(table.mark_explained({6}, "agreed"), 1u);
  EXPECT_EQ(table.review(6).status, ReviewStatus::explained);
  EXPECT_EQ(table.text(6, AGEING_COLUMN), "0");

  table.set_filter({{RecordStatus::match}, "", "", {}});
  // The A-1 match carries the age -1, yet its cell stays empty instead of showing that number.
  EXPECT_EQ(table.text(0, AGEING_COLUMN), "");
  EXPECT_TRUE(ResultTable(sample()).age_buckets().empty());
}

}  // namespace
}  // namespace quellbrook

/*
 * Checks the analytics bundle at three levels: the lists query_analytics builds, the JSON text
 * query_analytics_json writes for them, and the answer db_get_analytics_json puts together from
 * several readers. The early tests insert a few rows through open_stats_db and compare whole lists
 * with figures worked out by hand. The text tests then take the bundle's own encoding, or the
 * answer of one connection, as the reference and demand the same bytes. The last group works on a
 * TempStore file, where a child process writes or is killed in mid-transaction, or a reader thread
 * is refused. Those tests depend on order: the child must have reported its state before the
 * parent asks for an answer.
 */
#include "database/analytics.h"

#include "app/command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <system_error>
#include <thread>

#include "database/statistics_test_db.h"
#include "database/store.h"
#include "fixtures/held_child.h"
#include "fixtures/records.h"
#include "fixtures/temp_store.h"

using namespace sealbook;
using sealbook::test_db::insert_row;
using sealbook::test_db::open_stats_db;
using sealbook::test_db::scalar_text;

namespace {

// A failed query is recorded as a non-fatal failure and yields an empty bundle, so the calling
// test runs on and its comparisons work on empty lists. Tests that expect an error call
// query_analytics directly instead.
Analytics bundle_of(sqlite3* db, std::optional<int32_t> days = std::nullopt) {
  auto bundle = query_analytics(db, days);
  EXPECT_TRUE(bundle.ok()) << (bundle.ok() ? "" : bundle.error().message());
  return bundle.ok() ? *bundle : Analytics{};
}

// A date relative to today (UTC) as SQLite sees it, in year-month-day or month/day/year form.
std::string day(sqlite3* db, int offset_days, const char* format = "%Y-%m-%d") {
  // The date comes from SQLite's own clock, the one date('now') in the filter clause reads, so the
  // host's time zone cannot shift a row across the window's edge. An offset of -30 gives the
  // modifier '-30 days' and 366 gives '366 days', which SQLite accepts without a sign.
  return scalar_text(db, "SELECT strftime('" + std::string(format) + "', 'now', '" +
                             std::to_string(offset_days) + " days')");
}

// The exercise list has an entry per exercise even when no row counts, so "no data" is this list
// and not an empty one. Entries stand in kRecordExercises order, which lets tests overwrite a
// single one by index.
std::vector<ExerciseStat> zero_exercises() {
  std::vector<ExerciseStat> out;
  for (const auto& e : kRecordExercises) out.push_back({std::string(e.label), 0, 0, 0.0});
  return out;
}

// The filter asks for deleted_at IS NULL, so it matters only that this is not NULL; the date
// itself plays no part.
const char* const kDeleted = "2024-01-01 00:00:00";

}  // namespace

// The count is pasted behind a fixed minus sign: 30 gives '-30 days' and 0 gives '-0 days', which
// is today.
TEST(AnalyticsFilter, CarriesTheDayCountAsADecimalInteger) {
  EXPECT_EQ(analytics_filter_clause(std::nullopt), "AND deleted_at IS NULL");
  std::string windowed = analytics_filter_clause(30);
  // Finding the text at position 0 is a starts-with test: the deletion filter has to stay in front
  // when a window is added.
  EXPECT_EQ(windowed.rfind("AND deleted_at IS NULL AND date(\n", 0), 0u);
  EXPECT_TRUE(windowed.ends_with(") >= date('now', '-30 days')")) << windowed;
  EXPECT_TRUE(analytics_filter_clause(0).ends_with("date('now', '-0 days')"));
  // The count's own minus follows the fixed one. SQLite cannot read '--5 days', so date() gives
  // NULL, the comparison is NULL too, and no row passes.
  EXPECT_TRUE(analytics_filter_clause(-5).ends_with("date('now', '--5 days')"));
}

// Due dates are read without the deletion filter and without the day window, so a soft-deleted row
// still shows in both due-date lists while the other lists stay as if the table were empty.
TEST(Analytics, EmptyOrAllDeletedStoreStillListsDueDates) {
  auto db = open_stats_db();
  Analytics empty = bundle_of(db.get());
  EXPECT_EQ(empty.exercise_stats, zero_exercises());
  // A default Analytics has no exercise entries. Once they are cleared, a single comparison proves
  // the remaining lists empty.
  empty.exercise_stats.clear();
  EXPECT_EQ(empty, Analytics{});

  // The row has a value for nearly every list, so a statement that forgot the deletion filter
  // would show up as an extra entry.
  int64_t id = insert_row(db.get(), {{"test_date", "2024-03-01"}, {"company", "Acme"}, {"respirator", "R"},
                                     {"fit_test_operator", "Op"}, {"overall_fit_factor", "150"},
                                     {"overall_pass", "N"}, {"deep_breathing_pass", "N"},
                                     {"first_name", "Ann"}, {"last_name", "Lee"},
                                     {"due_date", "3/1/2025"}, {"deleted_at", kDeleted}});
  for (std::optional<int32_t> days : {std::optional<int32_t>(), std::optional<int32_t>(30)}) {
    Analytics a = bundle_of(db.get(), days);
    EXPECT_EQ(a.exercise_stats, zero_exercises());
    EXPECT_EQ(a.due_dates, (std::vector<DueDateCount>{{"2025-03-01", 1}}));
    EXPECT_EQ(a.due_date_records, (std::vector<DueDateRecord>{{id, "Ann", "Lee", "Acme", "2025-03-01"}}));
    a.exercise_stats.clear();
    a.due_dates.clear();
    a.due_date_records.clear();
    EXPECT_EQ(a, Analytics{});
  }
}

TEST(Analytics, MonthsComeFromSlashedAndDashedTestDates) {
  auto db = open_stats_db();
  // The first three dates give 2024-03. Slashed dates are read month first, so 12/1/2023 is
  // 2023-12, and a month that is no number becomes 00, as in x/y/2024. The unpadded 2024-3-7, the
  // dotted date and the empty text yield no month, which leaves 7 of the 10 rows in the monthly
  // lists.
  for (const char* date : {"3/7/2024", "03/15/2024", "2024-03-20", "2024-3-7", "07.03.2024",
                           "12/1/2023", "2024-01-31", "2024-10-02", "", "x/y/2024"}) {
    insert_row(db.get(), {{"test_date", date}, {"company", "Acme"}, {"overall_pass", "Y"}});
  }
  Analytics a = bundle_of(db.get());
  EXPECT_EQ(a.tests_by_month, (std::vector<MonthlyCount>{
                                  {"2023-12", 1}, {"2024-00", 1}, {"2024-01", 1}, {"2024-03", 3}, {"2024-10", 1}}));
  // This has to be a fatal check, because the loop indexes both lists with the same i.
  ASSERT_EQ(a.pass_rate_by_month.size(), a.tests_by_month.size());
  for (size_t i = 0; i < a.tests_by_month.size(); ++i) {
    EXPECT_EQ(a.pass_rate_by_month[i].month, a.tests_by_month[i].month);
    // A row with a month is either passed or failed, with no third group, so the two must add up
    // to the month's count.
    EXPECT_EQ(a.pass_rate_by_month[i].passed + a.pass_rate_by_month[i].failed, a.tests_by_month[i].count);
  }
  // Rows without a month still count where no month is needed.
  EXPECT_EQ(a.top_companies, (std::vector<NameCount>{{"Acme", 10}}));
}

TEST(Analytics, MonthlyPassRateCountsEveryMarkButAPassAsFailed) {
  auto db = open_stats_db();
  // In March "PASS" and "y" pass while "N/A" counts as failed: 2 of 3 is 66.7. In April one of two
  // passes, 50.0.
  for (const char* mark : {"PASS", "y", "N/A"}) insert_row(db.get(), {{"test_date", "2024-03-01"}, {"overall_pass", mark}});
  for (const char* mark : {"Y", "N"}) insert_row(db.get(), {{"test_date", "4/2/2024"}, {"overall_pass", mark}});
  EXPECT_EQ(bundle_of(db.get()).pass_rate_by_month,
            (std::vector<MonthlyPassRate>{{"2024-03", 66.7, 2, 1}, {"2024-04", 50.0, 1, 1}}));
}

// The company name carries the row's label, so the top company list tells which rows the window
// let in. There are fewer than ten labels, so the list's limit cuts none of them off.
TEST(Analytics, DayWindowKeepsLiveTestsFromThatDayOnward) {
  auto db = open_stats_db();
  struct Row {
    std::string label;
    std::string test_date;
    bool in_30_days;
    bool in_0_days;
  };
  // The window has a lower edge only: the 30th day back is still inside, the 31st is not, and a
  // date a year ahead stays in. Slashed dates are compared as dates, not as text. "pending" and
  // the unpadded date cannot be read as dates and drop out as soon as there is a window.
  const Row rows[] = {
      {"today", day(db.get(), 0), true, true},
      {"today-slashed", day(db.get(), 0, "%m/%d/%Y"), true, true},
      {"30-days-ago", day(db.get(), -30), true, false},
      {"31-days-ago", day(db.get(), -31), false, false},
      {"31-days-ago-slashed", day(db.get(), -31, "%m/%d/%Y"), false, false},
      {"next-year", day(db.get(), 366), true, true},
      {"pending", "pending", false, false},
      {"unpadded", "2024-3-7", false, false},
  };
  for (const auto& row : rows) {
    insert_row(db.get(), {{"test_date", row.test_date}, {"company", row.label}, {"due_date", "2030-01-01"}});
  }
  // Dated today, this row is kept out by its deletion mark alone. It has no due date, so it does
  // not add to the due-date count checked at the end.
  insert_row(db.get(), {{"test_date", day(db.get(), 0)}, {"company", "deleted"}, {"deleted_at", kDeleted}});

  // A set drops counts and order, because the labels tie at one row apiece and only membership
  // matters here.
  auto listed = [&](std::optional<int32_t> days) {
    std::set<std::string> names;
    for (const auto& [name, count] : bundle_of(db.get(), days).top_companies) names.insert(name);
    return names;
  };
  std::set<std::string> in_30, in_0, all;
  for (const auto& row : rows) {
    if (row.in_30_days) in_30.insert(row.label);
    if (row.in_0_days) in_0.insert(row.label);
    all.insert(row.label);
  }
  EXPECT_EQ(listed(30), in_30);
  EXPECT_EQ(listed(0), in_0);
  EXPECT_EQ(listed(std::nullopt), all);
  // A negative count makes a modifier SQLite refuses: nothing is windowed in, due dates stay.
  Analytics negative = bundle_of(db.get(), -5);
  EXPECT_TRUE(negative.top_companies.empty());
  EXPECT_EQ(negative.exercise_stats, zero_exercises());
  // The eight labelled rows share one due date, and the refused window does not touch this list.
  EXPECT_EQ(negative.due_dates, (std::vector<DueDateCount>{{"2030-01-01", 8}}));
}

TEST(Analytics, TopListsHoldTheTenMostFrequentAndNoEmptyName) {
  auto db = open_stats_db();
  // Name number n gets n rows, so the ranking has no ties: C11 leads with 11, C2 comes tenth with
  // 2, and C1 is cut off.
  for (int n = 1; n <= 11; ++n) {
    for (int i = 0; i < n; ++i) {
      insert_row(db.get(), {{"company", "C" + std::to_string(n)}, {"respirator", "R" + std::to_string(n)}});
    }
  }
  // With 20 rows the empty name would head both lists if it were counted.
  for (int i = 0; i < 20; ++i) insert_row(db.get(), {{"company", ""}, {"respirator", ""}});
  Analytics a = bundle_of(db.get());
  ASSERT_EQ(a.top_companies.size(), 10u);
  EXPECT_EQ(a.top_companies.front(), (NameCount{"C11", 11}));
  EXPECT_EQ(a.top_companies.back(), (NameCount{"C2", 2}));
  ASSERT_EQ(a.top_respirators.size(), 10u);
  EXPECT_EQ(a.top_respirators.back(), (NameCount{"R2", 2}));
}

TEST(Analytics, ExerciseStatsCountOnlyRowsWithAMark) {
  auto db = open_stats_db();
  // Three of these four rows have a mark and two of them pass, so the entry reads 3, 2 and 66.7.
  // The empty mark does not enter the total.
  for (const char* mark : {"PASS", "y", "N", ""}) insert_row(db.get(), {{"deep_breathing_pass", mark}});
  // "N/A" and " Y" are marks, so they count in the total, but neither is a pass: the leading space
  // is not trimmed. That gives 3 rows, 1 passed, 33.3.
  for (const char* mark : {"Y", "N/A", " Y"}) insert_row(db.get(), {{"bending_over_pass", mark}});
  insert_row(db.get(), {{"bending_over_pass", "Y"}, {"deleted_at", kDeleted}});
  // A NULL mark is treated like an empty one and leaves its exercise at zero.
  insert_row(db.get(), {{"talk_out_loud_pass", std::nullopt}});
  auto stats = bundle_of(db.get()).exercise_stats;
  auto expected = zero_exercises();
  expected[1] = {"Deep Breathing", 3, 2, 66.7};
  expected[5] = {"Bending Over", 3, 1, 33.3};
  EXPECT_EQ(stats, expected);
}

TEST(Analytics, OperatorsAreTheTenBusiestCountedOnes) {
  auto db = open_stats_db();
  for (int n = 1; n <= 11; ++n) {
    for (int i = 0; i < n; ++i) insert_row(db.get(), {{"fit_test_operator", "Op" + std::to_string(n)}});
  }
  insert_row(db.get(), {{"fit_test_operator", ""}});
  insert_row(db.get(), {{"fit_test_operator", std::nullopt}});
  // Thirty rows would put this operator far ahead of Op11 if deleted rows were counted.
  for (int i = 0; i < 30; ++i) insert_row(db.get(), {{"fit_test_operator", "Gone"}, {"deleted_at", kDeleted}});
  // One row is too few to enter the unwindowed top ten, where Op2 is last with 2. Under the 7-day
  // window it is the only operator left, because the other rows were given no test date.
  insert_row(db.get(), {{"fit_test_operator", "Recent"}, {"test_date", day(db.get(), -1)}});

  auto operators = bundle_of(db.get()).operator_stats;
  ASSERT_EQ(operators.size(), 10u);
  EXPECT_EQ(operators.front(), (OperatorStat{"Op11", 11}));
  EXPECT_EQ(operators.back(), (OperatorStat{"Op2", 2}));
  EXPECT_EQ(bundle_of(db.get(), 7).operator_stats, (std::vector<OperatorStat>{{"Recent", 1}}));
}

TEST(Analytics, DueDatesAreNormalisedAndSortedAsText) {
  auto db = open_stats_db();
  std::vector<int64_t> ids;
  // The first three spell the same day, so they share one entry with a count of 3. Slashed dates
  // are rearranged without a calendar check, which turns 13/45/2025 into 2025-13-45; texts in
  // other forms, such as "N/A" or 2025-1-5, are kept as they stand.
  for (const char* due : {"3/7/2025", "03/07/2025", "2025-03-07", "1/15/2025", "12/31/2024", "N/A",
                          "13/45/2025", "2025-1-5"}) {
    ids.push_back(insert_row(db.get(), {{"due_date", due}, {"test_date", "pending"}}));
  }
  // Empty and NULL due dates appear in neither the counts nor the records.
  insert_row(db.get(), {{"due_date", ""}});
  insert_row(db.get(), {{"due_date", std::nullopt}});
  // Deleted and without names: the record must still be listed, with its NULL texts read as empty
  // ones.
  int64_t anonymous = insert_row(db.get(), {{"due_date", "2026-06-01"}, {"first_name", std::nullopt},
                                            {"last_name", std::nullopt}, {"company", std::nullopt},
                                            {"deleted_at", kDeleted}});
  // The 30-day window is passed although "pending" fits no window, which shows that it does not
  // reach the due dates.
  Analytics a = bundle_of(db.get(), 30);
  // The order is that of text, not of the calendar. 2025-1-5 follows 2025-03-07 because '1' sorts
  // after '0', and comes before 2025-13-45 because '-' sorts before '3'. "N/A" is last since
  // letters follow digits.
  EXPECT_EQ(a.due_dates, (std::vector<DueDateCount>{{"2024-12-31", 1},
                                                    {"2025-01-15", 1},
                                                    {"2025-03-07", 3},
                                                    {"2025-1-5", 1},
                                                    {"2025-13-45", 1},
                                                    {"2026-06-01", 1},
                                                    {"N/A", 1}}));
  std::vector<std::string> order;
  for (const auto& r : a.due_date_records) order.push_back(r.due_date);
  EXPECT_EQ(order, (std::vector<std::string>{"2024-12-31", "2025-01-15", "2025-03-07", "2025-03-07",
                                             "2025-03-07", "2025-1-5", "2025-13-45", "2026-06-01", "N/A"}));
  EXPECT_EQ(a.due_date_records[7], (DueDateRecord{anonymous, "", "", "", "2026-06-01"}));
  // The first record in text order is 12/31/2024, the fifth row inserted.
  EXPECT_EQ(a.due_date_records[0].id, ids[4]);
}

// The edges are exact: 99.9 is still below 100 and goes to 0-99, 100 opens the next bucket, and
// 1999 and 2000 part at the last one.
TEST(Analytics, FitFactorsFallIntoTheFirstBucketTheyAreBelow) {
  struct Case {
    std::vector<std::string> factors;
    std::vector<FitFactorBucket> buckets;
  };
  // The text's leading number decides: " 150x" is read as 150 and lands beside "100" in 100-199,
  // while "N/A" counts as 0 and joins 99, 99.9 and -5 in 0-99. Empty texts are skipped, buckets
  // without rows are left out, and the rest stand in ascending order, whatever order the rows came
  // in.
  const Case cases[] = {
      {{"99", "99.9", "N/A", "-5", " 150x", "100", "1999", "2000", "", "750"},
       {{"0-99", 4}, {"100-199", 2}, {"500-999", 1}, {"1000-1999", 1}, {"2000+", 1}}},
      {{"5000", "250", "2000", "300"}, {{"200-499", 2}, {"2000+", 2}}},
      {{"", ""}, {}},
  };
  for (const auto& c : cases) {
    // A new database for each case keeps the counts of one from adding to the next.
    auto db = open_stats_db();
    for (const auto& factor : c.factors) insert_row(db.get(), {{"overall_fit_factor", factor}});
    // Neither this NULL nor the deleted 150 may change the expected buckets.
    insert_row(db.get(), {{"overall_fit_factor", std::nullopt}});
    insert_row(db.get(), {{"overall_fit_factor", "150"}, {"deleted_at", kDeleted}});
    EXPECT_EQ(bundle_of(db.get()).fit_factor_distribution, c.buckets) << c.factors.front();
  }
}

TEST(Analytics, FailureBreakdownCountsExerciseFailsOfOverallFails) {
  auto db = open_stats_db();
  // With no failed test there is nothing to take a share of, so the list is empty rather than
  // filled with zeros.
  Analytics none_failed = bundle_of(db.get());
  EXPECT_TRUE(none_failed.failure_breakdown.empty());

  // Four tests fail overall, under the spellings "FAIL" and "n". Deep breathing fails in all four,
  // 100.0; bending over fails only in the first, under the spelling "no", so 1 of 4 is 25.0.
  for (int i = 0; i < 4; ++i) {
    insert_row(db.get(), {{"overall_pass", i == 0 ? "FAIL" : "n"},
                          {"deep_breathing_pass", "N"},
                          {"bending_over_pass", i == 0 ? "no" : "Y"}});
  }
  // Neither counts: a pass overall, and an overall mark that is no fail mark.
  insert_row(db.get(), {{"overall_pass", "PASS"}, {"talk_out_loud_pass", "FAIL"}});
  insert_row(db.get(), {{"overall_pass", ""}, {"talk_out_loud_pass", "FAIL"}});
  insert_row(db.get(), {{"overall_pass", "N"}, {"talk_out_loud_pass", "N"}, {"deleted_at", kDeleted}});

  // As soon as one test has failed overall, exercises without a failure are listed as well, behind
  // those that have one.
  EXPECT_EQ(bundle_of(db.get()).failure_breakdown, (std::vector<FailureBreakdown>{
                                                       {"Deep Breathing", 4, 100.0},
                                                       {"Bending Over", 1, 25.0},
                                                       {"Normal Breathing 1", 0, 0.0},
                                                       {"Head Side to Side", 0, 0.0},
                                                       {"Head Up and Down", 0, 0.0},
                                                       {"Talk Out Loud", 0, 0.0},
                                                       {"Normal Breathing 2", 0, 0.0},
                                                   }));
}

// The minimum applies to live rows with the same respirator, and the list is ranked by that number
// of rows.
TEST(Analytics, RespiratorPerformanceNeedsFiveCountedRows) {
  auto db = open_stats_db();
  auto add = [&](const std::string& respirator, int rows, int passed, const char* deleted = nullptr) {
    for (int i = 0; i < rows; ++i) {
      std::vector<test_db::Cell> cells = {{"respirator", respirator}, {"overall_pass", i < passed ? "Y" : "N"}};
      if (deleted) cells.emplace_back("deleted_at", deleted);
      insert_row(db.get(), cells);
    }
  };
  // 3 of 7 is 42.9. "Five" sits exactly on the minimum and is kept, while "Four" would have seven
  // rows if its three deleted ones counted, so its absence shows they do not.
  add("Seven", 7, 3);
  add("Five", 5, 0);
  add("Four", 4, 4);
  add("Four", 3, 3, kDeleted);
  EXPECT_EQ(bundle_of(db.get()).respirator_performance,
            (std::vector<RespiratorPerformance>{{"Seven", 7, 3, 42.9}, {"Five", 5, 0, 0.0}}));

  // These add nine respirators with 10 to 18 rows. Together with "Seven" and "Five" that makes
  // eleven candidates, so "Five", which has the fewest rows, is dropped from the list of ten.
  for (int n = 0; n < 9; ++n) add("Extra" + std::to_string(n), 10 + n, 10 + n);
  auto performance = bundle_of(db.get()).respirator_performance;
  ASSERT_EQ(performance.size(), 10u);
  EXPECT_EQ(performance.front(), (RespiratorPerformance{"Extra8", 18, 18, 100.0}));
  EXPECT_EQ(performance.back(), (RespiratorPerformance{"Seven", 7, 3, 42.9}));
}

// A single failing statement turns the whole result into an error; the lists that could have been
// read are not handed out.
TEST(Analytics, ATableWithoutTheOperatorColumnFailsTheWholeBundle) {
  auto db = open_stats_db(test_db::Schema::WithoutOperator);
  insert_row(db.get(), {{"company", "Acme"}, {"test_date", "2024-01-01"}, {"due_date", "2025-01-01"}});
  for (std::optional<int32_t> days : {std::optional<int32_t>(), std::optional<int32_t>(30)}) {
    auto bundle = query_analytics(db.get(), days);
    ASSERT_FALSE(bundle.ok());
    EXPECT_EQ(bundle.error().kind(), ErrorKind::Database);
    EXPECT_EQ(bundle.error().message(), "Database error: no such column: fit_test_operator");
  }
}

TEST(Analytics, JsonKeepsDeclarationOrderInEveryElement) {
  auto db = open_stats_db();
  // Five rows are needed for the respirator to reach its list at all. The first one fails and
  // alone has a due date, so the pass rates are 4 of 5, 80.0, and the due-date lists hold a single
  // entry.
  for (int i = 0; i < 5; ++i) {
    insert_row(db.get(), {{"test_date", "2024-03-01"}, {"company", "Acme"}, {"respirator", "R"},
                          {"fit_test_operator", "Op"}, {"overall_fit_factor", "250"},
                          {"overall_pass", i == 0 ? "N" : "Y"}, {"deep_breathing_pass", i == 0 ? "N" : "Y"},
                          {"first_name", "A"}, {"last_name", "B"}, {"due_date", i == 0 ? "2025-03-01" : ""}});
  }
  // An ordered_json keeps keys in the order they were inserted, whereas a plain nlohmann::json
  // sorts them and would hide a wrong order.
  nlohmann::ordered_json json = bundle_of(db.get()).to_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"tests_by_month", "pass_rate_by_month", "top_companies",
                                            "top_respirators", "exercise_stats", "operator_stats", "due_dates",
                                            "due_date_records", "fit_factor_distribution", "failure_breakdown",
                                            "respirator_performance"}));
  EXPECT_EQ(json["tests_by_month"].dump(), R"([{"month":"2024-03","count":5}])");
  EXPECT_EQ(json["pass_rate_by_month"].dump(), R"([{"month":"2024-03","rate":80.0,"passed":4,"failed":1}])");
  // Name counts are written as two-element arrays, unlike the other lists, whose elements are
  // objects.
  EXPECT_EQ(json["top_companies"].dump(), R"([["Acme",5]])");
  EXPECT_EQ(json["exercise_stats"][1].dump(), R"({"exercise":"Deep Breathing","total":5,"passed":4,"rate":80.0})");
  EXPECT_EQ(json["operator_stats"].dump(), R"([{"operator":"Op","test_count":5}])");
  EXPECT_EQ(json["due_dates"].dump(), R"([{"date":"2025-03-01","count":1}])");
  // The id is 1 because this is the first row inserted into a new table.
  EXPECT_EQ(json["due_date_records"].dump(),
            R"([{"id":1,"first_name":"A","last_name":"B","company":"Acme","due_date":"2025-03-01"}])");
  EXPECT_EQ(json["fit_factor_distribution"].dump(), R"([{"range":"200-499","count":5}])");
  EXPECT_EQ(json["failure_breakdown"][0].dump(),
            R"({"exercise":"Deep Breathing","failure_count":1,"percentage":100.0})");
  EXPECT_EQ(json["respirator_performance"].dump(),
            R"([{"respirator":"R","total":5,"passed":4,"pass_rate":80.0}])");
}

namespace {

// A store with every kind of value the bundle meets: both date forms and unreadable dates,
// recent and old tests, marks of every spelling, texts with quotes, controls, non-ASCII letters
// and bytes that are not UTF-8, NULLs, soft-deleted rows, and ties in every ranked list.
void fill_varied(sqlite3* db) {
  using Text = std::optional<std::string>;
  // Eight of these are real names beside the empty one and NULL. IsTheEncodedBundle counts those
  // eight in the company list and looks for the trace of the name that is not UTF-8, so a change
  // here has to be carried over there.
  const std::vector<Text> names = {"Acme", "Acme \"North\"", "Back\\slash", "tab\there", "Zoë",
                                   "\xff\xfe not UTF-8", "line\nbreak", "ctl\x01", "", std::nullopt};
  const std::vector<Text> marks = {"Y", "y", "YES", "Pass", "pass", "N", "no", "FAIL",
                                   "", " Y", "N/A", std::nullopt};
  const std::vector<Text> factors = {"0", "99", "100", "199", "250", "999", "1000",
                                     "1999", "2000", "abc", "", "-5", "1e3", std::nullopt};
  const std::vector<Text> due_dates = {"3/1/2025", "2025-03-01", "12/31/2024", "1/2/2026", "",
                                       std::nullopt, "soon", "7/4/2025"};
  const std::vector<Text> odd_dates = {"2/30/2024", "garbage", "", std::nullopt, "2023-7-4", "13/45/2020"};
  // The fixed seed makes the picks the same in every run, so a failure can be repeated; only the
  // dates move along with today.
  uint32_t state = 7;
  auto pick = [&](size_t n) {
    // The unsigned product wraps modulo 2^32, which is well defined. The low eight bits are
    // shifted away because they repeat after short cycles in a generator of this kind. n must not
    // be zero.
    state = state * 1103515245u + 12345u;
    return static_cast<size_t>((state >> 8) % n);
  };
  for (int i = 0; i < 700; ++i) {
    Text test_date;
    // One row in four, on average, gets an odd date. The others reach back up to 40, 900 or 2000
    // days, so the windows of 0, 30 and 365 days each cut the table at a different place.
    switch (pick(4)) {
      case 0: test_date = day(db, -static_cast<int>(pick(40))); break;
      case 1: test_date = day(db, -static_cast<int>(pick(900)), "%m/%d/%Y"); break;
      case 2: test_date = day(db, -static_cast<int>(pick(2000))); break;
      default: test_date = odd_dates[pick(odd_dates.size())];
    }
    // Elements of a braced list are evaluated from left to right, so the picks are drawn in a
    // fixed order. Adding, removing or moving a pick changes the values of everything drawn after
    // it.
    std::vector<test_db::Cell> row = {
        {"test_date", test_date},
        {"company", names[pick(names.size())]},
        {"respirator", pick(3) == 0 ? names[pick(names.size())] : Text("Resp " + std::to_string(pick(14)))},
        {"fit_test_operator", pick(4) == 0 ? names[pick(names.size())] : Text("Op " + std::to_string(pick(13)))},
        {"first_name", names[pick(names.size())]},
        {"last_name", names[pick(names.size())]},
        {"due_date", due_dates[pick(due_dates.size())]},
        {"overall_fit_factor", factors[pick(factors.size())]},
        {"overall_pass", marks[pick(marks.size())]},
    };
    for (const auto& exercise : kRecordExercises) {
      row.emplace_back(std::string(data_field_name(exercise.pass)), marks[pick(marks.size())]);
    }
    // This marks rows 0, 13, 26 and so on up to 689, which is 54 of the 700.
    if (i % 13 == 0) row.emplace_back("deleted_at", kDeleted);
    insert_row(db, row);
  }
}

// fill_varied on the open store's connection, in one transaction.
void fill_varied_store() {
  // One transaction spares a commit to the file per row. A failed ASSERT leaves just this
  // function; the calling test goes on.
  ASSERT_TRUE(with_store_lock([](sqlite3* db) -> Result<void> {
                sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
                fill_varied(db);
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
                return ok_result();
              }).ok());
}

}  // namespace

// The text the command answers is the bundle's JSON as encode_json writes it, byte for byte,
// with and without a day window.
TEST(AnalyticsText, IsTheEncodedBundle) {
  // The database without rows covers the text of empty lists and of exercises at zero.
  auto empty = open_stats_db();
  auto db = open_stats_db();
  fill_varied(db.get());
  for (sqlite3* store : {empty.get(), db.get()}) {
    // The windows include today alone and the refused modifier of -5, whose bundle is nearly empty
    // although the table is full.
    for (std::optional<int32_t> days : {std::optional<int32_t>(), std::optional<int32_t>(0),
                                        std::optional<int32_t>(30), std::optional<int32_t>(365),
                                        std::optional<int32_t>(-5)}) {
      SCOPED_TRACE(days ? std::to_string(*days) : "no window");
      auto bundle = query_analytics(store, days);
      auto text = query_analytics_json(store, days);
      ASSERT_TRUE(bundle.ok() && text.ok());
      EXPECT_EQ(*text, encode_json(bundle->to_json()));
    }
  }
  // The fixture reaches what the comparison is about: long lists, escapes, bad bytes.
  auto full = query_analytics(db.get(), std::nullopt);
  // Six of the eight due-date choices are not empty and deleted rows are listed too, so about 525
  // of the 700 rows are to be expected here.
  EXPECT_GT(full->due_date_records.size(), 400u);
  EXPECT_EQ(full->top_companies.size(), 8u);  // every name but the empty one and NULL
  // These three bytes are U+FFFD in UTF-8, the replacement character, which stands where the text
  // had bytes that are not UTF-8.
  EXPECT_NE(query_analytics_json(db.get(), std::nullopt)->find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(AnalyticsText, FailsAsTheBundleDoes) {
  auto db = open_stats_db(test_db::Schema::WithoutOperator);
  insert_row(db.get(), {{"company", "Acme"}, {"test_date", "2024-01-01"}, {"due_date", "2025-01-01"}});
  auto text = query_analytics_json(db.get(), std::nullopt);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(), "Database error: no such column: fit_test_operator");
}

// The windowed statements scan the live index, which holds every column they read; the two
// due-date statements keep their own scan, whose order decides how rows sharing a date follow
// one another in the answer.
TEST(AnalyticsPlans, WindowedStatementsScanTheLiveIndexAndDueDatesKeepTheirScan) {
  fixtures::TempStore store;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(db_store_watched_record(fixtures::sample_record(i)).ok());
  }
  // Inside the window, one of them failed: every statement of the bundle runs.
  store.exec("UPDATE fit_tests SET test_date = date('now')");
  for (std::optional<int32_t> days : {std::optional<int32_t>(), std::optional<int32_t>(30)}) {
    // The store's own connection runs them all here; the command's readers run the same texts.
    auto plans = store.plans_of([&] {
      ASSERT_TRUE(with_store_lock([&](sqlite3* db) { return query_analytics_json(db, days); }).ok());
    });
    // The exact count makes a statement that was added, dropped or skipped show up here, before
    // the plans are looked at.
    ASSERT_EQ(plans.size(), 24u);
    for (const auto& [text, plan] : plans) {
      // A statement's own text tells the two groups apart: those naming due_date must not use the
      // index, the others must.
      if (text.find("due_date") != std::string::npos) {
        EXPECT_EQ(plan.find("idx_live_newest"), std::string::npos) << text << "\n" << plan;
      } else {
        // COVERING in a query plan means SQLite answers from the index without visiting the table.
        // A column read by a statement but absent from the index would lose that word, and this
        // check would fail.
        EXPECT_NE(plan.find("COVERING INDEX idx_live_newest (deleted_at=?"), std::string::npos) << text << "\n" << plan;
      }
    }
  }
}

// The command reads the lists on several connections at once and puts the text together in
// order: the same bytes as one connection reading them one after another, and the same error
// when a statement fails.
TEST(AnalyticsText, ReadersSideBySideAnswerAsOneConnectionDoes) {
  fixtures::TempStore store;
  fill_varied_store();
  for (std::optional<int32_t> days : {std::optional<int32_t>(), std::optional<int32_t>(30)}) {
    auto alone = with_store_lock([&](sqlite3* db) { return query_analytics_json(db, days); });
    auto side_by_side = db_get_analytics_json(days);
    ASSERT_TRUE(alone.ok() && side_by_side.ok());
    EXPECT_EQ(*side_by_side, *alone);
  }
  // Without the operator column the sixth list fails; the lists before it do not hide it.
  store.exec("DROP INDEX idx_live_newest; ALTER TABLE fit_tests DROP COLUMN fit_test_operator");
  auto failed = db_get_analytics_json(std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "Database error: no such column: fit_test_operator");
}

namespace {

// Rows alike in every column the bundle reads: each of them counts once in every list, so in
// one answer every list totals the same number of rows.
const std::vector<test_db::Cell> kAlikeRow = [] {
  // The overall "N" puts each row into the failure breakdown, where the exercise marks below count
  // as failures too. The totals agree only from five rows on, the least that
  // respirator_performance lists.
  std::vector<test_db::Cell> row = {{"test_date", "2024-03-01"}, {"company", "Acme"},
                                    {"respirator", "R"},         {"fit_test_operator", "Op"},
                                    {"overall_fit_factor", "50"}, {"overall_pass", "N"},
                                    {"due_date", "2025-03-01"},  {"first_name", "A"},
                                    {"last_name", "B"}};
  for (const auto& exercise : kRecordExercises) row.emplace_back(std::string(data_field_name(exercise.pass)), "N");
  return row;
}();

// One statement that inserts `count` alike rows.
std::string insert_alike_rows_sql(int count) {
  // Columns and values are pasted into the statement unescaped, so the cells of kAlikeRow must be
  // neither NULL nor contain a quote.
  std::string columns;
  std::string values;
  for (const auto& [column, value] : kAlikeRow) {
    columns += (columns.empty() ? "" : ", ") + column;
    values += (values.empty() ? "'" : ", '") + *value + "'";
  }
  // The recursive part supplies the row numbers: for a count of 3 it yields 1, then 2 and 3, and
  // stops since 3 is not below 3. The first row does not depend on the count, so 0 would still
  // insert one.
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(count) + ") INSERT INTO fit_tests (" + columns + ") SELECT " + values + " FROM n";
}

// Every figure of an answer over alike rows that counts the rows; one moment gives one number.
std::set<int64_t> row_totals_of(const std::string& answer) {
  const auto json = nlohmann::json::parse(answer);
  // Equal totals collapse in a set, so an answer read at one moment leaves exactly one member.
  std::set<int64_t> totals;
  // For lists that split the rows among their entries: the counts are added up. An empty list
  // contributes 0 and so shows as a mismatch.
  auto sum = [&](const char* list, const char* field) {
    int64_t total = 0;
    for (const auto& e : json[list]) total += e[field].get<int64_t>();
    totals.insert(total);
  };
  // For lists in which a row counts in every entry: each entry must give the full number by
  // itself, and adding them would count rows several times.
  auto each = [&](const char* list, const char* field) {
    for (const auto& e : json[list]) totals.insert(e[field].get<int64_t>());
  };
  // The same sum for lists written as name and count pairs, where the count is element 1.
  auto pairs = [&](const char* list) {
    int64_t total = 0;
    for (const auto& e : json[list]) total += e[1].get<int64_t>();
    totals.insert(total);
  };
  sum("tests_by_month", "count");
  int64_t month_rows = 0;
  for (const auto& e : json["pass_rate_by_month"]) month_rows += e["passed"].get<int64_t>() + e["failed"].get<int64_t>();
  totals.insert(month_rows);
  pairs("top_companies");
  pairs("top_respirators");
  each("exercise_stats", "total");
  sum("operator_stats", "test_count");
  sum("due_dates", "count");
  totals.insert(static_cast<int64_t>(json["due_date_records"].size()));
  sum("fit_factor_distribution", "count");
  each("failure_breakdown", "failure_count");
  sum("respirator_performance", "total");
  // Each exercise failed in every failed test: a breakdown of one moment says 100 for each.
  for (const auto& e : json["failure_breakdown"]) {
    // A share can go wrong while the counts agree, if the failed tests were counted at another
    // moment: 3000 failures of 3060 tests would read 98.0. Since -1 is no possible row count, it
    // forces a second member into the set.
    if (e["percentage"].get<double>() != 100.0) totals.insert(-1);
  }
  return totals;
}

// A set is sorted, so a mixed answer reads in ascending order, for example "3000, 3060".
std::string describe(const std::set<int64_t>& totals) {
  std::string out;
  for (int64_t n : totals) out += (out.empty() ? "" : ", ") + std::to_string(n);
  return out;
}

// Opens the store's file for a child process; aborts the child's work on failure.
sqlite3* open_in_child(const std::string& path) {
  sqlite3* db = nullptr;
  // _exit ends the child at once with status 3 and does not run exit handlers or destructors that
  // belong to the parent's copy of the process.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) ::_exit(3);
  // For up to a minute a locked file makes a statement wait instead of failing, since parent and
  // child contend for the same locks.
  sqlite3_busy_timeout(db, 60'000);
  return db;
}

// The text may hold several statements; sqlite3_exec stops at the first that fails. A transaction
// opened earlier in the text then stays open until the caller rolls it back.
bool exec_in_child(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The writer's commit count as the store sees it; "" before its first commit.
std::string writer_commits() {
  auto value = db_get_setting("writer_commits");
  return value.ok() && *value ? **value : "";
}

}  // namespace

// Another process inserts and deletes rows while the command runs: every answer's lists still
// count the rows of one state of the store.
TEST(AnalyticsMoment, EachAnswerDescribesOneStateWhileAnotherProcessWrites) {
  fixtures::TempStore store;
  store.exec(insert_alike_rows_sql(3000));
  const std::string path = store.database_path().string();
  // In the child: a thread that commits, again and again, 60 new rows or the removal of the 50
  // oldest, each commit counted in the settings table.
  fixtures::HeldChild writer([&]() -> char {
    // The child needs its own connection, because a SQLite connection must not be carried across a
    // fork.
    sqlite3* db = open_in_child(path);
    // Commits no longer wait for the disk, so the writer changes the store often enough to fall
    // between the parent's reads.
    exec_in_child(db, "PRAGMA synchronous = OFF");
    // The pointer is captured by value, because the copy of this lambda in the detached thread
    // outlives the frame it was made in.
    auto commit = [db](int64_t n) {
      // Even numbers add 60 rows and odd ones remove 50, so the count goes from 3000 to 3060,
      // 3010, 3070 and on. Neighbouring states differ in size, which is what lets the totals
      // betray a mixed answer.
      const std::string change = n % 2 == 0
                                     ? insert_alike_rows_sql(60)
                                     : "DELETE FROM fit_tests WHERE id IN (SELECT id FROM fit_tests ORDER BY id LIMIT 50)";
      // IMMEDIATE takes the write lock at the start, so waiting happens before any change is made.
      // The commit number is stored in the same transaction, so a reader that sees it also sees
      // the rows that go with it.
      if (exec_in_child(db, "BEGIN IMMEDIATE; " + change +
                                "; INSERT OR REPLACE INTO settings (key, value) VALUES ('writer_commits', '" +
                                std::to_string(n) + "'); COMMIT")) {
        return true;
      }
      // After a failure inside the transaction it would still be open, and the next BEGIN would be
      // refused.
      exec_in_child(db, "ROLLBACK");
      return false;
    };
    // The first commit is made before the child reports, so the parent starts with a writer known
    // to work.
    if (!commit(0)) return 'E';
    // The thread is detached so that this function can return and report while the commits go on
    // until the child ends.
    std::thread([commit] {
      for (int64_t n = 1;; ++n) commit(n);
    }).detach();
    return 'W';
  });
  ASSERT_EQ(writer.report(), 'W');

  // Collects the row count each answer agreed on, to show afterwards that the calls met different
  // states.
  std::set<int64_t> row_counts;
  std::string seen_commit;
  for (int call = 0; call < 20; ++call) {
    // Each call comes after another of the writer's commits (so the writer is still writing).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string commit;
    // Polls until the commit number changes or the minute is over; in the second case the
    // assertion below reports a stalled writer.
    while ((commit = writer_commits()) == seen_commit && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(commit, seen_commit) << "the writer stopped committing";
    seen_commit = commit;

    auto answer = db_get_analytics_json(std::nullopt);
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    const auto totals = row_totals_of(*answer);
    ASSERT_EQ(totals.size(), 1u) << "call " << call << " mixes moments: " << describe(totals);
    row_counts.insert(*totals.begin());
  }
  EXPECT_GT(row_counts.size(), 1u);  // the calls did see the store change
  EXPECT_EQ(writer.finish(), 0);
}

// A process killed inside a transaction leaves its journal, and changes it had already spilled
// into the file: the next answer is the store as it was before that transaction. Several
// rounds, each answer's readers racing the store's connection to the file anew.
TEST(AnalyticsMoment, AJournalLeftByAKilledWriterIsRolledBackFirst) {
  fixtures::TempStore store;
  // The dates are spread by id over today and the 59 days before it: id 61 gets '-1 days'. The
  // 30-day window thus takes some of the rows and leaves others, and its answer differs from the
  // unwindowed one.
  store.exec(insert_alike_rows_sql(400) + "; UPDATE fit_tests SET test_date = date('now', '-' || (id % 60) || ' days')");
  const std::optional<int32_t> windows[] = {std::nullopt, 30};
  // Holds the reference answers in the order of windows, so that one index serves both.
  std::vector<std::string> before;
  for (auto days : windows) {
    auto answer = db_get_analytics_json(days);
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    before.push_back(*answer);
  }
  const std::string path = store.database_path().string();
  const std::string journal = path + "-journal";
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The child changes the mark and company of the existing rows and adds 3000 more without
    // committing, so any leftover of its work would alter the answer.
    fixtures::HeldChild writer([&]() -> char {
      sqlite3* db = open_in_child(path);
      // A cache of a few pages writes the changes into the file before any commit.
      return exec_in_child(db, "PRAGMA cache_size = 4; BEGIN; UPDATE fit_tests SET overall_pass = 'Y', "
                               "company = 'Half ' || id; " + insert_alike_rows_sql(3000))
                 ? 'T'
                 : 'E';
    });
    // 'T' is sent only after the statements have run, so the kill is sure to hit an open
    // transaction.
    ASSERT_EQ(writer.report(), 'T');
    writer.kill();
    // The journal has to be there, or the round would not test a recovery at all.
    ASSERT_TRUE(std::filesystem::exists(journal));

    // Rounds alternate between the two windows, three for each.
    const size_t i = round % std::size(windows);
    auto answer = db_get_analytics_json(windows[i]);
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(*answer, before[i]);
    // Rolling a left-over journal back ends with its removal, so its absence shows that the
    // recovery took place and the file holds the old state again.
    EXPECT_FALSE(std::filesystem::exists(journal));
  }
  // The 3000 uncommitted rows of each round are gone. A failed count becomes -1 and cannot pass
  // for 400.
  EXPECT_EQ(db_count_records().value_or(-1), 400);
}

// The system may refuse a thread: the reader it was for leaves its lists to the others, the
// answer is the same, and the store goes on serving.
TEST(AnalyticsText, AReaderWhoseThreadCannotStartLeavesItsListsToTheOthers) {
  // The third refusal below needs at least three thread starts. An unknown processor count is
  // reported as 0 and skips the test as well.
  if (std::thread::hardware_concurrency() < 4) GTEST_SKIP() << "fewer than three readers here";
  fixtures::TempStore store;
  fill_varied_store();
  const std::optional<int32_t> windows[] = {std::nullopt, 30};
  std::vector<std::string> expected;
  for (auto days : windows) {
    auto alone = with_store_lock([&](sqlite3* db) { return query_analytics_json(db, days); });
    ASSERT_TRUE(alone.ok());
    expected.push_back(*alone);
  }
  // A failed ASSERT returns from the middle of the loop. The destructor then removes the hook,
  // which would otherwise refer to local variables that no longer exist when a later test starts
  // readers.
  struct Restore {
    ~Restore() { set_analytics_thread_start_for_testing({}); }
  } restore;

  for (int refused : {1, 2, 3}) {
    SCOPED_TRACE("thread " + std::to_string(refused) + " refused");
    for (size_t i = 0; i < std::size(windows); ++i) {
      int starts = 0;
      // The hook stands in for starting a thread: it counts the attempts, throws on the chosen one
      // and otherwise starts a real thread with the work handed to it.
      set_analytics_thread_start_for_testing([&](std::function<void()> work) {
        if (++starts == refused) {
          // This is the error the std::thread constructor itself throws when the system has no
          // thread to give.
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                  "thread");
        }
        return std::thread(std::move(work));
      });
      auto answer = db_get_analytics_json(windows[i]);
      // Removed before the checks, so that the second call below starts its threads the ordinary
      // way.
      set_analytics_thread_start_for_testing({});
      // The counter stops at the refused attempt: when the second start fails, starts is 2, so no
      // further one was tried. With the first refused, the answer comes about without any extra
      // thread.
      ASSERT_EQ(starts, refused);
      ASSERT_TRUE(answer.ok()) << answer.error().message();
      EXPECT_EQ(*answer, expected[i]);
      // The store is not poisoned.
      EXPECT_TRUE(db_count_records().ok());
      // A second answer with ordinary threads shows that the refusal left nothing behind that
      // disturbs later calls.
      auto again = db_get_analytics_json(windows[i]);
      ASSERT_TRUE(again.ok()) << again.error().message();
      EXPECT_EQ(*again, expected[i]);
    }
  }
}

/*
 * Checks the dashboard figures at two levels. Most tests insert rows into a small fit_tests
 * database and pass its connection straight to query_statistics, which returns either a Statistics
 * value or an error. The last two go through the store operations, which take no connection and
 * depend on the state of the current store. Soft-deleted rows recur throughout, since they remain
 * in the table but must not affect a figure.
 */
#include "database/statistics.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "database/analytics.h"
#include "database/statistics_test_db.h"
#include "database/store.h"
#include "fixtures/records.h"
#include "fixtures/temp_store.h"

using namespace sealbook;
using sealbook::test_db::insert_row;
using sealbook::test_db::open_stats_db;

namespace {

// Rows stay in the table and only get a deletion time, so the query has to filter them out itself.
void soft_delete_all(sqlite3* db) {
  sealbook::test_db::exec(db, "UPDATE fit_tests SET deleted_at = datetime('now')");
}

// A failed query is recorded as a test failure and replaced by a default value, so the caller can
// go on. That default equals the answer for an empty store, so only the check here tells the two
// apart.
Statistics stats_of(sqlite3* db) {
  auto stats = query_statistics(db);
  EXPECT_TRUE(stats.ok()) << (stats.ok() ? "" : stats.error().message());
  return stats.ok() ? *stats : Statistics{};
}

}  // namespace

TEST(PercentRate, RoundsInTwoStepsAndHalvesAwayFromZero) {
  struct Case {
    int64_t part, whole;
    double rate;
  };
  // The division comes first, then the scaling to percent, then the rounding to one decimal. In
  // doubles, 23/80 times 100 lands just under 28.75 and gives 28.7, though exact arithmetic would
  // give 28.8. 1/16 is exact, so 6.25 goes up to 6.3 and -6.25 goes to -6.3. A whole of zero or
  // less gives 0, and a part larger than the whole is not capped: 7/2 is 350.
  const Case cases[] = {
      {2, 3, 66.7},   {1, 16, 6.3},  {23, 80, 28.7}, {1, 3, 33.3}, {3, 7, 42.9},
      {1, 1, 100.0},  {0, 5, 0.0},   {5, 0, 0.0},    {0, 0, 0.0},  {3, -4, 0.0},
      {-1, 16, -6.3}, {7, 2, 350.0},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_rate(c.part, c.whole), c.rate) << c.part << "/" << c.whole;
}

TEST(MarkFragments, NameTheTestedColumn) {
  // Case is folded but spaces are not trimmed, so " Y" matches neither list.
  EXPECT_EQ(pass_mark_sql("overall_pass"), "UPPER(overall_pass) IN ('Y', 'YES', 'PASS')");
  EXPECT_EQ(fail_mark_sql("deep_breathing_pass"), "UPPER(deep_breathing_pass) IN ('N', 'NO', 'FAIL')");
}

TEST(Statistics, EmptyOrAllDeletedStoreGivesTheFixedRecord) {
  auto db = open_stats_db();
  const std::string empty_json =
      R"({"total_records":0,"pass_rate":0.0,"passed_tests":0,"failed_tests":0,"unique_companies":0,)"
      R"("unique_respirators":0,"date_range":null,"top_companies":[],"top_respirators":[]})";
  // With no live rows the rate is 0.0 rather than a division by zero, and the date range is
  // absent, which JSON shows as null.
  EXPECT_EQ(stats_of(db.get()), Statistics{});
  EXPECT_EQ(stats_of(db.get()).to_json().dump(), empty_json);

  // Every field is filled, so a figure that forgot to skip deleted rows would differ from the
  // empty record.
  insert_row(db.get(), {{"company", "Acme"}, {"respirator", "R1"}, {"test_date", "2024-01-01"},
                        {"overall_pass", "PASS"}});
  soft_delete_all(db.get());
  EXPECT_EQ(stats_of(db.get()), Statistics{});
}

TEST(Statistics, OnlyPassMarksCountAsPassedAndEverythingElseAsFailed) {
  auto db = open_stats_db();
  for (const char* mark : {"yes", "Pass", "y", " Y", "PASS ", "", "N/A", "N"}) {
    insert_row(db.get(), {{"overall_pass", mark}});
  }
  insert_row(db.get(), {{"overall_pass", "Y"}, {"deleted_at", "2024-01-01 00:00:00"}});
  Statistics s = stats_of(db.get());
  EXPECT_EQ(s.total_records, 8);
  // Only "yes", "Pass" and "y" count. " Y" and "PASS " fail because of their spaces, and empty or
  // unknown marks count as failed too, so passed and failed add up to the total: 3 + 5 = 8, and
  // 3/8 is 37.5. The deleted "Y" is in none of them.
  EXPECT_EQ(s.passed_tests, 3);
  EXPECT_EQ(s.failed_tests, 5);
  EXPECT_EQ(s.pass_rate, 37.5);
}

TEST(Statistics, CompaniesAndRespiratorsAreCountedByteByByteWithoutEmptyOrDeletedRows) {
  auto db = open_stats_db();
  insert_row(db.get(), {{"company", "Acme"}, {"respirator", "3M 6000"}});
  insert_row(db.get(), {{"company", "Acme"}, {"respirator", "3M 6000"}});
  insert_row(db.get(), {{"company", "ACME"}, {"respirator", ""}});
  insert_row(db.get(), {{"company", ""}, {"respirator", "3m 6000"}});
  insert_row(db.get(), {{"company", "Ghost"}, {"respirator", "Ghost"}, {"deleted_at", "2024-01-01"}});
  Statistics s = stats_of(db.get());
  EXPECT_EQ(s.total_records, 4);
  // Acme and ACME are two names because case matters. The row with an empty company still counts
  // as a record, but not as a company.
  EXPECT_EQ(s.unique_companies, 2);
  EXPECT_EQ(s.unique_respirators, 2);
  EXPECT_EQ(s.top_companies, (std::vector<NameCount>{{"Acme", 2}, {"ACME", 1}}));
  EXPECT_EQ(s.top_respirators, (std::vector<NameCount>{{"3M 6000", 2}, {"3m 6000", 1}}));
}

TEST(Statistics, DateRangeIsTheTextualExtremesOfLiveNonEmptyDates) {
  struct Case {
    std::vector<std::string> live_dates;
    std::optional<std::string> range;
  };
  // Dates are compared as text, not by calendar: "01/15/2024" sorts before "2023-12-01" because
  // '0' precedes '2', although it is the later day. A single date forms both ends, and empty dates
  // are skipped.
  const Case cases[] = {
      {{"01/15/2024", "2023-12-01"}, "01/15/2024 - 2023-12-01"},
      {{"2024-03-05"}, "2024-03-05 - 2024-03-05"},
      {{"", ""}, std::nullopt},
      {{"2024-02-01", "", "2024-01-01"}, "2024-01-01 - 2024-02-01"},
  };
  for (const auto& c : cases) {
    auto db = open_stats_db();
    for (const auto& date : c.live_dates) insert_row(db.get(), {{"test_date", date}});
    // Deleted rows outside the live span must not widen it.
    insert_row(db.get(), {{"test_date", "0000"}, {"deleted_at", "x"}});
    // Together with "0000" this brackets every live date, so counting deleted rows would move
    // either end of the range.
    insert_row(db.get(), {{"test_date", "9999"}, {"deleted_at", "x"}});
    Statistics s = stats_of(db.get());
    EXPECT_EQ(s.date_range, c.range) << c.live_dates.size();
    // A record without a date is left out of the range but still counted.
    EXPECT_EQ(s.total_records, static_cast<int64_t>(c.live_dates.size()));
  }
}

TEST(Statistics, TopListsHoldAtMostFiveMostFrequentFirst) {
  auto db = open_stats_db();
  for (int company = 1; company <= 7; ++company) {
    for (int i = 0; i < company; ++i) {
      // Company n gets n rows, so the counts are all different and the order has no ties. Only
      // companies 1 to 3 name a respirator; the other 4 + 5 + 6 + 7 = 22 rows leave it empty, and
      // that empty name would head the list if it were counted.
      insert_row(db.get(), {{"company", "C" + std::to_string(company)},
                            {"respirator", company <= 3 ? "R" + std::to_string(company) : ""}});
    }
  }
  Statistics s = stats_of(db.get());
  EXPECT_EQ(s.top_companies,
            (std::vector<NameCount>{{"C7", 7}, {"C6", 6}, {"C5", 5}, {"C4", 4}, {"C3", 3}}));
  EXPECT_EQ(s.top_respirators, (std::vector<NameCount>{{"R3", 3}, {"R2", 2}, {"R1", 1}}));
  // The limit of five applies to the list only; C1 and C2 still count as companies.
  EXPECT_EQ(s.unique_companies, 7);
}

TEST(Statistics, JsonKeepsDeclarationOrderAndPairsAsArrays) {
  auto db = open_stats_db();
  insert_row(db.get(), {{"company", "Acme"}, {"respirator", "R"}, {"test_date", "2024-01-02"},
                        {"overall_pass", "Y"}});
  // The earliest date is inserted second, so the range can't simply follow insertion order.
  insert_row(db.get(), {{"company", "Acme"}, {"respirator", "R"}, {"test_date", "2024-01-01"},
                        {"overall_pass", "N"}});
  insert_row(db.get(), {{"company", "Acme"}, {"respirator", "R"}, {"test_date", "2024-01-03"},
                        {"overall_pass", "Y"}});
  EXPECT_EQ(stats_of(db.get()).to_json().dump(),
            R"({"total_records":3,"pass_rate":66.7,"passed_tests":2,"failed_tests":1,"unique_companies":1,)"
            R"("unique_respirators":1,"date_range":"2024-01-01 - 2024-01-03","top_companies":[["Acme",3]],)"
            R"("top_respirators":[["R",3]]})");
}

TEST(Statistics, AMissingTableIsADatabaseError) {
  test_db::DbHandle db(nullptr);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  // The handle takes ownership here, so the connection is closed however the test ends.
  db.reset(raw);
  auto stats = query_statistics(db.get());
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.error().kind(), ErrorKind::Database);
  EXPECT_EQ(stats.error().message(), "Database error: no such table: fit_tests");
}

TEST(Statistics, UnreadableValuesAreLeftOutOfListsButFailTheCounts) {
  auto db = open_stats_db();
  insert_row(db.get(), {{"company", "Acme"}, {"test_date", "2024-01-01"}});
  // X'41' is a blob holding the byte for "A", not the text "A", so it can't be read as a name.
  test_db::exec(db.get(), "INSERT INTO fit_tests (company, test_date) VALUES (X'41', '2024-01-02')");
  Statistics s = stats_of(db.get());
  // Counting distinct values never reads them as text, so the blob counts as a second company,
  // while the top list leaves it out.
  EXPECT_EQ(s.unique_companies, 2);
  EXPECT_EQ(s.top_companies, (std::vector<NameCount>{{"Acme", 1}}));

  // A blob sorts after every text, so it is the maximum, and a date range must be text.
  test_db::exec(db.get(), "INSERT INTO fit_tests (company, test_date) VALUES ('B', X'41')");
  auto failed = query_statistics(db.get());
  ASSERT_FALSE(failed.ok());
  // Unlike an unreadable name, an unreadable date fails the whole query instead of being dropped.
  EXPECT_EQ(failed.error().kind(), ErrorKind::Database);
}

// The two store operations behind the dashboard and the analytics page.
TEST(StatisticsStore, UnopenedOrPoisonedStoreIsUnavailableToBoth) {
  const std::string unavailable = "Database error: Query is not read-only";
  {
    // The block ends this TempStore before the next one is made, as the operations below have only
    // one current store to use.
    fixtures::TempStore store(/*open_now=*/false);
    ASSERT_FALSE(db_get_statistics().ok());
    EXPECT_EQ(db_get_statistics().error().message(), unavailable);
    EXPECT_EQ(db_get_analytics(30).error().message(), unavailable);
  }
  fixtures::TempStore store;
  ASSERT_TRUE(db_get_statistics().ok());
  // An exception that leaves the callback still reaches the caller, and from then on the store
  // refuses work with the same message as one that was never opened.
  EXPECT_THROW((void)with_store_lock([](sqlite3*) -> Result<int> { throw std::runtime_error("abandoned"); }),
               std::runtime_error);
  ASSERT_FALSE(db_get_statistics().ok());
  EXPECT_EQ(db_get_statistics().error().message(), unavailable);
  EXPECT_EQ(db_get_analytics(std::nullopt).error().message(), unavailable);
}

TEST(StatisticsStore, OperationsSeeStoredRecords) {
  fixtures::TempStore store;
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(db_store_watched_record(fixtures::sample_record(n)).ok());
  auto stats = db_get_statistics();
  ASSERT_TRUE(stats.ok()) << stats.error().message();
  EXPECT_EQ(stats->total_records, 3);
  // Two of the three sample records carry a pass mark, hence 66.7.
  EXPECT_EQ(stats->passed_tests, 2);
  EXPECT_EQ(stats->pass_rate, 66.7);
  EXPECT_EQ(stats->date_range, "2024-01-02 - 2024-01-04");

  auto analytics = db_get_analytics(std::nullopt);
  ASSERT_TRUE(analytics.ok()) << analytics.error().message();
  // The three dates, 2 to 4 January, fall into one month and form a single entry.
  EXPECT_EQ(analytics->tests_by_month, (std::vector<MonthlyCount>{{"2024-01", 3}}));
  EXPECT_EQ(analytics->exercise_stats.size(), 7u);
}

// The analytics bundle: eleven lists over the stored fit tests, all or those of the last so
// many days, computed by SQL in up to 24 statements. The query functions need the caller to
// hold the store lock for the whole bundle; none of them takes a lock, caches a statement or
// opens a transaction. The store operations below add the read that keeps other processes'
// commits out of the bundle, so that every list describes the same rows.
//
//   auto bundle = query_analytics(db, 30);  // tests of the last 30 days (UTC)
//   if (!bundle.ok()) return bundle.error();
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_error.h"
#include "database/record.h"
#include "database/statistics.h"

struct sqlite3;

namespace sealbook {

// Element types. Fields in declaration order, which is also the JSON key order.
struct MonthlyCount {
  std::string month;  // "YYYY-MM"
  int64_t count = 0;
  nlohmann::ordered_json to_json() const;
  bool operator==(const MonthlyCount&) const = default;
};

struct MonthlyPassRate {
  std::string month;
  double rate = 0.0;
  int64_t passed = 0;
  int64_t failed = 0;  // the month's rows minus passed, whatever their mark
  nlohmann::ordered_json to_json() const;
  bool operator==(const MonthlyPassRate&) const = default;
};

struct ExerciseStat {
  std::string exercise;
  int64_t total = 0;  // counted rows with a non-empty mark for the exercise
  int64_t passed = 0;
  double rate = 0.0;
  nlohmann::ordered_json to_json() const;
  bool operator==(const ExerciseStat&) const = default;
};

struct OperatorStat {
  std::string operator_name;  // JSON key "operator"
  int64_t test_count = 0;
  nlohmann::ordered_json to_json() const;
  bool operator==(const OperatorStat&) const = default;
};

struct DueDateCount {
  std::string date;  // normalised due date
  int64_t count = 0;
  nlohmann::ordered_json to_json() const;
  bool operator==(const DueDateCount&) const = default;
};

struct DueDateRecord {
  int64_t id = 0;
  std::string first_name;
  std::string last_name;
  std::string company;
  std::string due_date;  // normalised
  nlohmann::ordered_json to_json() const;
  bool operator==(const DueDateRecord&) const = default;
};

struct FitFactorBucket {
  std::string range;  // "0-99", "100-199", "200-499", "500-999", "1000-1999" or "2000+"
  int64_t count = 0;
  nlohmann::ordered_json to_json() const;
  bool operator==(const FitFactorBucket&) const = default;
};

struct FailureBreakdown {
  std::string exercise;
  int64_t failure_count = 0;
  double percentage = 0.0;
  nlohmann::ordered_json to_json() const;
  bool operator==(const FailureBreakdown&) const = default;
};

struct RespiratorPerformance {
  std::string respirator;
  int64_t total = 0;
  int64_t passed = 0;
  double pass_rate = 0.0;
  nlohmann::ordered_json to_json() const;
  bool operator==(const RespiratorPerformance&) const = default;
};

struct Analytics {
  std::vector<MonthlyCount> tests_by_month;
  std::vector<MonthlyPassRate> pass_rate_by_month;
  std::vector<NameCount> top_companies;    // at most 10
  std::vector<NameCount> top_respirators;  // at most 10
  std::vector<ExerciseStat> exercise_stats;  // always the seven exercises, in order
  std::vector<OperatorStat> operator_stats;  // at most 10
  std::vector<DueDateCount> due_dates;          // every row, soft-deleted ones too, no window
  std::vector<DueDateRecord> due_date_records;  // likewise
  std::vector<FitFactorBucket> fit_factor_distribution;
  std::vector<FailureBreakdown> failure_breakdown;
  std::vector<RespiratorPerformance> respirator_performance;

  nlohmann::ordered_json to_json() const;
  bool operator==(const Analytics&) const = default;
};

// The clause spliced into every windowed statement: "AND deleted_at IS NULL", and with a window
// also a test-date test against date('now', '-<days> days'). Month/day/year test dates are
// read as such; a date SQLite cannot read (or a negative day count, whose modifier it refuses)
// makes the test NULL, so the row does not count. The day count is the only value spliced in,
// written as a decimal integer.
std::string analytics_filter_clause(std::optional<int32_t> days);

// The whole bundle, in its fixed order; the first list query that fails ends it with that
// error and nothing partial is returned.
// REQUIRES (this and every query below): the caller holds the store lock.
Result<Analytics> query_analytics(sqlite3* db, std::optional<int32_t> days);

// The same statements written straight into the answer's text, byte for byte the compact
// JSON of query_analytics(...).to_json() as encode_json writes it: each list goes into the text
// as it is read, so the due-date records (one per row of a large store) never exist as a list
// or a JSON tree.
Result<std::string> query_analytics_json(sqlite3* db, std::optional<int32_t> days);

// The store operations behind the analytics page: the bundle under one hold of the store
// lock, from its first statement to its last, and inside one read transaction of the store's
// connection, begun before any list is read: no other process commits in between. The text
// form reads its lists on a few read-only connections at once; each begins its read while the
// store's connection holds the file, so all see the same state. A reader that cannot begin
// (a journal, a waiting writer) or whose thread cannot start leaves its lists to the others;
// the answer is the same bytes. Store not open or its lock poisoned: the store-unavailable
// error, and nothing runs.
Result<Analytics> db_get_analytics(std::optional<int32_t> days);
Result<std::string> db_get_analytics_json(std::optional<int32_t> days);

// Tests only: how db_get_analytics_json starts its readers' threads (a starter may throw as
// std::thread does when the system gives no thread); an empty function restores std::thread.
// REQUIRES: no bundle runs.
using AnalyticsThreadStart = std::function<std::thread(std::function<void()>)>;
void set_analytics_thread_start_for_testing(AnalyticsThreadStart start);

// Seven entries, in exercise order; a failing statement gives that exercise zeros.
std::vector<ExerciseStat> query_exercise_stats(sqlite3* db, std::string_view filter);
// At most ten operators, most counted rows first; empty operators are never listed.
Result<std::vector<OperatorStat>> query_operator_stats(sqlite3* db, std::string_view filter);
// Due dates normalised (month/day/year to year-month-day), over every row with a due date.
Result<std::vector<DueDateCount>> query_due_date_counts(sqlite3* db);
Result<std::vector<DueDateRecord>> query_due_date_records(sqlite3* db);
// One element per bucket that has rows, in bucket order.
Result<std::vector<FitFactorBucket>> query_fit_factor_distribution(sqlite3* db,
                                                                    std::string_view filter);
// Empty when no counted test failed overall; else the seven exercises, most failures first
// (stable). A failing statement counts as 0.
std::vector<FailureBreakdown> query_failure_breakdown(sqlite3* db, std::string_view filter);
// Respirators with at least 5 counted rows, at most ten, most rows first.
Result<std::vector<RespiratorPerformance>> query_respirator_performance(sqlite3* db,
                                                                         std::string_view filter);

}  // namespace sealbook

// Dashboard statistics over the stored fit tests, and the two rules that every counting query
// of the store shares: what a pass or fail mark is (tested in SQL) and how a rate is rounded.
// query_statistics needs the caller to hold the store lock; the figures are computed by SQLite,
// no record is loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_error.h"

struct sqlite3;

namespace sealbook {

// `part` as a percentage of `whole` with one decimal; 0.0 when whole <= 0.
// The two multiplications are separate on purpose: 23 of 80 must give 28.7 (q is
// 287.49999999999994 before rounding), which a single multiplication by 1000 turns into 28.8.
// Halves round away from zero (1 of 16 gives 6.3).
double percent_rate(int64_t part, int64_t whole);

// "UPPER(<column>) IN ('Y', 'YES', 'PASS')": a pass mark. Nothing is trimmed, and UPPER folds
// only ASCII letters, so ' Y' and 'N/A' are neither pass nor fail marks.
std::string pass_mark_sql(std::string_view column);
// "UPPER(<column>) IN ('N', 'NO', 'FAIL')": a fail mark.
std::string fail_mark_sql(std::string_view column);

// A name and how many rows carry it. In JSON a two-element array, name first.
using NameCount = std::pair<std::string, int64_t>;
nlohmann::ordered_json name_counts_to_json(const std::vector<NameCount>& pairs);

// The dashboard's headline figures over live rows (deleted_at IS NULL). Fields in declaration
// order, which is also the JSON key order.
struct Statistics {
  int64_t total_records = 0;
  double pass_rate = 0.0;
  int64_t passed_tests = 0;
  int64_t failed_tests = 0;  // total_records - passed_tests: every row without a pass mark
  int64_t unique_companies = 0;
  int64_t unique_respirators = 0;
  std::optional<std::string> date_range;  // "<min test_date> - <max test_date>", text order
  std::vector<NameCount> top_companies;   // at most 5, most rows first
  std::vector<NameCount> top_respirators;  // at most 5, most rows first

  nlohmann::ordered_json to_json() const;
  bool operator==(const Statistics&) const = default;
};

// Runs the seven statistics statements on `db`. An empty store costs one statement and gives
// the all-zero record. Errors of the counts and the date range are returned; a top-list row
// that cannot be read is left out, and a failed step ends that list.
// REQUIRES: the caller holds the store lock.
Result<Statistics> query_statistics(sqlite3* db);

// The store operation behind the dashboard: query_statistics in one read of the store's file,
// so every figure describes one committed state of the store. It reads on a read-only
// connection of its own, without the store lock, so it neither waits for the store operation in
// progress nor holds up the others, and waits only for the commits of a writer; where no such
// reader opens or begins (a journal left by a killed writer, a writer that holds the file
// without committing), it reads on the store's connection under the lock. The answer is the
// same either way. Store not open or its lock poisoned: the store-unavailable error, and
// nothing runs.
Result<Statistics> db_get_statistics();

// Tests only: `hook` gets the connection that db_get_statistics reads on, on its thread, once
// its read has begun and before the first figure is read; an empty function removes it.
// REQUIRES: no statistics read runs.
void set_statistics_read_hook_for_testing(std::function<void(sqlite3*)> hook);

}  // namespace sealbook

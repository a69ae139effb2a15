// statistics.cpp computes the dashboard figures in seven statements, all in SQL.

#include "database/statistics.h"

#include <cmath>

#include "database/statistics_sql.h"
#include "database/store.h"
#include "database/store_read.h"

namespace sealbook {

// The quotient is taken in double, since integer division would drop the fraction. Rounding then
// acts on tenths of a percent: 2 of 3 becomes 666.67, rounds to 667 and returns as 66.7.
double percent_rate(int64_t part, int64_t whole) {
  if (whole <= 0) return 0.0;
  double q = static_cast<double>(part) / static_cast<double>(whole);
  q = q * 100.0;
  q = q * 10.0;
  return std::round(q) / 10.0;  // std::round: halves away from zero
}

// The column goes into the statement as it stands, so it must be a column name from the code, not
// user text. A NULL mark makes the test NULL, which a WHERE clause treats as no match.
std::string pass_mark_sql(std::string_view column) {
  return "UPPER(" + std::string(column) + ") IN ('Y', 'YES', 'PASS')";
}

// Not the complement of pass_mark_sql: a blank or unknown mark matches neither, so rows matched
// here can be fewer than failed_tests.
std::string fail_mark_sql(std::string_view column) {
  return "UPPER(" + std::string(column) + ") IN ('N', 'NO', 'FAIL')";
}

// Keeps the order of the pairs. Starting from an explicit array makes an empty list come out as []
// rather than null.
nlohmann::ordered_json name_counts_to_json(const std::vector<NameCount>& pairs) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& [name, count] : pairs) out.push_back(nlohmann::ordered_json::array({name, count}));
  return out;
}

// ordered_json keeps insertion order, so moving an assignment here moves its key in the output.
nlohmann::ordered_json Statistics::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["total_records"] = total_records;
  out["pass_rate"] = pass_rate;
  out["passed_tests"] = passed_tests;
  out["failed_tests"] = failed_tests;
  out["unique_companies"] = unique_companies;
  out["unique_respirators"] = unique_respirators;
  // Without a range the key stays, with a null value.
  out["date_range"] = date_range ? nlohmann::ordered_json(*date_range) : nlohmann::ordered_json(nullptr);
  out["top_companies"] = name_counts_to_json(top_companies);
  out["top_respirators"] = name_counts_to_json(top_respirators);
  return out;
}

namespace {

Result<std::vector<NameCount>> query_name_counts(sqlite3* db, std::string_view sql) {
  return stats_sql::query_list<NameCount>(db, sql, stats_sql::read_name_count);
}

// MIN and MAX of the non-empty test dates. Both NULL (no such row): no range.
Result<std::optional<std::string>> query_date_range(sqlite3* db) {
  // MIN and MAX compare text, so the result is chronological only for dates written year first.
  // Leaving out '' matters because it would sort before every date.
  auto statement = sqlite::Statement::prepare(
      db, "SELECT MIN(test_date), MAX(test_date) FROM fit_tests WHERE deleted_at IS NULL AND test_date != ''");
  if (!statement.ok()) return std::move(statement).error();
  auto has_row = statement->step();
  if (!has_row.ok()) return std::move(has_row).error();
  // An aggregate without GROUP BY yields a row even over no rows; this check keeps the column
  // reads from running without one.
  if (!*has_row) return AppError::database(DbError::other("Query returned no rows"));
  std::optional<std::string> bounds[2];
  for (int column = 0; column < 2; ++column) {
    // NULL leaves the bound unset, while a number or blob is reported as an error below.
    if (statement->column_type(column) == SQLITE_NULL) continue;
    bounds[column] = stats_sql::column_text(*statement, column);
    if (!bounds[column]) return stats_sql::wrong_column_type(*statement, column);
  }
  if (!bounds[0] || !bounds[1]) return std::optional<std::string>();
  // A single date appears twice, as in "2024-01-05 - 2024-01-05".
  return std::optional<std::string>(*bounds[0] + " - " + *bounds[1]);
}

}  // namespace

// The figures come from separate statements, so they agree only if no write lands between them;
// the caller's lock or open read transaction ensures that. The first error returned drops the
// figures gathered so far.
Result<Statistics> query_statistics(sqlite3* db) {
  Statistics stats;
  auto total = stats_sql::query_count(db, "SELECT COUNT(*) FROM fit_tests WHERE deleted_at IS NULL");
  if (!total.ok()) return total.error();
  if (*total == 0) return stats;
  stats.total_records = *total;

  auto passed = stats_sql::query_count(
      db, "SELECT COUNT(*) FROM fit_tests WHERE deleted_at IS NULL AND " + pass_mark_sql("overall_pass"));
  if (!passed.ok()) return passed.error();
  stats.passed_tests = *passed;
  stats.pass_rate = percent_rate(stats.passed_tests, stats.total_records);
  // Blank, NULL and unknown marks count as failed: of 10 rows with 6 'Pass', 3 'No' and 1 '',
  // failed_tests is 4 and pass_rate 60.0.
  stats.failed_tests = stats.total_records - stats.passed_tests;

  auto companies = stats_sql::query_count(
      db, "SELECT COUNT(DISTINCT company) FROM fit_tests WHERE deleted_at IS NULL AND company != ''");
  if (!companies.ok()) return companies.error();
  stats.unique_companies = *companies;

  auto respirators = stats_sql::query_count(
      db, "SELECT COUNT(DISTINCT respirator) FROM fit_tests WHERE deleted_at IS NULL AND respirator != ''");
  if (!respirators.ok()) return respirators.error();
  stats.unique_respirators = *respirators;

  auto range = query_date_range(db);
  if (!range.ok()) return range.error();
  stats.date_range = std::move(*range);

  // Companies with equal counts have no further sort key, so SQLite decides which of them make the
  // cut at five.
  auto top_companies = query_name_counts(
      db,
      "SELECT company, COUNT(*) as count FROM fit_tests WHERE deleted_at IS NULL AND company != '' "
      "GROUP BY company ORDER BY count DESC LIMIT 5");
  if (!top_companies.ok()) return top_companies.error();
  stats.top_companies = std::move(*top_companies);

  auto top_respirators = query_name_counts(
      db,
      "SELECT respirator, COUNT(*) as count FROM fit_tests WHERE deleted_at IS NULL AND respirator != '' "
      "GROUP BY respirator ORDER BY count DESC LIMIT 5");
  if (!top_respirators.ok()) return top_respirators.error();
  stats.top_respirators = std::move(*top_respirators);

  return stats;
}

namespace {

// The hook is created on first use and read without a lock, which is why it may not be replaced
// during a read.
std::function<void(sqlite3*)>& statistics_read_hook() {
  static std::function<void(sqlite3*)> hook;
  return hook;
}

}  // namespace

void set_statistics_read_hook_for_testing(std::function<void(sqlite3*)> hook) {
  statistics_read_hook() = std::move(hook);
}

Result<Statistics> db_get_statistics() {
  // Seven scans of the table: on a reader of their own they neither wait for nor hold up the
  // record list that the same page asks for at the same moment.
  return read_beside_store([](sqlite3* db) {
    // An empty std::function tests false here; calling it would throw.
    if (const auto& hook = statistics_read_hook()) hook(db);
    return query_statistics(db);
  });
}

}  // namespace sealbook

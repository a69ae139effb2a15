// analytics.cpp builds the analytics bundle. Every statement text is built afresh per call
// from fixed pieces and the filter clause; the only value written into a text is the day
// count, as a decimal integer, so nothing from outside can change what a statement does.

#include "database/analytics.h"

#include <algorithm>

#include "database/statistics_sql.h"
#include "database/store.h"

namespace sealbook {

using Json = nlohmann::ordered_json;

Json MonthlyCount::to_json() const { return Json{{"month", month}, {"count", count}}; }

Json MonthlyPassRate::to_json() const {
  return Json{{"month", month}, {"rate", rate}, {"passed", passed}, {"failed", failed}};
}

Json ExerciseStat::to_json() const {
  return Json{{"exercise", exercise}, {"total", total}, {"passed", passed}, {"rate", rate}};
}

Json OperatorStat::to_json() const {
  return Json{{"operator", operator_name}, {"test_count", test_count}};
}

Json DueDateCount::to_json() const { return Json{{"date", date}, {"count", count}}; }

Json DueDateRecord::to_json() const {
  return Json{{"id", id},
              {"first_name", first_name},
              {"last_name", last_name},
              {"company", company},
              {"due_date", due_date}};
}

Json FitFactorBucket::to_json() const { return Json{{"range", range}, {"count", count}}; }

Json FailureBreakdown::to_json() const {
  return Json{{"exercise", exercise}, {"failure_count", failure_count}, {"percentage", percentage}};
}

Json RespiratorPerformance::to_json() const {
  return Json{{"respirator", respirator}, {"total", total}, {"passed", passed}, {"pass_rate", pass_rate}};
}

namespace {

template <typename Element>
Json list_to_json(const std::vector<Element>& elements) {
  Json out = Json::array();
  for (const auto& element : elements) out.push_back(element.to_json());
  return out;
}

// The month/day/year reading of test_date, shared by the window clause.
constexpr std::string_view kWindowClauseHead =
    "AND deleted_at IS NULL AND date(\n"
    "                CASE\n"
    "                    WHEN test_date LIKE '%/%/%' THEN\n"
    "                        substr(test_date, -4) || '-' ||\n"
    "                        printf('%02d', CAST(substr(test_date, 1, instr(test_date, '/') - 1) AS INTEGER)) || '-' ||\n"
    "                        printf('%02d', CAST(substr(test_date, instr(test_date, '/') + 1,\n"
    "                            instr(substr(test_date, instr(test_date, '/') + 1), '/') - 1) AS INTEGER))\n"
    "                    ELSE test_date\n"
    "                END\n"
    "            ) >= date('now', '-";

// Rows with a test date and their month: month/day/year by its year and month, year-month-day
// by its first seven characters, anything else none. Ends in a blank; the filter follows.
constexpr std::string_view kMonthlyPrefix =
    "WITH parsed_dates AS (\n"
    "            SELECT\n"
    "                CASE\n"
    "                    WHEN test_date LIKE '%/%/%' THEN\n"
    "                        substr(test_date, -4) || '-' ||\n"
    "                        printf('%02d', CAST(substr(test_date, 1, instr(test_date, '/') - 1) AS INTEGER))\n"
    "                    WHEN test_date LIKE '____-__-__' THEN\n"
    "                        substr(test_date, 1, 7)\n"
    "                    ELSE NULL\n"
    "                END as month,\n"
    "                overall_pass\n"
    "            FROM fit_tests\n"
    "            WHERE test_date != '' AND test_date IS NOT NULL ";

constexpr std::string_view kTestsByMonthTail =
    "\n"
    "        )\n"
    "        SELECT month, COUNT(*) as count\n"
    "        FROM parsed_dates\n"
    "        WHERE month IS NOT NULL\n"
    "        GROUP BY month\n"
    "        ORDER BY month ASC";

std::string pass_rate_by_month_tail() {
  return "\n"
         "        )\n"
         "        SELECT\n"
         "            month,\n"
         "            COUNT(*) as total,\n"
         "            SUM(CASE WHEN " + pass_mark_sql("overall_pass") + " THEN 1 ELSE 0 END) as passed\n"
         "        FROM parsed_dates\n"
         "        WHERE month IS NOT NULL\n"
         "        GROUP BY month\n"
         "        ORDER BY month ASC";
}

// The normalised due date: month/day/year becomes year-month-day, anything else stays.
constexpr std::string_view kParsedDueDate =
    "        CASE\n"
    "            WHEN due_date LIKE '%/%/%' THEN\n"
    "                substr(due_date, -4) || '-' ||\n"
    "                printf('%02d', CAST(substr(due_date, 1, instr(due_date, '/') - 1) AS INTEGER)) || '-' ||\n"
    "                printf('%02d', CAST(substr(due_date, instr(due_date, '/') + 1,\n"
    "                    instr(substr(due_date, instr(due_date, '/') + 1), '/') - 1) AS INTEGER))\n"
    "            ELSE due_date\n"
    "        END as parsed_date";

std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (auto piece : pieces) out += piece;
  return out;
}

std::optional<NameCount> read_name_count(const sqlite::Statement& row) {
  auto name = stats_sql::column_text(row, 0);
  auto count = stats_sql::column_integer(row, 1);
  if (!name || !count) return std::nullopt;
  return NameCount{std::move(*name), *count};
}

// Top ten of a text column among the counted rows; empty texts are no name.
Result<std::vector<NameCount>> query_top_ten(sqlite3* db, std::string_view column,
                                             std::string_view filter) {
  std::string sql = cat({"SELECT ", column, ", COUNT(*) as count\n"
                         "         FROM fit_tests\n"
                         "         WHERE ", column, " != '' ", filter,
                         "\n"
                         "         GROUP BY ", column,
                         "\n"
                         "         ORDER BY count DESC\n"
                         "         LIMIT 10"});
  return stats_sql::query_list<NameCount>(db, sql, read_name_count);
}

Result<std::vector<MonthlyCount>> query_tests_by_month(sqlite3* db, std::string_view filter) {
  std::string sql = cat({kMonthlyPrefix, filter, kTestsByMonthTail});
  return stats_sql::query_list<MonthlyCount>(db, sql, [](const sqlite::Statement& row) -> std::optional<MonthlyCount> {
    auto month = stats_sql::column_text(row, 0);
    auto count = stats_sql::column_integer(row, 1);
    if (!month || !count) return std::nullopt;
    return MonthlyCount{std::move(*month), *count};
  });
}

Result<std::vector<MonthlyPassRate>> query_pass_rate_by_month(sqlite3* db, std::string_view filter) {
  std::string sql = cat({kMonthlyPrefix, filter, pass_rate_by_month_tail()});
  return stats_sql::query_list<MonthlyPassRate>(
      db, sql, [](const sqlite::Statement& row) -> std::optional<MonthlyPassRate> {
        auto month = stats_sql::column_text(row, 0);
        auto total = stats_sql::column_integer(row, 1);
        auto passed = stats_sql::column_integer(row, 2);
        if (!month || !total || !passed) return std::nullopt;
        return MonthlyPassRate{std::move(*month), percent_rate(*passed, *total), *passed,
                               *total - *passed};
      });
}

// A count that never fails: any failure counts as 0.
int64_t count_or_zero(sqlite3* db, const std::string& sql) {
  return stats_sql::query_count(db, sql).value_or(0);
}

}  // namespace

Json Analytics::to_json() const {
  Json out = Json::object();
  out["tests_by_month"] = list_to_json(tests_by_month);
  out["pass_rate_by_month"] = list_to_json(pass_rate_by_month);
  out["top_companies"] = name_counts_to_json(top_companies);
  out["top_respirators"] = name_counts_to_json(top_respirators);
  out["exercise_stats"] = list_to_json(exercise_stats);
  out["operator_stats"] = list_to_json(operator_stats);
  out["due_dates"] = list_to_json(due_dates);
  out["due_date_records"] = list_to_json(due_date_records);
  out["fit_factor_distribution"] = list_to_json(fit_factor_distribution);
  out["failure_breakdown"] = list_to_json(failure_breakdown);
  out["respirator_performance"] = list_to_json(respirator_performance);
  return out;
}

std::string analytics_filter_clause(std::optional<int32_t> days) {
  if (!days) return "AND deleted_at IS NULL";
  return cat({kWindowClauseHead, std::to_string(*days), " days')"});
}

std::vector<ExerciseStat> query_exercise_stats(sqlite3* db, std::string_view filter) {
  std::vector<ExerciseStat> stats;
  stats.reserve(kAnalyticsExercises.size());
  for (const auto& exercise : kAnalyticsExercises) {
    std::string sql = cat({"SELECT\n"
                           "                COUNT(*) as total,\n"
                           "                SUM(CASE WHEN ", pass_mark_sql(exercise.pass_column),
                           " THEN 1 ELSE 0 END) as passed\n"
                           "            FROM fit_tests\n"
                           "            WHERE ", exercise.pass_column, " != '' ", filter});
    int64_t total = 0;
    int64_t passed = 0;
    // With no marked row the sum is NULL, which reads as no figures at all, like any failure.
    if (auto statement = sqlite::Statement::prepare(db, sql); statement.ok()) {
      if (auto has_row = statement->step(); has_row.ok() && *has_row) {
        auto row_total = stats_sql::column_integer(*statement, 0);
        auto row_passed = stats_sql::column_integer(*statement, 1);
        if (row_total && row_passed) {
          total = *row_total;
          passed = *row_passed;
        }
      }
    }
    stats.push_back({std::string(exercise.label), total, passed, percent_rate(passed, total)});
  }
  return stats;
}

Result<std::vector<OperatorStat>> query_operator_stats(sqlite3* db, std::string_view filter) {
  std::string sql = cat({"SELECT fit_test_operator, COUNT(*) as test_count\n"
                         "         FROM fit_tests\n"
                         "         WHERE fit_test_operator != '' ", filter,
                         "\n"
                         "         GROUP BY fit_test_operator\n"
                         "         ORDER BY test_count DESC\n"
                         "         LIMIT 10"});
  return stats_sql::query_list<OperatorStat>(db, sql, [](const sqlite::Statement& row) -> std::optional<OperatorStat> {
    auto pair = read_name_count(row);
    if (!pair) return std::nullopt;
    return OperatorStat{std::move(pair->first), pair->second};
  });
}

Result<std::vector<DueDateCount>> query_due_date_counts(sqlite3* db) {
  std::string sql = cat({"SELECT\n", kParsedDueDate,
                         ",\n"
                         "        COUNT(*) as count\n"
                         "    FROM fit_tests\n"
                         "    WHERE due_date != '' AND due_date IS NOT NULL\n"
                         "    GROUP BY parsed_date\n"
                         "    ORDER BY parsed_date ASC"});
  return stats_sql::query_list<DueDateCount>(db, sql, [](const sqlite::Statement& row) -> std::optional<DueDateCount> {
    auto pair = read_name_count(row);
    if (!pair) return std::nullopt;
    return DueDateCount{std::move(pair->first), pair->second};
  });
}

Result<std::vector<DueDateRecord>> query_due_date_records(sqlite3* db) {
  std::string sql = cat({"SELECT\n"
                         "        id,\n"
                         "        COALESCE(first_name, '') as first_name,\n"
                         "        COALESCE(last_name, '') as last_name,\n"
                         "        COALESCE(company, '') as company,\n",
                         kParsedDueDate,
                         "\n"
                         "    FROM fit_tests\n"
                         "    WHERE due_date != '' AND due_date IS NOT NULL\n"
                         "    ORDER BY parsed_date ASC"});
  return stats_sql::query_list<DueDateRecord>(db, sql, [](const sqlite::Statement& row) -> std::optional<DueDateRecord> {
    auto id = stats_sql::column_integer(row, 0);
    auto first_name = stats_sql::column_text(row, 1);
    auto last_name = stats_sql::column_text(row, 2);
    auto company = stats_sql::column_text(row, 3);
    auto due_date = stats_sql::column_text(row, 4);
    if (!id || !first_name || !last_name || !company || !due_date) return std::nullopt;
    return DueDateRecord{*id, std::move(*first_name), std::move(*last_name), std::move(*company),
                         std::move(*due_date)};
  });
}

Result<std::vector<FitFactorBucket>> query_fit_factor_distribution(sqlite3* db,
                                                                    std::string_view filter) {
  std::string sql = cat({"SELECT\n"
                         "            CASE\n"
                         "                WHEN CAST(overall_fit_factor AS INTEGER) < 100 THEN '0-99'\n"
                         "                WHEN CAST(overall_fit_factor AS INTEGER) < 200 THEN '100-199'\n"
                         "                WHEN CAST(overall_fit_factor AS INTEGER) < 500 THEN '200-499'\n"
                         "                WHEN CAST(overall_fit_factor AS INTEGER) < 1000 THEN '500-999'\n"
                         "                WHEN CAST(overall_fit_factor AS INTEGER) < 2000 THEN '1000-1999'\n"
                         "                ELSE '2000+'\n"
                         "            END as range_bucket,\n"
                         "            COUNT(*) as count\n"
                         "        FROM fit_tests\n"
                         "        WHERE overall_fit_factor != '' AND overall_fit_factor IS NOT NULL ",
                         filter,
                         "\n"
                         "        GROUP BY range_bucket\n"
                         "        ORDER BY\n"
                         "            CASE range_bucket\n"
                         "                WHEN '0-99' THEN 1\n"
                         "                WHEN '100-199' THEN 2\n"
                         "                WHEN '200-499' THEN 3\n"
                         "                WHEN '500-999' THEN 4\n"
                         "                WHEN '1000-1999' THEN 5\n"
                         "                ELSE 6\n"
                         "            END"});
  return stats_sql::query_list<FitFactorBucket>(
      db, sql, [](const sqlite::Statement& row) -> std::optional<FitFactorBucket> {
        auto pair = read_name_count(row);
        if (!pair) return std::nullopt;
        return FitFactorBucket{std::move(pair->first), pair->second};
      });
}

std::vector<FailureBreakdown> query_failure_breakdown(sqlite3* db, std::string_view filter) {
  const std::string overall_fail = fail_mark_sql("overall_pass");
  int64_t failed_tests =
      count_or_zero(db, cat({"SELECT COUNT(*) FROM fit_tests WHERE ", overall_fail, " ", filter}));
  std::vector<FailureBreakdown> breakdown;
  if (failed_tests == 0) return breakdown;
  breakdown.reserve(kAnalyticsExercises.size());
  for (const auto& exercise : kAnalyticsExercises) {
    int64_t failures = count_or_zero(db, cat({"SELECT COUNT(*) FROM fit_tests\n"
                                              "             WHERE ", overall_fail,
                                              "\n"
                                              "             AND ", fail_mark_sql(exercise.pass_column),
                                              " ", filter}));
    breakdown.push_back({std::string(exercise.label), failures, percent_rate(failures, failed_tests)});
  }
  std::stable_sort(breakdown.begin(), breakdown.end(),
                   [](const auto& a, const auto& b) { return a.failure_count > b.failure_count; });
  return breakdown;
}

Result<std::vector<RespiratorPerformance>> query_respirator_performance(sqlite3* db,
                                                                         std::string_view filter) {
  std::string sql = cat({"SELECT\n"
                         "            respirator,\n"
                         "            COUNT(*) as total,\n"
                         "            SUM(CASE WHEN ", pass_mark_sql("overall_pass"),
                         " THEN 1 ELSE 0 END) as passed\n"
                         "         FROM fit_tests\n"
                         "         WHERE respirator != '' ", filter,
                         "\n"
                         "         GROUP BY respirator\n"
                         "         HAVING COUNT(*) >= 5\n"
                         "         ORDER BY total DESC\n"
                         "         LIMIT 10"});
  return stats_sql::query_list<RespiratorPerformance>(
      db, sql, [](const sqlite::Statement& row) -> std::optional<RespiratorPerformance> {
        auto respirator = stats_sql::column_text(row, 0);
        auto total = stats_sql::column_integer(row, 1);
        auto passed = stats_sql::column_integer(row, 2);
        if (!respirator || !total || !passed) return std::nullopt;
        return RespiratorPerformance{std::move(*respirator), *total, *passed,
                                     percent_rate(*passed, *total)};
      });
}

Result<Analytics> query_analytics(sqlite3* db, std::optional<int32_t> days) {
  const std::string filter = analytics_filter_clause(days);
  Analytics bundle;

  auto tests_by_month = query_tests_by_month(db, filter);
  if (!tests_by_month.ok()) return tests_by_month.error();
  bundle.tests_by_month = std::move(*tests_by_month);

  auto pass_rate_by_month = query_pass_rate_by_month(db, filter);
  if (!pass_rate_by_month.ok()) return pass_rate_by_month.error();
  bundle.pass_rate_by_month = std::move(*pass_rate_by_month);

  auto top_companies = query_top_ten(db, "company", filter);
  if (!top_companies.ok()) return top_companies.error();
  bundle.top_companies = std::move(*top_companies);

  auto top_respirators = query_top_ten(db, "respirator", filter);
  if (!top_respirators.ok()) return top_respirators.error();
  bundle.top_respirators = std::move(*top_respirators);

  bundle.exercise_stats = query_exercise_stats(db, filter);

  auto operators = query_operator_stats(db, filter);
  if (!operators.ok()) return operators.error();
  bundle.operator_stats = std::move(*operators);

  auto due_dates = query_due_date_counts(db);
  if (!due_dates.ok()) return due_dates.error();
  bundle.due_dates = std::move(*due_dates);

  auto due_date_records = query_due_date_records(db);
  if (!due_date_records.ok()) return due_date_records.error();
  bundle.due_date_records = std::move(*due_date_records);

  auto buckets = query_fit_factor_distribution(db, filter);
  if (!buckets.ok()) return buckets.error();
  bundle.fit_factor_distribution = std::move(*buckets);

  bundle.failure_breakdown = query_failure_breakdown(db, filter);

  auto respirators = query_respirator_performance(db, filter);
  if (!respirators.ok()) return respirators.error();
  bundle.respirator_performance = std::move(*respirators);

  return bundle;
}

Result<Analytics> db_get_analytics(std::optional<int32_t> days) {
  return RecordStore::instance().run([days](sqlite3* db) { return query_analytics(db, days); });
}

}  // namespace sealbook

// analytics.cpp builds the analytics bundle. Every statement text is built afresh per call
// from fixed pieces and the filter clause; the only value written into a text is the day
// count, as a decimal integer, so nothing from outside can change what a statement does.

#include "database/analytics.h"

#include <algorithm>

#include "app/command.h"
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
  return stats_sql::query_list<NameCount>(db, sql, stats_sql::read_name_count);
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
    auto pair = stats_sql::read_name_count(row);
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
    auto pair = stats_sql::read_name_count(row);
    if (!pair) return std::nullopt;
    return DueDateCount{std::move(pair->first), pair->second};
  });
}

namespace {

std::string due_date_records_sql() {
  return cat({"SELECT\n"
              "        id,\n"
              "        COALESCE(first_name, '') as first_name,\n"
              "        COALESCE(last_name, '') as last_name,\n"
              "        COALESCE(company, '') as company,\n",
              kParsedDueDate,
              "\n"
              "    FROM fit_tests\n"
              "    WHERE due_date != '' AND due_date IS NOT NULL\n"
              "    ORDER BY parsed_date ASC"});
}

std::optional<DueDateRecord> read_due_date_record(const sqlite::Statement& row) {
  auto id = stats_sql::column_integer(row, 0);
  auto first_name = stats_sql::column_text(row, 1);
  auto last_name = stats_sql::column_text(row, 2);
  auto company = stats_sql::column_text(row, 3);
  auto due_date = stats_sql::column_text(row, 4);
  if (!id || !first_name || !last_name || !company || !due_date) return std::nullopt;
  return DueDateRecord{*id, std::move(*first_name), std::move(*last_name), std::move(*company),
                       std::move(*due_date)};
}

}  // namespace

Result<std::vector<DueDateRecord>> query_due_date_records(sqlite3* db) {
  return stats_sql::query_list<DueDateRecord>(db, due_date_records_sql(), read_due_date_record);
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
        auto pair = stats_sql::read_name_count(row);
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

namespace {

// The bundle's statements in their fixed order, each list handed to `sink` under its key as
// soon as it is read; the due-date records one by one as they are stepped. The first list query
// that fails ends the run with its error.
template <typename Sink>
Result<void> visit_analytics(sqlite3* db, std::optional<int32_t> days, Sink& sink) {
  const std::string filter = analytics_filter_clause(days);

  auto tests_by_month = query_tests_by_month(db, filter);
  if (!tests_by_month.ok()) return tests_by_month.error();
  sink.list(&Analytics::tests_by_month, "tests_by_month", std::move(*tests_by_month));

  auto pass_rate_by_month = query_pass_rate_by_month(db, filter);
  if (!pass_rate_by_month.ok()) return pass_rate_by_month.error();
  sink.list(&Analytics::pass_rate_by_month, "pass_rate_by_month", std::move(*pass_rate_by_month));

  auto top_companies = query_top_ten(db, "company", filter);
  if (!top_companies.ok()) return top_companies.error();
  sink.list(&Analytics::top_companies, "top_companies", std::move(*top_companies));

  auto top_respirators = query_top_ten(db, "respirator", filter);
  if (!top_respirators.ok()) return top_respirators.error();
  sink.list(&Analytics::top_respirators, "top_respirators", std::move(*top_respirators));

  sink.list(&Analytics::exercise_stats, "exercise_stats", query_exercise_stats(db, filter));

  auto operators = query_operator_stats(db, filter);
  if (!operators.ok()) return operators.error();
  sink.list(&Analytics::operator_stats, "operator_stats", std::move(*operators));

  auto due_dates = query_due_date_counts(db);
  if (!due_dates.ok()) return due_dates.error();
  sink.list(&Analytics::due_dates, "due_dates", std::move(*due_dates));

  sink.open_list("due_date_records");
  auto due_date_records =
      stats_sql::for_each_row(db, due_date_records_sql(), read_due_date_record,
                              [&](DueDateRecord&& r) { sink.element(&Analytics::due_date_records, std::move(r)); });
  if (!due_date_records.ok()) return due_date_records.error();
  sink.close_list();

  auto buckets = query_fit_factor_distribution(db, filter);
  if (!buckets.ok()) return buckets.error();
  sink.list(&Analytics::fit_factor_distribution, "fit_factor_distribution", std::move(*buckets));

  sink.list(&Analytics::failure_breakdown, "failure_breakdown", query_failure_breakdown(db, filter));

  auto respirators = query_respirator_performance(db, filter);
  if (!respirators.ok()) return respirators.error();
  sink.list(&Analytics::respirator_performance, "respirator_performance", std::move(*respirators));
  return ok_result();
}

// Collects the lists into the bundle's fields.
struct BundleSink {
  Analytics bundle;
  template <typename Element>
  void list(std::vector<Element> Analytics::*field, std::string_view, std::vector<Element>&& list) {
    bundle.*field = std::move(list);
  }
  void open_list(std::string_view) {}
  template <typename Element>
  void element(std::vector<Element> Analytics::*field, Element&& element) {
    (bundle.*field).push_back(std::move(element));
  }
  void close_list() {}
};

// Each element as encode_json writes its to_json(): the keys in declaration order.
void append_element(std::string& out, const MonthlyCount& e) {
  out += "{\"month\":";
  append_answer_string(out, e.month);
  out += ",\"count\":";
  append_answer_integer(out, e.count);
  out += '}';
}

void append_element(std::string& out, const MonthlyPassRate& e) {
  out += "{\"month\":";
  append_answer_string(out, e.month);
  out += ",\"rate\":";
  append_answer_float(out, e.rate);
  out += ",\"passed\":";
  append_answer_integer(out, e.passed);
  out += ",\"failed\":";
  append_answer_integer(out, e.failed);
  out += '}';
}

void append_element(std::string& out, const NameCount& e) {
  out += '[';
  append_answer_string(out, e.first);
  out += ',';
  append_answer_integer(out, e.second);
  out += ']';
}

void append_element(std::string& out, const ExerciseStat& e) {
  out += "{\"exercise\":";
  append_answer_string(out, e.exercise);
  out += ",\"total\":";
  append_answer_integer(out, e.total);
  out += ",\"passed\":";
  append_answer_integer(out, e.passed);
  out += ",\"rate\":";
  append_answer_float(out, e.rate);
  out += '}';
}

void append_element(std::string& out, const OperatorStat& e) {
  out += "{\"operator\":";
  append_answer_string(out, e.operator_name);
  out += ",\"test_count\":";
  append_answer_integer(out, e.test_count);
  out += '}';
}

void append_element(std::string& out, const DueDateCount& e) {
  out += "{\"date\":";
  append_answer_string(out, e.date);
  out += ",\"count\":";
  append_answer_integer(out, e.count);
  out += '}';
}

void append_element(std::string& out, const DueDateRecord& e) {
  out += "{\"id\":";
  append_answer_integer(out, e.id);
  out += ",\"first_name\":";
  append_answer_string(out, e.first_name);
  out += ",\"last_name\":";
  append_answer_string(out, e.last_name);
  out += ",\"company\":";
  append_answer_string(out, e.company);
  out += ",\"due_date\":";
  append_answer_string(out, e.due_date);
  out += '}';
}

void append_element(std::string& out, const FitFactorBucket& e) {
  out += "{\"range\":";
  append_answer_string(out, e.range);
  out += ",\"count\":";
  append_answer_integer(out, e.count);
  out += '}';
}

void append_element(std::string& out, const FailureBreakdown& e) {
  out += "{\"exercise\":";
  append_answer_string(out, e.exercise);
  out += ",\"failure_count\":";
  append_answer_integer(out, e.failure_count);
  out += ",\"percentage\":";
  append_answer_float(out, e.percentage);
  out += '}';
}

void append_element(std::string& out, const RespiratorPerformance& e) {
  out += "{\"respirator\":";
  append_answer_string(out, e.respirator);
  out += ",\"total\":";
  append_answer_integer(out, e.total);
  out += ",\"passed\":";
  append_answer_integer(out, e.passed);
  out += ",\"pass_rate\":";
  append_answer_float(out, e.pass_rate);
  out += '}';
}

// Writes the bundle as the answer's compact JSON text, element by element.
class TextSink {
 public:
  template <typename Element>
  void list(std::vector<Element> Analytics::*, std::string_view key, const std::vector<Element>& list) {
    open_list(key);
    for (const auto& e : list) element(e);
    close_list();
  }
  void open_list(std::string_view key) {
    out_ += out_.empty() ? "{\"" : ",\"";
    out_ += key;  // a fixed ASCII name: no escapes
    out_ += "\":[";
    first_ = true;
  }
  template <typename Element>
  void element(std::vector<Element> Analytics::*, const Element& e) {
    element(e);
  }
  void close_list() { out_ += ']'; }
  std::string finish() && {
    out_ += '}';
    return std::move(out_);
  }

 private:
  template <typename Element>
  void element(const Element& e) {
    if (!first_) out_ += ',';
    first_ = false;
    append_element(out_, e);
  }
  std::string out_;
  bool first_ = true;
};

}  // namespace

Result<Analytics> query_analytics(sqlite3* db, std::optional<int32_t> days) {
  BundleSink sink;
  if (auto r = visit_analytics(db, days, sink); !r.ok()) return std::move(r).error();
  return std::move(sink.bundle);
}

Result<std::string> query_analytics_json(sqlite3* db, std::optional<int32_t> days) {
  TextSink sink;
  if (auto r = visit_analytics(db, days, sink); !r.ok()) return std::move(r).error();
  return std::move(sink).finish();
}

Result<Analytics> db_get_analytics(std::optional<int32_t> days) {
  return RecordStore::instance().run([days](sqlite3* db) { return query_analytics(db, days); });
}

Result<std::string> db_get_analytics_json(std::optional<int32_t> days) {
  return RecordStore::instance().run([days](sqlite3* db) { return query_analytics_json(db, days); });
}

}  // namespace sealbook

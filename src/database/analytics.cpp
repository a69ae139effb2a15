// analytics.cpp builds the analytics bundle. Every statement text is built afresh per call
// from fixed pieces and the filter clause; the only value written into a text is the day
// count, as a decimal integer, so nothing from outside can change what a statement does.

#include "database/analytics.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include <sqlite3.h>

#include "app/command.h"
#include "database/statistics_sql.h"
#include "database/store.h"
#include "database/store_read.h"

namespace sealbook {

using Json = nlohmann::ordered_json;

namespace {

// One member of an element type and its JSON key.
template <typename Element, typename Value>
struct Field {
  std::string_view key;
  Value Element::*member;
};
// Spelled out: clang before 17 deduces no aggregate's template arguments.
template <typename Element, typename Value>
Field(std::string_view, Value Element::*) -> Field<Element, Value>;

// Each element type's fields in declaration order, which is also the JSON key order. Its
// to_json and its part of the answer's text are both written from this one list.
template <typename Element>
using Of = std::type_identity<Element>;
constexpr auto fields_of(Of<MonthlyCount>) {
  return std::tuple{Field{"month", &MonthlyCount::month}, Field{"count", &MonthlyCount::count}};
}
constexpr auto fields_of(Of<MonthlyPassRate>) {
  return std::tuple{Field{"month", &MonthlyPassRate::month}, Field{"rate", &MonthlyPassRate::rate},
                    Field{"passed", &MonthlyPassRate::passed}, Field{"failed", &MonthlyPassRate::failed}};
}
constexpr auto fields_of(Of<ExerciseStat>) {
  return std::tuple{Field{"exercise", &ExerciseStat::exercise}, Field{"total", &ExerciseStat::total},
                    Field{"passed", &ExerciseStat::passed}, Field{"rate", &ExerciseStat::rate}};
}
constexpr auto fields_of(Of<OperatorStat>) {
  return std::tuple{Field{"operator", &OperatorStat::operator_name},
                    Field{"test_count", &OperatorStat::test_count}};
}
constexpr auto fields_of(Of<DueDateCount>) {
  return std::tuple{Field{"date", &DueDateCount::date}, Field{"count", &DueDateCount::count}};
}
constexpr auto fields_of(Of<DueDateRecord>) {
  return std::tuple{Field{"id", &DueDateRecord::id}, Field{"first_name", &DueDateRecord::first_name},
                    Field{"last_name", &DueDateRecord::last_name}, Field{"company", &DueDateRecord::company},
                    Field{"due_date", &DueDateRecord::due_date}};
}
constexpr auto fields_of(Of<FitFactorBucket>) {
  return std::tuple{Field{"range", &FitFactorBucket::range}, Field{"count", &FitFactorBucket::count}};
}
constexpr auto fields_of(Of<FailureBreakdown>) {
  return std::tuple{Field{"exercise", &FailureBreakdown::exercise},
                    Field{"failure_count", &FailureBreakdown::failure_count},
                    Field{"percentage", &FailureBreakdown::percentage}};
}
constexpr auto fields_of(Of<RespiratorPerformance>) {
  return std::tuple{Field{"respirator", &RespiratorPerformance::respirator},
                    Field{"total", &RespiratorPerformance::total}, Field{"passed", &RespiratorPerformance::passed},
                    Field{"pass_rate", &RespiratorPerformance::pass_rate}};
}

template <typename Element>
Json element_to_json(const Element& e) {
  Json out = Json::object();
  std::apply([&](const auto&... field) { ((out[std::string(field.key)] = e.*field.member), ...); },
             fields_of(Of<Element>{}));
  return out;
}

void append_value(std::string& out, const std::string& text) { append_answer_string(out, text); }
void append_value(std::string& out, int64_t number) { append_answer_integer(out, number); }
void append_value(std::string& out, double number) { append_answer_float(out, number); }

// The element as encode_json writes its to_json().
template <typename Element>
void append_element(std::string& out, const Element& e) {
  char before = '{';
  std::apply(
      [&](const auto&... field) {
        ((out += before, out += '"', out += field.key, out += "\":", append_value(out, e.*field.member),
          before = ','),
         ...);
      },
      fields_of(Of<Element>{}));
  out += '}';
}

// A pair as name_counts_to_json writes it: a two-element array, name first.
void append_element(std::string& out, const NameCount& e) {
  out += '[';
  append_answer_string(out, e.first);
  out += ',';
  append_answer_integer(out, e.second);
  out += ']';
}

}  // namespace

Json MonthlyCount::to_json() const { return element_to_json(*this); }
Json MonthlyPassRate::to_json() const { return element_to_json(*this); }
Json ExerciseStat::to_json() const { return element_to_json(*this); }
Json OperatorStat::to_json() const { return element_to_json(*this); }
Json DueDateCount::to_json() const { return element_to_json(*this); }
Json DueDateRecord::to_json() const { return element_to_json(*this); }
Json FitFactorBucket::to_json() const { return element_to_json(*this); }
Json FailureBreakdown::to_json() const { return element_to_json(*this); }
Json RespiratorPerformance::to_json() const { return element_to_json(*this); }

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
  stats.reserve(kRecordExercises.size());
  for (const auto& exercise : kRecordExercises) {
    const std::string_view pass_column = data_field_name(exercise.pass);
    std::string sql = cat({"SELECT\n"
                           "                COUNT(*) as total,\n"
                           "                SUM(CASE WHEN ", pass_mark_sql(pass_column),
                           " THEN 1 ELSE 0 END) as passed\n"
                           "            FROM fit_tests\n"
                           "            WHERE ", pass_column, " != '' ", filter});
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
  breakdown.reserve(kRecordExercises.size());
  for (const auto& exercise : kRecordExercises) {
    int64_t failures = count_or_zero(db, cat({"SELECT COUNT(*) FROM fit_tests\n"
                                              "             WHERE ", overall_fail,
                                              "\n"
                                              "             AND ", fail_mark_sql(data_field_name(exercise.pass)),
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

// The bundle's lists, in their fixed order.
enum class Step {
  tests_by_month,
  pass_rate_by_month,
  top_companies,
  top_respirators,
  exercise_stats,
  operator_stats,
  due_dates,
  due_date_records,
  fit_factor_distribution,
  failure_breakdown,
  respirator_performance,
};
constexpr Step kSteps[] = {
    Step::tests_by_month,  Step::pass_rate_by_month,      Step::top_companies,     Step::top_respirators,
    Step::exercise_stats,  Step::operator_stats,          Step::due_dates,         Step::due_date_records,
    Step::fit_factor_distribution, Step::failure_breakdown, Step::respirator_performance,
};

// A list query's error, or its list handed to `sink` under its key.
template <typename Sink, typename Element>
Result<void> sink_or_fail(Result<std::vector<Element>> list, std::vector<Element> Analytics::*field,
                          std::string_view key, Sink& sink) {
  if (!list.ok()) return std::move(list).error();
  sink.list(field, key, std::move(*list));
  return ok_result();
}

// One list's statements, the list handed to `sink` under its key as soon as it is read; the
// due-date records one by one as they are stepped.
template <typename Sink>
Result<void> run_step(sqlite3* db, Step step, const std::string& filter, Sink& sink) {
  switch (step) {
    case Step::tests_by_month:
      return sink_or_fail(query_tests_by_month(db, filter), &Analytics::tests_by_month, "tests_by_month", sink);
    case Step::pass_rate_by_month:
      return sink_or_fail(query_pass_rate_by_month(db, filter), &Analytics::pass_rate_by_month,
                          "pass_rate_by_month", sink);
    case Step::top_companies:
      return sink_or_fail(query_top_ten(db, "company", filter), &Analytics::top_companies, "top_companies", sink);
    case Step::top_respirators:
      return sink_or_fail(query_top_ten(db, "respirator", filter), &Analytics::top_respirators, "top_respirators",
                          sink);
    case Step::exercise_stats:
      sink.list(&Analytics::exercise_stats, "exercise_stats", query_exercise_stats(db, filter));
      return ok_result();
    case Step::operator_stats:
      return sink_or_fail(query_operator_stats(db, filter), &Analytics::operator_stats, "operator_stats", sink);
    case Step::due_dates:
      return sink_or_fail(query_due_date_counts(db), &Analytics::due_dates, "due_dates", sink);
    case Step::due_date_records: {
      sink.open_list("due_date_records");
      auto read = stats_sql::for_each_row(db, due_date_records_sql(), read_due_date_record, [&](DueDateRecord&& r) {
        sink.element(&Analytics::due_date_records, std::move(r));
      });
      if (!read.ok()) return read;
      sink.close_list();
      return ok_result();
    }
    case Step::fit_factor_distribution:
      return sink_or_fail(query_fit_factor_distribution(db, filter), &Analytics::fit_factor_distribution,
                          "fit_factor_distribution", sink);
    case Step::failure_breakdown:
      sink.list(&Analytics::failure_breakdown, "failure_breakdown", query_failure_breakdown(db, filter));
      return ok_result();
    case Step::respirator_performance:
      return sink_or_fail(query_respirator_performance(db, filter), &Analytics::respirator_performance,
                          "respirator_performance", sink);
  }
  return ok_result();
}

// Every list in order on one connection; the first list query that fails ends the run with
// its error.
template <typename Sink>
Result<void> visit_analytics(sqlite3* db, std::optional<int32_t> days, Sink& sink) {
  const std::string filter = analytics_filter_clause(days);
  for (Step step : kSteps) {
    if (auto r = run_step(db, step, filter, sink); !r.ok()) return r;
  }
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
  // The lists written so far, without the closing brace: one part of a text put together later.
  std::string take() && { return std::move(out_); }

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

namespace {

// How many connections read the bundle's lists at once: each list is a scan of its own, and
// a few scans side by side take a fraction of their time one after another.
size_t analytics_readers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores == 0 ? 1 : cores, 1, 4);
}

AnalyticsThreadStart& reader_thread_start() {
  static AnalyticsThreadStart start;
  return start;
}

std::thread start_reader_thread(std::function<void()> work) {
  if (const auto& start = reader_thread_start()) return start(std::move(work));
  return std::thread(std::move(work));
}

// query_analytics_json with the lists read on the store's connection and on `readers` at
// once, each list's text written by the thread that read it, then put together in the fixed
// order. The first list in that order that failed gives the error, as one run would.
Result<std::string> query_analytics_json_side_by_side(sqlite3* db, const std::vector<sqlite3*>& readers,
                                                      std::optional<int32_t> days) {
  const std::string filter = analytics_filter_clause(days);
  constexpr size_t kStepCount = std::size(kSteps);
  std::vector<std::string> parts(kStepCount);
  std::vector<Result<void>> outcomes(kStepCount, ok_result());
  std::atomic<size_t> next{0};
  // An exception on a reader's thread goes on to the caller once every thread has ended.
  std::vector<std::exception_ptr> thrown(readers.size() + 1);
  auto work = [&](sqlite3* connection, size_t worker) {
    try {
      for (size_t i = next++; i < kStepCount; i = next++) {
        TextSink sink;
        outcomes[i] = run_step(connection, kSteps[i], filter, sink);
        parts[i] = std::move(sink).take();
      }
    } catch (...) {
      next = kStepCount;
      thrown[worker] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(readers.size());
  for (size_t r = 0; r < readers.size(); ++r) {
    try {
      threads.push_back(start_reader_thread([&work, connection = readers[r], r] { work(connection, r + 1); }));
    } catch (...) {
      // The system gave no thread: the lists this reader and the ones after it would have read
      // go to the threads that run, the store's own among them.
      break;
    }
  }
  work(db, 0);
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  for (auto& exception : thrown) {
    if (exception) std::rethrow_exception(exception);
  }

  for (size_t i = 0; i < kStepCount; ++i) {
    if (!outcomes[i].ok()) return std::move(outcomes[i]).error();
  }
  // Each part opens with "{": the first keeps it, the others follow a comma. The text is put
  // together in the largest part (the due-date records), whose spare room usually takes the
  // rest without a second copy of it.
  size_t largest = 0;
  for (size_t i = 1; i < kStepCount; ++i) {
    if (parts[i].size() > parts[largest].size()) largest = i;
  }
  std::string before;
  for (size_t i = 0; i < largest; ++i) {
    before += i == 0 ? '{' : ',';
    before.append(parts[i], 1);
  }
  std::string out = std::move(parts[largest]);
  out[0] = largest == 0 ? '{' : ',';
  out.insert(0, before);
  for (size_t i = largest + 1; i < kStepCount; ++i) {
    out += ',';
    out.append(parts[i], 1);
  }
  out += '}';
  return out;
}

}  // namespace

void set_analytics_thread_start_for_testing(AnalyticsThreadStart start) {
  reader_thread_start() = std::move(start);
}

Result<Analytics> db_get_analytics(std::optional<int32_t> days) {
  return RecordStore::instance().run([days](sqlite3* db) {
    FileRead read(db);
    read.begin();
    return query_analytics(db, days);
  });
}

Result<std::string> db_get_analytics_json(std::optional<int32_t> days) {
  // Readers that cannot be opened leave their share to the others; with none, one connection
  // reads every list.
  std::vector<DbHandle> readers;
  if (RecordStore::instance().is_open()) {
    for (size_t i = 1; i < analytics_readers(); ++i) {
      auto reader = open_store_reader();
      if (!reader.ok()) break;
      readers.push_back(std::move(*reader));
    }
  }
  return RecordStore::instance().run([&](sqlite3* db) -> Result<std::string> {
    // The store's connection reads first: it rolls back a journal that a killed writer left
    // (the read-only readers cannot), and from then on no other process can commit, so each
    // reader whose read begins now sees what it sees.
    FileRead store_read(db);
    const bool holds_file = store_read.begin();
    std::vector<FileRead> reads;
    std::vector<sqlite3*> ready;
    reads.reserve(readers.size());
    // A reader that cannot begin (a writer waiting for this read to end, a journal) hands
    // its lists on.
    for (size_t i = 0; holds_file && i < readers.size(); ++i) {
      if (auto read = begin_reader(readers[i].get())) {
        reads.push_back(std::move(*read));
        ready.push_back(readers[i].get());
      }
    }
    if (ready.empty()) return query_analytics_json(db, days);
    return query_analytics_json_side_by_side(db, ready, days);
  });
}

}  // namespace sealbook

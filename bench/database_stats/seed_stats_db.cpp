/*
 * Fills fit_tests through one prepared insert that is bound and stepped again for each row, all
 * inside one transaction. Every varying value comes from a single generator seeded by the caller,
 * so adding, removing or reordering a draw changes the values that follow it. The column list, the
 * placeholders and the bind positions all follow the order of kRecordDataFieldNames, with
 * deleted_at as one extra column at the end. The first failed step ends the loop and rolls back
 * the whole batch.
 */
#include "database_stats/seed_stats_db.h"

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "database/record.h"

namespace sealbook::bench {
namespace {

bool run(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  std::fprintf(stderr, "seed: %s: %s\n", sql, sqlite3_errmsg(db));
  return false;
}

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

bool seed_fit_tests(sqlite3* db, int64_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  // Gives 0 to n - 1, so n must be positive; where the result indexes an array, n must not exceed
  // its length.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };

  std::string columns;
  std::string marks;
  for (auto name : kRecordDataFieldNames) {
    columns += std::string(columns.empty() ? "" : ", ") + std::string(name);
    marks += marks.empty() ? "?" : ", ?";
  }
  std::string sql = "INSERT INTO fit_tests (" + columns + ", deleted_at) VALUES (" + marks + ", ?)";
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "seed: %s\n", sqlite3_errmsg(db));
    return false;
  }
  if (!run(db, "BEGIN")) return false;

  static constexpr std::array<const char*, 8> kPassMarks = {"Y", "Y", "Y", "PASS", "Y", "N", "FAIL", ""};
  static constexpr std::array<const char*, 3> kExerciseMarks = {"Y", "PASS", "N"};
  // Positions count from 1, as SQLite's parameters do, and `set` subtracts one to index `values`.
  // Names given to `set` must be in kRecordDataFieldNames.
  auto index_of = [](std::string_view name) {
    for (size_t i = 0; i < kRecordDataFieldNames.size(); ++i)
      if (kRecordDataFieldNames[i] == name) return static_cast<int>(i) + 1;
    return 0;
  };
  std::vector<std::string> values(kRecordDataFieldCount);
  bool ok = true;
  for (int64_t n = 0; n < count && ok; ++n) {
    // Fields that are not set below are stored as empty text, not NULL, and nothing carries over
    // from the row before.
    for (auto& v : values) v.clear();
    auto set = [&](std::string_view name, std::string value) { values[index_of(name) - 1] = std::move(value); };
    int days_ago = pick(3 * 365);
    // Calendar from a fixed epoch walk: good enough for a spread, every date valid.
    int year = 2026 - days_ago / 365;
    int month = 1 + (days_ago / 28) % 12;
    // The day stays within 1 to 28, which every month has. For days_ago = 400 the year is 2026 - 1
    // = 2025, the month 1 + 14 % 12 = 3 and the day 1 + 8 = 9, written 2025-03-09 or 3/9/2025.
    int day = 1 + days_ago % 28;
    std::string test_date = pick(5) == 0 ? std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year)
                                         : std::to_string(year) + "-" + two_digits(month) + "-" + two_digits(day);
    set("id_number", std::to_string(100000 + n));
    set("last_name", "Last" + std::to_string(pick(5000)));
    set("first_name", "First" + std::to_string(pick(800)));
    set("company", "Company " + std::to_string(pick(200)));
    set("location", "Site " + std::to_string(pick(30)));
    set("test_date", test_date);
    set("test_time", two_digits(pick(24)) + ":" + two_digits(pick(60)));
    set("due_date", pick(10) == 0 ? "" : std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year + 1));
    set("fit_test_operator", "Operator " + std::to_string(pick(25)));
    set("respirator", "Respirator " + std::to_string(pick(40)));
    set("manufacturer", "Maker " + std::to_string(pick(8)));
    set("model", "Model " + std::to_string(pick(60)));
    for (auto exercise : {"normal_breathing_1", "deep_breathing", "head_side_to_side", "head_up_and_down",
                          "talk_out_loud", "bending_over", "normal_breathing_2"}) {
      set(std::string(exercise) + "_duration", "60");
      set(std::string(exercise) + "_fit_factor", std::to_string(1 + pick(10000)));
      set(std::string(exercise) + "_pass", kExerciseMarks[static_cast<size_t>(pick(3))]);
    }
    set("overall_fit_factor", std::to_string(1 + pick(10000)));
    set("overall_pass", kPassMarks[static_cast<size_t>(pick(8))]);

    for (size_t i = 0; i < values.size(); ++i) {
      // SQLITE_TRANSIENT makes SQLite copy the text, since `values` is rewritten for the next row.
      // The literal bound below lives for the whole program and needs no copy.
      sqlite3_bind_text(insert, static_cast<int>(i) + 1, values[i].c_str(), static_cast<int>(values[i].size()),
                        SQLITE_TRANSIENT);
    }
    int deleted_index = static_cast<int>(values.size()) + 1;
    if (pick(50) == 0) {
      sqlite3_bind_text(insert, deleted_index, "2026-01-01 00:00:00", -1, SQLITE_STATIC);
    } else {
      // sqlite3_reset keeps the bindings, so without an explicit NULL a deleted row's date would
      // pass to the rows after it.
      sqlite3_bind_null(insert, deleted_index);
    }
    ok = sqlite3_step(insert) == SQLITE_DONE;
    if (!ok) std::fprintf(stderr, "seed: %s\n", sqlite3_errmsg(db));
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // After a failed insert the result is false even when the rollback succeeds; true means that
  // every row was inserted and committed.
  return run(db, ok ? "COMMIT" : "ROLLBACK") && ok;
}

}  // namespace sealbook::bench

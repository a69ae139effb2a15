#include "database_stats/seed_stats_db.h"

#include <array>
#include <random>
#include <string>

#include "database/record.h"
#include "database/sqlite_statement.h"
#include "database/store.h"

namespace sealbook::bench {
namespace {

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

FitTestRecord make_record(int64_t n, std::mt19937_64& rng) {
  auto pick = [&](int range) { return static_cast<int>(rng() % static_cast<uint64_t>(range)); };
  static constexpr std::array<const char*, 8> kOverallMarks = {"Y", "Y", "Y", "PASS", "Y", "N", "FAIL", ""};
  static constexpr std::array<const char*, 3> kExerciseMarks = {"Y", "PASS", "N"};

  // A rough calendar walk back from 2026: every date valid, spread over three years.
  int days_ago = pick(3 * 365);
  int year = 2026 - days_ago / 365;
  int month = 1 + (days_ago / 28) % 12;
  int day = 1 + days_ago % 28;
  auto slashed = [&](int y) { return std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(y); };

  FitTestRecord r;
  r.id_number = std::to_string(100000 + n);
  r.last_name = "Last" + std::to_string(pick(5000));
  r.first_name = "First" + std::to_string(pick(800));
  r.company = "Company " + std::to_string(pick(200));
  r.location = "Site " + std::to_string(pick(30));
  r.test_date = pick(5) == 0 ? slashed(year) : std::to_string(year) + "-" + two_digits(month) + "-" + two_digits(day);
  r.test_time = two_digits(pick(24)) + ":" + two_digits(pick(60));
  r.due_date = pick(10) == 0 ? "" : slashed(year + 1);
  r.fit_test_operator = "Operator " + std::to_string(pick(25));
  r.respirator = "Respirator " + std::to_string(pick(40));
  r.manufacturer = "Maker " + std::to_string(pick(8));
  r.model = "Model " + std::to_string(pick(60));
  r.protocol = "OSHA Fast Full-Face";
  r.pass_level = "500";
  std::string* exercise_fields[][3] = {
      {&r.normal_breathing_1_duration, &r.normal_breathing_1_fit_factor, &r.normal_breathing_1_pass},
      {&r.deep_breathing_duration, &r.deep_breathing_fit_factor, &r.deep_breathing_pass},
      {&r.head_side_to_side_duration, &r.head_side_to_side_fit_factor, &r.head_side_to_side_pass},
      {&r.head_up_and_down_duration, &r.head_up_and_down_fit_factor, &r.head_up_and_down_pass},
      {&r.talk_out_loud_duration, &r.talk_out_loud_fit_factor, &r.talk_out_loud_pass},
      {&r.bending_over_duration, &r.bending_over_fit_factor, &r.bending_over_pass},
      {&r.normal_breathing_2_duration, &r.normal_breathing_2_fit_factor, &r.normal_breathing_2_pass},
  };
  for (auto& fields : exercise_fields) {
    *fields[0] = "60";
    *fields[1] = std::to_string(1 + pick(10000));
    *fields[2] = kExerciseMarks[static_cast<size_t>(pick(3))];
  }
  r.overall_fit_factor = std::to_string(1 + pick(10000));
  r.overall_pass = kOverallMarks[static_cast<size_t>(pick(8))];
  return r;
}

}  // namespace

Result<void> seed_store(int64_t count, uint64_t seed) {
  return with_store_lock([&](sqlite3* db) -> Result<void> {
    std::mt19937_64 rng(seed);
    // One transaction: 100,000 autocommit inserts would each wait for the disk.
    if (auto begun = sqlite::execute(db, "BEGIN"); !begun.ok()) return begun;
    for (int64_t n = 0; n < count; ++n) {
      auto id = insert_record(db, make_record(n, rng));
      if (!id.ok()) {
        (void)sqlite::execute(db, "ROLLBACK");
        return id.error();
      }
    }
    if (auto deleted = sqlite::execute(db, "UPDATE fit_tests SET deleted_at = '2026-01-01 00:00:00' WHERE id % 50 = 0");
        !deleted.ok()) {
      (void)sqlite::execute(db, "ROLLBACK");
      return deleted;
    }
    return sqlite::execute(db, "COMMIT");
  });
}

}  // namespace sealbook::bench

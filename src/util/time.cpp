/*
 * Supplies the current UTC time, which a test can override, and formats time points as text. Both
 * formatters take their calendar fields from split and do not read the clock. The override is
 * shared by all threads and guarded by one mutex.
 */
#include "util/time.h"

#include <cstdio>
#include <mutex>

namespace sealbook::time_util {

namespace {

std::mutex& clock_mutex() {
  static std::mutex m;
  return m;
}

// Read and written only under clock_mutex. While it is empty, now_utc uses the system clock.
Clock& test_clock() {
  static Clock c;
  return c;
}

struct Fields {
  int year;
  unsigned month, day, hour, minute, second;
  int64_t nanos;
};

Fields split(TimePoint t) {
  using namespace std::chrono;
  // A nanosecond time point spans about 1677-2262, so the year always has four digits.
  auto day_point = floor<days>(t);
  year_month_day ymd{day_point};
  // floor rounds towards the past, so this is never negative, even before 1970: one second before
  // the epoch falls on 1969-12-31 with 86399 s left, which split into 23:59:59.
  auto in_day = t - day_point;
  auto h = duration_cast<hours>(in_day);
  auto m = duration_cast<minutes>(in_day - h);
  auto s = duration_cast<seconds>(in_day - h - m);
  auto ns = (in_day - h - m - s).count();
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          static_cast<unsigned>(h.count()),
          static_cast<unsigned>(m.count()),
          static_cast<unsigned>(s.count()),
          ns};
}

}  // namespace

TimePoint now_utc() {
  {
    std::lock_guard lock(clock_mutex());
    // The test clock runs with the mutex held, so it must not call now_utc or
    // set_clock_for_testing itself.
    if (test_clock()) return test_clock()();
  }
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

void set_clock_for_testing(Clock clock) {
  std::lock_guard lock(clock_mutex());
  test_clock() = std::move(clock);
}

// Fractions of a second are dropped, not rounded, and no offset is written.
std::string format_sqlite_datetime(TimePoint t) {
  Fields f = split(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", f.year, f.month, f.day, f.hour,
                f.minute, f.second);
  return buf;
}

std::string format_rfc3339(TimePoint t) {
  Fields f = split(t);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", f.year, f.month, f.day,
                        f.hour, f.minute, f.second);
  // Copied out now because `buf` is reused for the fraction.
  std::string out(buf, static_cast<size_t>(n));
  if (f.nanos != 0) {
    // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing: 500000000 ns gives
    // ".500", 1500000 ns gives ".001500" and 1 ns gives ".000000001".
    if (f.nanos % 1000000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(f.nanos / 1000000));
    } else if (f.nanos % 1000 == 0) {
      std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(f.nanos / 1000));
    } else {
      std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(f.nanos));
    }
    out += buf;
  }
  out += "+00:00";
  return out;
}

}  // namespace sealbook::time_util

// Time texts of the record store and the server client: SQLite's datetime form and the RFC 3339
// stamp. The clock is read through one process-wide hook so that tests can fix "now".
// Formatting is pure; the clock hook may be read from any thread (it is set before threads start).
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace sealbook::time_util {

// UTC time with nanosecond resolution.
using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;
using Clock = std::function<TimePoint()>;

// The current UTC time: the system clock, or the clock set for testing.
TimePoint now_utc();

// Replaces the clock; an empty function restores the system clock. Tests only.
void set_clock_for_testing(Clock clock);

// "YYYY-MM-DD HH:MM:SS" (SQLite's datetime('now') form), the fraction dropped.
std::string format_sqlite_datetime(TimePoint t);

// RFC 3339 with the offset "+00:00": no fraction for a whole second, otherwise 3, 6 or 9
// digits, the fewest that hold the fraction exactly.
std::string format_rfc3339(TimePoint t);

}  // namespace sealbook::time_util

// Fills fit_tests with a reproducible spread of fit tests for the statistics benchmarks:
// ~200 companies, 40 respirators, 25 operators, test dates over the last three years (one in
// five written month/day/year), due dates a year later, mixed pass marks, 2% soft-deleted.
#pragma once

#include <sqlite3.h>

#include <cstdint>

namespace sealbook::bench {

// Inserts `count` rows in one transaction. Returns false (with a line on stderr) on failure.
bool seed_fit_tests(sqlite3* db, int64_t count, uint64_t seed = 20240601);

}  // namespace sealbook::bench

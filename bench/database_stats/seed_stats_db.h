// Fills the store with a reproducible spread of fit tests for the statistics benchmarks:
// ~200 companies, 40 respirators, 25 operators, test dates over the last three years (one in
// five written month/day/year), due dates a year later, mixed pass marks, 2% soft-deleted.
#pragma once

#include <cstdint>

#include "app/app_error.h"

namespace sealbook::bench {

// Stores `count` records through insert_record in one transaction, then soft-deletes every
// 50th row. REQUIRES: the process-wide store is open.
Result<void> seed_store(int64_t count, uint64_t seed = 20240601);

}  // namespace sealbook::bench

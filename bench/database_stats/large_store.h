// A store of 500,000 fit tests made once (seed_store) in the folder that SEALBOOK_BENCH_DATA
// names, else in sealbook-bench under the system's temporary folder, and copied
// for each run into a temporary data folder, for the benchmarks that write beside readers of
// a large store and restore a large backup. Made the first time a benchmark needs it, in a
// child process, so that the benchmark's own peak memory does not carry the making.
#pragma once

#include <cstdint>
#include <string>

#include "fixtures/temp_store.h"

namespace sealbook::bench {

inline constexpr int64_t kLargeStoreRecords = 500'000;

// Opens in `store` (made with open_now false) a copy of the large store. Aborts when it cannot
// be made.
void open_large_store_copy(fixtures::TempStore& store);

// The file holding the body of a restore_backup call as the page sends it, with a backup of the
// large store and merge false; made once beside the store. `backup_bytes` gets the size of the
// backup text inside it.
std::string large_restore_body_path(uint64_t& backup_bytes);

}  // namespace sealbook::bench

// The engine process's side of the wire (engine_wire.h): what `sealbook-engine` runs for the
// program that started it (extractor/pdf_reader/engine_process.h).
#pragma once

#include <cstdint>

namespace sealbook::pdf_reader {

// Whether an engine process runs under its address-space bound: not in sanitizer builds,
// whose shadow memory needs terabytes of address space.
bool engine_memory_bound_enforced();

// Serves requests on `socket` until it closes. Returns the exit status.
int serve_engine_requests(int socket, uint64_t address_space);

// For the engine program's allocator (engine_allocation.cpp), when an allocation fails: under
// an address-space bound, ends the step under way with the memory text of the limit in force,
// and this process with it. Without a bound it returns, and the allocation fails as it would.
// Any thread; allocates nothing.
void allocation_failed();

}  // namespace sealbook::pdf_reader

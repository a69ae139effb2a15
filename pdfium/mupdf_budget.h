// One budget for every MuPDF allocation of the library that includes this (once), and for the
// JPEG 2000 decoder's (openjpeg_budget.h): MuPDF asks the allocator, which refuses what would
// pass kBudget; MuPDF then empties its store and, if that is not enough, fails what it was
// doing with an error of its own. So a file whose images or fonts unpack to gigabytes costs at
// most the budget, not the engine's whole memory. Any thread.
#ifndef SEALBOOK_MUPDF_BUDGET_H
#define SEALBOOK_MUPDF_BUDGET_H

extern "C" {
#include <mupdf/fitz.h>
}

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "memory_budget.h"

namespace mupdf_budget {

inline std::atomic<size_t> g_allocated{0};
inline std::atomic<bool> g_refused{false};

// Each block carries its size in front, aligned as malloc aligns.
struct alignas(std::max_align_t) BlockHead {
  size_t size;
};

inline bool reserve(size_t size) {
  size_t now = g_allocated.load();
  do {
    if (size > kBudget - now) {
      g_refused = true;
      return false;
    }
  } while (!g_allocated.compare_exchange_weak(now, now + size));
  return true;
}

inline void* budget_malloc(void*, size_t size) {
  if (!reserve(size)) return nullptr;
  auto* head = static_cast<BlockHead*>(std::malloc(sizeof(BlockHead) + size));
  if (head == nullptr) {
    g_allocated -= size;
    return nullptr;
  }
  head->size = size;
  return head + 1;
}

inline void budget_free(void*, void* block) {
  if (block == nullptr) return;
  BlockHead* head = static_cast<BlockHead*>(block) - 1;
  g_allocated -= head->size;
  std::free(head);
}

inline void* budget_realloc(void* user, void* block, size_t size) {
  if (block == nullptr) return budget_malloc(user, size);
  if (size == 0) {
    budget_free(user, block);
    return nullptr;
  }
  BlockHead* head = static_cast<BlockHead*>(block) - 1;
  const size_t was = head->size;
  if (size > was && !reserve(size - was)) return nullptr;
  auto* moved = static_cast<BlockHead*>(std::realloc(head, sizeof(BlockHead) + size));
  if (moved == nullptr) {
    if (size > was) g_allocated -= size - was;
    return nullptr;
  }
  if (size < was) g_allocated -= was - size;
  moved->size = size;
  return moved + 1;
}

inline fz_alloc_context allocator{nullptr, budget_malloc, budget_realloc, budget_free};

// Whether the budget refused anything since the last call.
inline bool take_refusal() {
  return g_refused.exchange(false);
}

}  // namespace mupdf_budget

#endif

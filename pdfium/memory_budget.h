// The memory one step of an engine may take for a page: what MuPDF may allocate (mupdf_budget.h),
// and what an engine without a budget of its own may add to its process (engine_serve.cpp).
#ifndef SEALBOOK_MEMORY_BUDGET_H
#define SEALBOOK_MEMORY_BUDGET_H

#include <cstddef>

namespace mupdf_budget {

inline constexpr size_t kBudget = size_t{256} << 20;

}  // namespace mupdf_budget

#endif

// engine_allocation.cpp: the engine program's C allocator, linked into `sealbook-engine` only.
// Every malloc of the process (poppler's, Tesseract's, the libraries' under them) passes here
// on its way to glibc's own, so that one that fails ends its step at once with the memory text
// (engine_serve.h) instead of going back to an engine that gives up on that object and reads
// on, or spins, until the step's time bound: poppler's JBIG2 decoder does. glibc documents
// replacing these functions; the memory stays glibc's, so free() and malloc_usable_size() are
// its own. Sanitizer builds keep the sanitizer's allocator.
#include <errno.h>

#include <cstddef>

#include "engine/engine_serve.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SEALBOOK_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define SEALBOOK_OWN_ALLOCATOR 0
#endif
#endif
#ifndef SEALBOOK_OWN_ALLOCATOR
#define SEALBOOK_OWN_ALLOCATOR 1
#endif

#if SEALBOOK_OWN_ALLOCATOR

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

// `block`, or the end of the step when an allocation of `size` bytes found no memory.
void* checked(void* block, size_t size) {
  if (block == nullptr && size != 0) sealbook::pdf_reader::allocation_failed();
  return block;
}

bool is_power_of_two(size_t n) {
  return n != 0 && (n & (n - 1)) == 0;
}

}  // namespace

extern "C" {

void* malloc(size_t size) noexcept {
  return checked(__libc_malloc(size), size);
}

void free(void* block) noexcept {
  __libc_free(block);
}

void* calloc(size_t count, size_t size) noexcept {
  size_t total = 0;
  // A product that overflows asks for no memory that exists: it fails as glibc's does.
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return checked(__libc_calloc(count, size), total);
}

void* realloc(void* block, size_t size) noexcept {
  return checked(__libc_realloc(block, size), size);
}

void* memalign(size_t alignment, size_t size) noexcept {
  return checked(__libc_memalign(alignment, size), size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
  return checked(__libc_memalign(alignment, size), size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  if (!is_power_of_two(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
  void* block = checked(__libc_memalign(alignment, size), size);
  if (block == nullptr && size != 0) return ENOMEM;
  *out = block;
  return 0;
}

}  // extern "C"

#endif

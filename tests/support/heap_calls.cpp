/*
 * Interposes the C allocation functions with wrappers that bump a per-thread counter while
 * counting is switched on, then forward to glibc's own allocator.
 */
#include "support/heap_calls.h"

#include <cstddef>

namespace {
thread_local bool counting = false;
thread_local long heapCalls = 0;
}  // namespace

void StartCountingHeapCalls() {
  // A second start discards the earlier count, so counted stretches can't nest.
  heapCalls = 0;
  counting = true;
}

long StopCountingHeapCalls() {
  counting = false;
  return heapCalls;
}

#ifndef QUAVELOX_SANITIZED
// A program that counts takes this file's malloc over the C library's.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* malloc(size_t n) {
  // Counted before forwarding, so a failed request counts too.
  if (counting) ++heapCalls;
  return __libc_malloc(n);
}
extern "C" void* realloc(void* p, size_t n) {
  if (counting) ++heapCalls;
  return __libc_realloc(p, n);
}
extern "C" void* calloc(size_t n, size_t size) {
  if (counting) ++heapCalls;
  return __libc_calloc(n, size);
}
#endif

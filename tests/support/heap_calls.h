// Counts the calling thread's calls to the C heap (malloc, realloc, calloc), which operator new
// and soxr both take from, between StartCountingHeapCalls and StopCountingHeapCalls. Where a
// sanitizer owns malloc, QUAVELOX_SANITIZED is defined and nothing is counted: tests that count
// leave themselves out there.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUAVELOX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUAVELOX_SANITIZED 1
#endif
#endif

void StartCountingHeapCalls();
// The calls since StartCountingHeapCalls.
long StopCountingHeapCalls();

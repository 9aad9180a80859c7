/*
 * Replaces the global operator new and delete so that tests can count allocations. Only
 * allocations made on threads that switched gCount on are added to one process-wide atomic
 * counter, and frees are never counted.
 */
#include "support/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local bool gCount = false;
std::atomic<long> gAllocs{0};
}  // namespace

namespace qv::testsupport {
void CountAllocationsOnThisThread(bool on) { gCount = on; }
// Relaxed ordering is used because only the count itself is read, never data ordered by it.
long AllocationCount() { return gAllocs.load(std::memory_order_relaxed); }
}  // namespace qv::testsupport

void* operator new(std::size_t n) {
    if (gCount) gAllocs.fetch_add(1, std::memory_order_relaxed);
    // A size of zero is raised to one byte so a distinct, non-null pointer comes back. When malloc
    // fails, bad_alloc is thrown.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

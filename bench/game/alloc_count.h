#pragma once
// Heap allocations made on threads that switch counting on; the benchmark
// binary that links alloc_count.cpp has its global operator new replaced.
namespace qv::bench {

void CountAllocations(bool on);
long Allocations();

}  // namespace qv::bench

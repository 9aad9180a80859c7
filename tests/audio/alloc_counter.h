#pragma once
// Counts heap allocations made on threads that switch counting on; the
// global operator new of the test binary is replaced to do it.
namespace qv::audio::test {

void CountAllocationsOnThisThread(bool on);
long AllocationCount();

}  // namespace qv::audio::test

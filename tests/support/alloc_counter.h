#pragma once
// Counts heap allocations made on threads that switch counting on. A binary
// that links alloc_counter.cpp has its global operator new replaced to do it
// (the audio tests, the play-frame benchmark).
namespace qv::testsupport {

void CountAllocationsOnThisThread(bool on);
long AllocationCount();

}  // namespace qv::testsupport

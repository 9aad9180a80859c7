#pragma once
// The song clock figure: a song chain played for a while on a real backend
// (SDL's device, whichever driver SDL_AUDIODRIVER picks, or the silent
// output), read by 1 ms ticks on the steady clock as the game reads it.
#include <string>

namespace qv::benchtiming {

struct ClockBenchResult {
    std::string backend;
    int ticks = 0;
    double largestStepMs = 0;      // between consecutive tick readings
    double smallestStepMs = 0;     // negative: the clock went back
    double rawLargestStepMs = 0;   // the tracker alone, before the play's guard
    double rawSmallestStepMs = 0;
    double driftMs = 0;            // song time less wall time at the end
    double latencyMs = 0;          // what the backend reports
};

// backend: "device" or "silent".
ClockBenchResult RunClockBench(const std::string& backend, double seconds);

}  // namespace qv::benchtiming

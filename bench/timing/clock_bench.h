#pragma once
// The song clock figure: a song chain played for a while on a real backend
// (the sound server, SDL's device, whichever driver SDL_AUDIODRIVER picks,
// or the silent output), read by 1 ms ticks on the steady clock as the game reads it.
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
    double rate = 0;               // song time over wall time, second half of the run
    double latencyMs = 0;          // what the backend reports
    // How the steps spread: one late wake-up on a busy machine makes the
    // largest step, so these tell a rare stall from a rough clock.
    double p999StepMs = 0;         // 99.9th percentile step
    int stepsOver1_5 = 0;          // steps larger than 1.5 ms
    double worstWakeLateMs = 0;    // latest a reading came after its tick's time
    unsigned long long underflows = 0;  // as the output reports them
    double audioCpuPercent = 0;    // the output thread's processor time against the wall
    bool loaded = false;           // a drawing load ran beside it
};

// backend: "pulse", "device" or "silent". loaded: a thread busy as a drawing
// game thread beside the output (one core's worth, in bursts).
ClockBenchResult RunClockBench(const std::string& backend, double seconds, bool loaded = false);

}  // namespace qv::benchtiming

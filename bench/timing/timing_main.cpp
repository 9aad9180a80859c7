// Timing figures of the game, printed one line per setting:
//
//   timing_bench judge [presses] [local]
//                                  judgement error through the real run loop
//                                  at frame costs 4, 16, 33, 200 ms, vsync off/on
//                                  (real time: about 40 s per setting); "local":
//                                  the window system stamps events with this
//                                  machine's monotonic clock, as a local X
//                                  server does, instead of a clock of its own
//   timing_bench clock [seconds] [loaded]
//                                  song clock on the sound server, on SDL's
//                                  device (the driver SDL_AUDIODRIVER picks)
//                                  and on the silent output (60 s each by
//                                  default); "loaded": a thread busy as a
//                                  drawing game runs beside the output
//
// Run it alone, never in a loop: it takes minutes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clock_bench.h"
#include "judge_harness.h"

namespace {

void judge(int presses, bool localServer) {
    std::printf("judgement error, %d presses per setting, %s (worst and mean |judged - true| in ms)\n", presses,
                localServer ? "events stamped with this machine's clock" : "events stamped with a foreign clock");
    for (bool vsync : {false, true}) {
        for (double cost : {4.0, 16.0, 33.0, 200.0}) {
            qv::benchtiming::JudgeHarnessOptions o;
            o.frameCostMs = cost;
            o.vsync = vsync;
            o.maxFps = 240;
            o.presses = presses;
            o.localServer = localServer;
            auto r = qv::benchtiming::RunJudgeHarness(o);
            std::printf("vsync %-3s frame %4.0f ms: worst %.3f mean %.3f judged %d/%d misses %d frames %llu ticks %llu "
                        "over %.1f s\n",
                        vsync ? "on" : "off", cost, r.worstErrorMs, r.meanErrorMs, r.judged, r.presses, r.misses,
                        (unsigned long long)r.frames, (unsigned long long)r.ticks, r.seconds);
            std::fflush(stdout);
        }
    }
}

void clock(double seconds, bool loaded) {
    std::printf("song clock over %.0f s of 1 ms ticks (steps between consecutive readings, ms)%s\n", seconds,
                loaded ? ", a drawing load beside it" : "");
    for (const char* b : {"pulse", "device", "silent"}) {
        try {
            auto r = qv::benchtiming::RunClockBench(b, seconds, loaded);
            std::printf("%-16s largest step %.3f smallest %.3f (tracker alone: %.3f / %.3f) latency %.2f ms, song - "
                        "wall at the end %.1f ms (rate %.5f over the second half), %d ticks; p99.9 step %.3f, steps over 1.5 ms %d, latest wake %.1f "
                        "ms; underflows %llu (%.2f a minute), output thread CPU %.2f %%\n",
                        r.backend.c_str(), r.largestStepMs, r.smallestStepMs, r.rawLargestStepMs, r.rawSmallestStepMs,
                        r.latencyMs, r.driftMs, r.rate, r.ticks, r.p999StepMs, r.stepsOver1_5, r.worstWakeLateMs,
                        r.underflows, double(r.underflows) * 60.0 / seconds, r.audioCpuPercent);
        } catch (const std::exception& e) {
            std::printf("%-16s %s\n", b, e.what());
        }
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // No display is needed: the harness stands in for the window system.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_RENDER_DRIVER", "software", 0);
    std::string what = argc > 1 ? argv[1] : "all";
    double arg = argc > 2 ? std::atof(argv[2]) : 0;
    const bool local = argc > 3 && std::strcmp(argv[3], "local") == 0;
    const bool loaded = argc > 3 && std::strcmp(argv[3], "loaded") == 0;
    if (what == "judge" || what == "all") judge(arg > 0 ? int(arg) : 1000, local);
    if (what == "clock" || what == "all") clock(arg > 0 && what == "clock" ? arg : 60, loaded);
    return 0;
}

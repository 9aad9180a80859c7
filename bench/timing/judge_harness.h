#pragma once
// The judgement-error harness: a play driven through the real run loop,
// with key presses at known moments delivered by a stand-in for the window
// system (stamped with a server's millisecond clock, taken up only when the
// loop pumps events) and frames that cost a fixed time to draw. Every press
// is judged by the game's play code; the harness compares the song time it
// was judged at with the song time it truly happened at.
#include <cstdint>

namespace qv::benchtiming {

struct JudgeHarnessOptions {
    double frameCostMs = 16;  // time one Draw takes
    bool vsync = false;       // presenting waits for the next 60 Hz refresh
    int maxFps = 240;         // the cap without vsync (0: none)
    int presses = 1000;
    unsigned seed = 1;
    // Frames and waits move a manual clock instead of taking real time
    // (the fast version for the test suite).
    bool manualClock = false;
    // The pointer moves all the while (its events teach the time mapping
    // too); without it only the keys arrive.
    bool pointerMotion = true;
    // The window system stamps with this machine's own monotonic clock (a
    // local X server), rather than a clock of its own.
    bool localServer = false;
};

struct JudgeHarnessResult {
    int presses = 0;
    int judged = 0;   // hits among them
    int misses = 0;   // notes missed (none expected)
    double worstErrorMs = 0;
    double meanErrorMs = 0;
    std::uint64_t frames = 0, ticks = 0;
    double seconds = 0;  // on the loop's clock
};

JudgeHarnessResult RunJudgeHarness(const JudgeHarnessOptions& o);

}  // namespace qv::benchtiming

// Presses judged through the real run loop: a stand-in window system stamps
// each key with its server clock and hands it over only when the loop pumps,
// frames take 4, 16, 33 or 200 ms, with vertical sync or without. Every press
// must be judged within a millisecond of the moment it happened. (The real-time
// run of the same harness, 1000 presses per setting, is bench/timing.)
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "judge_harness.h"

namespace qv::benchtiming {
namespace {

struct Row {
    double cost;
    bool vsync;
    bool motion = true;       // the pointer moves all the while
    bool localServer = false;  // the window system stamps with our own clock
};

class JudgeTiming : public ::testing::TestWithParam<Row> {};

TEST_P(JudgeTiming, EveryPressWithinAMillisecond) {
    JudgeHarnessOptions o;
    o.frameCostMs = GetParam().cost;
    o.vsync = GetParam().vsync;
    o.pointerMotion = GetParam().motion;
    o.localServer = GetParam().localServer;
    o.presses = 100;
    o.manualClock = true;
    JudgeHarnessResult r = RunJudgeHarness(o);
    EXPECT_EQ(r.judged, o.presses);
    EXPECT_EQ(r.misses, 0);
    EXPECT_LE(r.worstErrorMs, 1.0);
    EXPECT_GT(r.frames, 0u);
}

INSTANTIATE_TEST_SUITE_P(Frames, JudgeTiming,
                         ::testing::Values(Row{4, false}, Row{16, false}, Row{33, false}, Row{4, true},
                                           Row{16, true}, Row{33, true}, Row{200, false}, Row{200, true},
                                           // Only keys, taken up after 200 ms frames: no event ever
                                           // arrives promptly to show how late the others are.
                                           Row{200, false, false, true}),
                         [](const auto& info) {
                             return fmt::format("cost{}ms_vsync{}{}", int(info.param.cost),
                                                info.param.vsync ? "On" : "Off",
                                                info.param.motion ? "" : "_keysOnly");
                         });

}  // namespace
}  // namespace qv::benchtiming

// Presses judged through the real run loop: a stand-in window system stamps
// each key with its server clock and hands it over only when the loop pumps,
// frames take 4, 16 or 33 ms, with vertical sync or without. Every press must
// be judged within a millisecond of the moment it happened. (The real-time
// run of the same harness, 1000 presses per setting, is bench/timing.)
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "judge_harness.h"

namespace qv::benchtiming {
namespace {

struct Row {
    double cost;
    bool vsync;
};

class JudgeTiming : public ::testing::TestWithParam<Row> {};

TEST_P(JudgeTiming, EveryPressWithinAMillisecond) {
    JudgeHarnessOptions o;
    o.frameCostMs = GetParam().cost;
    o.vsync = GetParam().vsync;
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
                                           Row{16, true}, Row{33, true}),
                         [](const auto& info) {
                             return fmt::format("cost{}ms_vsync{}", int(info.param.cost),
                                                info.param.vsync ? "On" : "Off");
                         });

}  // namespace
}  // namespace qv::benchtiming

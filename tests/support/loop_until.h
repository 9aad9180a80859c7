#pragma once
// Drives a run loop as RunGame does, the waits moving a manual clock, until
// done() holds; fails the test when maxMs of clock time pass first.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/clock.h"
#include "platform/run_loop.h"

namespace qv::testsupport {

// state() names where the game is, for the failure message; afterWait runs
// after every wait (a hand-pulled device catching up with the clock).
template <class Done, class State, class AfterWait>
void RunLoopUntil(platform::RunLoop& loop, ManualClock& clock, Done done, State state, AfterWait afterWait,
                  double maxMs = 30000) {
    using namespace std::chrono_literals;
    const TimePoint end = clock.Now() + Ms(maxMs);
    while (!done()) {
        ASSERT_LT(clock.Now(), end) << "state " << state();
        ASSERT_TRUE(loop.RunTicks());
        if (loop.FrameDue(clock.Now())) {
            auto more = loop.DrawFrame();
            ASSERT_TRUE(more.has_value() && *more);
            continue;
        }
        Duration wait = std::min(loop.NextWake() - clock.Now(), Duration(1ms));
        clock.Advance(std::max(wait, Duration(10us)));
        afterWait();
    }
}

}  // namespace qv::testsupport

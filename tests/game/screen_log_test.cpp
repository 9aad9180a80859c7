#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/screen_log.h"

namespace qv::game {
namespace {

struct Frame {
    GameState state;
    bool paused;
    bool fading;
};

// A line per screen once it shows with no fade over it: a driver waiting
// for "select" must not see it while the fade into it still covers it, nor
// twice for one visit.
TEST(ScreenLog, OneLinePerSettledScreen) {
    std::vector<std::string> lines;
    ScreenLog log([&](std::string_view l) { lines.emplace_back(l); });
    const Frame frames[] = {
        {StateOpening, false, false},  {StateOpening, false, false}, {StateMainMenu, false, false},
        {StateMainMenu, false, true},  {StateSelect, false, true},   {StateSelect, false, false},
        {StateSelect, false, false},   {StatePlaying, false, false}, {StatePlaying, true, false},
        {StatePlaying, false, false},  {StateResults, false, true},  {StateResults, false, false},
        {StateSelect, false, false},
    };
    for (const auto& f : frames) log.Drawn(f.state, f.paused, f.fading);
    const std::vector<std::string> want = {"screen: opening", "screen: main menu", "screen: select",
                                           "screen: playing", "screen: paused",    "screen: playing",
                                           "screen: results", "screen: select"};
    EXPECT_EQ(lines, want);
}

}  // namespace
}  // namespace qv::game

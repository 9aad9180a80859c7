/*
 * Unit tests for the game core. Pure helpers for name cleanup and fade easing are checked against
 * tables. A Game built on a ManualClock is driven tick by tick through Update and Draw. The
 * fixture installs a long-lived Input with SetInput, and each tick then passes its own snapshot.
 * Tests reach into internal state through Parts(g), both to set up a screen and to read results.
 * Time moves only when a test advances the clock, so the fade, opening and failing timings are
 * checked to the millisecond.
 */
#include <gtest/gtest.h>

#include <memory>

#include "game/game_parts.h"

namespace qv::game {
namespace {

using platform::Input;
using platform::Key;
using platform::MouseButton;

// Every fixture clock starts here, and NewFillsItsDefaults expects menu.lastInputAt to equal this
// instant.
TimePoint T0() { return TimePoint(std::chrono::hours(3)); }

// Members are built in declaration order, so the clock exists before the Game it is handed to.
struct GameFixture : ::testing::Test {
    ManualClock clock{T0()};
    Game g{std::make_shared<settings::Settings>(), clock};
    Input in;

    // The game reads this long-lived Input between ticks. NothingReadsTheTicksInputAfterTheTick
    // checks that In() still returns it after Update was given another snapshot.
    GameFixture() { g.SetInput(in); }
    // One tick at the current clock time with the given input.
    void tick(const Input& i) { g.Update(i); }
    // A default snapshot with no key, button or touch set.
    void tick() { tick(Input{}); }
};

TEST(SanitizeName, Cases) {
    struct Case {
        std::string_view in, want;
    };
    // Surrounding whitespace is trimmed, characters other than letters, digits, space, underscore
    // and hyphen are dropped, and what is left is cut to 16 characters. In the long case, "a" plus
    // "bcdefghijklmnopq" makes 17 letters once the run of marks is gone, so the cut keeps the
    // first 16. This shows that dropping happens before cutting.
    const Case cases[] = {
        {"  Mika  ", "Mika"},
        {"Mi!ka", "Mika"},
        {"a b_c-d", "a b_c-d"},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP"},
        {"!!!@@@", ""},
        {"\t\n name \r\n", "name"},
        {"\xC2\xA0 lead", "lead"},       // no-break space then a blank: both trimmed
        {"Zoë 99", "Zo 99"},             // letters outside A-Z go
        {"  a!!!!!!!!!!!!!!!!!!bcdefghijklmnopq", "abcdefghijklmnop"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitizeName(c.in), c.want) << "input: " << c.in;
}

// The table fits an ease-in-out curve. 0.25 gives 0.125 and 0.75 gives 0.875, symmetric about the
// midpoint 0.5.
TEST(FadeOpacity, EasesInAndOut) {
    EXPECT_DOUBLE_EQ(FadeOpacity(0, +1), 0);
    EXPECT_DOUBLE_EQ(FadeOpacity(0.25, +1), 0.125);
    EXPECT_DOUBLE_EQ(FadeOpacity(0.5, +1), 0.5);
    EXPECT_DOUBLE_EQ(FadeOpacity(0.75, +1), 0.875);
    EXPECT_DOUBLE_EQ(FadeOpacity(1, +1), 1);
    // Direction -1 runs the curve backwards: 0.25 gives what +1 gives at 0.75.
    EXPECT_DOUBLE_EQ(FadeOpacity(0.25, -1), 0.875);
    // Progress past 1 is held at full opacity.
    EXPECT_DOUBLE_EQ(FadeOpacity(2, +1), 1);
}

TEST_F(GameFixture, FadeGoesBlackSwitchesAndComesBack) {
    // A state without a screen draws nothing, so a white screen shows the overlay alone.
    const auto blank = GameState(10);
    Parts(g).state.gameState = blank;
    auto screen = platform::Image::Create(16, 16);
    ASSERT_TRUE(screen);
    // Each frame repaints white first, so the red channel at the centre shows only the overlay.
    // 255 means no overlay and 0 means full black.
    auto frame = [&] {
        screen->Fill({255, 255, 255, 255});
        g.Draw(*screen);
        return int(screen->At(8, 8).r);
    };
    g.fadeToStateWithDwell(StateSelect, 350ms);
    EXPECT_EQ(frame(), 255);
    // Halfway through the 350 ms fade-out the eased opacity is 0.5, so about 128 of the white
    // remains.
    clock.AdvanceMs(175);
    EXPECT_NEAR(frame(), 128, 2);
    EXPECT_EQ(Parts(g).state.gameState, blank) << "the old screen stays during the fade-out";
    // At 349 ms the fade-out is unfinished: the screen is not yet black and the switch has not
    // happened.
    clock.AdvanceMs(174);
    EXPECT_GT(frame(), 0);
    EXPECT_EQ(Parts(g).state.gameState, blank);
    // At exactly 350 ms the screen is black, the target state takes over and the fade-in starts,
    // which lasts postFadeDur.
    clock.AdvanceMs(1);
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(Parts(g).state.gameState, StateSelect);
    EXPECT_TRUE(Parts(g).state.postFadeActive);
    clock.AdvanceMs(175);
    EXPECT_NEAR(frame(), 128, 2);
    clock.AdvanceMs(175);
    EXPECT_EQ(frame(), 255);
    EXPECT_FALSE(Parts(g).state.postFadeActive);
    EXPECT_EQ(g.ScreenW(), 16) << "a tick without a size of its own takes the last frame's";
}

// A second fade started mid-way restarts the timer as well as replacing the target. 600 ms after
// the first call only 300 ms have passed since the second, so the state has not switched. 50 ms
// later it has.
TEST_F(GameFixture, FadeRestartsWithANewTarget) {
    Parts(g).state.gameState = StateMainMenu;
    auto screen = platform::Image::Create(4, 4);
    ASSERT_TRUE(screen);
    g.fadeToStateWithDwell(StateSelect, 350ms);
    clock.AdvanceMs(300);
    g.Draw(*screen);
    g.fadeToStateWithDwell(StateOnline, 350ms);
    clock.AdvanceMs(300);
    g.Draw(*screen);
    EXPECT_EQ(Parts(g).state.gameState, StateMainMenu);
    clock.AdvanceMs(50);
    g.Draw(*screen);
    EXPECT_EQ(Parts(g).state.gameState, StateOnline);
}

TEST_F(GameFixture, ClickRegions) {
    const ClickRegion regions[] = {
        {{10, 10, 20, 20}, 1},
        {{15, 15, 40, 40}, 2},  // overlaps the first
    };
    struct Case {
        const char* name;
        int x, y;
        bool click, touch;
        std::pair<int, bool> want;
        int hover;
    };
    // want is the (id, clicked) pair from CheckMouseClickInRegions, and {-1, false} means no hit.
    // hover is HoverIndex's result, which ignores the button. In the touch case the mouse sits at
    // 0,0, outside both regions, so a hit there can only come from the touch position.
    const Case cases[] = {
        {"inside the first", 12, 12, true, false, {1, true}, 1},
        {"overlap goes to the first in the list", 17, 17, true, false, {1, true}, 1},
        {"right and bottom edges belong to the region", 20, 20, true, false, {1, true}, 1},
        {"left and top edges too", 10, 10, true, false, {1, true}, 1},
        {"only the second", 30, 40, true, false, {2, true}, 2},
        {"just outside", 41, 30, true, false, {-1, false}, -1},
        {"no press, no click", 12, 12, false, false, {-1, false}, 1},
        {"an active touch counts as a press", 30, 30, false, true, {2, true}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Input i;
        if (c.touch) {
            i.touches.push_back({1, c.x, c.y});
            i.mouseX = 0;
            i.mouseY = 0;
        } else {
            i.mouseX = c.x;
            i.mouseY = c.y;
        }
        // Pressed and held are set together, as on the tick a button goes down.
        i.mousePressed[0] = c.click;
        i.mouseHeld[0] = c.click;
        g.SetInput(i);
        EXPECT_EQ(g.CheckMouseClickInRegions(regions), c.want);
        EXPECT_EQ(g.HoverIndex(regions), c.hover);
    }
    // A held button from an earlier tick is no click.
    Input held;
    held.mouseX = held.mouseY = 12;
    // Held without pressed: the button went down on an earlier tick.
    held.mouseHeld[0] = true;
    g.SetInput(held);
    EXPECT_EQ(g.CheckMouseClickInRegions(regions), (std::pair<int, bool>{-1, false}));
}

// A snapshot for the tick a key goes down, with both its edge bit and its held bit set.
Input pressed(Key k) {
    Input i;
    i.pressed[std::size_t(k)] = true;
    i.held[std::size_t(k)] = true;
    return i;
}

// The run loop's input lives for its tick only: once Update returns the game
// reads none of it, and frames draw from the pointer it left.
TEST_F(GameFixture, NothingReadsTheTicksInputAfterTheTick) {
    // Allocated on the heap so that reset() really frees it before the checks below run.
    auto tickIn = std::make_unique<Input>(pressed(Key::Enter));
    tickIn->mouseX = 77;
    tickIn->mouseY = 33;
    tickIn->mouseHeld[std::size_t(MouseButton::Right)] = true;
    g.Update(*tickIn);
    tickIn.reset();
    EXPECT_EQ(&g.In(), &in) << "the input set before the tick";
    EXPECT_FALSE(g.In().IsKeyJustPressed(Key::Enter));
    // The pointer position and buttons the tick left stay readable after the tick's input is gone.
    const platform::Pointer& p = g.FramePointer();
    EXPECT_EQ(p.x, 77);
    EXPECT_EQ(p.y, 33);
    EXPECT_TRUE(p.IsHeld(MouseButton::Right));
    EXPECT_FALSE(p.IsHeld(MouseButton::Left));
}

TEST_F(GameFixture, OpeningSkipNeedsMoreThanAThirdOfASecond) {
    g.SetDiscoveryError("");  // discovery finished
    tick();
    clock.AdvanceMs(200);
    // 200 ms after the first tick the press is ignored, and it is not even remembered as a skip.
    tick(pressed(Key::Enter));
    EXPECT_EQ(Parts(g).state.gameState, StateOpening) << "too early to skip";
    EXPECT_FALSE(Parts(g).opening.skipped);
    clock.AdvanceMs(200);
    // At 400 ms, past a third of a second, Enter goes straight to the main menu, since discovery
    // is already done.
    tick(pressed(Key::Enter));
    EXPECT_EQ(Parts(g).state.gameState, StateMainMenu);
}

TEST_F(GameFixture, OpeningSkipWaitsForDiscovery) {
    tick();
    clock.AdvanceMs(400);
    Input click;
    click.mousePressed[std::size_t(MouseButton::Right)] = true;
    // A right-button press 400 ms in counts as a skip request.
    tick(click);
    EXPECT_TRUE(Parts(g).opening.skipped);
    EXPECT_EQ(Parts(g).state.gameState, StateOpening);
    clock.AdvanceMs(5000);
    tick();
    EXPECT_EQ(Parts(g).state.gameState, StateOpening) << "however long discovery takes";
    // Any reported outcome, an error message included, ends discovery and lets the remembered skip
    // through.
    g.SetDiscoveryError("no .osu beatmaps found in 'beatmaps' folder");
    tick();
    EXPECT_EQ(Parts(g).state.gameState, StateMainMenu);
}

TEST_F(GameFixture, OpeningEndsByItselfAfterThreeSeconds) {
    g.SetDiscoveryError("");
    // Phase is summed tick by tick, so allow it a few ticks either side of 3 s.
    auto runMs = [&](int ms) {
        for (int i = 0; i < ms; ++i) {
            clock.AdvanceMs(1);
            tick();
        }
    };
    tick();
    runMs(2995);
    EXPECT_EQ(Parts(g).state.gameState, StateOpening);
    // Ten more milliseconds bring the total to 3005 ms, past the three seconds.
    runMs(10);
    EXPECT_EQ(Parts(g).state.gameState, StateMainMenu);
}

TEST_F(GameFixture, FailingTurnsIntoResultsAfterTwoAndAHalfSeconds) {
    struct Case {
        int perfect, good, miss;
        double accuracy;
    };
    for (const Case c : {Case{0, 0, 0, 0}, Case{3, 2, 5, 40}}) {
        // Each case restarts the failing timer at the current clock time, so the second case does
        // not depend on the first.
        Parts(g).state.gameState = StateFailing;
        Parts(g).play.failStartTime = clock.Now();
        Parts(g).play.hitPerfectCount = c.perfect;
        Parts(g).play.hitGoodCount = c.good;
        Parts(g).play.hitMissCount = c.miss;
        // A non-zero drift shows that the switch to results resets it.
        Parts(g).play.smoothedDriftMs = 3;
        // At exactly 2500 ms the screen is still failing. One more millisecond switches it.
        clock.AdvanceMs(2500);
        tick();
        EXPECT_EQ(Parts(g).state.gameState, StateFailing);
        clock.AdvanceMs(1);
        tick();
        EXPECT_EQ(Parts(g).state.gameState, StateResults);
        EXPECT_DOUBLE_EQ(Parts(g).play.accuracy, c.accuracy);
        EXPECT_EQ(Parts(g).play.smoothedDriftMs, 0);
    }
}

TEST_F(GameFixture, OpeningDrawsAWholeFrame) {
    auto screen = platform::Image::Create(8, 8);
    ASSERT_TRUE(screen);
    // The red fill must not survive: the opening covers the whole screen, here with opaque black.
    screen->Fill({200, 0, 0, 255});
    g.Draw(*screen);
    EXPECT_EQ(screen->At(3, 3), (platform::Color{0, 0, 0, 255}));
}

TEST_F(GameFixture, NewFillsItsDefaults) {
    EXPECT_EQ(Parts(g).state.gameState, StateOpening);
    EXPECT_EQ(Parts(g).state.returnState, StateOpening);
    EXPECT_DOUBLE_EQ(Parts(g).play.breakDimCurr, 0.75);
    EXPECT_EQ(Parts(g).state.postFadeDur, 350ms);
    EXPECT_EQ(Parts(g).menu.lastInputAt, T0());
    EXPECT_EQ(Parts(g).buffers.pauseOverlay.At(0, 0), (platform::Color{0, 0, 0, 128}));
    // Discovery counts as done only once SetDiscoveryError has been called, as the opening tests
    // do.
    EXPECT_FALSE(g.BeatmapDiscoveryDone());
}

}  // namespace
}  // namespace qv::game


// The prepare screen: its layout's worked sizes, the modifier grid's keys
// and clicks, and the ways to leave or start.
#include <gtest/gtest.h>

#include "game/screens/prepare/prepare.h"

namespace qv::game {
namespace {

using platform::Key;

// Sets only the pressed flags, so each input is a single press with nothing held.
platform::Input keys(std::initializer_list<Key> ks) {
    platform::Input in;
    for (Key k : ks) in.pressed[std::size_t(k)] = true;
    return in;
}

platform::Input click(int x, int y) {
    platform::Input in;
    in.mousePressed[0] = true;
    in.mouseX = x;
    in.mouseY = y;
    return in;
}

// Lists the Enabled flag of each modifier in grid order, so a test can compare the whole grid at
// once.
std::vector<bool> enabled(const PrepareState& st) {
    std::vector<bool> v;
    for (const auto& m : st.prepareMods) v.push_back(m.Enabled);
    return v;
}

// At 1280 x 720 the grid's cells are 88 px square on a 114 px pitch, starting at x 628 and y 166,
// four to a row. A fifth modifier therefore goes down to y 280.
TEST(Prepare, LayoutAt1280x720) {
    PrepLayout l = computePrepLayout(1280, 720);
    EXPECT_EQ(l.left, (platform::Rect{16, 16, 528, 610}));
    EXPECT_EQ(l.mods.minX, 544);
    EXPECT_EQ(l.mods.Dx(), 432);
    EXPECT_EQ(l.leaderboardX, 992);
    EXPECT_EQ(l.play.minX, 1004);
    EXPECT_EQ(l.play.minY, 640);
    const int xs[] = {628, 742, 856, 970};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(modCellRect(l, i).minX, xs[i]) << i;
        EXPECT_EQ(modCellRect(l, i).minY, 166) << i;
    }
    EXPECT_EQ(modCellRect(l, 4).minY, 280) << "a fifth modifier starts a second row";
    // A narrow screen keeps the modifier panel at least 380 wide.
    EXPECT_EQ(computePrepLayout(800, 600).mods.Dx(), 380);
}

// There are four modifiers, and the selection wraps at both ends. Space toggles the selected one,
// here index 1, and returns no action.
TEST(Prepare, KeyboardWrapsAndSpaceToggles) {
    PrepareState st;
    updatePrepare(st, keys({Key::ArrowLeft}), 1280, 720);
    EXPECT_EQ(st.prepareSel, 3) << "left from NF wraps to AUTO";
    updatePrepare(st, keys({Key::ArrowRight}), 1280, 720);
    EXPECT_EQ(st.prepareSel, 0) << "right from AUTO wraps to NF";
    updatePrepare(st, keys({Key::ArrowRight}), 1280, 720);
    EXPECT_EQ(updatePrepare(st, keys({Key::Space}), 1280, 720), PrepareAction::None);
    EXPECT_EQ(enabled(st), (std::vector<bool>{false, true, false, false}));
    updatePrepare(st, keys({Key::Space}), 1280, 720);
    EXPECT_EQ(enabled(st), (std::vector<bool>{false, false, false, false}));
}

// A click on a cell both selects it and toggles it. Cells cover 88 px, so x 970 + 87 hits AUTO and
// 970 + 88 misses. The click at (200, 700) lands on Reset, which clears every modifier.
TEST(Prepare, ClicksOnCellsAndTheBar) {
    PrepareState st;
    updatePrepare(st, click(856, 166), 1280, 720);  // TR's top-left corner
    EXPECT_EQ(st.prepareSel, 2);
    updatePrepare(st, click(970 + 87, 166 + 87), 1280, 720);  // AUTO's last pixel
    EXPECT_EQ(enabled(st), (std::vector<bool>{false, false, true, true}));
    updatePrepare(st, click(970 + 88, 166), 1280, 720);  // just right of AUTO
    EXPECT_EQ(enabled(st), (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(updatePrepare(st, click(200, 700), 1280, 720), PrepareAction::None) << "Reset";
    EXPECT_EQ(enabled(st), (std::vector<bool>{false, false, false, false}));
    st.prepareMods[0].Enabled = true;
    updatePrepare(st, keys({Key::R}), 1280, 720);
    EXPECT_EQ(enabled(st), (std::vector<bool>{false, false, false, false})) << "R clears";
}

// Back covers y from H - 74 to H - 15 inclusive and x up to 145. The play button starts at (1004,
// 640).
TEST(Prepare, LeavingAndStarting) {
    struct Case {
        const char* name;
        platform::Input in;
        PrepareAction want;
    };
    const Case cases[] = {
        {"escape", keys({Key::Escape}), PrepareAction::Back},
        {"P", keys({Key::P}), PrepareAction::Play},
        {"enter", keys({Key::Enter}), PrepareAction::Play},
        {"back button", click(16, 720 - 74), PrepareAction::Back},
        {"back button, last pixel", click(145, 720 - 15), PrepareAction::Back},
        {"below back", click(145, 720 - 14), PrepareAction::None},
        {"play button", click(1004, 640), PrepareAction::Play},
        {"right of play", click(1264, 700), PrepareAction::None},
        {"nothing", platform::Input{}, PrepareAction::None},
    };
    for (const auto& c : cases) {
        PrepareState st;
        EXPECT_EQ(updatePrepare(st, c.in, 1280, 720), c.want) << c.name;
    }
}

// The left panel callback runs only when the flag passed is true; with false the panel is not
// drawn.
TEST(Prepare, DrawsTheMessageWithoutASelection) {
    auto s = platform::Image::Create(640, 360);
    ASSERT_TRUE(s);
    PrepareState st;
    Backgrounds bg;
    bg.ensureScreenBuffers(640, 360);
    bool panel = false;
    auto left = [&](platform::Image&, int, int, int, int) { panel = true; };
    drawStatePrepare(*s, st, bg, platform::Pointer{}, false, left);
    EXPECT_FALSE(panel);
    drawStatePrepare(*s, st, bg, platform::Pointer{}, true, left);
    EXPECT_TRUE(panel);
}

}  // namespace
}  // namespace qv::game

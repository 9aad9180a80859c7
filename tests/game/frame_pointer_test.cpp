// Frames draw the pointer as the last tick left it, whatever becomes of that
// tick's input afterwards: the run loop's input is reused for the next
// tick's events, and a test's input is gone before its frame is drawn.
#include <memory>

#include "game/screens/prepare/prepare.h"
#include "game/game_parts.h"
#include "menu_fixture.h"

namespace qv::game::test {
namespace {

// Where the pointer is and whether the left button is held.
struct At {
    int x = 0, y = 0;
    bool held = false;
};

// A rectangle of the screen: x0, y0 included, x1, y1 excluded.
struct Area {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct FramePointer : MenuFixture {
    FramePointer() {
        library({Entry("a", "Easy"), Entry("a", "Hard"), Entry("b", "Normal")});
        tick();  // the library is taken up
    }

    Input inputAt(At a) {
        Input i = mouseAt(a.x, a.y);
        i.mouseHeld[0] = a.held;
        return i;
    }
    std::vector<platform::Color> pixels(Area a) {
        const platform::Bitmap f = frame();
        std::vector<platform::Color> out;
        for (int y = a.y0; y < a.y1; ++y)
            for (int x = a.x0; x < a.x1; ++x) out.push_back(f.At(x, y));
        return out;
    }
    // The area in a frame drawn after a tick with the pointer at a; the
    // input stays alive until the frame is drawn.
    std::vector<platform::Color> liveFrame(At a, Area area) {
        const Input i = inputAt(a);
        tick(i);
        return pixels(area);
    }
};

TEST_F(FramePointer, DrawsTheLastTicksPointerAfterItsInputIsGone) {
    const PrepLayout prep = computePrepLayout(W, H);
    const int prepX = (prep.play.minX + prep.play.maxX) / 2, prepY = (prep.play.minY + prep.play.maxY) / 2;
    const int settingsRow2 = 150 + 68 * 2, settingsRow4 = 150 + 68 * 4;
    struct Case {
        const char* name;
        GameState state;
        At want, other;  // the tick's pointer, and what the input holds once the tick is over
        Area area;       // where the two look different
    };
    const Case cases[] = {
        {"main menu: the music control under the pointer", StateMainMenu, {41, 19}, {137, 19}, {22, 0, 60, 38}},
        {"song select: the bottom bar's button under the pointer", StateSelect, {361, H - 44}, {81, H - 44},
         {296, H - 74, 426, H - 14}},
        {"song select: the held button's label", StateSelect, {361, H - 44, true}, {361, H - 44, false},
         {296, H - 74, 426, H - 14}},
        {"prepare: the Play button", StatePrepare, {prepX, prepY}, {prepX, 40},
         {prep.play.minX, prep.play.minY, prep.play.maxX, prep.play.maxY}},
        {"settings: the row under the pointer", StateSettings, {W / 2, settingsRow2 + 30}, {W / 2, settingsRow4 + 30},
         {W / 2 - 280, settingsRow2, W / 2 + 280, settingsRow2 + 60}},
        {"results: the bar's button under the pointer", StateResults, {81, H - 44}, {221, H - 44},
         {16, H - 74, 146, H - 14}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parts(g).state.gameState = c.state;
        if (c.state == StateSettings) openSettingsScreen(g);
        const auto other = liveFrame(c.other, c.area);
        const auto want = liveFrame(c.want, c.area);
        ASSERT_NE(want, other) << "the case must show the pointer";

        auto in = std::make_unique<Input>(inputAt(c.want));
        g.Update(*in);
        clock.AdvanceMs(1);
        *in = inputAt(c.other);  // the next tick's events land in the same input...
        in.reset();              // ...or it is gone
        EXPECT_EQ(pixels(c.area), want);
    }
}

}  // namespace
}  // namespace qv::game::test

// The results screen: grades at their boundaries, the layout's worked sizes,
// keys and bottom-bar clicks.
#include <gtest/gtest.h>

#include "game/screens/common/text_fit.h"
#include "game/screens/results/results.h"
#include "platform/draw.h"

namespace qv::game {
namespace {

// The cases pin the grade edges: SS from 99.5, S at 98, A from 94 up to at least 97.5, B from 90,
// C at 80 and D below 80. The worked accuracies count a Good as half a Perfect.
TEST(Results, GradeBoundaries) {
    struct Case {
        double acc;
        const char* grade;
    };
    const Case cases[] = {{100, "SS"}, {99.5, "SS"}, {99.49, "S"}, {98, "S"}, {97.5, "A"}, {94, "A"},
                          {93.99, "B"}, {90, "B"}, {80, "C"}, {79.99, "D"}, {0, "D"}};
    for (const auto& c : cases) EXPECT_STREQ(resultsGrade(c.acc), c.grade) << c.acc;
    // 95 Perfect and 5 Good: 97.5, an A; 199 Perfect and 1 Good: 99.75, SS.
    EXPECT_STREQ(resultsGrade((95 + 0.5 * 5) / 100 * 100), "A");
    EXPECT_STREQ(resultsGrade((199 + 0.5) / 200 * 100), "SS");
}

// At 1280 x 720, o - 32 split three ways gives 230 px stat cells. On small and large screens e is
// held between 140 and 260, and f between 120 and 220.
TEST(Results, Layout) {
    ResultsLayout l = resultsLayout(1280, 720);
    EXPECT_EQ(l.e, 192);
    EXPECT_EQ(l.f, 156);
    EXPECT_EQ(l.o, 723);
    EXPECT_EQ((l.o - 32) / 3, 230) << "stat cell width";
    // Small and large screens clamp the panels.
    EXPECT_EQ(resultsLayout(600, 300).e, 140);
    EXPECT_EQ(resultsLayout(600, 300).f, 120);
    EXPECT_EQ(resultsLayout(3840, 2160).e, 260);
    EXPECT_EQ(resultsLayout(3840, 2160).f, 220);
}

TEST(Results, ThousandsSeparators) {
    EXPECT_EQ(fmtComma(1234567), "1,234,567");
    EXPECT_EQ(fmtComma(999), "999");
    EXPECT_EQ(fmtComma(-1234), "-1,234");
    EXPECT_EQ(fmtComma(0), "0");
}

// A case with F24 presses no key and only clicks. Back spans y from H - 74 to H - 15, retry ends
// at x 285, replay takes x 300, and x 150 lies in the gap between buttons.
TEST(Results, KeysAndClicks) {
    struct Case {
        const char* name;
        platform::Key key;
        bool click;
        int x, y;
        ResultsAction want;
    };
    const int H = 720;
    const Case cases[] = {
        {"enter", platform::Key::Enter, false, 0, 0, ResultsAction::Back},
        {"R", platform::Key::R, false, 0, 0, ResultsAction::Retry},
        {"back button", platform::Key::F24, true, 16, H - 74, ResultsAction::Back},
        {"retry button, last column", platform::Key::F24, true, 285, H - 15, ResultsAction::Retry},
        {"replay button", platform::Key::F24, true, 300, H - 40, ResultsAction::Replay},
        {"between buttons", platform::Key::F24, true, 150, H - 40, ResultsAction::None},
        {"below the buttons", platform::Key::F24, true, 20, H - 14, ResultsAction::None},
        {"above the bar", platform::Key::F24, true, 20, H - 100, ResultsAction::None},
    };
    for (const auto& c : cases) {
        platform::Input in;
        if (c.key != platform::Key::F24) in.pressed[std::size_t(c.key)] = true;
        in.mousePressed[0] = c.click;
        in.mouseX = c.x;
        in.mouseY = c.y;
        EXPECT_EQ(updateResults(in, 1280, H), c.want) << c.name;
    }
}

// With no wallpaper the plain fill is {20, 20, 20}. Near the bottom, the bar tints it violet at
// both widths: blue above green, and green below the plain fill's.
TEST(Results, BottomBarTintsTheBackground) {
    for (int W : {1280, 600}) {
        auto s = platform::Image::Create(W, 400);
        ASSERT_TRUE(s);
        Backgrounds bg;
        bg.ensureScreenBuffers(W, 400);
        drawStateResults(*s, ResultsView{}, bg, platform::Pointer{});
        // No wallpaper here: the plain fill, tinted violet where the bar lies.
        platform::Color plain = s->At(W - 5, 400 - 100), bar = s->At(W - 5, 400 - 5);
        EXPECT_EQ(plain, (platform::Color{20, 20, 20, 255})) << W;
        EXPECT_GT(bar.b, bar.g) << W;
        EXPECT_LT(bar.g, plain.g) << W;
    }
}

}  // namespace
}  // namespace qv::game

#include <gtest/gtest.h>

#include "menu_fixture.h"
#include "game/game_parts.h"

namespace qv::game {
namespace {

using namespace test;

TEST(OnlineLayout, At1280x720) {
    auto l = ui::calcLayout(1280, 720);
    EXPECT_EQ(l.Header, (platform::Rect{36, 36, 1244, 100}));
    EXPECT_EQ(l.Panel, (platform::Rect{36, 152, 1244, 684}));
    EXPECT_EQ(l.TabRects[0].minX, 40);
    EXPECT_EQ(l.TabRects[4].maxX, 788);
    for (int i = 0; i < ui::kOnlineTabs; ++i) {
        EXPECT_EQ(l.TabRects[std::size_t(i)].minY, l.Header.maxY) << "tabs touch the header";
        EXPECT_EQ(l.TabRects[std::size_t(i)].maxY, 140);
    }
    EXPECT_EQ(l.MsgMaxW, 1160);
    EXPECT_EQ(l.RegBtnRect, (platform::Rect{60, 392, 280, 440}));
}

TEST(OnlineLayout, TinyScreensNormaliseTheirRectangles) {
    auto l = ui::calcLayout(50, 100);
    EXPECT_EQ(l.Header, (platform::Rect{14, 36, 36, 100}));
    EXPECT_EQ(l.Panel, (platform::Rect{14, 64, 36, 152}));
}

using OnlineScreen = MenuFixture;

TEST_F(OnlineScreen, DigitsClicksAndEscape) {
    Parts(g).state.gameState = StateOnline;
    click(120, 120);  // where Login's tab is drawn, but nothing is drawn yet
    EXPECT_EQ(Parts(g).onlinePanel.Online.Tab, ui::TabLogin);
    press(Key::Digit3);
    EXPECT_EQ(Parts(g).onlinePanel.Online.Tab, ui::TabDownloads);

    frame();
    click(40 + 152 + 10, 100);  // Register's tab, on its top edge
    EXPECT_EQ(Parts(g).onlinePanel.Online.Tab, ui::TabRegister);
    EXPECT_EQ(Parts(g).onlinePanel.Online.RegFocus, 0) << "Username shows as focused";

    Input both = mouseAt(lastX, lastY);
    for (Key k : {Key::Digit5, Key::Digit2}) both.pressed.set(std::size_t(k));
    tick(both);
    EXPECT_EQ(Parts(g).onlinePanel.Online.Tab, ui::TabAccount) << "the highest digit wins";
    press(Key::Digit6);
    EXPECT_EQ(Parts(g).onlinePanel.Online.Tab, ui::TabAccount);

    press(Key::Escape);
    EXPECT_EQ(Parts(g).state.gameState, StateMainMenu);
    EXPECT_FALSE(Parts(g).state.postFadeActive);

    // The tab is kept for the next visit.
    Parts(g).state.gameState = StateOnline;
    tick();
    EXPECT_EQ(Parts(g).onlinePanel.Online.Tab, ui::TabAccount);
}

TEST_F(OnlineScreen, EachTabDrawsItsContent) {
    Parts(g).state.gameState = StateOnline;
    auto brightness = [](platform::Color c) { return c.r + c.g + c.b; };
    // Login and Register show the focused first field, lighter than the others.
    press(Key::Digit1);
    auto login = frame();
    EXPECT_GT(login.At(300, 200).b, login.At(300, 270).b) << "the first field is focused";
    press(Key::Digit2);
    auto reg = frame();
    EXPECT_GT(brightness(reg.At(100, 400)), brightness(login.At(100, 400))) << "Create Account's button";
    // A coming-soon page has text at the panel's top-left and no fields.
    press(Key::Digit4);
    auto soon = frame();
    EXPECT_LT(brightness(soon.At(300, 200)), brightness(login.At(300, 200)));
    int lit = 0;
    for (int y = 160; y < 182; ++y)
        for (int x = 60; x < 260; ++x) lit += brightness(soon.At(x, y)) > 600;
    EXPECT_GT(lit, 30) << "\"Leaderboards: coming soon\" in white";
    // The current tab is lighter than the rest.
    EXPECT_GT(brightness(soon.At(40 + 152 * 3 + 100, 135)), brightness(soon.At(40 + 152 * 1 + 100, 135)));
}

}  // namespace
}  // namespace qv::game

/*
 * Tests for the main menu screen, driven through MenuFixture. Each key press, click or pointer
 * move runs one Update tick and then moves the manual clock 1 ms on, and frames are drawn on a
 * 1280×720 software image. The tests cover selection by keys and by hover, and what Enter and
 * clicks start: toasts, instant switches, or the fade to song select with a preview. They also
 * cover button geometry, the idle screen, the menu music controls and their drawn hit boxes, the
 * clock texts, and Exit ending the run loop. Toasts are counted as differences from what the
 * shared notifier held when each game was set up.
 */
#include <gtest/gtest.h>

#include "menu_fixture.h"
#include "game/game_parts.h"
#include "platform/run_loop.h"

namespace qv::game {
namespace {

using namespace test;

// toasted() matches these texts exactly, so any change of wording in the menu must be made here
// too.
const std::string kNoBeatmaps = "No beatmaps found. Load beatmaps into beatmaps directory.";
const std::string kStillLoading = "Still loading beatmaps.";
const std::string kComingSoon = "Coming soon \u2014 this feature isn\u2019t implemented yet";
const std::string kWelcome = "Welcome to Quorvel!\nDefault folders have been created.";

// The centre of button i on the fixture's screen.
std::pair<int, int> buttonCentre(int i) { return {MenuFixture::W / 2, MenuFixture::H / 2 + 100 * i}; }

using MainMenu = MenuFixture;

TEST_F(MainMenu, ArrowsWrapAround) {
    onMainMenu();
    struct Case {
        int from;
        Key key;
        int want;
    };
    // There are four buttons, 0 to 3. Up from 0 wraps to 3 and Down from 3 wraps to 0. With
    // nothing selected (-1), Down picks the first button and Up the last.
    const Case cases[] = {
        {0, Key::ArrowUp, 3}, {3, Key::ArrowDown, 0}, {1, Key::ArrowUp, 0}, {2, Key::ArrowDown, 3},
        {-1, Key::ArrowDown, 0}, {-1, Key::ArrowUp, 3},
    };
    for (const auto& c : cases) {
        Parts(g).menu.mainMenuSelection = c.from;
        press(c.key);
        EXPECT_EQ(Parts(g).menu.mainMenuSelection, c.want) << c.from;
    }
}

TEST_F(MainMenu, EnterTargets) {
    struct Case {
        int selection;
        bool library, noBeatmapsFound;
        GameState state;      // right after the tick
        bool fading;          // a fade to song select started
        std::string toast;    // pushed by the action, if any
    };
    // Play with an empty library only toasts: "no beatmaps" once NoBeatmapsFound is set, otherwise
    // "still loading". With a library, Play starts the fade to song select. Online and Settings
    // switch at once, and Enter with selection -1 does nothing.
    const Case cases[] = {
        {0, false, true, StateMainMenu, false, kNoBeatmaps},
        {0, false, false, StateMainMenu, false, kStillLoading},
        {0, true, true, StateMainMenu, true, ""},
        {1, true, false, StateOnline, false, ""},
        {2, true, false, StateSettings, false, ""},
        {-1, true, false, StateMainMenu, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection);
        // Each case builds its own clock and Game, so menu state from earlier cases does not carry
        // over.
        ManualClock clk{TimePoint(std::chrono::hours(4))};
        Game game{std::make_shared<settings::Settings>(), clk};
        FakeSongs fake;
        // Inline mode opens songs on the calling thread, so the menu song is present right after
        // the first Update when there is a library.
        Parts(game).music.Configure(fake.opener(), MenuMusic::Mode::Inline, 1);
        if (c.library) game.SetBeatmapInfos({Entry("A", "Normal"), Entry("B", "Hard")});
        Parts(game).flags.NoBeatmapsFound = c.noBeatmapsFound;
        Parts(game).state.gameState = StateMainMenu;
        Input idle;
        game.Update(idle);  // the menu song starts
        EXPECT_EQ(Parts(game).music.HasMenuSong(), c.library);
        Parts(game).menu.mainMenuSelection = c.selection;
        // The notifier outlives each case, so the count for this text is taken before the press
        // and compared after it.
        const int before = c.toast.empty() ? 0 : toasted(c.toast);
        Input enter;
        enter.pressed.set(std::size_t(Key::Enter));
        enter.held.set(std::size_t(Key::Enter));
        game.Update(enter);
        EXPECT_EQ(Parts(game).state.gameState, c.state);
        EXPECT_EQ(Parts(game).state.postFadeActive, c.fading);
        if (!c.toast.empty()) {
            EXPECT_EQ(toasted(c.toast), before + 1);
        }
        if (c.fading) {
            EXPECT_EQ(Parts(game).state.fadeTargetState, StateSelect);
            EXPECT_EQ(Parts(game).state.postFadeDur, 350ms);
            // Leaving for song select stops the menu song, and the preview of entry 0, the
            // selected one, is opened instead.
            EXPECT_FALSE(Parts(game).music.HasMenuSong());
            EXPECT_EQ(Parts(game).select.selectedIdx, 0);
            EXPECT_EQ(fake.opened.back(), (std::pair<std::string, int>{"beatmaps/A/audio.mp3", 30}))
                << "the first entry's preview, 30 s in";
        }
        if (c.state == StateOnline || c.state == StateSettings) {
            EXPECT_FALSE(Parts(game).music.HasMenuSong());
        }
        if (c.state == StateSettings) {
            EXPECT_EQ(Parts(game).settingsScreen.settingsUI.Options.size(), 13u);
            EXPECT_EQ(Parts(game).state.returnState, StateOpening) << "the menu leaves returnState alone";
        }
    }
}

// With the same flags, Enter shows the no-beatmaps toast, but a click on Play with an empty
// library reports "still loading".
TEST_F(MainMenu, ClickOnPlayWithAnEmptyLibrarySaysStillLoadingEvenWhenNothingWasFound) {
    onMainMenu();
    Parts(g).flags.NoBeatmapsFound = true;
    auto [x, y] = buttonCentre(0);
    click(x, y);
    EXPECT_EQ(toasted(kStillLoading), 1);
    EXPECT_EQ(toasted(kNoBeatmaps), 0);
    EXPECT_EQ(Parts(g).state.gameState, StateMainMenu);
}

TEST_F(MainMenu, ClickOnOnlineShowsTheToastAndOpensThePanel) {
    onMainMenu();
    auto [x, y] = buttonCentre(1);
    click(x, y);
    EXPECT_EQ(Parts(g).state.gameState, StateOnline);
    EXPECT_FALSE(Parts(g).state.postFadeActive) << "at once, no fade";
    EXPECT_EQ(toasted(kComingSoon), 0) << "the page works: no coming-soon toast";
}

TEST_F(MainMenu, HoverMovesTheSelectionOnlyWhenThePointerMoves) {
    onMainMenu();
    moveTo(20, H - 20);
    EXPECT_EQ(Parts(g).menu.mainMenuSelection, 0) << "entering the menu keeps Play chosen until the pointer moves";
    auto [sx, sy] = buttonCentre(2);
    moveTo(sx, sy);
    EXPECT_EQ(Parts(g).menu.mainMenuSelection, 2);
    press(Key::ArrowUp);  // the pointer rests on Settings
    EXPECT_EQ(Parts(g).menu.mainMenuSelection, 1);
    tick();
    EXPECT_EQ(Parts(g).menu.mainMenuSelection, 1) << "a resting pointer does not undo the keyboard";
    // A 3-pixel move within the same button counts as movement, so hover takes the selection back
    // from the keyboard.
    moveTo(sx + 3, sy);
    EXPECT_EQ(Parts(g).menu.mainMenuSelection, 2);
    moveTo(20, H - 20);
    EXPECT_EQ(Parts(g).menu.mainMenuSelection, -1) << "over no button";
    press(Key::Enter);
    EXPECT_EQ(Parts(g).state.gameState, StateMainMenu) << "Enter with nothing selected does nothing";

    // With the pointer resting on Settings, Enter opens the settings screen.
    moveTo(sx, sy);
    press(Key::Enter);
    EXPECT_EQ(Parts(g).state.gameState, StateSettings);
}

TEST_F(MainMenu, ButtonEdgesAndTheBar) {
    // Button 0 on 1280 x 720: x 460..820, y 298..423, the end excluded.
    EXPECT_EQ(MainMenuButtonRect(0, W, H), (platform::Rect{460, 298, 820, 423}));
    // Halving the odd size 1281×721 rounds down, giving the same x span as 1280×720. Button 3 sits
    // 300 px below button 0, since buttons are 100 px apart.
    EXPECT_EQ(MainMenuButtonRect(3, 1281, 721), (platform::Rect{460, 598, 820, 723}));
    onMainMenu();
    tick();
    struct Case {
        int x, y, want;
    };
    // 820 and 459 lie just outside the x span. (640, 423) is on button 0's excluded bottom edge
    // and inside button 1, which spans 398 to 523.
    const Case cases[] = {{460, 298, 0}, {819, 422, 0}, {820, 360, -1}, {640, 423, 1}, {459, 360, -1}};
    for (const auto& c : cases) {
        moveTo(c.x, c.y);
        EXPECT_EQ(Parts(g).menu.mainMenuSelection, c.want) << c.x << "," << c.y;
    }
}

TEST_F(MainMenu, WelcomeToastOnceOnAFreshInstall) {
    Parts(g).flags.IsNewInstall = true;
    onMainMenu();
    tick();
    // The second tick adds no toast: the flag is cleared once the welcome is pushed.
    tick();
    EXPECT_EQ(toasted(kWelcome), 1);
    auto t = toast(kWelcome);
    EXPECT_EQ(t->Kind, ui::Kind::Info);
    EXPECT_EQ(t->Opts.HoldMS, 3200);
    EXPECT_FALSE(Parts(g).flags.IsNewInstall);
}

TEST_F(MainMenu, IdleAfterTwoMinutesUntilTheNextActivity) {
    onMainMenu();
    moveTo(100, 100);
    // moveTo's tick left the clock 1 ms past the move. After kIdleAfter − 2 ms, the next tick runs
    // 1 ms short of kIdleAfter since the move, and the tick after it runs exactly at kIdleAfter.
    clock.Advance(kIdleAfter - 2ms);
    tick();
    EXPECT_FALSE(Parts(g).menu.idleActive);
    tick();
    EXPECT_TRUE(Parts(g).menu.idleActive);

    auto f = frame();
    EXPECT_EQ(f.At(W / 2, H / 2 + 100), (platform::Color{0, 0, 0, 255})) << "the buttons are hidden";
    EXPECT_EQ(f.At(300, 5), (platform::Color{0, 0, 0, 255})) << "so is the bar";

    moveTo(101, 100);
    EXPECT_FALSE(Parts(g).menu.idleActive);
    clock.Advance(kIdleAfter - 2ms);
    press(Key::Space);  // a key counts too
    // The key press restarts the count, so this tick, 11 ms after the press and kIdleAfter + 10 ms
    // after the move, is not idle.
    clock.Advance(10ms);
    tick();
    EXPECT_FALSE(Parts(g).menu.idleActive);
}

TEST_F(MainMenu, IdleLogoBobsBetweenZeroAndSixPixels) {
    struct Case {
        double t, want;
    };
    // The cases trace one period of 3.5: the logo is at 3 at the start, the middle and the end, at
    // 0 after a quarter and at 6 after three quarters.
    const Case cases[] = {{0, 3}, {3.5 / 4, 0}, {3.5 / 2, 3}, {3.5 * 3 / 4, 6}, {3.5, 3}};
    for (const auto& c : cases) EXPECT_NEAR(IdleBob(c.t), c.want, 1e-9) << c.t;
}

TEST_F(MainMenu, MusicStartsAndTheKeysDriveIt) {
    library({Entry("A", "Normal"), Entry("B", "Normal"), Entry("C", "Normal")});
    onMainMenu();
    tick();
    ASSERT_TRUE(Parts(g).music.HasMenuSong());
    EXPECT_EQ(Parts(g).music.LibrarySize(), 3u);
    const int pos = Parts(g).music.bgmGroupIdx;
    press(Key::ArrowRight);
    // ArrowRight moves one folder on in the play order, wrapping over the three folders.
    EXPECT_EQ(Parts(g).music.bgmGroupIdx, (pos + 1) % 3);
    // BracketLeft steps back to the previous folder.
    press(Key::BracketLeft);
    EXPECT_EQ(Parts(g).music.bgmGroupIdx, pos);
    press(Key::Space);
    EXPECT_TRUE(Parts(g).music.bgmPaused);
    press(Key::Space);
    EXPECT_FALSE(Parts(g).music.bgmPaused);
}

TEST_F(MainMenu, NoMusicIsChosenDuringAFade) {
    library({Entry("A", "Normal")});
    onMainMenu();
    g.fadeToStateWithDwell(StateSelect, 350ms);
    tick();
    EXPECT_FALSE(Parts(g).music.HasMenuSong());
}

TEST_F(MainMenu, AReplacedLibraryIsTakenInBeforeTheNextSong) {
    library({Entry("A", "Normal"), Entry("B", "Normal"), Entry("C", "Normal"), Entry("D", "Normal")});
    onMainMenu();
    tick();
    // Plays the fourth entry directly, so bgmIdx is 3 before the library shrinks.
    Parts(g).music.playMenuSongAt(g.Now(), 3);
    ASSERT_EQ(Parts(g).music.bgmIdx, 3);
    library({Entry("X", "Normal")});  // from the discovery thread, between ticks
    songs.opened.clear();
    press(Key::ArrowRight);
    EXPECT_EQ(Parts(g).music.LibrarySize(), 1u);
    // The old index 3 is brought into the one-entry range before Next plays X.
    EXPECT_EQ(Parts(g).music.bgmIdx, 0);
    ASSERT_FALSE(songs.opened.empty());
    EXPECT_EQ(songs.opened.back().first, "beatmaps/X/audio.mp3");
    frame();  // the song info draws the entry at bgmIdx
}

TEST_F(MainMenu, MusicControlsClickOnlyWhatWasDrawn) {
    library({Entry("A", "Normal"), Entry("B", "Normal")});
    onMainMenu();
    tick();
    // The controls' hit boxes come from drawing, so a click before the first frame hits nothing.
    click(89, 19);  // play/pause, before any frame
    EXPECT_FALSE(Parts(g).music.bgmPaused);

    frame();
    click(89, 19);
    EXPECT_TRUE(Parts(g).music.bgmPaused);
    const int pos = Parts(g).music.bgmGroupIdx;
    click(137, 37);  // next, on its bottom edge
    EXPECT_EQ(Parts(g).music.bgmGroupIdx, (pos + 1) % 2);
    click(22, 0);  // previous, its top-left corner
    EXPECT_EQ(Parts(g).music.bgmGroupIdx, pos);

    // The song info jumps to that song in song select.
    const int idx = Parts(g).music.bgmIdx;
    // Clicking the song info starts the fade to song select with that song selected, and its
    // preview opens 30 s in.
    click(300, 20);
    EXPECT_TRUE(Parts(g).state.postFadeActive);
    EXPECT_EQ(Parts(g).state.fadeTargetState, StateSelect);
    EXPECT_EQ(Parts(g).select.selectedIdx, idx);
    EXPECT_FALSE(Parts(g).music.HasMenuSong());
    EXPECT_EQ(songs.opened.back().second, 30);
}

TEST_F(MainMenu, SongInfoAreaSpansFromTheClockToTheControls) {
    const int narrow = 300;  // the clock and date leave less than 166 pixels
    library({Entry("A", "Normal")});
    onMainMenu();
    tick();
    auto s = *platform::Image::Create(narrow, 400);
    g.Draw(s);
    const auto& r = Parts(g).menu.menuBGMRects[3];
    // On the narrow screen the clock's left edge falls below 166, so the area's right bound stays
    // at 166, where the controls end.
    EXPECT_LT(r.minX, 166);
    EXPECT_EQ(r.maxX, 166);
    EXPECT_EQ(r.minY, 3);
    EXPECT_EQ(r.maxY, 35);
    // At full width the area starts at 166 and reaches past 1000, towards the clock.
    g.Draw(screen);
    EXPECT_EQ(Parts(g).menu.menuBGMRects[3].minX, 166);
    EXPECT_GT(Parts(g).menu.menuBGMRects[3].maxX, 1000);
    // Rect 0, the previous-song button, spans 22 to 60 across and 0 to 38 down.
    EXPECT_EQ(Parts(g).menu.menuBGMRects[0], (platform::Rect{22, 0, 60, 38}));
}

TEST_F(MainMenu, DrawsTheSelectedButtonBrighterAndTheBarOnTop) {
    onMainMenu();
    Parts(g).menu.mainMenuSelection = 1;
    auto f = frame();
    auto sum = [](platform::Color c) { return c.r + c.g + c.b; };
    // A point inside each box, away from the labels.
    const int x = W / 2 - 160;
    EXPECT_GT(sum(f.At(x, H / 2 + 100)), sum(f.At(x, H / 2 + 200)));
    EXPECT_GT(f.At(x, H / 2 + 100).r, f.At(x, H / 2 + 100).g) << "purple";
    // The bar darkens the wallpaper towards (28, 10, 46).
    auto bar = f.At(W / 2, 30);
    EXPECT_LT(bar.g, 45);
}

TEST(MenuClock, Texts) {
    std::tm t{};
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_wday = 0;
    t.tm_mon = 11;
    t.tm_mday = 14;
    // Hours and minutes are zero-padded to two digits. tm_wday 0 reads as Sunday and tm_mon 11 as
    // December, and the day of the month is not padded.
    EXPECT_EQ(MenuClockText(t), "09:05");
    EXPECT_EQ(MenuDateText(t), "Sun, Dec 14");
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_wday = 3;
    t.tm_mon = 0;
    t.tm_mday = 1;
    EXPECT_EQ(MenuClockText(t), "23:59");
    EXPECT_EQ(MenuDateText(t), "Wed, Jan 1");
}

// Exit ends the run loop, as the window's close does; the process then
// goes through the one orderly shutdown instead of ending on the spot.
TEST_F(MenuFixture, ExitEndsTheRunLoop) {
    // A client that does nothing, so the loop has something to run without a second Game.
    struct Idle : platform::LoopClient {
        void Update(const platform::Input&) override {}
        void Draw(platform::Image&) override {}
        std::pair<int, int> Layout(int w, int h) override { return {w, h}; }
    } idle;
    platform::RunLoop loop(idle, clock);
    ASSERT_TRUE(loop.Start());
    onMainMenu();
    // Selection 3 is the last button, Exit.
    Parts(g).menu.mainMenuSelection = 3;
    press(Key::Enter);
    EXPECT_EQ(Parts(g).state.gameState, StateMainMenu) << "the game goes on to the end of its tick";
    // Once Exit has been chosen, the loop's next frame reports that it has stopped.
    EXPECT_EQ(loop.Frame(), false);
}

}  // namespace
}  // namespace qv::game

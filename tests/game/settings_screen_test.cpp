/*
 * Drives the settings screen through the real Game on top of MenuFixture: each test gets its own
 * temporary working folder, so a Save writes that test's own config.json and TearDown removes it.
 * SetUp runs openSettingsScreen before setting the state to StateSettings, with StateSelect as the
 * screen to return to. The helpers build Input from the pointer's last position and feed it
 * through one tick, so typing and held keys happen where the pointer already is. The tests cover
 * arrow wrapping, value steps and limits, row labels, toggles, rebinding, the name dialog, key
 * repeat on the manual clock, saving and its failure, mouse picking, and a real audio engine.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "menu_fixture.h"
#include "game/game_parts.h"

namespace qv::game {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The screen through the real Game, in a fresh working folder (Save writes
// config.json there).
struct SettingsScreen : MenuFixture {
    // oldCwd is read when the object is built, before SetUp changes folder, so TearDown can return
    // there.
    fs::path dir, oldCwd = fs::current_path();

    void SetUp() override {
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The name joins the process id and the test name, so no two tests or test processes share
        // a folder.
        dir = fs::temp_directory_path() / ("qv-settings-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Making the folder current is what sends the relative config.json of a save here.
        fs::current_path(dir);
        openSettingsScreen(g);
        Parts(g).state.gameState = StateSettings;
        // Leaving by Save and Back or by Escape goes to this state, and later tests expect
        // StateSelect after leaving.
        Parts(g).state.returnState = StateSelect;
    }
    void TearDown() override {
        fs::current_path(oldCwd);
        fs::remove_all(dir);
    }
    int& selection() { return Parts(g).settingsScreen.settingsUI.Selection; }
    void select(int row) { selection() = row; }
    void typeText(const std::string& text) {
        // The pointer stays where the last input left it, because a moved pointer changes the
        // hovered row; the whole text arrives in a single tick.
        Input i = mouseAt(lastX, lastY);
        i.text = text;
        tick(i);
    }
    // A tick with keys held (the first one also pressed this tick when press is set).
    void hold(std::initializer_list<Key> keys, bool press, std::string text = "") {
        Input i = mouseAt(lastX, lastY);
        for (Key k : keys) {
            // held alone stands for a key kept down since an earlier tick, and pressed as well
            // stands for its first tick.
            i.held.set(std::size_t(k));
            if (press) i.pressed.set(std::size_t(k));
        }
        i.text = std::move(text);
        tick(i);
    }
    std::string buffer() const { return Parts(g).settingsScreen.settingsUI.textBuffer; }
};

// Opening leaves row 0 selected, so Up wraps to the last row, Save and Back, and Down from there
// wraps back to 0.
TEST_F(SettingsScreen, ArrowsWrapBetweenTheFirstRowAndSaveAndBack) {
    press(Key::ArrowUp);
    EXPECT_EQ(selection(), RowSaveAndBack);
    press(Key::ArrowDown);
    EXPECT_EQ(selection(), 0);
    press(Key::ArrowDown);
    EXPECT_EQ(selection(), 1);
}

TEST_F(SettingsScreen, StepsAndLimits) {
    struct Case {
        int row;
        std::function<void(settings::Settings&)> set;
        Key key;
        int presses;
        std::function<double(const settings::Settings&)> get;
        double want;
    };
    auto dim = [](const settings::Settings& s) { return double(s.BackgroundDim); };
    auto master = [](const settings::Settings& s) { return s.MasterVolume; };
    auto hits = [](const settings::Settings& s) { return s.HitsoundVolume; };
    auto buf = [](const settings::Settings& s) { return double(s.AudioBufferSize); };
    auto offs = [](const settings::Settings& s) { return double(s.HitOffset); };
    // Traced steps: master and hitsound volume move 5 per press (50 gives 40 after two Lefts, 95
    // gives 100 after three Rights); volume and dim stop at 0 and 100; the buffer doubles or
    // halves (256 to 512) and stops at 2048 and 64; latency moves 1 ms (2 minus 7 gives -5).
    const Case cases[] = {
        {RowMasterVolume, [](auto& s) { s.MasterVolume = 100; }, Key::ArrowRight, 1, master, 100},
        {RowMasterVolume, [](auto& s) { s.MasterVolume = 0; }, Key::ArrowLeft, 1, master, 0},
        {RowMasterVolume, [](auto& s) { s.MasterVolume = 50; }, Key::ArrowLeft, 2, master, 40},
        {RowHitsoundVolume, [](auto& s) { s.HitsoundVolume = 95; }, Key::ArrowRight, 3, hits, 100},
        {RowHitsoundVolume, [](auto& s) { s.HitsoundVolume = 10; }, Key::ArrowLeft, 3, hits, 0},
        {RowBackgroundDim, [](auto& s) { s.BackgroundDim = 75; }, Key::ArrowRight, 9, dim, 100},
        {RowBackgroundDim, [](auto& s) { s.BackgroundDim = 5; }, Key::ArrowLeft, 4, dim, 0},
        {RowAudioBuffer, [](auto& s) { s.AudioBufferSize = 256; }, Key::ArrowRight, 1, buf, 512},
        {RowAudioBuffer, [](auto& s) { s.AudioBufferSize = 256; }, Key::ArrowRight, 5, buf, 2048},
        {RowAudioBuffer, [](auto& s) { s.AudioBufferSize = 256; }, Key::ArrowLeft, 1, buf, 128},
        {RowAudioBuffer, [](auto& s) { s.AudioBufferSize = 256; }, Key::ArrowLeft, 5, buf, 64},
        {RowLatency, [](auto& s) { s.HitOffset = 2; }, Key::ArrowLeft, 7, offs, -5},
        {RowLatency, [](auto& s) { s.HitOffset = 0; }, Key::ArrowRight, 3, offs, 3},
        {RowSkinPath, [](auto& s) { s.HitOffset = 0; }, Key::ArrowRight, 3, offs, 0},  // no steps on this row
    };
    for (const auto& c : cases) {
        c.set(*settings);
        select(c.row);
        for (int i = 0; i < c.presses; ++i) press(c.key);
        EXPECT_EQ(c.get(*settings), c.want) << "row " << c.row;
        // No arrow press may leave the screen.
        EXPECT_EQ(Parts(g).state.gameState, StateSettings);
    }
}

TEST_F(SettingsScreen, RowTexts) {
    settings::Settings s;
    // Apart from these fields s is a fresh Settings, so the other rows show its defaults, for
    // example dim 75% and buffer 256.
    s.KeyLeft = Key::Escape;
    // Shown as 43%, so the label rounds rather than truncates.
    s.MasterVolume = 42.6;
    s.HitOffset = -12;
    s.PlayerName = "";
    auto ui = NewSettingsUI();
    struct Case {
        int row;
        std::string want;
    };
    const Case cases[] = {
        {RowRebindLeft, "Rebind Left Key (Escape)"},
        {RowRebindRight, "Rebind Right Key (X)"},
        {RowFullscreen, "Toggle Fullscreen (false)"},
        {RowShowFPS, "Toggle Show FPS (true)"},
        {RowBackgroundDim, "Background Dim (75%)"},
        {RowSkinPath, "Skin Path (skins/default/)"},
        {RowPlayerName, "Change Player Name  \u2014  (unnamed)"},
        {RowMasterVolume, "Master Volume (43%)"},
        {RowHitsoundVolume, "Hitsound Volume (100%)"},
        {RowAudioBuffer, "Audio Buffer Size [Restart Required] (256)"},
        {RowLatency, "Latency Correction (-12 ms)"},
        {RowSaveAndBack, "Save and Back"},
    };
    for (const auto& c : cases) EXPECT_EQ(SettingsRowText(ui, c.row, s), c.want);
    s.PlayerName = "Mika";
    EXPECT_EQ(SettingsRowText(ui, RowPlayerName, s), "Change Player Name  \u2014  Mika");
}

TEST_F(SettingsScreen, TogglesFlipOnEnter) {
    select(RowVsync);
    press(Key::Enter);
    EXPECT_TRUE(settings->Vsync);
    select(RowShowFPS);
    press(Key::Enter);
    EXPECT_FALSE(settings->ShowFPS);
}

TEST_F(SettingsScreen, RebindingTakesTheNextKeyEscapeIncluded) {
    select(RowRebindLeft);
    press(Key::Enter);
    // Enter on a rebind row arms rebind mode, and the next keyboard press is bound instead of
    // being handled as a command.
    EXPECT_TRUE(Parts(g).settingsScreen.rebindMode);
    click(10, 10);  // mouse buttons are ignored
    EXPECT_TRUE(Parts(g).settingsScreen.rebindMode);
    press(Key::Escape);
    EXPECT_EQ(settings->KeyLeft, Key::Escape);
    EXPECT_FALSE(Parts(g).settingsScreen.rebindMode);
    EXPECT_EQ(Parts(g).state.gameState, StateSettings) << "the Escape was bound, not obeyed";

    select(RowRebindRight);
    press(Key::Enter);
    hold({Key::M, Key::C}, true);  // two keys in one tick: the first in key order
    EXPECT_EQ(settings->KeyRight, Key::C);
    // Binding one direction leaves the other one untouched.
    EXPECT_EQ(settings->KeyLeft, Key::Escape);
}

TEST_F(SettingsScreen, NameDialogLimitsSanitisesAndCancels) {
    settings->PlayerName = "Old";
    select(RowPlayerName);
    press(Key::Enter);
    ASSERT_TRUE(Parts(g).settingsScreen.settingsUI.textInputMode);
    // The dialog opens holding the current name, so typing appends to it.
    EXPECT_EQ(buffer(), "Old");

    typeText("abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(buffer(), "Oldabcdefghijklm") << "appends stop at 16";
    EXPECT_EQ(buffer().size(), kNameMax);
    // With the buffer already full, more text (here two control bytes) leaves it at kNameMax.
    typeText("\x01\x1f");
    EXPECT_EQ(buffer().size(), kNameMax);
    press(Key::Escape);
    EXPECT_FALSE(Parts(g).settingsScreen.settingsUI.textInputMode);
    EXPECT_EQ(settings->PlayerName, "Old") << "Escape keeps the old name";
    EXPECT_EQ(Parts(g).state.gameState, StateSettings);

    struct Case {
        std::string typed, want;
    };
    // Each confirmed name keeps only letters, digits, '_' and '-', with the spaces at both ends
    // trimmed; when nothing is left, the old name stays.
    const Case cases[] = {
        {"!!!@@@", "Old"},            // only symbols: the old name stays
        {"  Mika  ", "Mika"},         // trimmed
        {"Mi!ka_7-x", "Mika_7-x"},    // symbols dropped
    };
    for (const auto& c : cases) {
        settings->PlayerName = "Old";
        press(Key::Enter);  // opens the dialog again (the row is still selected)
        ASSERT_TRUE(Parts(g).settingsScreen.settingsUI.textInputMode);
        // Three Backspaces clear the three letters of "Old".
        for (int i = 0; i < 3; ++i) press(Key::Backspace);
        EXPECT_EQ(buffer(), "");
        tick();  // Backspace released: its repeat ends
        typeText(c.typed);
        press(Key::Enter);
        EXPECT_EQ(settings->PlayerName, c.want) << c.typed;
    }
}

TEST_F(SettingsScreen, NameDialogButtons) {
    settings->PlayerName = "Old";
    select(RowPlayerName);
    press(Key::Enter);
    typeText("X");
    // Cancel and Save sit 95 px either side of the screen centre, 88 px below it.
    click(W / 2 + 95, H / 2 + 88);  // Cancel
    EXPECT_FALSE(Parts(g).settingsScreen.settingsUI.textInputMode);
    EXPECT_EQ(settings->PlayerName, "Old");
    press(Key::Enter);
    typeText("Y");
    click(W / 2 - 95, H / 2 + 88);  // Save
    // Save keeps what the buffer holds, and it began as "Old", so the typed letter is appended.
    EXPECT_EQ(settings->PlayerName, "OldY");
}

TEST_F(SettingsScreen, HeldKeysRepeatOnTheGameClock) {
    settings->PlayerName = "";
    select(RowPlayerName);
    press(Key::Enter);
    tick();
    // The platform types the first "a" itself; the screen's repeat follows.
    const TimePoint down = clock.Now();
    hold({Key::A}, true, "a");
    EXPECT_EQ(buffer(), "a");
    struct Step {
        int atMs;  // since the key went down
        std::string want;
    };
    // The first repeat comes 350 ms after the key goes down and then one comes every 40 ms: 349 ms
    // still shows one a, 350 adds the second, 389 nothing, 390 the third and 430 the fourth.
    const Step steps[] = {{349, "a"}, {350, "aa"}, {389, "aa"}, {390, "aaa"}, {430, "aaaa"}};
    for (const auto& s : steps) {
        clock.Set(down + Ms(s.atMs));
        hold({Key::A}, false);
        EXPECT_EQ(buffer(), s.want) << s.atMs << " ms";
    }
    // Shift turns the repeat upper case; it stops at 16.
    for (int t = 470; t < 1200; t += 40) {
        // From 470 ms, each 40 ms tick adds an upper-case A while Shift is held. Only 12 fit
        // before the limit of 16 (4 plus 12), and the remaining ticks of the 19 add nothing.
        clock.Set(down + Ms(t));
        hold({Key::A, Key::ShiftLeft}, false);
    }
    EXPECT_EQ(buffer(), "aaaaAAAAAAAAAAAA");
    // Released: no more repeats; Backspace held deletes on the same rhythm.
    tick();
    const TimePoint bs = clock.Now();
    // A fresh Backspace press deletes at once (16 to 15), then once more at 350 ms and again at
    // 390 ms, the same delays as typing.
    hold({Key::Backspace}, true);
    EXPECT_EQ(buffer().size(), 15u);
    clock.Set(bs + 350ms);
    hold({Key::Backspace}, false);
    EXPECT_EQ(buffer().size(), 14u);
    clock.Set(bs + 390ms);
    hold({Key::Backspace}, false);
    EXPECT_EQ(buffer().size(), 13u);
}

TEST_F(SettingsScreen, SaveAndBackWritesTheFileThatTheNextStartReads) {
    settings->PlayerName = "Saved";
    settings->KeyLeft = Key::Q;
    settings->MasterVolume = 35;
    select(RowSaveAndBack);
    press(Key::Enter);
    // Leaving is immediate, and Load only reads the file after settingsWriter.Flush(); every field
    // read back must equal the Settings in memory.
    EXPECT_EQ(Parts(g).state.gameState, StateSelect);
    Parts(g).settingsWriter.Flush();
    auto back = settings::Load("config.json");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *settings);
}

TEST_F(SettingsScreen, EscapeKeepsChangesInMemoryOnly) {
    select(RowVsync);
    press(Key::Enter);
    press(Key::Escape);
    EXPECT_EQ(Parts(g).state.gameState, StateSelect);
    // Escape keeps the toggled Vsync in memory but must not create config.json.
    EXPECT_TRUE(settings->Vsync);
    EXPECT_FALSE(fs::exists("config.json"));
}

TEST_F(SettingsScreen, AFailingSaveIsToldAndTheScreenLeftAllTheSame) {
    fs::create_directory("config.json");  // nothing can be written in its place
    settings->PlayerName = "Kept";
    // Earlier tests may have left save-error toasts, so they are counted before and after, and
    // exactly one more is expected.
    const int before = [&] {
        int n = 0;
        for (const auto& t : AllToasts())
            if (t.Text.starts_with("Could not save settings: ")) ++n;
        return n;
    }();
    select(RowSaveAndBack);
    press(Key::Enter);
    // The screen is left even though the write cannot succeed; the error only shows up as a toast
    // once Flush has run.
    EXPECT_EQ(Parts(g).state.gameState, StateSelect);
    EXPECT_EQ(settings->PlayerName, "Kept");
    Parts(g).settingsWriter.Flush();
    int after = 0;
    for (const auto& t : AllToasts()) {
        if (!t.Text.starts_with("Could not save settings: ")) continue;
        ++after;
        EXPECT_EQ(t.Kind, ui::Kind::Error);
        EXPECT_GT(t.Text.size(), std::string("Could not save settings: ").size()) << "the reason is given";
    }
    EXPECT_EQ(after, before + 1);
}

TEST_F(SettingsScreen, ClickSelectsAndActivatesARow) {
    // Row 4 (Show FPS) spans y 422..482 around x 640.
    click(W / 2, 150 + 68 * 4 + 30);
    EXPECT_EQ(selection(), RowShowFPS);
    // ShowFPS defaults to true (see RowTexts), so false shows the click activated the row as well
    // as selecting it.
    EXPECT_FALSE(settings->ShowFPS);
    // x 359 lies left of the rows at row 3's height, so the click misses and Vsync, off by default
    // as TogglesFlipOnEnter shows, stays off.
    click(W / 2 - 281, 150 + 68 * 3 + 30);  // left of the rows
    EXPECT_FALSE(settings->Vsync);
}

TEST_F(SettingsScreen, DrawingHighlightsTheRowUnderThePointer) {
    moveTo(W / 2, 150 + 68 * 2 + 30);
    frame();
    // Moving the pointer onto row 2 and drawing a frame is enough to select it.
    EXPECT_EQ(selection(), 2);
    select(RowPlayerName);
    press(Key::Enter);
    frame();
    EXPECT_EQ(selection(), RowPlayerName) << "not while the dialog is open";
}

// With a real engine: the master volume reaches it at once (0 % silent), and
// the hitsound level scales every gameplay sample.
TEST(SettingsAudio, VolumesReachTheSound) {
    ASSERT_TRUE(assets::InitFonts());
    ManualClock clock;
    auto settings = std::make_shared<settings::Settings>();
    // The engine starts at the settings' master volume, with a manual backend, so no real device
    // is needed.
    auto engine = audio::NewAudioEngine(settings->MasterVolume, std::make_unique<audio::ManualBackend>());
    Game g(settings, clock, engine);
    openSettingsScreen(g);
    Parts(g).state.gameState = StateSettings;
    auto press = [&](Key k) {
        Input i;
        i.pressed.set(std::size_t(k));
        i.held.set(std::size_t(k));
        g.Update(i);
    };
    Parts(g).settingsScreen.settingsUI.Selection = RowMasterVolume;
    // One Left from 100 gives 95, and the engine's volume must equal MasterVolumeExponent(95)
    // right after this Update.
    press(Key::ArrowLeft);
    EXPECT_NEAR(engine->volume->volume, audio::MasterVolumeExponent(95), 1e-9);
    settings->MasterVolume = 5;
    // 5 minus 5 gives 0, and at 0 the engine is marked silent rather than just turned low.
    press(Key::ArrowLeft);
    EXPECT_TRUE(engine->volume->silent);

    ASSERT_TRUE(Parts(g).hitsounds);
    Parts(g).settingsScreen.settingsUI.Selection = RowHitsoundVolume;
    for (int i = 0; i < 10; ++i) press(Key::ArrowLeft);
    EXPECT_EQ(settings->HitsoundVolume, 50);
    // Ten Lefts from 100 at 5 per press leave 50, so gains are halved: 0.8 gives 0.4, and a sample
    // with no volume of its own counts as 1 and gives 0.5.
    EXPECT_NEAR(Parts(g).hitsounds->Gain(0.8), 0.4, 1e-12);
    EXPECT_NEAR(Parts(g).hitsounds->Gain(std::nullopt), 0.5, 1e-12);
    settings->HitsoundVolume = 0;
    // The setting is read when Gain is called, so with 0 every sample gets zero gain without any
    // key press.
    EXPECT_EQ(Parts(g).hitsounds->Gain(1.2), 0.0);
}

}  // namespace
}  // namespace qv::game

namespace qv::game {
namespace {

// Every way into the settings screen runs its opening step: the rows have
// their labels, whichever screen the player came from and however.
struct SettingsWaysIn : test::MenuFixture {};

// Each way starts on the main menu, with a UI as a never-opened screen holds it and a stale
// Selection of 5. Entering must reset Selection to 0 and give every row a label, so no row text
// may be empty or start with a space or '('.
TEST_F(SettingsWaysIn, EveryWayInOpensTheScreenFresh) {
    struct Way {
        const char* name;
        std::function<void(SettingsWaysIn&)> go;
    } ways[] = {
        {"song select, Ctrl+O",
         [](SettingsWaysIn& f) {
             f.library({test::Entry("A", "Normal")});
             Parts(f.g).state.gameState = StateSelect;
             f.tick();
             f.tick();
             Input i = f.mouseAt(f.lastX, f.lastY);
             // Control and O are held, and O is also pressed, so the shortcut fires on this tick.
             i.held.set(std::size_t(Key::Control));
             i.held.set(std::size_t(Key::O));
             i.pressed.set(std::size_t(Key::O));
             f.tick(i);
         }},
        {"a switch from any screen", [](SettingsWaysIn& f) { f.g.SwitchTo(StateSettings); }},
        {"the end of a fade into it",
         [](SettingsWaysIn& f) {
             // The fade has zero dwell, and the frame that follows lets it finish, since
             // StateSettings is expected right after.
             f.g.fadeToStateWithDwell(StateSettings, Duration::zero());
             f.frame();
         }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.name);
        Parts(g).state.gameState = StateMainMenu;
        Parts(g).settingsScreen.settingsUI = {};  // what a screen never opened holds
        Parts(g).settingsScreen.settingsUI.Selection = 5;
        w.go(*this);
        ASSERT_EQ(Parts(g).state.gameState, StateSettings);
        EXPECT_EQ(Parts(g).settingsScreen.settingsUI.Selection, 0);
        for (int row = 0; row <= RowSaveAndBack; ++row) {
            const std::string text = SettingsRowText(Parts(g).settingsScreen.settingsUI, row, *settings);
            EXPECT_NE(text.substr(0, 1), " ") << "row " << row << ": " << text;
            EXPECT_NE(text.substr(0, 1), "") << "row " << row;
            EXPECT_NE(text.substr(0, 1), "(") << "row " << row << ": " << text;
        }
    }
}

}  // namespace
}  // namespace qv::game
